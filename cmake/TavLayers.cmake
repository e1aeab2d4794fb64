# The layers of the sources and what each may include. Dependencies point down
# only; the build checks it twice:
#  - every source and header of a layer is scanned for quoted includes before
#    the layer's library compiles (cmake/tav_layer_check.cmake); an include of
#    a higher or unrelated layer fails the build and names the file;
#  - at configure time a layer library that links a library of a layer it may
#    not use is refused.
#
# A layer owns whole folders under src/ (FOLDERS) and, where two layers share
# a folder (treeview model and control), the files its
# target lists (sources and their same-named headers). Layers whose folder or
# target does not exist yet are skipped.
#
# tav_layer(NAME TARGET FOLDERS... USES lower layer names...)

set(TAV_LAYERS "")

function(tav_layer name)
  cmake_parse_arguments(L "" "TARGET" "FOLDERS;USES" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY TAV_LAYERS ${name})
  set_property(GLOBAL PROPERTY TAV_LAYER_${name}_TARGET ${L_TARGET})
  set_property(GLOBAL PROPERTY TAV_LAYER_${name}_FOLDERS ${L_FOLDERS})
  set_property(GLOBAL PROPERTY TAV_LAYER_${name}_USES ${L_USES})
endfunction()

# Lower layers first. The engine: language drivers and the expression core
# at the bottom beside the OS layer, the data file above them, the index
# files above the data file, the table (data file with indexes, bound parser,
# cursor) on top.
tav_layer(os TARGET tav_os FOLDERS platform/os)
tav_layer(db TARGET tav_db FOLDERS platform/db USES os)
tav_layer(lang TARGET tav_lang FOLDERS lang USES os)
tav_layer(expr TARGET tav_expr FOLDERS expr USES os)
tav_layer(dbf TARGET tav_dbf FOLDERS dbf USES os db lang)
tav_layer(index TARGET tav_index FOLDERS index USES os db lang dbf)
tav_layer(table TARGET tav_table FOLDERS table USES os db lang expr dbf index)
set(TAV_ENGINE_LAYERS os db lang expr dbf index table)
tav_layer(cli TARGET tavcli FOLDERS cli USES ${TAV_ENGINE_LAYERS} treeview_model)
tav_layer(image TARGET tav_image FOLDERS platform/image USES os)
tav_layer(forms TARGET tav_forms FOLDERS platform/forms USES os image)
tav_layer(treeview_model TARGET tav_treeview_model USES os db)
tav_layer(treeview TARGET tav_treeview FOLDERS treeview USES os db image forms treeview_model)
tav_layer(store TARGET tav_store FOLDERS store USES ${TAV_ENGINE_LAYERS} treeview_model)
tav_layer(ui TARGET tav_ui FOLDERS ui
          USES ${TAV_ENGINE_LAYERS} image forms treeview_model treeview store)
tav_layer(program TARGET tavln FOLDERS app
          USES ${TAV_ENGINE_LAYERS} image forms treeview_model treeview store ui)

# Umbrella libraries kept for code that links the engine or the form layer as a
# whole; they stand for the layers they bundle.
set(TAV_UMBRELLA_tavengine ${TAV_ENGINE_LAYERS})
set(TAV_UMBRELLA_tavforms ${TAV_ENGINE_LAYERS} image forms)

