# Builds and runs one consumer project: cmake -DKIND=installed|embedded -DSOURCE=... -DBUILD=...
#   -DWORK=... -DCXX=... [-DTOOLCHAIN=file -DEMULATOR=command] -P run.cmake
# For "installed", the development component of the build tree BUILD is installed first. A cross
# build's consumer is built with the same toolchain file and run through its emulator.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
set(toolchain "")
if(TOOLCHAIN)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
set(consumer ${SOURCE}/tests/consumers/${KIND})
if(KIND STREQUAL "installed")
  run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix --component development)
  run(${CMAKE_COMMAND} -S ${consumer} -B ${WORK}/build -DCMAKE_CXX_COMPILER=${CXX} ${toolchain}
      -DCMAKE_PREFIX_PATH=${WORK}/prefix)
else()
  run(${CMAKE_COMMAND} -S ${consumer} -B ${WORK}/build -DCMAKE_CXX_COMPILER=${CXX} ${toolchain}
      -DCHUNK_TEST_SOURCE_DIR=${SOURCE})
endif()
run(${CMAKE_COMMAND} --build ${WORK}/build)
execute_process(COMMAND ${EMULATOR} ${WORK}/build/consumer OUTPUT_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL "stone blocks: 1\n")
  message(FATAL_ERROR "consumer: status ${status}, output '${out}'")
endif()
message(STATUS "consumer (${KIND}): ${out}")
