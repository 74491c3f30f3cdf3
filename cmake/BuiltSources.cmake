# sc_write_built_sources(<file> <target>=<module> ...): writes, for tests/check_android_bp.cmake,
# what each CMake target is built from, under the name of the Android.bp module that builds the
# same thing. A target's sources are its own C and C++ files and those of every static, object or
# interface library it links (directly or through one another), as project-relative paths; a
# library that is a module of its own (one of the pairs) is not walked into but named as a
# dependency instead, with its kind (static or shared). Imported libraries and libraries that are
# not a module (the device provides libbinder_ndk) end the walk.
# The file sets, for the check to include:
#   modules                  the modules, in the order given
#   target_<module>          the CMake target
#   sources_<module>         its sources
#   static_libs_<module>     the modules it links statically
#   shared_libs_<module>     the modules it links as shared libraries
function(sc_write_built_sources file)
  set(targets "")
  foreach(pair IN LISTS ARGN)
    string(REPLACE "=" ";" parts "${pair}")
    list(GET parts 0 target)
    list(GET parts 1 module)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "sc_write_built_sources: no target ${target}")
    endif()
    list(APPEND targets ${target})
    set(module_of_${target} ${module})
  endforeach()

  set(content "")
  foreach(target IN LISTS targets)
    set(module ${module_of_${target}})
    set(sources "")
    set(static_libs "")
    set(shared_libs "")
    set(queue ${target})
    set(seen "")
    while(queue)
      list(POP_FRONT queue current)
      if(current IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${current})
      get_target_property(type ${current} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
      else()
        get_target_property(dir ${current} SOURCE_DIR)
        get_target_property(own ${current} SOURCES)
        foreach(source IN LISTS own)
          if(source MATCHES "^\\$<")
            message(FATAL_ERROR "sc_write_built_sources: ${current} has a generated source "
                                "list (${source}), which Android.bp cannot be checked against")
          endif()
          if(NOT source MATCHES "\\.(c|cc|cpp)$")
            continue()
          endif()
          get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
          file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${path})
          list(APPEND sources ${path})
        endforeach()
        get_target_property(links ${current} LINK_LIBRARIES)
      endif()
      if(NOT links)
        continue()
      endif()
      foreach(link IN LISTS links)
        # A private dependency of a static library reaches the program as $<LINK_ONLY:...>; a
        # link made from another folder carries a ::@(...) marker.
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
        string(REGEX REPLACE "^::@\\(.*\\)$" "" link "${link}")
        if(link STREQUAL "" OR link MATCHES "^\\$<" OR NOT TARGET ${link})
          continue()
        endif()
        get_target_property(imported ${link} IMPORTED)
        if(imported)
          continue()
        endif()
        get_target_property(aliased ${link} ALIASED_TARGET)
        if(aliased)
          set(link ${aliased})
        endif()
        get_target_property(link_type ${link} TYPE)
        if(DEFINED module_of_${link})
          if(link_type STREQUAL "SHARED_LIBRARY")
            list(APPEND shared_libs ${module_of_${link}})
          else()
            list(APPEND static_libs ${module_of_${link}})
          endif()
        elseif(link_type MATCHES "^(STATIC|OBJECT|INTERFACE)_LIBRARY$")
          list(APPEND queue ${link})
        endif()
      endforeach()
    endwhile()
    foreach(list sources static_libs shared_libs)
      list(REMOVE_DUPLICATES ${list})
      list(SORT ${list})
    endforeach()
    string(APPEND content "list(APPEND modules \"${module}\")\n"
                          "set(\"target_${module}\" \"${target}\")\n"
                          "set(\"sources_${module}\" \"${sources}\")\n"
                          "set(\"static_libs_${module}\" \"${static_libs}\")\n"
                          "set(\"shared_libs_${module}\" \"${shared_libs}\")\n")
  endforeach()
  file(WRITE ${file} "# Written by cmake/BuiltSources.cmake at configure time.\n"
                     "set(modules \"\")\n${content}")
endfunction()
