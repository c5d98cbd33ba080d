# The names that the shared library exports are the list kept for its ABI: none more, none
# fewer. A change to the list is a change of the library's interface (and, where a name goes or
# changes, of its SONAME): make it on purpose, and write the new list with
#   cmake -DLIBRARY=<library> -DFORMAT=elf|pe -DTOOL=<nm or objdump> -DEXPECTED=<list> -DWRITE=ON -P exported_symbols.cmake
#
#   cmake -DLIBRARY=<libchunkmodel.so or .dll> -DFORMAT=elf|pe -DTOOL=<nm for elf, objdump for pe>
#         -DEXPECTED=<list, one mangled name a line> -P exported_symbols.cmake
cmake_minimum_required(VERSION 3.25)

if(FORMAT STREQUAL "elf")
  # The dynamic symbols defined in the library: "<address> <type> <name>".
  execute_process(COMMAND ${TOOL} -D --defined-only ${LIBRARY}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(line_pattern "^[0-9a-fA-F]* *[A-Za-z] ([^ ]+)$")
elseif(FORMAT STREQUAL "pe")
  # The DLL's export table: the lines "[   N] <name>" of its name pointer table.
  execute_process(COMMAND ${TOOL} -p ${LIBRARY}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(\t[^\n]*\n)*" out "${out}")
  set(line_pattern "^\t\\[ *[0-9]+\\] ([^ ]+)$")
else()
  message(FATAL_ERROR "FORMAT is elf or pe, not '${FORMAT}'")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed on ${LIBRARY} (${status}): ${err}")
endif()

string(REPLACE "\n" ";" lines "${out}")
set(exported "")
foreach(line IN LISTS lines)
  if(line MATCHES "${line_pattern}")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT exported)
list(REMOVE_DUPLICATES exported)
if(NOT exported)
  message(FATAL_ERROR "no exported names found in ${LIBRARY}:\n${out}")
endif()

if(WRITE)
  list(JOIN exported "\n" text)
  file(WRITE ${EXPECTED} "${text}\n")
  message(STATUS "wrote the ${FORMAT} list of ${LIBRARY} to ${EXPECTED}")
  return()
endif()

file(STRINGS ${EXPECTED} expected)
list(SORT expected)
set(missing ${expected})
list(REMOVE_ITEM missing ${exported})
set(extra ${exported})
list(REMOVE_ITEM extra ${expected})
if(missing OR extra)
  list(JOIN missing "\n  " missing_text)
  list(JOIN extra "\n  " extra_text)
  message(FATAL_ERROR "${LIBRARY} does not export the names of ${EXPECTED}:\n"
    "not exported:\n  ${missing_text}\nexported beyond the list:\n  ${extra_text}\n"
    "A change of the library's interface is made on purpose: write the new list (see the head "
    "of exported_symbols.cmake).")
endif()
list(LENGTH exported count)
message(STATUS "${LIBRARY} exports the ${count} names of its list")
