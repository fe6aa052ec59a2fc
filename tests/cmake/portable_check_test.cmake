# Configures small projects that use cmake/portable.cmake and checks what the
# configure says: a portable file that includes a system header is named with
# that header, one that includes a project header that is not portable is
# named with it, and a clean set passes.
#   cmake -DLUMAVANE_ROOT=... -DWORK_DIR=... -P portable_check_test.cmake
set(failures 0)

# configure_case(NAME "CORE_SOURCES" FILE CONTENT FILE CONTENT ...): the output and result.
function(configure_case name sources)
  set(source_dir ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${source_dir})
  set(files ${ARGN})
  list(LENGTH files count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET files ${i} path)
    list(GET files ${j} content)
    file(WRITE ${source_dir}/${path} "${content}")
  endforeach()
  file(WRITE ${source_dir}/CMakeLists.txt
       "cmake_minimum_required(VERSION 3.25)\nproject(PortableCheck NONE)\n"
       "set(LUMAVANE_CORE_SOURCES ${sources})\n"
       "include(${LUMAVANE_ROOT}/cmake/portable.cmake)\nlumavane_check_portable_core()\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${source_dir} -B ${source_dir}/build
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
  set(${name}_output "${out}${err}" PARENT_SCOPE)
  set(${name}_result "${result}" PARENT_SCOPE)
endfunction()

# expect(WHAT CONDITION...): the condition as if() takes it.
function(expect what)
  if(${ARGN})
    message(STATUS "ok: ${what}")
  else()
    message(STATUS "FAILED: ${what}")
    math(EXPR n "${failures} + 1")
    set(failures ${n} PARENT_SCOPE)
  endif()
endfunction()

set(mark "// Portable (platform-free).\n")

configure_case(system_header "session/codec.cpp"
  session/codec.cpp "${mark}#include <cstdint>\n#include <Windows.h>\n")
string(FIND "${system_header_output}" "session/codec.cpp is portable but includes the system header <Windows.h>" at)
expect("a system header is named in the error" NOT at EQUAL -1)
expect("a system header fails the configure" NOT system_header_result EQUAL 0)

configure_case(project_header "session/codec.cpp"
  session/codec.cpp "${mark}#include \"session/glue.h\"\n"
  session/glue.h "// Windows glue.\n#pragma once\n")
string(FIND "${project_header_output}" "session/glue.h (included by session/codec.cpp) must be portable" at)
expect("a project header that is not portable is named" NOT at EQUAL -1)

configure_case(clean "session/codec.cpp"
  session/codec.cpp "${mark}#include <cstdint>\n#include \"session/codec.h\"\n"
  session/codec.h "${mark}#pragma once\n#include <cstddef>\n")
expect("a portable set configures" clean_result EQUAL 0)

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} failed")
endif()
