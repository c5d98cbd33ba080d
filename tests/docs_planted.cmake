# Runs Doxygen, with the API reference's own configuration, over a copy of the public headers
# with one fault planted in world.hpp, and expects the run to fail naming it; the same run
# without the fault must pass, so that the failure is the fault's. The internals of a detail
# namespace are no fault: undocumented, they pass.
#   cmake -DDOXYGEN=<doxygen> -DDOXYFILE=<the reference's Doxyfile> -DHEADERS=<h1;h2;...>
#         -DFAULT=<name> -DWORK=<directory> -P docs_planted.cmake
cmake_minimum_required(VERSION 3.25)

# The faults: the code appended to world.hpp, and what Doxygen must say about it.
if(FAULT STREQUAL "undocumented-function")
  set(plant "namespace worldutils {\nCHUNKMODEL_EXPORT void planted();\n}")
  set(expect "planted\\(\\).*is not documented")
elseif(FAULT STREQUAL "undocumented-alias")
  set(plant "namespace worldutils {\nusing planted = int;\n}")
  set(expect "planted.*is not documented")
elseif(FAULT STREQUAL "undocumented-constant")
  set(plant "namespace worldutils {\ninline constexpr int planted = 1;\n}")
  set(expect "planted.*is not documented")
elseif(FAULT STREQUAL "undocumented-detail")
  set(plant "namespace worldutils::detail {\nCHUNKMODEL_EXPORT void planted();\n}")
  set(expect "")
elseif(FAULT STREQUAL "broken-comment")
  # A parameter that the function does not have.
  set(plant "namespace worldutils {\n/// Takes a value.\n/// \\param missing not one\nCHUNKMODEL_EXPORT void planted(int value);\n}")
  set(expect "missing.*not found")
else()
  message(FATAL_ERROR "unknown FAULT '${FAULT}'")
endif()

# Runs Doxygen over WORK/include; sets `status` and `log` in the caller.
function(run_doxygen name)
  set(out ${WORK}/${name})
  file(READ ${DOXYFILE} config)
  # Later settings override earlier ones.
  # Quoted: Doxygen splits a list at blanks, and the build tree's path may hold one.
  string(APPEND config "\nINPUT = \"${WORK}/include/chunkmodel\"\nOUTPUT_DIRECTORY = \"${out}\"\n"
    "STRIP_FROM_PATH = \"${WORK}/include\"\nSTRIP_FROM_INC_PATH = \"${WORK}/include\"\n"
    "INCLUDE_PATH = \"${WORK}/include\"\nWARN_LOGFILE = \"${out}.log\"\n")
  file(WRITE ${WORK}/${name}.Doxyfile "${config}")
  file(MAKE_DIRECTORY ${out})
  execute_process(COMMAND ${DOXYGEN} ${WORK}/${name}.Doxyfile RESULT_VARIABLE result
    OUTPUT_QUIET ERROR_VARIABLE errors)
  set(log "")
  if(EXISTS ${out}.log)
    file(READ ${out}.log log)
  endif()
  set(status ${result} PARENT_SCOPE)
  set(log "${errors}${log}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(COPY ${HEADERS} DESTINATION ${WORK}/include/chunkmodel)

run_doxygen(clean)
if(NOT status EQUAL 0 OR NOT log STREQUAL "")
  message(FATAL_ERROR "the headers as they are: status ${status}\n${log}")
endif()

file(APPEND ${WORK}/include/chunkmodel/world.hpp "\n${plant}\n")
run_doxygen(planted)
if(expect STREQUAL "")
  if(NOT status EQUAL 0 OR NOT log STREQUAL "")
    message(FATAL_ERROR "with '${plant}' planted: status ${status}, expected a pass\n${log}")
  endif()
  return()
endif()
if(status EQUAL 0 OR NOT log MATCHES "${expect}")
  message(FATAL_ERROR "with '${plant}' planted: status ${status}, expected a failure matching "
    "'${expect}'\n${log}")
endif()
message(STATUS "the planted fault fails the reference: ${log}")
