# Runs an example program and compares what it prints with the file of its expected output,
# byte for byte; it must write nothing to standard error and end with status 0.
#   cmake [-DEMULATOR=<command;args>] [-DCRLF=ON] -DPROGRAM=<executable> -DEXPECTED=<file>
#         -P example_output.cmake
# CRLF: the program's C runtime ends lines with "\r\n" (Windows' text mode).
cmake_minimum_required(VERSION 3.25)

# The bytes are compared as files: both OUTPUT_VARIABLE and file(READ) drop the "\r" of "\r\n".
execute_process(COMMAND ${EMULATOR} ${PROGRAM} RESULT_VARIABLE status
  OUTPUT_FILE ${PROGRAM}.stdout ERROR_VARIABLE err)
file(READ ${EXPECTED} expected)
if(CRLF)
  string(REPLACE "\n" "\r\n" expected "${expected}")
endif()
file(WRITE ${PROGRAM}.expected "${expected}")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${PROGRAM}.stdout ${PROGRAM}.expected
  RESULT_VARIABLE differ)
# Each requirement that the run breaks, named, so that a failure says which.
set(broken "")
if(NOT status EQUAL 0)
  list(APPEND broken "status ${status}, not 0")
endif()
if(NOT err STREQUAL "")
  list(APPEND broken "standard error is not empty")
endif()
if(NOT differ EQUAL 0)
  list(APPEND broken "standard output is not the expected")
endif()
if(broken)
  list(JOIN broken "; " broken)
  file(READ ${PROGRAM}.stdout out)
  message(FATAL_ERROR "${PROGRAM}: ${broken}\n--- standard error:\n${err}\n"
    "--- standard output (${PROGRAM}.stdout):\n${out}\n--- expected (${EXPECTED}):\n${expected}")
endif()
