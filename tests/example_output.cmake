# Runs an example program and compares what it prints with the file of its expected output,
# byte for byte; it must write nothing to standard error and end with status 0.
#   cmake [-DEMULATOR=<command;args>] [-DCRLF=ON] -DPROGRAM=<executable> -DEXPECTED=<file>
#         -P example_output.cmake
# CRLF: the program's C runtime ends lines with "\r\n" (Windows' text mode).
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${EMULATOR} ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
file(READ ${EXPECTED} expected)
if(CRLF)
  string(REPLACE "\n" "\r\n" expected "${expected}")
endif()
if(NOT status EQUAL 0 OR NOT err STREQUAL "" OR NOT out STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM}: status ${status}\n--- standard error:\n${err}\n"
    "--- standard output:\n${out}\n--- expected (${EXPECTED}):\n${expected}")
endif()
