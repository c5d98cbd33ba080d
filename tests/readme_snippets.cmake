# Every C++ code block of the README compiles as it stands there, with nothing added: each is
# written to a file of its own and compiled as a translation unit by the build's compiler with
# this project's warnings as errors, against the library's headers. And the README stays
# within 20 kB (20000 bytes), what a reader takes in first; the rest is in doc/.
#   cmake -DSOURCE=<source tree> -DBUILD=<build tree> -DCXX=<compiler> -DWORK=<scratch>
#         -P readme_snippets.cmake
cmake_minimum_required(VERSION 3.25)

file(SIZE ${SOURCE}/README.md size)
if(size GREATER 20000)
  message(FATAL_ERROR "README.md is ${size} bytes, more than 20000: move what a user of the "
    "library does not need first to doc/")
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
include(${CMAKE_CURRENT_LIST_DIR}/code_blocks.cmake)
file(READ ${SOURCE}/README.md rest)
set(count 0)
set(failed "")
while(TRUE)
  chunk_next_code_block(rest "\n```(cpp)\n" kind snippet)
  if(kind STREQUAL "")
    break()
  endif()
  math(EXPR count "${count} + 1")
  set(file ${WORK}/snippet-${count}.cpp)
  file(WRITE ${file} "${snippet}")
  execute_process(TIMEOUT 60
    COMMAND ${CXX} -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Wconversion
            -Wsign-conversion -Wshadow -Werror -I${SOURCE}/include -I${BUILD}/include ${file}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(APPEND failed "\nREADME.md's C++ block ${count} does not compile (${status}):\n"
      "${snippet}${out}${err}")
  endif()
endwhile()
if(count LESS 5)
  message(FATAL_ERROR "README.md: only ${count} C++ code blocks found")
endif()
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
message(STATUS "README.md: ${size} bytes; its ${count} C++ code blocks compile as they stand")
