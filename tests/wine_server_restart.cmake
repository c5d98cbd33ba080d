# A program run through cmake/wine-run with no server running starts one of its own, which winds
# down as the program ends; --start-server at once must end or wait for it and start the shared
# one, then --stop-server ends that. On a prefix of the test's own, not the one the other tests
# share, whose server stays up while they run.
#   cmake -DWINE_RUN=<wine-run> -DPREFIX=<prefix> -P wine_server_restart.cmake
# Standard error goes to a file: the server and session that a program starts inherit it, and
# on a pipe execute_process would wait for them to end, server and all, before the next step.
cmake_minimum_required(VERSION 3.25)
foreach(step "cmd.exe;/c;exit;0" "--start-server" "--stop-server")
  execute_process(COMMAND ${WINE_RUN} ${PREFIX} ${step} INPUT_FILE /dev/null OUTPUT_FILE /dev/null
    ERROR_FILE ${PREFIX}.err RESULT_VARIABLE status)
  file(READ ${PREFIX}.err err)
  if(NOT status STREQUAL "0" OR NOT err STREQUAL "")
    # Leave no server behind for the next run.
    execute_process(COMMAND ${WINE_RUN} ${PREFIX} --stop-server)
    message(FATAL_ERROR "wine-run ${step}: status ${status}\n${err}")
  endif()
endforeach()
