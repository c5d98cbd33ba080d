# chunk_changelog_time(OUT): the time of the package changelog's newest entry, in seconds since
# the epoch, as Debian's tools take SOURCE_DATE_EPOCH from it: the time of every file of the
# Debian packages and of the Windows archive, where the environment sets none.
function(chunk_changelog_time out)
  find_program(DPKG_PARSECHANGELOG dpkg-parsechangelog REQUIRED)
  execute_process(
    COMMAND ${DPKG_PARSECHANGELOG} -l ${PROJECT_SOURCE_DIR}/packaging/changelog -STimestamp
    OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} ${time} PARENT_SCOPE)
endfunction()
