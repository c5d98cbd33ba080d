# The platform layer sits below the model and the driver: what src/platform/ includes from this
# project is its own (platform/...), the text buffer below it (text/...), or a public header of
# the library (include/chunkmodel/), never a private file of the model (src/chunkmodel/) or of
# the driver (src/).
#   cmake -DSOURCE=<source tree> -P layering.cmake
cmake_minimum_required(VERSION 3.25)

file(GLOB files ${SOURCE}/src/platform/*.cpp ${SOURCE}/src/platform/*.hpp)
if(NOT files)
  message(FATAL_ERROR "no sources in ${SOURCE}/src/platform")
endif()
set(failures "")
foreach(file IN LISTS files)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" name "${line}")
    if(name MATCHES "^(platform|text)/" OR EXISTS ${SOURCE}/include/${name})
      continue()
    endif()
    if(EXISTS ${SOURCE}/src/${name})
      file(RELATIVE_PATH where ${SOURCE} ${file})
      list(APPEND failures "${where} includes src/${name}")
    endif()
  endforeach()
endforeach()
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "the platform layer reaches above itself:\n${failures}")
endif()
message(STATUS "src/platform/ includes only its own headers, text/ and public ones")
