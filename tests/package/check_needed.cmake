# Checks that a shared object needs exactly the libraries EXPECTED (a ;-list of file names) besides
# the C/C++ runtime and, in sanitizer builds, the sanitizer runtimes.
# Usage: cmake -DLIBRARY=<path> -DEXPECTED=<a;b> -DREADELF=<readelf> -P check_needed.cmake
execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" entries "${dynamic}")
set(needed "")
foreach(entry ${entries})
  string(REGEX REPLACE ".*\\[([^]]*)\\].*" "\\1" name "${entry}")
  if(name MATCHES "^(libc|libm|libstdc\\+\\+|libgcc_s|libpthread|libdl|librt|ld-linux.*)\\.so"
     OR name MATCHES "^lib(asan|ubsan|tsan|lsan)\\.so")
    continue()
  endif()
  list(APPEND needed ${name})
endforeach()
list(SORT needed)
set(wanted ${EXPECTED})
list(SORT wanted)
if(NOT needed STREQUAL wanted)
  message(FATAL_ERROR "${LIBRARY} needs [${needed}], expected exactly [${wanted}]")
endif()
message(STATUS "${LIBRARY} needs exactly [${needed}] besides the runtime")
