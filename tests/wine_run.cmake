# Runs cmake/wine-run once and checks its exit status and standard error, which must match
# ERR (a regular expression; empty means nothing at all on standard error).
#   cmake -DWINE_RUN=<wine-run;prefix> -DCOMMAND=<program;arguments> -DSTATUS=<n>
#         -DERR=<regex> -P wine_run.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${WINE_RUN} ${COMMAND} INPUT_FILE /dev/null OUTPUT_QUIET
  ERROR_VARIABLE err RESULT_VARIABLE status)
set(failures "")
if(NOT status STREQUAL "${STATUS}")
  string(APPEND failures "status ${status}, expected ${STATUS}\n")
endif()
if(ERR STREQUAL "" AND NOT err STREQUAL "")
  string(APPEND failures "standard error, expected empty:\n${err}\n")
elseif(NOT ERR STREQUAL "" AND NOT err MATCHES "${ERR}")
  string(APPEND failures "standard error:\n${err}\nexpected to match: ${ERR}\n")
endif()
if(failures)
  message(FATAL_ERROR "${COMMAND}:\n${failures}")
endif()
