# SPDX-License-Identifier: GPL-2.0-or-later
# The full/basic edition pair: the program is built twice, and everything made from it comes twice.
#
# vantrok_editions(PROGRAM | EXECUTABLE <full-target> <basic-target> SOURCES <file>... [LINK <target>...])
#   PROGRAM     the program itself: a static library per edition, with VANTROK_FULL 1 or 0
#   EXECUTABLE  a binary per edition, linked with that edition's program (vantrok_program_full/_basic),
#               with VANTROK_BINARY its name
# LINK names what both targets link besides; the program's libraries pass it on to their users.
function(vantrok_editions kind full basic)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "SOURCES;LINK")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_SOURCES)
    message(FATAL_ERROR "vantrok_editions(${kind} ${full} ${basic}): give SOURCES, and only SOURCES and LINK")
  endif()
  foreach(edition full basic)
    set(target ${${edition}})
    if(kind STREQUAL "PROGRAM")
      add_library(${target} STATIC ${arg_SOURCES})
      if(edition STREQUAL "full")
        target_compile_definitions(${target} PUBLIC VANTROK_FULL=1)
      else()
        target_compile_definitions(${target} PUBLIC VANTROK_FULL=0)
      endif()
      target_link_libraries(${target} PUBLIC ${arg_LINK})
    elseif(kind STREQUAL "EXECUTABLE")
      add_executable(${target} ${arg_SOURCES})
      target_compile_definitions(${target} PRIVATE VANTROK_BINARY="${target}")
      target_link_libraries(${target} PRIVATE vantrok_program_${edition} ${arg_LINK})
    else()
      message(FATAL_ERROR "vantrok_editions: the kind is PROGRAM or EXECUTABLE, not ${kind}")
    endif()
  endforeach()
endfunction()
