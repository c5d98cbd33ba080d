# Runs a check that must fail, and fails unless it ends with a status other than 0 and prints a
# message that matches EXPECT. CMake reflows the prose of its messages, so in what the check
# prints every run of spaces and newlines reads as one space.
#   cmake -DEXPECT=<regular expression> -P must_fail.cmake -- <command> [<argument>...]
cmake_minimum_required(VERSION 3.25)

set(command "")
set(after_dashes FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_dashes)
    # One word, whatever it holds: a list given as one argument stays one.
    string(REPLACE ";" "\\;" word "${CMAKE_ARGV${i}}")
    list(APPEND command "${word}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_dashes TRUE)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "no command after --")
endif()

execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " prose "${out}${err}")
if(status EQUAL 0 OR NOT prose MATCHES "${EXPECT}")
  message(FATAL_ERROR "expected a failure matching '${EXPECT}', got status ${status}:\n"
    "${out}${err}")
endif()
message(STATUS "failed as it must: ${prose}")
