# Runs readme_snippets.cmake on a copy of the README whose first C++ block is replaced by code
# that compiles but warns, and expects it to fail naming that block and the warning; on the copy
# before the plant it must pass, so that the failure is the plant's.
#   cmake -DSOURCE=<source tree> -DBUILD=<build tree> -DCXX=<compiler> -DWORK=<directory>
#         -P readme_snippets_planted.cmake
cmake_minimum_required(VERSION 3.25)

# Runs the check on WORK/source; sets `status` and `out` in the caller.
function(run_check)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${WORK}/source -DBUILD=${BUILD} -DCXX=${CXX}
    -DWORK=${WORK}/check -P ${CMAKE_CURRENT_LIST_DIR}/readme_snippets.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(status ${result} PARENT_SCOPE)
  # CMake reflows the prose of its messages: every run of spaces and newlines reads as one space.
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  set(out "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(COPY ${SOURCE}/README.md ${SOURCE}/include DESTINATION ${WORK}/source)
run_check()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the README as it is: status ${status}\n${out}")
endif()

# An unused variable: a warning of -Wall, an error only with -Werror. Shorter than any block it
# replaces, so the README stays within its size.
file(READ ${WORK}/source/README.md readme)
string(FIND "${readme}" "\n```cpp\n" start)
math(EXPR start "${start} + 8")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "\n```" end)
math(EXPR end "${end} + 1")
string(SUBSTRING "${readme}" 0 ${start} before)
string(SUBSTRING "${rest}" ${end} -1 after)
set(plant "int planted() {\n  int unused = 0;\n  return 1;\n}\n")
file(WRITE ${WORK}/source/README.md "${before}${plant}${after}")
set(expect "README.md's C\\+\\+ block 1 does not compile.*unused-variable")
run_check()
if(status EQUAL 0 OR NOT out MATCHES "${expect}")
  message(FATAL_ERROR "with a block that warns planted: status ${status}, expected a failure "
    "matching '${expect}'\n${out}")
endif()
message(STATUS "the planted block that warns fails the check")
