# Formats the man page as man -l does and fails on any warning.
execute_process(COMMAND ${MAN} --warnings -l ${PAGE}
  OUTPUT_VARIABLE page ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "man -l: status ${status}\n${warnings}")
endif()
foreach(section NAME SYNOPSIS DESCRIPTION "EXIT STATUS" DIAGNOSTICS)
  string(FIND "${page}" "\n${section}\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "no ${section} section")
  endif()
endforeach()
