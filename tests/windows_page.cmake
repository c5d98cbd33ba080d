# Runs doc/windows.md's commands as they stand, in order, against the Windows development
# archive, in a folder of their own (WORK/the page, a path with a space in it) that holds a copy
# of the archive and of examples/terrain.cpp, and this source tree linked as chunk-test. The page
# marks each code block that it means to be run or written:
#   <!-- windows: file NAME -->   the block is written to the file NAME
#   <!-- windows: run -->         the block is run by sh -e; it must succeed
#   <!-- windows: output -->      what the run block before it prints, exactly, after what the
#                                 programs it runs under wine print
# `wine` there is WINE_RUN (cmake/wine-run) on a wine prefix of the test's own, whose server runs
# for the whole test: each program run so must end with status 0 and print examples/terrain.out,
# its lines ended by "\r\n" as Windows' C runtime ends them. Then the page's claim that a program
# linked without -static does not start without the toolchain's DLLs beside it: wine ends it
# with status 53.
#   cmake -DSOURCE=<source tree> -DARCHIVE=<archive> -DWINE_RUN=<cmake/wine-run>
#         -DWORK=<scratch> [-DSTEP_TIMEOUT=<seconds>] -P windows_page.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT STEP_TIMEOUT)
  set(STEP_TIMEOUT 300)
endif()

set(page ${SOURCE}/doc/windows.md)
set(dir "${WORK}/the page")
set(calls ${WORK}/wine-calls)
set(prefix ${WORK}/wine)
# A server that an earlier run left, before its prefix goes.
if(EXISTS ${prefix})
  execute_process(TIMEOUT ${STEP_TIMEOUT} COMMAND ${WINE_RUN} ${prefix} --stop-server
    OUTPUT_QUIET ERROR_QUIET)
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY "${dir}" ${calls} ${WORK}/bin)
file(COPY ${ARCHIVE} ${SOURCE}/examples/terrain.cpp DESTINATION "${dir}")
file(CREATE_LINK ${SOURCE} "${dir}/chunk-test" SYMBOLIC)
file(READ ${SOURCE}/examples/terrain.out terrain_out)

# The page's blocks, read once before anything runs: one that does not end stops the test here.
include(${CMAKE_CURRENT_LIST_DIR}/code_blocks.cmake)
set(marker "<!-- windows: (file [^ ]+|run|output) -->\n```[a-z]*\n")
file(READ ${page} rest)
set(kind "-")
while(NOT kind STREQUAL "")
  chunk_next_code_block(rest "${marker}" kind block)
endwhile()

