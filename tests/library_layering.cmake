# The library's own layers (doc/design.md, "The library's files"): its platform layer,
# src/chunkmodel/platform/, includes of this project only its own header and the public ones;
# the pool, src/chunkmodel/pool/, only its own headers, the platform layer's, the pool's
# interface (chunkmodel/block_pool.hpp) and the public ones; and no model source outside the
# platform layer asks for _WIN32.
#   cmake -DSOURCE=<source tree> -P library_layering.cmake
# With WORK, the check is run instead on copies of the sources in WORK, each with one fault
# planted, and must fail naming it (and pass on the copy before the plant).
#   cmake -DSOURCE=<source tree> -DWORK=<directory> -P library_layering.cmake
cmake_minimum_required(VERSION 3.25)

if(WORK)
  function(run_check)
    execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${WORK} -P ${CMAKE_CURRENT_LIST_FILE}
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    # CMake reflows the prose of its messages: every run of spaces and newlines reads as one.
    string(REGEX REPLACE "[ \n]+" " " output "${output}")
    set(status ${result} PARENT_SCOPE)
    set(out "${output}" PARENT_SCOPE)
  endfunction()
  # file to plant in | line planted | what the failure names
  set(plants
    "src/chunkmodel/platform/os_posix.cpp|#include \"chunkmodel/pool/internal.hpp\"|src/chunkmodel/platform/os_posix.cpp includes src/chunkmodel/pool/internal.hpp"
    "src/chunkmodel/pool/heap.cpp|#include \"platform/output.hpp\"|src/chunkmodel/pool/heap.cpp includes src/platform/output.hpp"
    "src/chunkmodel/pool/segments.cpp|#ifdef _WIN32|src/chunkmodel/pool/segments.cpp:[0-9]+ names _WIN32")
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
  return()
endif()

# The files of a folder, and what of src/ they may include besides public headers (a regular
# expression of paths below src/): folder > expression.
set(layers
  "chunkmodel/platform > ^chunkmodel/platform/"
  "chunkmodel/pool > ^chunkmodel/(pool/|platform/|block_pool\\.hpp$)")
set(failures "")
foreach(layer IN LISTS layers)
  string(REGEX REPLACE " > .*" "" folder "${layer}")
  string(REGEX REPLACE "^[^>]* > " "" allowed "${layer}")
  file(GLOB files ${SOURCE}/src/${folder}/*.cpp ${SOURCE}/src/${folder}/*.hpp)
  if(NOT files)
    message(FATAL_ERROR "no sources in ${SOURCE}/src/${folder}")
  endif()
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" name "${line}")
      if(EXISTS ${SOURCE}/include/${name} OR name MATCHES "${allowed}")
        continue()
      endif()
      if(EXISTS ${SOURCE}/src/${name})
        file(RELATIVE_PATH where ${SOURCE} ${file})
        list(APPEND failures "${where} includes src/${name}")
      endif()
    endforeach()
  endforeach()
endforeach()

file(GLOB_RECURSE model_files ${SOURCE}/src/chunkmodel/*.cpp ${SOURCE}/src/chunkmodel/*.hpp)
foreach(file IN LISTS model_files)
  if(file MATCHES "/src/chunkmodel/platform/")
    continue()
  endif()
  file(STRINGS ${file} lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "_WIN32")
      file(RELATIVE_PATH where ${SOURCE} ${file})
      list(APPEND failures "${where}:${number} names _WIN32, which only the platform layer asks")
    endif()
  endforeach()
endforeach()

if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "the library's layers reach beyond themselves:\n${failures}")
endif()
message(STATUS "src/chunkmodel/platform/ and pool/ include only what their layers may, and "
  "only the platform layer asks for _WIN32")
