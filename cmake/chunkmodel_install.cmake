# Install rules of the library (CHUNKMODEL_INSTALL): the library, its public headers, the CMake
# package chunkmodel and chunkmodel.pc, all in the component "development" (a shared library's
# runtime files in "library"). Nothing of the program; an embedding project gets these too.
include(CMakePackageConfigHelpers)

set(chunkmodel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/chunkmodel)
set(chunkmodel_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The headers' directory as a plain interface include directory too, besides the file set, for
# the tools that read only that (Meson's cmake lookup).
target_include_directories(chunkmodel INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS chunkmodel EXPORT chunkmodelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT chunkmodelTargets NAMESPACE chunkmodel:: DESTINATION ${chunkmodel_cmake_dir}
  COMPONENT development)
# The build tree is a package too: -Dchunkmodel_DIR=<build directory>.
export(EXPORT chunkmodelTargets NAMESPACE chunkmodel::
  FILE ${PROJECT_BINARY_DIR}/chunkmodelTargets.cmake)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/chunkmodelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/chunkmodelConfig.cmake INSTALL_DESTINATION ${chunkmodel_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/chunkmodelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/chunkmodelConfig.cmake
  ${PROJECT_BINARY_DIR}/chunkmodelConfigVersion.cmake
  DESTINATION ${chunkmodel_cmake_dir} COMPONENT development)

# chunkmodel.pc, for builds without CMake. Its paths are relative to its own directory
# (${pcfiledir}) where the install directories are relative, so the tree can be moved. The
# packages' are for /usr and nowhere else: theirs name it, so that pkg-config sees -I/usr/include
# as a system directory and leaves it out, as it cannot see /usr/lib/.../pkgconfig/../../../include.
set(pc_prefix ${CMAKE_INSTALL_PREFIX})
if(NOT IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} AND NOT CHUNK_TEST_PACKAGES)
  file(RELATIVE_PATH pc_up /${chunkmodel_pkgconfig_dir} /)
  string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
  set(pc_prefix "\${pcfiledir}/${pc_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  set(pc_${dir} ${CMAKE_INSTALL_${dir}})
  if(NOT IS_ABSOLUTE ${pc_${dir}})
    set(pc_${dir} "\${prefix}/${pc_${dir}}")
  endif()
endforeach()
set(pc_cflags "-I\${includedir}")
if(NOT chunkmodel_type STREQUAL "SHARED_LIBRARY")
  string(APPEND pc_cflags " -DCHUNKMODEL_STATIC_DEFINE")
endif()
# The library's file name carries the debug postfix in Debug builds. A static library needs
# nothing past the C++ standard library, which the C++ compiler links anyway: no Libs.private.
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/pkgconfig/$<CONFIG>/chunkmodel.pc CONTENT
"prefix=${pc_prefix}
exec_prefix=\${prefix}
libdir=${pc_LIBDIR}
includedir=${pc_INCLUDEDIR}

Name: chunkmodel
Description: The chunk model of a voxel world: blocks, chunks and the world
Version: ${PROJECT_VERSION}
Cflags: ${pc_cflags}
Libs: -L\${libdir} -l$<TARGET_FILE_BASE_NAME:chunkmodel>
")
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/$<CONFIG>/chunkmodel.pc
  DESTINATION ${chunkmodel_pkgconfig_dir} COMPONENT development)

# Beside a shared library, the static one (the packages' development files): the imported
# target chunkmodel::chunkmodel_static, the component "static" of the CMake package, and
# chunkmodel-static.pc, whose Libs name the archive itself. (pkg-config --static --libs chunkmodel
# still gives -lchunkmodel, which the linker resolves to the shared library wherever both are.)
if(TARGET chunkmodel_static)
  install(TARGETS chunkmodel_static EXPORT chunkmodelTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/pkgconfig/$<CONFIG>/chunkmodel-static.pc CONTENT
"prefix=${pc_prefix}
exec_prefix=\${prefix}
libdir=${pc_LIBDIR}
includedir=${pc_INCLUDEDIR}

Name: chunkmodel-static
Description: The chunk model of a voxel world, the static library
Version: ${PROJECT_VERSION}
Cflags: -I\${includedir} -DCHUNKMODEL_STATIC_DEFINE
Libs: \${libdir}/$<TARGET_FILE_NAME:chunkmodel_static>
")
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/$<CONFIG>/chunkmodel-static.pc
    DESTINATION ${chunkmodel_pkgconfig_dir} COMPONENT development)
endif()

# The README and the changelog, in the library's documentation directory, for a build of this
# project itself; an embedding project's install has its own.
if(PROJECT_IS_TOP_LEVEL)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/chunkmodel COMPONENT development)
endif()
