cmake_minimum_required(VERSION 3.16)
# Configures the project with each PATH prefix of a table and checks that a
# prefix the POSIX launcher must refuse stops the configuration with its
# message, and that one it may take does not.
# Usage: cmake -DSOURCE=DIR -DWORK=DIR -DGENERATOR=... -DCOMPILER=... -P check_path_prefix.cmake
# Each row: the prefix, "|", a piece of the message, or nothing where the
# configuration must succeed.
set(rows
    "/opt/Dorvik/10.1/UMO/lib/nt:|"
    "/a:/b c/d:|"
    "/:|"
    "E:/Dorvik/10.2/UMO/lib/nt:|holds the relative entry \"E\""
    "lib:|holds the relative entry \"lib\""
    "/a:./b:|holds the relative entry \"./b\""
    "|names no directory"
    ":|holds an empty entry"
    "/a::|holds an empty entry"
    ":/a:|holds an empty entry"
    "/opt/lib|must end in the list separator")
set(failures "")
set(n 0)
foreach(row IN LISTS rows)
  string(FIND "${row}" "|" bar)
  string(SUBSTRING "${row}" 0 ${bar} prefix)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${row}" ${after} -1 expected)
  set(dir ${WORK}/prefix-${n})
  math(EXPR n "${n} + 1")
  file(REMOVE_RECURSE ${dir})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${dir} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${COMPILER}
                          -DBUILD_TESTING=OFF -DWINDOWS_SUITE=OFF "-DPENDREL_PATH_PREFIX=${prefix}"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  file(REMOVE_RECURSE ${dir})
  if(expected STREQUAL "")
    if(NOT rc EQUAL 0)
      string(APPEND failures "\"${prefix}\": refused, but it is a sound prefix:\n${err}\n")
    endif()
  else()
    # CMake wraps a message's lines: compare with white space folded.
    string(REGEX REPLACE "[ \t\n]+" " " flat "${err}")
    string(FIND "${flat}" "PENDREL_PATH_PREFIX \"${prefix}\" ${expected}" at)
    if(rc EQUAL 0 OR at EQUAL -1)
      string(APPEND failures "\"${prefix}\": wanted a failure saying '${expected}', got status ${rc}:\n${err}\n")
    endif()
  endif()
endforeach()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "${n} prefixes checked")
