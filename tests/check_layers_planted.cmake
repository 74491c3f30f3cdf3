# The layer check refuses each wrong include planted in a small tree of its own, and accepts the
# same tree without it: a check that passed on anything would pass on the project too.
#   cmake -DCHECK=<path of check_layers.cmake> -DWORK_DIR=<scratch folder> -P check_layers_planted.cmake
cmake_minimum_required(VERSION 3.16)

# Each case: the file that includes, the header it includes (relative to the include roots) and
# the header's path in the tree.
set(cases
    "platform/core/binder_object.cpp|socket/session.h|platform/transport/socket/session.h"
    "platform/transport/socket/session.cpp|driver/node_table.h|platform/transport/driver/node_table.h"
    "platform/transport/driver/node_table.cpp|core/binder_object.h|platform/core/binder_object.h"
    "platform/seam/transport.h|core/binder_object.h|platform/core/binder_object.h"
    "platform/tool/main.cpp|output.h|cli/output.h"
    "platform/text/hex.cpp|camera_result.h|protocol/camera_result.h"
    "cli/main.cpp|seam/parcel_internal.h|platform/seam/parcel_internal.h"
    "default/main.cpp|binder_platform_private.h|platform/private/binder_platform_private.h"
    "src/ISecureCamera.cpp|core/parcel_cursor.h|platform/core/parcel_cursor.h")

set(failures "")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 from)
  list(GET parts 1 include)
  list(GET parts 2 header)
  set(tree ${WORK_DIR}/case${index})
  math(EXPR index "${index} + 1")
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/${header} "#pragma once\n")
  file(WRITE ${tree}/${from} "#include <android/binder_ibinder.h>\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${CHECK}
                  RESULT_VARIABLE clean_rc OUTPUT_QUIET ERROR_QUIET)
  file(APPEND ${tree}/${from} "#include \"${include}\"\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${CHECK}
                  RESULT_VARIABLE planted_rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT clean_rc EQUAL 0)
    string(APPEND failures "  ${from} without the include was refused\n")
  endif()
  if(planted_rc EQUAL 0)
    string(APPEND failures "  ${from} including \"${include}\" passed\n")
  elseif(NOT err MATCHES "${from} \\([a-z]+\\) includes ${header}")
    string(APPEND failures "  ${from} including \"${include}\": the message does not name it:\n${err}\n")
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
if(failures)
  message(FATAL_ERROR "the layer check is wrong:\n${failures}")
endif()
list(LENGTH cases count)
message(STATUS "the layer check refused each of ${count} planted includes")
