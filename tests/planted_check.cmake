# Runs a check of the project's own on a copy of some of its files, where it must pass, then on
# the copy with a fault planted in one file, where it must fail with a message that matches
# EXPECT: so that the check can fail, and fails for the fault.
#   cmake -DSOURCE=<source tree> -DWORK=<directory> "-DCOPY=<paths in SOURCE, joined by |>"
#         -DFILE=<path of the copy to plant in> "-DFROM=<text>" "-DTO=<text>"
#         -DCHECK=<script> "-DARGS=<its arguments, joined by |>" "-DEXPECT=<regular expression>"
#         -P planted_check.cmake
# The plant replaces the first FROM in FILE by TO, or appends TO where FROM is empty. A CHECK
# ending in .sh runs as `sh CHECK ARGS`, one ending in .py as `python3 CHECK ARGS`, any other as
# `cmake ARGS -P CHECK`, ARGS then being its -D arguments. In ARGS, @COPY@ stands for the
# directory of the copy and @WORK@ for a directory the check may use as its own. CMake reflows the prose of its messages, so in what the check
# prints every run of spaces and newlines reads as one space.
cmake_minimum_required(VERSION 3.25)

set(copy ${WORK}/source)
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "@COPY@" "${copy}" args "${args}")
string(REPLACE "@WORK@" "${WORK}/work" args "${args}")
if(CHECK MATCHES "\\.sh$")
  set(command sh ${CHECK} ${args})
elseif(CHECK MATCHES "\\.py$")
  find_program(python3 python3 REQUIRED)
  set(command ${python3} ${CHECK} ${args})
else()
  set(command ${CMAKE_COMMAND} ${args} -P ${CHECK})
endif()

# Runs the check on the copy; sets `status` and `out` in the caller.
function(run_check)
  execute_process(COMMAND ${command}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  set(status ${result} PARENT_SCOPE)
  set(out "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
string(REPLACE "|" ";" paths "${COPY}")
foreach(path IN LISTS paths)
  get_filename_component(parent ${copy}/${path} DIRECTORY)
  file(COPY ${SOURCE}/${path} DESTINATION ${parent})
endforeach()
run_check()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the copy as it is: status ${status}\n${out}")
endif()

file(READ ${copy}/${FILE} text)
if(FROM STREQUAL "")
  string(APPEND text "${TO}")
else()
  string(FIND "${text}" "${FROM}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${FILE} holds no '${FROM}' to plant in")
  endif()
  string(LENGTH "${FROM}" length)
  string(SUBSTRING "${text}" 0 ${at} before)
  math(EXPR after_at "${at} + ${length}")
  string(SUBSTRING "${text}" ${after_at} -1 after)
  set(text "${before}${TO}${after}")
endif()
file(WRITE ${copy}/${FILE} "${text}")
run_check()
if(status EQUAL 0 OR NOT out MATCHES "${EXPECT}")
  message(FATAL_ERROR "with '${TO}' planted in ${FILE}: status ${status}, expected a failure "
    "matching '${EXPECT}'\n${out}")
endif()
message(STATUS "the fault planted in ${FILE} fails the check: ${out}")
