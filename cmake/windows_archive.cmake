# The Windows development archive (CHUNK_TEST_WINDOWS_ARCHIVE): a MinGW-w64 build with the DLL
# and, beside it, the static library makes chunkmodel-VERSION-mingw-w64-x86_64.tar.gz in the build
# directory as part of "all" (packaging/windows_archive.cmake says what it holds), and declares
# its tests (label archive): what it holds, the same bytes from a build elsewhere, and
# doc/windows.md's commands run against it under wine.
if(NOT WIN32 OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "CHUNK_TEST_WINDOWS_ARCHIVE needs MinGW-w64's g++: "
    "--toolchain cmake/mingw-w64-x86_64.cmake (the windows-archive preset)")
endif()
if(NOT BUILD_SHARED_LIBS OR NOT CHUNKMODEL_INSTALL)
  message(FATAL_ERROR "CHUNK_TEST_WINDOWS_ARCHIVE needs the DLL and its install: turn "
    "BUILD_SHARED_LIBS and CHUNKMODEL_INSTALL on")
endif()

set(chunk_archive_name chunkmodel-${PROJECT_VERSION}-mingw-w64-${CMAKE_SYSTEM_PROCESSOR})
set(chunk_archive ${PROJECT_BINARY_DIR}/${chunk_archive_name}.tar.gz)
# PE files carry the time of their link unless told not to.
target_link_options(chunkmodel PRIVATE LINKER:--no-insert-timestamp)

# Every entry's time: SOURCE_DATE_EPOCH from the build's environment where it is set there,
# otherwise the date of the package changelog's newest entry, as for the Debian packages
# (packaging/windows_archive.cmake chooses, as it runs).
include(${CMAKE_CURRENT_LIST_DIR}/changelog_time.cmake)
chunk_changelog_time(changelog_time)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows-README.txt
  ${PROJECT_BINARY_DIR}/windows-archive/README.txt @ONLY NEWLINE_STYLE CRLF)
add_custom_command(OUTPUT ${chunk_archive}
  COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR}
          -DWORK=${PROJECT_BINARY_DIR}/windows-archive/stage -DNAME=${chunk_archive_name}
          -DOUTPUT=${chunk_archive} -DREADME=${PROJECT_BINARY_DIR}/windows-archive/README.txt
          -DCHANGELOG_TIME=${changelog_time} -DSTRIP=${CMAKE_STRIP}
          -P ${PROJECT_SOURCE_DIR}/packaging/windows_archive.cmake
  DEPENDS chunkmodel chunkmodel_static ${PROJECT_SOURCE_DIR}/packaging/windows_archive.cmake
          ${PROJECT_SOURCE_DIR}/packaging/source_date_epoch.cmake
          ${PROJECT_BINARY_DIR}/windows-archive/README.txt
  COMMENT "The Windows development archive ${chunk_archive_name}.tar.gz" VERBATIM)
add_custom_target(windows-archive ALL DEPENDS ${chunk_archive})

# The archive's tests (label archive): the same bytes from a second build of a copy of the
# sources elsewhere, and doc/windows.md's commands, as they stand, against it under wine.
add_test(NAME archive.reproducible
  COMMAND sh ${PROJECT_SOURCE_DIR}/tests/reproducible_archive.sh ${PROJECT_SOURCE_DIR}
          ${PROJECT_BINARY_DIR} ${chunk_archive} ${PROJECT_BINARY_DIR}/archive-again
          ${CMAKE_COMMAND})
add_test(NAME archive.windows-page
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DARCHIVE=${chunk_archive}
          -DWINE_RUN=${PROJECT_SOURCE_DIR}/cmake/wine-run
          -DWORK=${PROJECT_BINARY_DIR}/archive-windows-page
          -P ${PROJECT_SOURCE_DIR}/tests/windows_page.cmake)
# A second build of the library, shared and static, for each: a minute and a half on two loaded
# cores.
set_tests_properties(archive.reproducible archive.windows-page PROPERTIES LABELS archive
  TIMEOUT 900)

# The two checks' planted self-tests (label archive), each on a copy of the source tree as a
# second build takes it (all but build/ and .git), where the check must pass, then with the
# fault planted in the copy, where it must fail for it:
# - gzip left to write the tar file's name and time into its header, the mistake that makes two
#   builds of the same sources differ in their first bytes, whatever the files inside: the
#   second build's archive is not the first's.
# - doc/windows.md's listing of the archive not updated for a file the archive holds, its README,
#   which sorts first: what the command prints is not what the page shows, though it ends so.
include(${PROJECT_SOURCE_DIR}/cmake/planted_check_test.cmake)
file(GLOB chunk_source_entries RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/*)
list(REMOVE_ITEM chunk_source_entries build .git)
add_planted_check(archive.reproducible-planted COPY ${chunk_source_entries}
  FILE packaging/windows_archive.cmake FROM "gzip -9nf" TO "gzip -9f"
  CHECK reproducible_archive.sh
  ARGS @COPY@ ${PROJECT_BINARY_DIR} ${chunk_archive} @WORK@ ${CMAKE_COMMAND}
  EXPECT "reproducible archive: .*/${chunk_archive_name}\\.tar\\.gz differs from .*/${chunk_archive_name}\\.tar\\.gz; ")
add_planted_check(archive.windows-page-planted COPY ${chunk_source_entries}
  FILE doc/windows.md FROM "${chunk_archive_name}/README.txt\n" TO ""
  CHECK windows_page.cmake
  ARGS -DSOURCE=@COPY@ -DARCHIVE=${chunk_archive} -DWINE_RUN=${PROJECT_SOURCE_DIR}/cmake/wine-run
       -DWORK=@WORK@
  EXPECT "this block tar xf ${chunk_archive_name}\\.tar\\.gz .* not what its programs printed followed by ${chunk_archive_name}/bin/libchunkmodel\\.dll ")
# Each runs its check twice: the second build's minute and a half on two loaded cores, twice.
set_tests_properties(archive.reproducible-planted archive.windows-page-planted PROPERTIES
  LABELS archive TIMEOUT 1200)
