# Every test whose command runs a program through the emulator carries what the emulator needs:
# under wine, the fixture that starts the shared wine server (FIXTURES_REQUIRED wine), without
# which a test may run before it, or after its end, and meet no server or one winding down;
# under qemu-user, the environment of its mend of the fork hang (ENVIRONMENT
# G_SLICE=always-malloc). The tests are those CTest lists for BUILD, the discovered GoogleTest
# rows included; a test runs through the emulator when its words hold the emulator's (the
# command itself, or a script's -DEMULATOR=<emulator> argument).
#   cmake -DCTEST=<ctest> -DBUILD=<build tree> "-DEMULATOR=<its words, joined by |>"
#         -DPROPERTIES=<regular expression of property names> -DVALUE=<value>
#         -P emulator_properties.cmake
# VALUE must be among the values of the properties whose names match PROPERTIES. (The
# emulator's words joined by "|", so that this test's own command does not hold them.)
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CTEST} --show-only=json-v1 --test-dir ${BUILD}
  OUTPUT_VARIABLE json ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest --show-only: status ${status}\n${err}")
endif()

string(REPLACE "|" ";" emulator "${EMULATOR}")
string(JSON count LENGTH "${json}" tests)
math(EXPR last "${count} - 1")
set(through_emulator 0)
set(missing "")
foreach(i RANGE ${last})
  # One test's own object: each string(JSON) call parses the whole of what it is given.
  string(JSON test GET "${json}" tests ${i})
  string(JSON name GET "${test}" name)
  string(JSON words ERROR_VARIABLE no_command LENGTH "${test}" command)
  if(no_command)
    continue()
  endif()
  # The words joined by ";", each followed by one, so that the emulator's words match whole.
  set(command ";")
  math(EXPR last_word "${words} - 1")
  foreach(w RANGE ${last_word})
    string(JSON word GET "${test}" command ${w})
    string(APPEND command "${word};")
  endforeach()
  string(FIND "${command}" ";${emulator};" at)
  if(at EQUAL -1)
    string(FIND "${command}" "=${emulator};" at)
  endif()
  if(at EQUAL -1)
    continue()
  endif()
  math(EXPR through_emulator "${through_emulator} + 1")
  set(values_found "")
  string(JSON properties ERROR_VARIABLE no_properties LENGTH "${test}" properties)
  if(NOT no_properties)
    math(EXPR last_property "${properties} - 1")
    foreach(p RANGE ${last_property})
      string(JSON property GET "${test}" properties ${p} name)
      if(property MATCHES "^(${PROPERTIES})$")
        string(JSON values LENGTH "${test}" properties ${p} value)
        math(EXPR last_value "${values} - 1")
        foreach(v RANGE ${last_value})
          string(JSON value GET "${test}" properties ${p} value ${v})
          list(APPEND values_found "${value}")
        endforeach()
      endif()
    endforeach()
  endif()
  if(NOT VALUE IN_LIST values_found)
    string(APPEND missing "  ${name}\n")
  endif()
endforeach()
string(REPLACE ";" " " shown "${emulator}")
if(through_emulator EQUAL 0)
  message(FATAL_ERROR "no test of ${BUILD} runs through ${shown}")
endif()
if(missing)
  message(FATAL_ERROR "these tests run through ${shown} without ${VALUE}:\n${missing}")
endif()
message(STATUS "${through_emulator} tests run through ${shown}, each with ${VALUE}")
