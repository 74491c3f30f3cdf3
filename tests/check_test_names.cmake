# Fails if a test name holds a printed parameter value (an address or the bytes of an object
# change from build to build): every parameterised suite names its cases.
#   cmake -DCTEST=<ctest> -DBUILD_DIR=<build dir> -P check_test_names.cmake
execute_process(COMMAND ${CTEST} -N --test-dir ${BUILD_DIR} OUTPUT_VARIABLE listing
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "ctest -N failed")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(bad "")
foreach(line IN LISTS lines)
  if(line MATCHES "Test +#[0-9]+: " AND line MATCHES "GetParam|byte object|0x[0-9a-fA-F]")
    string(APPEND bad "${line}\n")
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "test names that change from build to build:\n${bad}")
endif()
