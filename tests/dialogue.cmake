# Runs a program once and compares its standard output, standard error and exit status with
# what is expected, byte for byte. Runs it through EMULATOR when that is set (wine for a Windows
# build, qemu for another processor) and directly when it is empty, so the same rows hold for
# every target.
#   cmake -DEMULATOR=<command;args> -DPROGRAM=<executable> [-DARGUMENTS="<a b ...>"]
#         -DINPUT=<bytes> -DVIA=<streams> -DOUT=<bytes> -DERR=<bytes> -DSTATUS=<n>
#         -DWORK=<directory> -P dialogue.cmake
# INPUT, OUT and ERR take \n and \xHH escapes; in ERR, @LINE@ stands for any source line number.
# OUT may instead be one of the dialogue's outputs: menu, quit, run. VIA is how the streams are
# connected:
#   file   standard input read from a file, output and error written to files
#   pipe   standard input through a pipe, output and error read from pipes
#   full   standard input from a file, standard output on /dev/full (OUT is not read)
cmake_minimum_required(VERSION 3.25)

# The bytes that the escapes in `text` stand for.
function(unescape text out_var)
  string(REPLACE "\\n" "\n" text "${text}")
  while(text MATCHES "\\\\x([0-9a-fA-F][0-9a-fA-F])")
    math(EXPR code "0x${CMAKE_MATCH_1}")
    string(ASCII ${code} byte)
    string(REPLACE "${CMAKE_MATCH_0}" "${byte}" text "${text}")
  endwhile()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# The dialogue's own outputs.
set(menu "[OSTREVAN CHUNK TEST 2]\n1) Quit\n2) Run test\n")
set(quit "${menu}Quitting.\n")
set(run "${menu}[TEST RUNNING]\n")
foreach(i RANGE 1 100)
  string(APPEND run "[CONSOLE] generating chunk\n")
endforeach()
string(APPEND run
  "[CONSOLE] [ERROR] Chunk building failed. Please report the following: \"C FAILURE AT 44:33\" \n")

unescape("${INPUT}" input)
if(OUT MATCHES "^(menu|quit|run)$")
  set(expected_out "${${OUT}}")
else()
  unescape("${OUT}" expected_out)
endif()
unescape("${ERR}" expected_err)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/input" "${input}")
separate_arguments(arguments UNIX_COMMAND "${ARGUMENTS}")
set(command ${EMULATOR} ${PROGRAM} ${arguments})
if(VIA STREQUAL "file")
  execute_process(COMMAND ${command} INPUT_FILE "${WORK}/input" OUTPUT_FILE "${WORK}/out"
    ERROR_FILE "${WORK}/err" RESULT_VARIABLE status)
  file(READ "${WORK}/out" out)
  file(READ "${WORK}/err" err)
elseif(VIA STREQUAL "pipe")
  execute_process(COMMAND ${CMAKE_COMMAND} -E cat "${WORK}/input" COMMAND ${command}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULTS_VARIABLE statuses)
  list(GET statuses -1 status)
elseif(VIA STREQUAL "full")
  execute_process(COMMAND ${command} INPUT_FILE "${WORK}/input" OUTPUT_FILE /dev/full
    ERROR_FILE "${WORK}/err" RESULT_VARIABLE status)
  file(READ "${WORK}/err" err)
  set(out "${expected_out}")
else()
  message(FATAL_ERROR "VIA must be file, pipe or full, not '${VIA}'")
endif()

set(failures "")
if(NOT status STREQUAL "${STATUS}")
  string(APPEND failures "status ${status}, expected ${STATUS}\n")
endif()
if(NOT out STREQUAL expected_out)
  string(LENGTH "${out}" got_length)
  string(LENGTH "${expected_out}" expected_length)
  string(APPEND failures "standard output (${got_length} bytes):\n${out}\n"
    "expected (${expected_length} bytes):\n${expected_out}\n")
endif()
# The expected text, every character literal but the line numbers.
string(REGEX REPLACE "([][.*+?^$()|\\\\{}])" "\\\\\\1" pattern "${expected_err}")
string(REPLACE "@LINE@" "[0-9]+" pattern "${pattern}")
if(NOT err MATCHES "^${pattern}$")
  string(APPEND failures "standard error:\n${err}\nexpected:\n${expected_err}\n")
endif()
if(failures)
  message(FATAL_ERROR "${PROGRAM} (${VIA}):\n${failures}")
endif()
string(LENGTH "${out}" length)
message(STATUS "${PROGRAM} (${VIA}): status ${status}, ${length} bytes on standard output")