# The files of a target: its sources under src/ and the headers beside them
# with the same name.
function(_tav_target_files target out)
  set(files "")
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  if(NOT srcs)
    set(srcs "")
  endif()
  foreach(s IN LISTS srcs)
    if(s MATCHES "\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE abs)
    cmake_path(IS_PREFIX TAV_SRC_ROOT ${abs} NORMALIZE inside)
    if(NOT inside)
      continue()
    endif()
    list(APPEND files ${abs})
    cmake_path(REPLACE_EXTENSION abs LAST_ONLY .h OUTPUT_VARIABLE header)
    if(EXISTS ${header})
      list(APPEND files ${header})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Runs after every folder is added: gives each layer its include check and
# checks what its library links.
function(tav_check_layers)
  set(TAV_SRC_ROOT ${CMAKE_SOURCE_DIR}/src)
  get_property(layers GLOBAL PROPERTY TAV_LAYERS)

  # Who owns which file: target-listed files first, then whole folders.
  set(claimed "")
  foreach(layer IN LISTS layers)
    get_property(target GLOBAL PROPERTY TAV_LAYER_${layer}_TARGET)
    set(own_${layer} "")
    get_property(folders GLOBAL PROPERTY TAV_LAYER_${layer}_FOLDERS)
    if(TARGET ${target} AND NOT folders)
      _tav_target_files(${target} own_${layer})
      list(APPEND claimed ${own_${layer}})
    endif()
  endforeach()
  foreach(layer IN LISTS layers)
    get_property(folders GLOBAL PROPERTY TAV_LAYER_${layer}_FOLDERS)
    foreach(folder IN LISTS folders)
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${TAV_SRC_ROOT}/${folder}/*.h
           ${TAV_SRC_ROOT}/${folder}/*.cpp)
      foreach(f IN LISTS found)
        if(NOT f IN_LIST claimed)
          list(APPEND own_${layer} ${f})
        endif()
      endforeach()
    endforeach()
  endforeach()

  # Every source file belongs to a layer: a folder no layer declares would
  # escape the check.
  set(owned "")
  foreach(layer IN LISTS layers)
    list(APPEND owned ${own_${layer}})
  endforeach()
  file(GLOB_RECURSE every CONFIGURE_DEPENDS ${TAV_SRC_ROOT}/*.h ${TAV_SRC_ROOT}/*.cpp)
  foreach(f IN LISTS every)
    if(NOT f IN_LIST owned)
      cmake_path(RELATIVE_PATH f BASE_DIRECTORY ${TAV_SRC_ROOT} OUTPUT_VARIABLE rel)
      message(FATAL_ERROR "src/${rel} belongs to no layer: declare its folder with tav_layer() "
                          "in cmake/TavLayers.cmake (see \"Layers\" in README.md)")
    endif()
  endforeach()

  set(all_stamps "")
  foreach(layer IN LISTS layers)
    if(NOT own_${layer})
      continue()
    endif()
    get_property(target GLOBAL PROPERTY TAV_LAYER_${layer}_TARGET)
    get_property(uses GLOBAL PROPERTY TAV_LAYER_${layer}_USES)

    # The files this layer may include: its own and those of the layers it uses.
    set(allowed ${own_${layer}})
    foreach(lower IN LISTS uses)
      list(APPEND allowed ${own_${lower}})
    endforeach()
    set(rel_allowed "")
    foreach(f IN LISTS allowed)
      cmake_path(RELATIVE_PATH f BASE_DIRECTORY ${TAV_SRC_ROOT} OUTPUT_VARIABLE rel)
      list(APPEND rel_allowed ${rel})
    endforeach()
    list(SORT rel_allowed)
    set(portable ON)
    if("forms" IN_LIST uses OR layer STREQUAL "forms")
      set(portable OFF)
    endif()
    set(args ${CMAKE_BINARY_DIR}/layers/${layer}.args.cmake)
    file(CONFIGURE OUTPUT ${args} CONTENT
"set(LAYER \"${layer}\")
set(SRC_ROOT \"${TAV_SRC_ROOT}\")
set(FILES \"${own_${layer}}\")
set(ALLOWED \"${rel_allowed}\")
set(PORTABLE ${portable})
" @ONLY)
    set(stamp ${CMAKE_BINARY_DIR}/layers/${layer}.stamp)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DARGS=${args} -P ${CMAKE_SOURCE_DIR}/cmake/tav_layer_check.cmake
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${own_${layer}} ${args} ${CMAKE_SOURCE_DIR}/cmake/tav_layer_check.cmake
      COMMENT "Checking the includes of layer ${layer}"
      VERBATIM)
    add_custom_target(tav_layer_${layer} DEPENDS ${stamp})
    list(APPEND all_stamps tav_layer_${layer})
    if(TARGET ${target})
      add_dependencies(${target} tav_layer_${layer})
      _tav_check_links(${layer} ${target})
    endif()
  endforeach()
  add_custom_target(tav_layers ALL)
  if(all_stamps)
    add_dependencies(tav_layers ${all_stamps})
  endif()
endfunction()

# A layer library may link only libraries of the layers it uses.
function(_tav_check_links layer target)
  get_property(layers GLOBAL PROPERTY TAV_LAYERS)
  get_property(uses GLOBAL PROPERTY TAV_LAYER_${layer}_USES)
  get_target_property(links ${target} LINK_LIBRARIES)
  get_target_property(ilinks ${target} INTERFACE_LINK_LIBRARIES)
  foreach(lib IN LISTS links ilinks)
    if(NOT lib OR lib MATCHES "NOTFOUND$")
      continue()
    endif()
    set(named "")
    if(DEFINED TAV_UMBRELLA_${lib})
      set(named ${TAV_UMBRELLA_${lib}})
    else()
      foreach(other IN LISTS layers)
        get_property(t GLOBAL PROPERTY TAV_LAYER_${other}_TARGET)
        if(lib STREQUAL t)
          list(APPEND named ${other})
        endif()
      endforeach()
    endif()
    foreach(other IN LISTS named)
      if(NOT other STREQUAL layer AND NOT other IN_LIST uses)
        message(FATAL_ERROR
          "Layer ${layer} (${target}) links ${lib}, which belongs to layer ${other}; "
          "${layer} may use: ${uses}")
      endif()
    endforeach()
  endforeach()
endfunction()
