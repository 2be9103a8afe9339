# Layer rules and the program folder's settings files.

# copyprobe_forbid_links(target lib...): fails the configure step when target links,
# directly or through any library it links, one of the given libraries. Checked once
# every target is known.
function(copyprobe_forbid_links target)
  list(JOIN ARGN "," joined)
  set_property(GLOBAL APPEND PROPERTY COPYPROBE_LAYER_RULES "${target}=${joined}")
endfunction()

# copyprobe_core_only(target...): the target stays in the core layer: it may never come to
# link the user-interface libraries (widgets, painting, the browser engine).
set(COPYPROBE_UI_LIBRARIES Qt6::Widgets Qt6::Gui Qt6::WebEngineCore Qt6::WebEngineWidgets)
function(copyprobe_core_only)
  foreach(target IN LISTS ARGN)
    copyprobe_forbid_links(${target} ${COPYPROBE_UI_LIBRARIES})
  endforeach()
endfunction()

function(_copyprobe_collect_links target out)
  set(seen ${${out}})
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(aliased ${target} ALIASED_TARGET)
  if(aliased)
    set(target ${aliased})
  endif()
  set(libs)
  get_target_property(direct ${target} LINK_LIBRARIES)
  get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
  foreach(lib IN LISTS direct iface)
    if(NOT lib OR lib MATCHES "-NOTFOUND$")
      continue()
    endif()
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(lib MATCHES "^\\$<")
      continue()
    endif()
    if(NOT lib IN_LIST seen)
      list(APPEND seen ${lib})
      set(${out} ${seen})
      _copyprobe_collect_links(${lib} ${out})
      set(seen ${${out}})
    endif()
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(copyprobe_check_layers)
  get_property(rules GLOBAL PROPERTY COPYPROBE_LAYER_RULES)
  foreach(rule IN LISTS rules)
    string(REPLACE "=" ";" parts "${rule}")
    list(POP_FRONT parts target)
    string(REPLACE "," ";" forbidden "${parts}")
    set(links)
    _copyprobe_collect_links(${target} links)
    foreach(bad IN LISTS forbidden)
      foreach(lib IN LISTS links)
        set(name ${lib})
        if(TARGET ${lib})
          get_target_property(al ${lib} ALIASED_TARGET)
          if(al)
            set(name ${al})
          endif()
        endif()
        if(lib STREQUAL bad OR name STREQUAL bad)
          message(FATAL_ERROR "Layer rule broken: ${target} links ${bad}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# copyprobe_ship_config(target file): after target is built, config/<file> is copied
# beside the programs unless a copy is already there (the user's edits are kept).
function(copyprobe_ship_config target file)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR}/config/${file} -DDST=$<TARGET_FILE_DIR:${target}>/${file}
            -P ${CMAKE_SOURCE_DIR}/cmake/copyifmissing.cmake
    VERBATIM)
endfunction()
