# Checks that the dynamic symbols a shared object defines are exactly the names listed in the file
# EXPECTED, so the library exports its API and nothing else (nothing of the C++ runtime either).
# EXPECTED holds one name a line as `nm -D -C` prints it, with the version node after "@@" where
# the library versions its symbols; blank lines and lines starting with # are ignored. Variants of
# one constructor or destructor demangle alike and are listed once.
# Usage: cmake -DLIBRARY=<path> -DEXPECTED=<file> -DNM=<nm> -P check_exports.cmake
execute_process(COMMAND ${NM} -D -C --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(exported "")
foreach(line ${lines})
  # "<address> <type> <name>"; absolute symbols are the names of version nodes.
  if(NOT line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.*)$")
    continue()
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL "A")
    list(APPEND exported "${CMAKE_MATCH_2}")
  endif()
endforeach()
list(REMOVE_DUPLICATES exported)
list(SORT exported)

file(STRINGS ${EXPECTED} listed)
set(expected "")
foreach(line ${listed})
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  list(APPEND expected "${line}")
endforeach()
list(REMOVE_DUPLICATES expected)
list(SORT expected)

set(unexpected ${exported})
if(expected)
  list(REMOVE_ITEM unexpected ${expected})
endif()
set(missing ${expected})
if(exported)
  list(REMOVE_ITEM missing ${exported})
endif()
if(unexpected OR missing)
  list(JOIN unexpected "\n  " extra)
  list(JOIN missing "\n  " absent)
  message(FATAL_ERROR "${LIBRARY} does not export exactly what ${EXPECTED} lists.\n"
                      "Exported but not listed:\n  ${extra}\nListed but not exported:\n  ${absent}")
endif()
list(LENGTH exported count)
message(STATUS "${LIBRARY}: exports exactly the ${count} names of ${EXPECTED}")
