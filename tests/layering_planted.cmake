# Runs layering.cmake on a copy of the sources with a private include of the model planted in the
# platform layer, and expects it to fail naming it; on the copy before the plant it must pass, so
# that the failure is the plant's.
#   cmake -DSOURCE=<source tree> -DWORK=<directory> -P layering_planted.cmake
cmake_minimum_required(VERSION 3.25)

# Runs the check on WORK; sets `status` and `out` in the caller.
function(run_check)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${WORK}
    -P ${CMAKE_CURRENT_LIST_DIR}/layering.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(status ${result} PARENT_SCOPE)
  set(out "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(COPY ${SOURCE}/src ${SOURCE}/include DESTINATION ${WORK})
run_check()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the sources as they are: status ${status}\n${out}")
endif()

set(plant "#include \"chunkmodel/block_pool.hpp\"")
set(expect "src/platform/output_posix.cpp includes src/chunkmodel/block_pool.hpp")
file(APPEND ${WORK}/src/platform/output_posix.cpp "\n${plant}\n")
run_check()
if(status EQUAL 0 OR NOT out MATCHES "${expect}")
  message(FATAL_ERROR "with '${plant}' planted in src/platform/output_posix.cpp: status "
    "${status}, expected a failure matching '${expect}'\n${out}")
endif()
message(STATUS "the planted include fails the check: ${out}")
