# SPDX-License-Identifier: GPL-2.0-or-later
# The rooms' include rule that include directories cannot enforce: a project header is named alone
# ("terminal.h"), never by a path, so that only the include directories a folder's library is given
# decide what it may include. A path would walk around them: "../host/terminal.h" from src/ finds
# the file beside the one that includes it whatever the build says. Refused here: any #include with
# a ".." component or an absolute path, and a quoted #include with a folder in it.
#
#   cmake -DSOURCE_DIR=<tree> [-DFOLDERS=<a,b,...>] [-DSTAMP=<file>] -P check_includes.cmake
# FOLDERS: the tree's source folders (the build gives its own list); without it every folder of
# the tree but build folders and debian/.
# Fails with one line per offending #include: the file, the line, and why.
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_includes.cmake: give -DSOURCE_DIR=<tree>")
endif()

if(FOLDERS)
  string(REPLACE "," ";" top "${FOLDERS}")
else()
  file(GLOB top RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
endif()
set(files)
foreach(folder IN LISTS top)
  # The project's own folders; build folders and the package's staging folder are not sources.
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${folder} OR folder MATCHES "^(\\.|build|obj-)" OR folder STREQUAL "debian")
    continue()
  endif()
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR}
       ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.c ${SOURCE_DIR}/${folder}/*.hpp)
  list(APPEND files ${found})
endforeach()

set(refused)
foreach(file IN LISTS files)
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    set(why "")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"]")
      set(name ${CMAKE_MATCH_1})
      if(name MATCHES "(^|/)\\.\\.(/|$)")
        set(why "a path with .. walks around the include directories")
      elseif(name MATCHES "^/")
        set(why "an absolute path walks around the include directories")
      elseif(line MATCHES "\"" AND name MATCHES "/")
        set(why "a project header is named alone, without a folder")
      endif()
    else()
      set(why "an #include that names no header in quotes or angle brackets")
    endif()
    if(why)
      list(APPEND refused "${file}: ${line}: ${why}")
    endif()
  endforeach()
endforeach()

if(refused)
  list(JOIN refused "\n" text)
  message(FATAL_ERROR "includes that break the rooms' rule (docs/ARCHITECTURE.md, What may use what):\n${text}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