execute_process(TIMEOUT ${STEP_TIMEOUT} COMMAND ${WINE_RUN} ${prefix} --start-server
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the wine server did not start: ${status}")
endif()
# Ends the test, with the server stopped, whatever it found.
function(stop_and_fail)
  execute_process(TIMEOUT ${STEP_TIMEOUT} COMMAND ${WINE_RUN} ${prefix} --stop-server
    OUTPUT_QUIET ERROR_QUIET)
  message(FATAL_ERROR ${ARGN})
endfunction()

# `wine` on the page: the run through wine-run, its output kept as well as shown, with its status.
file(WRITE ${WORK}/bin/wine [=[#!/bin/sh
n=$(find "$WINE_CALLS" -name '*.out' | wc -l)
status=0
PATH=$WINE_PATH "$WINE_RUN" "$WINE_PREFIX" "$@" >"$WINE_CALLS/$n.out" || status=$?
cat "$WINE_CALLS/$n.out"
echo "$status $*" >"$WINE_CALLS/$n.status"
exit "$status"
]=])
file(CHMOD ${WORK}/bin/wine PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
# wine-run runs the real wine, from the PATH without the page's.
set(ENV{WINE_PATH} "$ENV{PATH}")
set(ENV{PATH} "${WORK}/bin:$ENV{PATH}")
set(ENV{WINE_CALLS} ${calls})
set(ENV{WINE_RUN} ${WINE_RUN})
set(ENV{WINE_PREFIX} ${prefix})


set(failures "")
# The wine runs since the last look: each must have ended with status 0, printing terrain.out.
# What they printed, in order, is `wine_out`, lines ended by "\n".
set(checked_calls 0)
function(check_wine_calls block)
  file(GLOB outs ${calls}/*.out)
  list(LENGTH outs count)
  set(printed "")
  foreach(n RANGE ${count})
    if(n LESS checked_calls OR n EQUAL count)
      continue()
    endif()
    file(READ ${calls}/${n}.out out)
    file(STRINGS ${calls}/${n}.status status)
    string(REPLACE "\r\n" "\n" out "${out}")
    string(APPEND printed "${out}")
    if(NOT status MATCHES "^0 " OR NOT out STREQUAL terrain_out)
      string(APPEND failures "\nwine ${status}: printed\n${out}\nnot examples/terrain.out, in\n${block}")
    endif()
  endforeach()
  set(checked_calls ${count} PARENT_SCOPE)
  set(failures "${failures}" PARENT_SCOPE)
  set(wine_out "${printed}" PARENT_SCOPE)
endfunction()

set(runs 0)
set(files 0)
set(programs 0)
set(last_out "")
set(last_wine_out "")
set(last_block "")
file(READ ${page} rest)
while(TRUE)
  chunk_next_code_block(rest "${marker}" kind block)
  if(kind STREQUAL "")
    break()
  endif()
  if(kind MATCHES "^file (.+)$")
    file(WRITE "${dir}/${CMAKE_MATCH_1}" "${block}")
    math(EXPR files "${files} + 1")
  elseif(kind STREQUAL "run")
    execute_process(TIMEOUT ${STEP_TIMEOUT} COMMAND sh -e -c "${block}"
      WORKING_DIRECTORY "${dir}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
      stop_and_fail("doc/windows.md: this block failed (${status}):\n${block}\n${out}${err}"
        "${failures}")
    endif()
    math(EXPR runs "${runs} + 1")
    check_wine_calls("${block}")
    set(last_out "${out}")
    set(last_wine_out "${wine_out}")
    set(last_block "${block}")
  elseif(kind STREQUAL "output")
    if(last_block STREQUAL "")
      stop_and_fail("doc/windows.md: an output block follows no run block")
    endif()
    # The listing is all that the block prints after what its programs print under wine, which
    # check_wine_calls judged: a listing that lacks its first lines is not it.
    string(REPLACE "\r\n" "\n" last_out "${last_out}")
    if(NOT last_out STREQUAL "${last_wine_out}${block}")
      string(APPEND failures "\nthis block\n${last_block}printed\n${last_out}\nnot what its "
        "programs printed followed by\n${block}")
    endif()
    set(last_block "")
  endif()
endwhile()
file(GLOB programs ${calls}/*.out)
list(LENGTH programs programs)

set(ENV{PATH} "$ENV{WINE_PATH}")

# Without the runtime DLLs beside it, the program linked without -static does not start.
set(bare ${WORK}/without-runtime)
file(MAKE_DIRECTORY ${bare})
file(COPY "${dir}/terrain-runtime.exe" "${dir}/libchunkmodel.dll" DESTINATION ${bare})
execute_process(TIMEOUT ${STEP_TIMEOUT} COMMAND ${WINE_RUN} ${prefix} terrain-runtime.exe
  WORKING_DIRECTORY ${bare} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 53)
  string(APPEND failures "\nterrain-runtime.exe without the runtime DLLs: status ${status}, "
    "not 53\n${out}${err}")
endif()

execute_process(TIMEOUT ${STEP_TIMEOUT} COMMAND ${WINE_RUN} ${prefix} --stop-server)
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
# A page that lost its blocks would pass on nothing.
if(runs LESS 11 OR files LESS 3 OR programs LESS 8)
  message(FATAL_ERROR "doc/windows.md: ${runs} blocks run, ${files} files written, ${programs} "
    "programs run under wine: fewer than the page holds")
endif()
message(STATUS "doc/windows.md: ${runs} blocks run and ${files} files written as they stand; "
  "${programs} programs printed examples/terrain.out under wine")
