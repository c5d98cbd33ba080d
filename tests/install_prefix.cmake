# A shared build installed to a prefix, which is then moved: the installed chunk-test runs from
# its new place without LD_LIBRARY_PATH, and loads the library of that install, through its run
# path relative to itself.
#   cmake -DBUILD=<build tree> -DWORK=<scratch directory> -DREADELF=<readelf> -P install_prefix.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/installed
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(RENAME ${WORK}/installed ${WORK}/moved)
set(program ${WORK}/moved/bin/chunk-test)

execute_process(COMMAND ${READELF} -dW ${program} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
if(NOT dynamic MATCHES "\\(RUNPATH\\)[^\n]*\\[\\$ORIGIN/\\.\\./lib[^]/]*(/[^]/]+)?\\]")
  message(FATAL_ERROR "the installed chunk-test has no run path relative to itself:\n${dynamic}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E echo 1
  COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH LD_DEBUG=libs ${program}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULTS_VARIABLE statuses)
if(NOT statuses STREQUAL "0;0" OR NOT out STREQUAL "[OSTREVAN CHUNK TEST 2]\n1) Quit\n2) Run test\nQuitting.\n")
  message(FATAL_ERROR "the moved chunk-test: statuses ${statuses}, output:\n${out}\n${err}")
endif()
string(REGEX MATCH "calling init: [^\n]*libchunkmodel\\.so\\.1" loaded "${err}")
string(FIND "${loaded}" "${WORK}/moved/" at)
if(NOT at GREATER 0)
  message(FATAL_ERROR "the moved chunk-test did not load the library of its install: '${loaded}'\n${err}")
endif()
message(STATUS "installed, moved, and ran on its own library: ${loaded}")
