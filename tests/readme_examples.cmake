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

file(READ ${SOURCE}/README.md rest)
set(shown "")
while(rest MATCHES "<!-- (examples/[A-Za-z0-9_]+\\.(cpp|out)) -->\n```[a-z]*\n")
  set(name ${CMAKE_MATCH_1})
  string(FIND "${rest}" "${CMAKE_MATCH_0}" at)
  string(LENGTH "${CMAKE_MATCH_0}" length)
  math(EXPR start "${at} + ${length}")
  string(SUBSTRING "${rest}" ${start} -1 rest)
  # The block ends at the first fence at the start of a line.
  string(FIND "${rest}" "\n```" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "README.md: the code block of ${name} does not end")
  endif()
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${rest}" 0 ${end} copy)
  string(SUBSTRING "${rest}" ${end} -1 rest)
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
