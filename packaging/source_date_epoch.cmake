# chunk_source_date_epoch(OUT CHANGELOG_TIME): the one time of every file that the packages and
# the Windows archive hold: SOURCE_DATE_EPOCH from the environment where it is set there,
# otherwise CHANGELOG_TIME, the time of the package changelog's newest entry (as Debian's tools
# take it). Anything but a number of seconds stops the script.
function(chunk_source_date_epoch out changelog_time)
  if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(epoch $ENV{SOURCE_DATE_EPOCH})
  else()
    set(epoch ${changelog_time})
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: '${epoch}'")
  endif()
  set(${out} ${epoch} PARENT_SCOPE)
endfunction()
