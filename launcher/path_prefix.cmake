# The rule for a POSIX launcher's PATH prefix. On POSIX an empty entry of
# PATH, and a relative one, are looked up from the working directory, so a
# prefix holding either would have every program the simulation starts by
# name searched for where anyone may have planted a copy of it.
#
# pendrel_check_path_prefix(PREFIX) stops the configuration with a message
# unless PREFIX is one or more absolute directories, each followed by the
# list separator ":".
function(pendrel_check_path_prefix prefix)
  set(what "PENDREL_PATH_PREFIX \"${prefix}\"")
  if(prefix STREQUAL "")
    message(FATAL_ERROR "${what} names no directory: give one or more absolute directories, each followed by \":\"")
  endif()
  set(rest "${prefix}")
  while(NOT rest STREQUAL "")
    string(FIND "${rest}" ":" end)
    if(end EQUAL -1)
      message(FATAL_ERROR "${what} must end in the list separator \":\", "
                          "or the first directory of PATH would be joined to its last one")
    endif()
    string(SUBSTRING "${rest}" 0 ${end} entry)
    math(EXPR next "${end} + 1")
    string(SUBSTRING "${rest}" ${next} -1 rest)
    if(entry STREQUAL "")
      message(FATAL_ERROR "${what} holds an empty entry, which would stand for the working directory")
    elseif(NOT entry MATCHES "^/")
      message(FATAL_ERROR "${what} holds the relative entry \"${entry}\", "
                          "which would be looked up from the working directory")
    endif()
  endwhile()
endfunction()
