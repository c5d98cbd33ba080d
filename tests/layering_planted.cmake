# Runs layering.cmake on copies of the sources, each with one fault planted, and expects it to
# fail naming it; on each copy before the plant it must pass, so that the failure is the plant's.
#   cmake -DSOURCE=<source tree> -DWORK=<directory> -P layering_planted.cmake
cmake_minimum_required(VERSION 3.25)

# Runs the check on WORK; sets `status` and `out` in the caller.
function(run_check)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${WORK}
    -P ${CMAKE_CURRENT_LIST_DIR}/layering.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # CMake reflows the prose of its messages: every run of spaces and newlines reads as one.
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  set(status ${result} PARENT_SCOPE)
  set(out "${output}" PARENT_SCOPE)
endfunction()

# file planted in | line planted | what the failure names
set(plants
  "src/platform/output_posix.cpp|#include \"chunkmodel/block_pool.hpp\"|src/platform/output_posix.cpp includes src/chunkmodel/block_pool.hpp"
  "src/chunkmodel/platform/os_posix.cpp|#include \"chunkmodel/pool/internal.hpp\"|src/chunkmodel/platform/os_posix.cpp includes src/chunkmodel/pool/internal.hpp"
  "src/chunkmodel/pool/heap.cpp|#include \"platform/output.hpp\"|src/chunkmodel/pool/heap.cpp includes src/platform/output.hpp"
  "src/chunkmodel/pool/segments.cpp|#ifdef _WIN32|src/chunkmodel/pool/segments.cpp:[0-9]+ names _WIN32"
  "include/chunkmodel/block.hpp|#ifdef _WIN32|include/chunkmodel/block.hpp:[0-9]+ names _WIN32")
foreach(row IN LISTS plants)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 file)
  list(GET fields 1 plant)
  list(GET fields 2 expect)
  file(REMOVE_RECURSE ${WORK})
  file(COPY ${SOURCE}/src ${SOURCE}/include DESTINATION ${WORK})
  run_check()
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the sources as they are: status ${status}\n${out}")
  endif()
  file(APPEND ${WORK}/${file} "\n${plant}\n")
  run_check()
  if(status EQUAL 0 OR NOT out MATCHES "${expect}")
    message(FATAL_ERROR "with '${plant}' planted in ${file}: status ${status}, expected a "
      "failure matching '${expect}'\n${out}")
  endif()
  message(STATUS "planted in ${file}, it fails: ${expect}")
endforeach()
