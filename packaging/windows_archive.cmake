# Makes the Windows development archive from a MinGW-w64 build that has the DLL and the static
# library (CHUNK_TEST_WINDOWS_ARCHIVE), as game libraries ship one for MinGW: a .tar.gz holding
# one folder, NAME, which is an install prefix:
#   NAME/README.txt                          what is where, and doc/windows.md's address
#   NAME/bin/libchunkmodel.dll               the DLL, which needs no DLL of the toolchain's
#   NAME/lib/libchunkmodel.dll.a             its import library
#   NAME/lib/libchunkmodel.a                 the static library
#   NAME/include/chunkmodel/...              the public headers
#   NAME/lib/cmake/chunkmodel/...            the CMake package: chunkmodel::chunkmodel (the DLL)
#                                            and the component static (chunkmodel_static)
#   NAME/lib/pkgconfig/chunkmodel.pc         the DLL; chunkmodel-static.pc, the static library
# The same sources give the same archive, byte for byte, wherever and whenever they are built:
# the binaries are stripped (the static and import libraries as deterministic archives, with no
# time or owner in their members), and every entry of the archive has the time EPOCH, no owner,
# and a mode from its kind alone, in the order of its name. That time is SOURCE_DATE_EPOCH from
# the environment where it is set there, otherwise CHANGELOG_TIME (the package changelog's).
#   cmake -DBUILD=<build tree> -DWORK=<scratch> -DNAME=<folder> -DOUTPUT=<archive>
#         -DREADME=<README.txt> -DCHANGELOG_TIME=<seconds> -DSTRIP=<strip>
#         -P windows_archive.cmake
cmake_minimum_required(VERSION 3.25)

foreach(variable BUILD WORK NAME OUTPUT README CHANGELOG_TIME STRIP)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "windows_archive.cmake: ${variable} is not set")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake)
chunk_source_date_epoch(EPOCH ${CHANGELOG_TIME})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
set(root ${WORK}/${NAME})
foreach(component development library)
  run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${root} --component ${component})
endforeach()
# The project's README and changelog are for a Linux install; the archive has its own README.
file(REMOVE_RECURSE ${root}/share)
file(COPY_FILE ${README} ${root}/README.txt)

foreach(file bin/libchunkmodel.dll lib/libchunkmodel.dll.a lib/libchunkmodel.a)
  if(NOT EXISTS ${root}/${file})
    message(FATAL_ERROR "the install of ${BUILD} has no ${file}: a MinGW-w64 build with "
      "BUILD_SHARED_LIBS and CHUNK_TEST_WINDOWS_ARCHIVE makes it")
  endif()
endforeach()
# strip writes the time of its run into a PE file's header, or SOURCE_DATE_EPOCH where that is set.
run(${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${EPOCH}
  ${STRIP} --strip-unneeded ${root}/bin/libchunkmodel.dll)
run(${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${EPOCH}
  ${STRIP} --strip-debug --enable-deterministic-archives ${root}/lib/libchunkmodel.a
  ${root}/lib/libchunkmodel.dll.a)

# GNU tar and gzip, as Debian's tools make reproducible archives: names sorted, the one time,
# root as the owner by number, modes without the umask's say, and no name or time in gzip's
# header.
get_filename_component(output_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${output_dir})
run(tar --sort=name --format=gnu --mtime=@${EPOCH} --owner=0 --group=0 --numeric-owner
  "--mode=u=rwX,go=rX" -C ${WORK} -cf ${WORK}/${NAME}.tar ${NAME})
run(gzip -9nf ${WORK}/${NAME}.tar)
file(RENAME ${WORK}/${NAME}.tar.gz ${OUTPUT})
message(STATUS "Windows development archive: ${OUTPUT}")
