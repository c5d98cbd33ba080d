# Install rules of the program (CHUNK_TEST_INSTALL) and the packages. Components: "runtime"
# (chunk-test and its manual page), "development" (the library's files, from
# chunkmodel_install.cmake), for a shared library "library", and in the packages "doc" (the
# API reference).
find_program(GZIP gzip)

# Debian's documentation directory of each package: /usr/share/doc/PACKAGE.
set(runtime_package chunk-test)
set(development_package libchunkmodel-dev)
set(library_package libchunkmodel${PROJECT_VERSION_MAJOR})
set(doc_package libchunkmodel-doc)

# Compressed with gzip -9n, as Debian wants manual pages and changelogs: best compression, and no
# name or time stamp in the header, so the same sources give the same package. Without gzip
# (not a Debian system) they are installed as they are.
function(chunk_doc_file source name out)
  if(NOT GZIP)
    set(${out} ${source} PARENT_SCOPE)
    return()
  endif()
  set(copy ${PROJECT_BINARY_DIR}/gzip/${name})
  set(output ${PROJECT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/gzip
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${GZIP} -9nf ${copy}
    COMMAND ${CMAKE_COMMAND} -E rename ${copy}.gz ${output}
    DEPENDS ${source} VERBATIM)
  set(${out} ${output} PARENT_SCOPE)
endfunction()
chunk_doc_file(${PROJECT_SOURCE_DIR}/doc/chunk-test.1 chunk-test.1 man_page)
chunk_doc_file(${PROJECT_SOURCE_DIR}/packaging/changelog changelog changelog)
add_custom_target(compressed-docs ALL DEPENDS ${man_page} ${changelog})

install(TARGETS chunk-test RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${man_page}
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

# The packages come from the build with CHUNK_TEST_PACKAGES only (the packages preset), so that
# each name has one content: the shared library, the development files with the static one too,
# the program linked to the shared library, each built with Debian's flags.
if(NOT CHUNK_TEST_PACKAGES)
  return()
endif()
if(NOT CHUNKMODEL_INSTALL)
  message(FATAL_ERROR "CHUNK_TEST_PACKAGES needs CHUNKMODEL_INSTALL")
endif()
set(components runtime development library doc)

# The API reference (the target docs, which the packages build makes with everything else) in the
# component "doc", libchunkmodel-doc, as Debian ships a library's reference: the HTML in
# /usr/share/doc/libchunkmodel-doc/html, registered with doc-base.
set(doc_html ${CMAKE_INSTALL_DATAROOTDIR}/doc/${doc_package}/html)
install(DIRECTORY ${PROJECT_BINARY_DIR}/api/html/ DESTINATION ${doc_html} COMPONENT doc)
# The path of the reference in its package (packaging/debian_files.cmake links its duplicates).
set(CPACK_CHUNK_DOC_HTML ${CMAKE_INSTALL_PREFIX}/${doc_html})
configure_file(${PROJECT_SOURCE_DIR}/packaging/doc-base.in ${PROJECT_BINARY_DIR}/debian/doc-base
  @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/debian/doc-base DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc-base
  RENAME ${doc_package} COMPONENT doc)

# cpack -G DEB: one package per component, and no other archives.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME chunk-test)
set(CPACK_PACKAGE_VENDOR "The chunk-test developers")
set(CPACK_PACKAGE_CONTACT "chunk-test developers <maintainers@users.noreply.c-seed-169f6192.example>")
# Each Debian package has its own synopsis, the first line of its description below. CPack
# would put this summary above it unless it is CPack's own default, so it is that.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
# CPack makes each package in a staging directory and then copies it to the build directory.
# The staging directory is a sibling of the build directory, not inside it, so that the build
# directory holds each package once: the one that the tests check and that is shipped.
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}-staging)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR})
# The same sources give the same packages, byte for byte (packaging/finish_packages.cmake):
# every file's time is SOURCE_DATE_EPOCH, from the environment of cpack where it is set and
# otherwise, as Debian's tools take it, the date of the newest entry of the package changelog.
include(${CMAKE_CURRENT_LIST_DIR}/changelog_time.cmake)
chunk_changelog_time(changelog_time)
set(CPACK_CHUNK_CHANGELOG_TIME ${changelog_time})
# The executable and the shared library without symbols or debug information, which go to a
# -dbgsym package beside each package that has them (CPack's .ddeb, as Debian's debhelper makes
# them): CPack strips each ELF file itself once it has copied its debug information out, so the
# install must not strip them first (CPACK_STRIP_FILES).
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# All come from one source, as the packages of one Debian source package do.
set(CPACK_DEBIAN_PACKAGE_SOURCE chunk-test)
# Each package depends on what its executables and libraries link, as dpkg-shlibdeps finds it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The files that only the Debian packages have (packaging/debian_files.cmake adds them): the
# copyright file and the changelog in each package's documentation directory, and the lintian
# overrides of the packages that have any (packaging/PACKAGE.lintian-overrides). It also moves
# the README and the changelog of the development files to that package's documentation
# directory, and takes chunk-test's run path out.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian_files.cmake)
set(CPACK_CHUNK_COPYRIGHT ${PROJECT_SOURCE_DIR}/packaging/copyright)
set(CPACK_CHUNK_CHANGELOG ${changelog})
set(CPACK_CHUNK_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(CPACK_CHUNK_BINDIR ${CMAKE_INSTALL_BINDIR})
set(CPACK_CHUNK_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc)

# Descriptions: the first line is the package's synopsis; CPack indents the others and turns an
# empty line into the paragraph mark " .".
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "console test harness for a voxel world's chunk model
chunk-test prints a menu, reads one choice from standard input, and either
quits or registers a 10 by 10 square of chunks in a fresh world, announcing
each chunk on its own line. Invalid input and failed output end it with a
report on standard error and exit status 1.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${development_package})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "chunk model of a voxel world - development files
The chunkmodel library holds blocks, 16 by 16 by 16 chunks of block slots,
and a world that keeps one chunk per grid position. Broken preconditions and
exhausted memory end the process with a report.

