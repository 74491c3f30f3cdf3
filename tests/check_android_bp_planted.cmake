# The Android.bp check refuses copies of Android.bp with a fault planted in them, and accepts the
# copy without one: a check that passed on anything would pass on the project too. Planted: each
# module's first and last source taken out, a source CMake does not build put in, a module's
# static library taken out and a module renamed.
#   cmake -DCHECK=<check_android_bp.cmake> -DANDROID_BP=<Android.bp> -DBUILT=<built sources>
#         -DWORK_DIR=<scratch folder> -P check_android_bp_planted.cmake
cmake_minimum_required(VERSION 3.20)
include(${BUILT})
file(READ ${ANDROID_BP} original)
file(REMOVE_RECURSE ${WORK_DIR})

set(failures "")
set(planted 0)
# run_check(<text of Android.bp> <expected message or "" for a pass> <what was planted>)
function(run_check text expected what)
  set(copy ${WORK_DIR}/Android.bp)
  file(WRITE ${copy} "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DANDROID_BP=${copy} -DBUILT=${BUILT} -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\n]+" " " err "${err}")
  if(expected STREQUAL "" AND NOT rc EQUAL 0)
    set(failures "${failures}  ${what}: refused:\n${err}\n" PARENT_SCOPE)
  elseif(NOT expected STREQUAL "" AND rc EQUAL 0)
    set(failures "${failures}  ${what}: passed\n" PARENT_SCOPE)
  elseif(NOT expected STREQUAL "" AND NOT err MATCHES "${expected}")
    set(failures "${failures}  ${what}: the message does not say \"${expected}\":\n${err}\n"
        PARENT_SCOPE)
  endif()
endfunction()

# plant(<text> <from> <to> <expected> <what>): the check of <text> with <from> replaced by <to>.
function(plant text from to expected what)
  string(FIND "${text}" "${from}" at)
  if(at EQUAL -1)
    set(failures "${failures}  ${what}: Android.bp holds no ${from} to plant it in\n"
        PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "${from}" "${to}" planted_text "${text}")
  run_check("${planted_text}" "${expected}" "${what}")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

macro(escaped out value)
  string(REGEX REPLACE "([][.+*?^$()|\\\\])" "\\\\\\1" ${out} "${value}")
endmacro()

run_check("${original}" "" "Android.bp as it is")
foreach(module IN LISTS modules)
  set(sources ${sources_${module}})
  list(GET sources 0 first)
  list(GET sources -1 last)
  foreach(source IN ITEMS ${first} ${last})
    escaped(m "${module} lacks ${source}")
    plant("${original}" "\"${source}\"," "" "${m}" "${module} without ${source}")
    math(EXPR planted "${planted} + 1")
  endforeach()
  foreach(lib IN LISTS static_libs_${module})
    # The static library taken out of this module's list only: the text from the module's name
    # to its static_libs.
    escaped(name "name: \"${module}\",")
    escaped(dep "\"${lib}\"")
    if(original MATCHES "${name}([^}]*)static_libs: \\[([^]]*)${dep},?([^]]*)\\]")
      string(REPLACE "${CMAKE_MATCH_0}"
                     "name: \"${module}\",${CMAKE_MATCH_1}static_libs: [${CMAKE_MATCH_2}${CMAKE_MATCH_3}]"
                     text "${original}")
      escaped(m "${module} lacks ${lib} in static_libs")
      run_check("${text}" "${m}" "${module} without the static library ${lib}")
    else()
      string(APPEND failures "  ${module}: no static_libs holding ${lib} to take it out of\n")
    endif()
    math(EXPR planted "${planted} + 1")
  endforeach()
endforeach()

list(GET modules 0 module)
list(GET sources_${module} 0 first)
escaped(m "${module} names src/planted.cpp, which CMake does not build")
plant("${original}" "\"${first}\"," "\"${first}\",\n        \"src/planted.cpp\"," "${m}"
      "${module} with a source CMake does not build")
escaped(m "no module ${module}")
plant("${original}" "name: \"${module}\"," "name: \"${module}-renamed\"," "${m}"
      "${module} renamed")
math(EXPR planted "${planted} + 2")

file(REMOVE_RECURSE ${WORK_DIR})
if(failures)
  message(FATAL_ERROR "the Android.bp check is wrong:\n${failures}")
endif()
message(STATUS "the Android.bp check refused each of ${planted} planted faults")
