# libFuzzer targets (native clang only) and their ctest runs: each target runs
# for LUMAVANE_FUZZ_SECONDS on a fresh copy of its checked-in seeds (label "fuzz").
#
# lumavane_fuzzer(name SOURCES ... CORPUS dir [LIBS ...] [INPUT_SECONDS n])
# SOURCES are compiled into the target itself so that they carry the fuzzer's
# coverage instrumentation; INPUT_SECONDS is the limit for one input (default 20).
function(lumavane_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;INPUT_SECONDS" "SOURCES;LIBS" ${ARGN})
  if(F_UNPARSED_ARGUMENTS OR NOT F_SOURCES OR NOT F_CORPUS)
    message(FATAL_ERROR "lumavane_fuzzer(${name}): needs SOURCES and CORPUS; got ${ARGN}")
  endif()
  if(NOT F_INPUT_SECONDS)
    set(F_INPUT_SECONDS 20)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
                                         -fno-omit-frame-pointer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  lumavane_warnings(${name})
  add_test(NAME ${name}
           COMMAND nice -n 10 ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${name}> -DSEEDS=${F_CORPUS}
                   -DWORK=${CMAKE_CURRENT_BINARY_DIR}/${name}-run -DSECONDS=${LUMAVANE_FUZZ_SECONDS}
                   -DINPUT_SECONDS=${F_INPUT_SECONDS} -P ${PROJECT_SOURCE_DIR}/cmake/run_fuzzer.cmake)
  math(EXPR limit "${LUMAVANE_FUZZ_SECONDS} + 120")
  # Niced and started first: a fuzzer takes a whole core for its run.
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${limit} COST 500)
endfunction()
