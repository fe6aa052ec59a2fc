# The portable (platform-free) files of the program: the sources listed in
# LUMAVANE_CORE_SOURCES and every project header they include. Each says
# "Portable (platform-free)" in its opening comment, which is what shows it in
# the tree, and this check holds them to it at configure time (and again
# whenever one of them changes):
# - a portable file includes no operating-system header and no project header
#   that is not itself portable;
# - a file under app/, session/ or screen/ that says it is portable is checked
#   the same way, and if it is a source it must be in LUMAVANE_CORE_SOURCES;
# - the relay's portable sources (LUMAVANE_RELAY_PORTABLE_SOURCES), which only
#   the relay builds, are held to the same rules.

set(LUMAVANE_PORTABLE_MARK "Portable (platform-free)")
# Matched against the lower-cased name inside <...>.
set(LUMAVANE_OS_HEADER_PATTERN
    "^(windows|windef|winbase|winuser|wingdi|winsock|winsock2|ws2tcpip|ws2def|mswsock|bcrypt|ntstatus|winternl|objbase|shellapi|shlobj|commctrl|process|io|direct|conio)\\.h$|^(unistd|fcntl|poll|signal|dlfcn|pthread|netdb|spawn|termios)\\.h$|^(sys|arpa|netinet|linux)/")

# The opening comment: the // lines before the first other line.
function(_lumavane_opening_comment path out)
  file(STRINGS ${path} lines LIMIT_COUNT 12)
  set(comment "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^//")
      break()
    endif()
    string(APPEND comment " ${line}")
  endforeach()
  string(REGEX REPLACE "[ \t]*//[ \t]*" " " comment "${comment}")
  string(REGEX REPLACE "[ \t]+" " " comment "${comment}")
  set(${out} "${comment}" PARENT_SCOPE)
endfunction()

function(_lumavane_says_portable path out)
  _lumavane_opening_comment(${path} comment)
  string(FIND "${comment}" "${LUMAVANE_PORTABLE_MARK}" at)
  if(at LESS 0)
    set(${out} 0 PARENT_SCOPE)
  else()
    set(${out} 1 PARENT_SCOPE)
  endif()
endfunction()

# Fails the configure when the file (relative to the project) or a project
# header it includes is not portable. `via` names who included it.
function(_lumavane_check_portable_file relative via)
  set(path ${PROJECT_SOURCE_DIR}/${relative})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "${via} includes \"${relative}\", which is not a file of the project")
  endif()
  get_property(checked GLOBAL PROPERTY LUMAVANE_PORTABLE_CHECKED)
  if(relative IN_LIST checked)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY LUMAVANE_PORTABLE_CHECKED ${relative})
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  _lumavane_says_portable(${path} portable)
  if(NOT portable)
    message(FATAL_ERROR "${relative} (${via}) must be portable: its opening comment does not say "
                        "\"${LUMAVANE_PORTABLE_MARK}\"")
  endif()
  file(STRINGS ${path} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS includes)
    if(line MATCHES "<([^>]+)>")
      # Kept apart: the pattern match below overwrites CMAKE_MATCH_1.
      set(header "${CMAKE_MATCH_1}")
      string(TOLOWER "${header}" name)
      if(name MATCHES "${LUMAVANE_OS_HEADER_PATTERN}")
        message(FATAL_ERROR "${relative} is portable but includes the system header <${header}>")
      endif()
    elseif(line MATCHES "\"([^\"]+)\"")
      _lumavane_check_portable_file(${CMAKE_MATCH_1} "included by ${relative}")
    endif()
  endforeach()
endfunction()

function(lumavane_check_portable_core)
  foreach(source IN LISTS LUMAVANE_CORE_SOURCES)
    _lumavane_check_portable_file(${source} "in LUMAVANE_CORE_SOURCES")
  endforeach()
  foreach(source IN LISTS LUMAVANE_RELAY_PORTABLE_SOURCES)
    _lumavane_check_portable_file(${source} "in LUMAVANE_RELAY_PORTABLE_SOURCES")
  endforeach()
  file(GLOB candidates CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
       ${PROJECT_SOURCE_DIR}/app/*.cpp ${PROJECT_SOURCE_DIR}/app/*.h
       ${PROJECT_SOURCE_DIR}/session/*.cpp ${PROJECT_SOURCE_DIR}/session/*.h
       ${PROJECT_SOURCE_DIR}/screen/*.cpp ${PROJECT_SOURCE_DIR}/screen/*.h)
  foreach(candidate IN LISTS candidates)
    _lumavane_says_portable(${PROJECT_SOURCE_DIR}/${candidate} portable)
    if(portable)
      if(candidate MATCHES "\\.cpp$" AND NOT candidate IN_LIST LUMAVANE_CORE_SOURCES)
        message(FATAL_ERROR "${candidate} says it is portable but is missing from LUMAVANE_CORE_SOURCES")
      endif()
      _lumavane_check_portable_file(${candidate} "says it is portable")
    endif()
  endforeach()
endfunction()
