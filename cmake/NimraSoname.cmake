# nimra_soname(<variable> <pkg-config prefix>)
# The SONAME of the shared library that pkg_check_modules(<prefix> ...) found, read from the
# file itself: the name to load it by at run time, so that it is the same ABI as its headers.

function(nimra_soname variable prefix)
  find_library(_nimra_soname_file NAMES ${${prefix}_LIBRARIES} HINTS ${${prefix}_LIBRARY_DIRS}
               NO_CACHE REQUIRED)
  if(NOT CMAKE_OBJDUMP)
    message(FATAL_ERROR "objdump is needed to read the name of ${_nimra_soname_file}")
  endif()
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${_nimra_soname_file} OUTPUT_VARIABLE dump
                  RESULT_VARIABLE failed)
  string(REGEX MATCH "SONAME +([^ \n]+)" found "${dump}")
  if(failed OR NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "no SONAME in ${_nimra_soname_file}")
  endif()
  set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
