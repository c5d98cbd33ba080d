# The layers below the model and the driver: what each includes of this project's private files
# (src/) is only what its row allows, besides the public headers of the library
# (include/chunkmodel/). The platform layer of the program and the library, src/platform/,
# includes its own headers (platform/...) and the text buffer below it (text/...), never a
# private file of the model (src/chunkmodel/) or of the driver (src/); the library's platform
# layer, src/chunkmodel/platform/, only its own header; the pool, src/chunkmodel/pool/, its own
# headers, the library's platform layer and the pool's interface (chunkmodel/block_pool.hpp).
# And no source of the model outside its platform layer names _WIN32, nor any public header but
# detail/thread_cells.hpp, whose inline code finds the thread's cells as each system allows.
#   cmake -DSOURCE=<source tree> -P layering.cmake
cmake_minimum_required(VERSION 3.25)

# folder below src/ > what of src/ its files may include (a regular expression)
set(layers
  "platform > ^(platform|text)/"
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
      if(name MATCHES "${allowed}" OR EXISTS ${SOURCE}/include/${name})
        continue()
      endif()
      if(EXISTS ${SOURCE}/src/${name})
        file(RELATIVE_PATH where ${SOURCE} ${file})
        list(APPEND failures "${where} includes src/${name}")
      endif()
    endforeach()
  endforeach()
endforeach()

file(GLOB_RECURSE model_files ${SOURCE}/src/chunkmodel/*.cpp ${SOURCE}/src/chunkmodel/*.hpp
  ${SOURCE}/include/chunkmodel/*.hpp)
foreach(file IN LISTS model_files)
  if(file MATCHES "/src/chunkmodel/platform/|/include/chunkmodel/detail/thread_cells\\.hpp$")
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
  message(FATAL_ERROR "a layer reaches beyond itself:\n${failures}")
endif()
message(STATUS "src/platform/, src/chunkmodel/platform/ and src/chunkmodel/pool/ include only "
  "what their layers may, and only the library's platform layer and detail/thread_cells.hpp "
  "name _WIN32")