This package holds the C++ headers, the static library and the link to the
shared one, the CMake package and the pkg-config file.")

# The reference, for every architecture.
set(CPACK_DEBIAN_DOC_PACKAGE_NAME ${doc_package})
set(CPACK_DEBIAN_DOC_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_DOC_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DOC_DESCRIPTION "chunk model of a voxel world - API reference
The chunkmodel library holds blocks, 16 by 16 by 16 chunks of block slots,
and a world that keeps one chunk per grid position.

This package holds the reference of its C++ interface in HTML, made by
Doxygen from the headers.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS ${doc_package})

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${library_package})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# Installable beside the same library of another architecture: its files are in the multiarch
# directory, its documentation the same for every architecture.
# packaging/finish_packages.cmake writes the field, and mends what else CPack cannot do.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/finish_packages.cmake)
# The development files too: they are in the multiarch directory or the same for every
# architecture (the headers, the documentation compressed without a time stamp).
set(CPACK_CHUNK_MULTIARCH_SAME ${library_package} ${development_package})
set(CPACK_CHUNK_LIBRARY_PACKAGE ${library_package})
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "chunk model of a voxel world - shared library
The chunkmodel library holds blocks, 16 by 16 by 16 chunks of block slots,
and a world that keeps one chunk per grid position.

This package holds the shared library.")
# The development files belong to exactly this build of the library.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${library_package} (= ${PROJECT_VERSION})")
# Programs built against this version need it or a later one of the same SONAME: the shlibs
# file, which dpkg-shlibdeps reads for chunk-test's Depends (through the private package tree
# that packaging/debian_files.cmake makes, relative to the directory it runs in, which is the
# runtime component's) and for every later package built against the installed library.
# Installing the library triggers ldconfig, so the loader's cache knows the new SONAME.
set(library_soname libchunkmodel.so.${PROJECT_VERSION_MAJOR})
set(shlibs ${PROJECT_BINARY_DIR}/debian/shlibs)
file(CONFIGURE OUTPUT ${shlibs}
  CONTENT "libchunkmodel ${PROJECT_VERSION_MAJOR} ${library_package} (>= ${PROJECT_VERSION})\n")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/debian/triggers
  CONTENT "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${shlibs} ${PROJECT_BINARY_DIR}/debian/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Its Depends come from packaging/debian_files.cmake, which says why.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
set(CPACK_CHUNK_SHLIBS ${shlibs})
set(CPACK_CHUNK_SONAME ${library_soname})
set(CPACK_CHUNK_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(CPACK_CHUNK_SHLIBS_TREE shlibs-tree/${library_package})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ../${CPACK_CHUNK_SHLIBS_TREE}${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})

include(CPack)
cpack_add_component(runtime DISPLAY_NAME "chunk-test"
  DESCRIPTION "Console test harness for the chunk model of a voxel world.")
cpack_add_component(development DISPLAY_NAME "chunkmodel development files"
  DESCRIPTION "The chunk model library, its headers, CMake package and pkg-config file.")
cpack_add_component(library DISPLAY_NAME "chunkmodel shared library"
  DESCRIPTION "The chunk model shared library.")
cpack_add_component(doc DISPLAY_NAME "chunkmodel API reference"
  DESCRIPTION "The chunk model's API reference in HTML.")
