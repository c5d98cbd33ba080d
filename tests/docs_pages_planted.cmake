# Runs a check of docs_pages.cmake on a copy of the reference's pages with one fault planted in
# it, and expects the check to fail naming it; the same check on the copy before the fault must
# pass, so that the failure is the fault's:
#   front-page  index.html links no class or struct
#   namespaces  namespaces.html does not list worldutils
#   files       files.html shows a second folder, before the chunkmodel one
#   cmake -DCHECK=<name> -DHTML=<api/html> -DHEADERS=<h1;h2;...> -DSOURCE=<source tree>
#         -DWORK=<directory> -P docs_pages_planted.cmake
cmake_minimum_required(VERSION 3.25)

if(CHECK STREQUAL "front-page")
  set(page index.html)
  set(from "href=\"(class|struct)[A-Za-z0-9_]+\\.html\"")
  set(to "href=\"planted.html\"")
  set(expect "the front page has no href=\"(class|struct)")
elseif(CHECK STREQUAL "namespaces")
  set(page namespaces.html)
  set(from "href=\"namespaceworldutils\\.html\"")
  set(to "href=\"namespaceplanted.html\"")
  set(expect "namespaces.html does not list worldutils")
elseif(CHECK STREQUAL "files")
  set(page files.html)
  set(from "(<a class=\"el\" href=\"dir_[0-9a-f]+\\.html\")")
  set(to "<a class=\"el\" href=\"dir_00000000000000000000000000000000.html\" target=\"_self\">src</a> \\1")
  set(expect "files.html shows 2 folders, not one chunkmodel")
else()
  message(FATAL_ERROR "unknown CHECK '${CHECK}'")
endif()

# Runs the check on WORK/html; sets `status` and `out` in the caller.
function(run_check)
  execute_process(COMMAND ${CMAKE_COMMAND} -DCHECK=${CHECK} -DHTML=${WORK}/html
    "-DHEADERS=${HEADERS}" -DSOURCE=${SOURCE} -P ${CMAKE_CURRENT_LIST_DIR}/docs_pages.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(status ${result} PARENT_SCOPE)
  set(out "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(COPY ${HTML}/index.html ${HTML}/annotated.html ${HTML}/namespaces.html ${HTML}/files.html
  DESTINATION ${WORK}/html)
run_check()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CHECK} on the pages as they are: status ${status}\n${out}")
endif()

file(READ ${WORK}/html/${page} text)
string(REGEX REPLACE "${from}" "${to}" planted "${text}")
if(planted STREQUAL text)
  message(FATAL_ERROR "${page} has nothing that matches '${from}' to plant the fault in")
endif()
file(WRITE ${WORK}/html/${page} "${planted}")
run_check()
string(REGEX REPLACE "[ \n]+" " " prose "${out}")
if(status EQUAL 0 OR NOT prose MATCHES "${expect}")
  message(FATAL_ERROR "${CHECK} with the fault planted in ${page}: status ${status}, expected a "
    "failure matching '${expect}'\n${out}")
endif()
message(STATUS "the planted fault fails ${CHECK}: ${prose}")
