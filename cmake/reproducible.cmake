# Lumavane.exe comes out byte for byte the same from any build of one commit, whatever
# the folders and the time: the linker writes no time into the PE header, and the
# compiler writes the source and build folders into neither the debug information
# nor __FILE__ (each is written as a fixed name, the build folder last so that it wins
# when it lies inside the sources).
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=lumavane
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
add_link_options(-Wl,--no-insert-timestamp)

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The program is padded and given its PE checksum as Authenticode signing would do, so
# that a signed copy with its signature removed is the very file built here.
function(lumavane_signable_program target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/pe_checksum.py $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
