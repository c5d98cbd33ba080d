# The README shows example programs, and what they print, in code blocks, each after a line
# naming its file (examples/NAME.cpp or examples/NAME.out):
#   <!-- examples/NAME.cpp -->
#   ```cpp
#   ...
#   ```
# Each copy must be its file, character for character; the quick start's examples/terrain.cpp
# must be among them.
#   cmake -DSOURCE=<source tree> -P readme_examples.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/code_blocks.cmake)
file(READ ${SOURCE}/README.md rest)
set(shown "")
while(TRUE)
  chunk_next_code_block(rest "<!-- (examples/[A-Za-z0-9_]+\\.(cpp|out)) -->\n```[a-z]*\n" name copy)
  if(name STREQUAL "")
    break()
  endif()
  file(READ ${SOURCE}/${name} original)
  if(NOT copy STREQUAL original)
    message(FATAL_ERROR "README.md's copy of ${name} differs from the file:\n${copy}")
  endif()
  list(APPEND shown ${name})
endwhile()
if(NOT "examples/terrain.cpp" IN_LIST shown)
  message(FATAL_ERROR "README.md shows no copy of examples/terrain.cpp (shown: '${shown}')")
endif()
message(STATUS "README.md shows ${shown} as they are")
