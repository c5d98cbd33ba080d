# chunk_next_code_block(TEXT OPENING KIND BLOCK): the first fenced code block of the Markdown in
# the variable TEXT whose opening matches the regular expression OPENING, which ends with the
# fence's line, such as "<!-- (examples/[a-z]+\\.cpp) -->\n```[a-z]*\n" or "\n```(cpp)\n". Sets
# KIND to what OPENING's first group matched, empty where no such block remains, BLOCK to the
# block's lines, each with its newline, and TEXT to what follows the block. A block that does
# not end stops the script.
function(chunk_next_code_block text opening_pattern kind block)
  set(rest "${${text}}")
  if(NOT rest MATCHES "${opening_pattern}")
    set(${kind} "" PARENT_SCOPE)
    return()
  endif()
  set(found "${CMAKE_MATCH_1}")
  set(opening "${CMAKE_MATCH_0}")
  string(FIND "${rest}" "${opening}" at)
  string(LENGTH "${opening}" length)
  math(EXPR start "${at} + ${length}")
  string(SUBSTRING "${rest}" ${start} -1 rest)
  # The block ends at the first fence at the start of a line.
  string(FIND "${rest}" "\n```" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "the code block after '${opening}' does not end")
  endif()
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${rest}" 0 ${end} lines)
  string(SUBSTRING "${rest}" ${end} -1 rest)
  set(${kind} "${found}" PARENT_SCOPE)
  set(${block} "${lines}" PARENT_SCOPE)
  set(${text} "${rest}" PARENT_SCOPE)
endfunction()
