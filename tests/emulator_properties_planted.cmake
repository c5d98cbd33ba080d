# Runs emulator_properties.cmake on a test tree of its own, whose tests run through a stand-in
# emulator ("cmake -E echo", a program that CTest finds), as a command and as a script's
# -DEMULATOR argument, and carry the property asked for; it must pass. Then a test that runs through the emulator without the property is
# planted there, each way, and the check must fail naming it and only it.
#   cmake -DCTEST=<ctest> -DWORK=<directory> "-DPROPERTIES=<names>" -DPROPERTY=<one name>
#         -DVALUE=<value> -P emulator_properties_planted.cmake
cmake_minimum_required(VERSION 3.25)

# Runs the check on WORK; sets `status` and `out` in the caller.
function(run_check)
  execute_process(COMMAND ${CMAKE_COMMAND} -DCTEST=${CTEST} -DBUILD=${WORK}
    "-DEMULATOR=${CMAKE_COMMAND}|-E|echo" "-DPROPERTIES=${PROPERTIES}" "-DVALUE=${VALUE}"
    -P ${CMAKE_CURRENT_LIST_DIR}/emulator_properties.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(status ${result} PARENT_SCOPE)
  # CMake reflows the prose of its messages: every run of spaces and newlines reads as one space.
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  set(out "${output}" PARENT_SCOPE)
endfunction()

set(tests [=[
add_test(carries "@CMAKE_COMMAND@" "-E" "echo" "program")
set_tests_properties(carries PROPERTIES @PROPERTY@ "@VALUE@")
add_test(carries-by-script "@CMAKE_COMMAND@" "-DEMULATOR=@CMAKE_COMMAND@;-E;echo" "-P" "script.cmake")
set_tests_properties(carries-by-script PROPERTIES @PROPERTY@ "@VALUE@")
add_test(native "@CMAKE_COMMAND@" "-E" "true")
]=])
string(CONFIGURE "${tests}" tests @ONLY)
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/CTestTestfile.cmake "${tests}")
run_check()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the tests that carry ${PROPERTY} ${VALUE}: status ${status}\n${out}")
endif()

foreach(planted
    "add_test(lacks \"${CMAKE_COMMAND}\" \"-E\" \"echo\" \"program\")"
    "add_test(lacks \"${CMAKE_COMMAND}\" \"-DEMULATOR=${CMAKE_COMMAND};-E;echo\" \"-P\" \"x.cmake\")")
  file(WRITE ${WORK}/CTestTestfile.cmake "${tests}${planted}\n")
  run_check()
  if(status EQUAL 0 OR NOT out MATCHES "without ${VALUE}: lacks " OR out MATCHES " carries")
    message(FATAL_ERROR "with '${planted}' planted: status ${status}, expected a failure naming "
      "the test 'lacks' alone\n${out}")
  endif()
endforeach()
message(STATUS "a planted test without ${PROPERTY} ${VALUE} fails the check, each way")
