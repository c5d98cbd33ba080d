# Runs ctest over a test that has no bound of its own, with the build's DartConfiguration.tcl,
# and fails unless CTest gives it the default bound EXPECTED (seconds).
#   cmake -DCTEST=<ctest> -DBUILD=<build tree> -DEXPECTED=<seconds> -DWORK=<directory>
#         -P bounds.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(COPY ${BUILD}/DartConfiguration.tcl DESTINATION ${WORK})
file(WRITE ${WORK}/CTestTestfile.cmake "add_test(unbounded \"${CMAKE_COMMAND}\" -E true)\n")
execute_process(COMMAND ${CTEST} -V WORKING_DIRECTORY ${WORK} TIMEOUT 60
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "Test timeout computed to be: ${EXPECTED}\n")
  message(FATAL_ERROR "ctest: status ${status}, expected a bound of ${EXPECTED} s\n${out}${err}")
endif()
