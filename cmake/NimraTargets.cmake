# Helpers that give every target of our own the same warnings and include root.

set(NIMRA_WARNINGS -Wall -Wextra -Werror)

function(nimra_apply_defaults target)
  target_compile_options(${target} PRIVATE ${NIMRA_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
endfunction()

# nimra_library(<name> SOURCES ... [LIBS ...])
# A static library of the shell's own code; include paths are rooted at src/ ("state/state_file.h").
function(nimra_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  nimra_apply_defaults(${name})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()
