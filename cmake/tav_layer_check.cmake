# Include check of one layer, run by the build (cmake -DARGS=<file> -P ...).
# ARGS sets LAYER, SRC_ROOT, FILES (absolute paths of the layer's files),
# ALLOWED (paths under SRC_ROOT the layer may include) and PORTABLE (no
# Windows headers outside platform/os/win32).
#
# A quoted include is looked up beside the including file, then under src/
# (the libraries' only include root); it must name a file of the layer or of
# a layer it uses. Any failure lists every offending line and stops the build.

cmake_minimum_required(VERSION 3.25)
include(${ARGS})

set(windows_headers windows winbase winuser wingdi commctrl commdlg shellapi shlobj objbase
    ole2 mmsystem winsock2)
list(JOIN windows_headers "|" windows_re)

set(errors "")
foreach(file IN LISTS FILES)
  if(NOT EXISTS ${file})
    continue()
  endif()
  cmake_path(GET file PARENT_PATH dir)
  cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${SRC_ROOT} OUTPUT_VARIABLE rel_file)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(inc ${CMAKE_MATCH_1})
      set(target "")
      if(EXISTS ${dir}/${inc})
        cmake_path(ABSOLUTE_PATH inc BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE target)
      elseif(EXISTS ${SRC_ROOT}/${inc})
        cmake_path(ABSOLUTE_PATH inc BASE_DIRECTORY ${SRC_ROOT} NORMALIZE OUTPUT_VARIABLE target)
      endif()
      if(NOT target)
        list(APPEND errors "src/${rel_file}: \"${inc}\" is not a file under src/")
        continue()
      endif()
      cmake_path(RELATIVE_PATH target BASE_DIRECTORY ${SRC_ROOT} OUTPUT_VARIABLE rel)
      if(NOT rel IN_LIST ALLOWED)
        list(APPEND errors
             "src/${rel_file}: \"${inc}\" belongs to a layer that ${LAYER} may not include")
      endif()
    elseif(PORTABLE AND line MATCHES "^[ \t]*#[ \t]*include[ \t]*<((${windows_re})\\.h)>")
      set(header ${CMAKE_MATCH_1})
      if(NOT rel_file MATCHES "^platform/os/win32/")
        list(APPEND errors "src/${rel_file}: <${header}> in the portable layer ${LAYER}")
      endif()
    endif()
  endforeach()
endforeach()

if(errors)
  list(JOIN errors "\n  " text)
  message(FATAL_ERROR "Layer ${LAYER}: includes against the layer order:\n  ${text}\n"
                      "(see \"Layers\" in README.md)")
endif()
