# Runs the build's include check of one real layer on a copy of the sources
# in which one of the layer's files includes a header of a layer above it.
# The copy as it is must pass; with the upward include it must fail and name
# the file and the include.
#
# cmake -DLAYER_ARGS=<build>/layers/<layer>.args.cmake -DSOURCE_DIR=<repo>
#       -DWORK_DIR=<dir> -DFILE=<path under src> -DUPWARD=<header under src>
#       -DCHECK=<repo>/cmake/tav_layer_check.cmake -P upward_include.cmake
cmake_minimum_required(VERSION 3.25)

include(${LAYER_ARGS})  # LAYER, SRC_ROOT, FILES, ALLOWED, PORTABLE of the real layer
if(NOT "${SRC_ROOT}/${FILE}" IN_LIST FILES)
  message(FATAL_ERROR "${FILE} is not a file of layer ${LAYER}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(COPY ${SOURCE_DIR}/src DESTINATION ${WORK_DIR})
set(copy_root ${WORK_DIR}/src)
set(copy_files "")
foreach(f IN LISTS FILES)
  string(REPLACE "${SRC_ROOT}/" "${copy_root}/" f ${f})
  list(APPEND copy_files ${f})
endforeach()

function(run_check out_rc out_text)
  set(args ${WORK_DIR}/args.cmake)
  file(CONFIGURE OUTPUT ${args} CONTENT
"set(LAYER \"${LAYER}\")
set(SRC_ROOT \"${copy_root}\")
set(FILES \"${copy_files}\")
set(ALLOWED \"${ALLOWED}\")
set(PORTABLE ${PORTABLE})
" @ONLY)
  execute_process(COMMAND ${CMAKE_COMMAND} -DARGS=${args} -P ${CHECK} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

run_check(rc text)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The unchanged copy of layer ${LAYER} fails its check:\n${text}")
endif()

file(APPEND ${copy_root}/${FILE} "#include \"${UPWARD}\"\n")
run_check(rc text)
file(REMOVE_RECURSE ${WORK_DIR})
if(rc EQUAL 0)
  message(FATAL_ERROR "Layer ${LAYER}: the include of ${UPWARD} in ${FILE} passed the check")
endif()
string(FIND "${text}" "src/${FILE}: \"${UPWARD}\" belongs to a layer that ${LAYER} may not" at)
if(at EQUAL -1)
  message(FATAL_ERROR "Layer ${LAYER}: the check failed without naming ${FILE}:\n${text}")
endif()
message(STATUS "Layer ${LAYER} refuses ${UPWARD} in ${FILE}")
