# Install rules and packages. Two components: "runtime" (chunk-test and its man page) and
# "development" (the library, its headers and the CMake package chunkmodel).
include(CMakePackageConfigHelpers)

set(chunkmodel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/chunkmodel)

install(TARGETS chunk-test RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/doc/chunk-test.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

install(TARGETS chunkmodel EXPORT chunkmodelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT chunkmodelTargets NAMESPACE chunkmodel:: DESTINATION ${chunkmodel_cmake_dir}
  COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/chunkmodelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/chunkmodelConfig.cmake INSTALL_DESTINATION ${chunkmodel_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/chunkmodelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/chunkmodelConfig.cmake
  ${PROJECT_BINARY_DIR}/chunkmodelConfigVersion.cmake
  DESTINATION ${chunkmodel_cmake_dir} COMPONENT development)

# cpack -G DEB and cpack -G TGZ, from the release build: one package per component.
set(CPACK_PACKAGE_NAME chunk-test)
set(CPACK_PACKAGE_VENDOR "The chunk-test developers")
set(CPACK_PACKAGE_CONTACT "chunk-test developers <chunk-test@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME chunk-test)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libchunkmodel-dev)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
include(CPack)
cpack_add_component(runtime DISPLAY_NAME "chunk-test"
  DESCRIPTION "Console test harness for the chunk model of a voxel world.\n chunk-test and its manual page.")
cpack_add_component(development DISPLAY_NAME "chunkmodel development files"
  DESCRIPTION "The chunk model of a voxel world: blocks, chunks and the world.\n The static library chunkmodel, its headers and its CMake package.")
