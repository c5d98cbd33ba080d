# bench/registry_plot.py still draws the plot that doc/performance.md shows, from the benchmark
# JSON kept beside it: a PNG of the plot's size. With FAULT=renamed-row, a copy of the JSON that
# lacks one of the rows plotted must make it fail, naming the row.
#   cmake -DPYTHON=<python3> -DSCRIPT=<registry_plot.py> -DJSON=<json> -DWORK=<dir>
#         [-DFAULT=renamed-row] -P registry_plot.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(json ${JSON})
if(FAULT STREQUAL "renamed-row")
  file(READ ${JSON} text)
  string(REPLACE "\"find/world/line:0/held:0/n:64000" "\"find/world/line:0/held:0/n:64001"
    planted "${text}")
  if(planted STREQUAL text)
    message(FATAL_ERROR "the row to rename is not in ${JSON}")
  endif()
  set(json ${WORK}/planted.json)
  file(WRITE ${json} "${planted}")
endif()

execute_process(COMMAND ${PYTHON} ${SCRIPT} ${json} ${WORK}/plot.png TIMEOUT 120
  RESULT_VARIABLE status ERROR_VARIABLE err)
if(status EQUAL 77)
  message("${err}")
  return()
endif()
if(FAULT STREQUAL "renamed-row")
  if(status EQUAL 0 OR NOT err MATCHES "rows missing from .*find/world/line:0/held:0/n:64000")
    message(FATAL_ERROR "a JSON without a row plotted: status ${status}, '${err}'")
  endif()
  return()
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "registry_plot.py: status ${status}: ${err}")
endif()
# The PNG signature, then the IHDR chunk: 1500 by 500 pixels.
file(READ ${WORK}/plot.png head LIMIT 24 HEX)
if(NOT head MATCHES "^89504e470d0a1a0a0000000d49484452000005dc000001f4$")
  message(FATAL_ERROR "not a PNG of 1500 by 500 pixels: ${head}")
endif()
file(SIZE ${WORK}/plot.png bytes)
if(bytes LESS 20000)
  message(FATAL_ERROR "a PNG of ${bytes} bytes: too small for the plot's lines and labels")
endif()
