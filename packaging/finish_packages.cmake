# Run by cpack once it has made the packages (CPACK_POST_BUILD_SCRIPTS). Mends in each package
# what CPack's Debian generator cannot get right itself, and packs it again with dpkg-deb (root
# the owner of every file, as before):
#   - the shared library's packages (libchunkmodel1 and its -dbgsym) get "Multi-Arch: same",
#     a field CPack cannot write;
#   - libchunkmodel1 loses the postinst and postrm that CPack writes for any shared library in
#     /usr/lib, which only call ldconfig: its ldconfig trigger does that (lintian:
#     maintscript-calls-ldconfig);
#   - the development files are "Multi-Arch: same" too;
#   - every file and directory in each package gets the one time SOURCE_DATE_EPOCH, which is
#     the ar members' time too, so that the same sources give the same packages, byte for byte,
#     whenever and wherever they are built: from cpack's environment where it is set there,
#     otherwise the time of the package changelog's newest entry (CPACK_CHUNK_CHANGELOG_TIME);
#   - each -dbgsym package gets its md5sums with the paths in the package, where CPack writes
#     those of its staging directory; its debug files are not executable, as dh_strip makes
#     them; and it gets the copyright file and the changelog in /usr/share/doc/PACKAGE-dbgsym.
# The CPACK_CHUNK_* variables come from cmake/install.cmake.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(CHUNK_DPKG_DEB dpkg-deb REQUIRED)
find_program(CHUNK_TOUCH touch REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake)
chunk_source_date_epoch(epoch ${CPACK_CHUNK_CHANGELOG_TIME})
set(scratch ${CPACK_TEMPORARY_DIRECTORY}/finish)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  if(NOT name MATCHES "^([^_]+)_")
    message(FATAL_ERROR "not a package's file name: ${name}")
  endif()
  set(package_name ${CMAKE_MATCH_1})
  set(tree ${scratch}/${name})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${scratch})
  execute_process(COMMAND ${CHUNK_DPKG_DEB} -R ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${tree}/DEBIAN/control control)

  set(multiarch_same FALSE)
  foreach(same IN LISTS CPACK_CHUNK_MULTIARCH_SAME)
    if(package_name MATCHES "^${same}(-dbgsym)?$")
      set(multiarch_same TRUE)
    endif()
  endforeach()
  if(multiarch_same)
    if(control MATCHES "(^|\n)Multi-Arch:")
      message(FATAL_ERROR "${name} has a Multi-Arch field already")
    endif()
    string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: same\n"
      control "${control}")
    file(WRITE ${tree}/DEBIAN/control "${control}")
  endif()

  if(package_name STREQUAL CPACK_CHUNK_LIBRARY_PACKAGE)
    foreach(script postinst postrm)
      if(EXISTS ${tree}/DEBIAN/${script})
        file(STRINGS ${tree}/DEBIAN/${script} commands REGEX "^[ \t]+[a-z]")
        string(STRIP "${commands}" commands)
        if(NOT commands STREQUAL "ldconfig")
          message(FATAL_ERROR "${name}: its ${script} does more than call ldconfig")
        endif()
        file(REMOVE ${tree}/DEBIAN/${script})
      endif()
    endforeach()
  endif()

  if(package_name MATCHES "^(.+)-dbgsym$")
    set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(GLOB_RECURSE debug_files LIST_DIRECTORIES false ${tree}/usr/lib/debug/*.debug)
    file(CHMOD ${debug_files} PERMISSIONS ${readable})
    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK ${CMAKE_MATCH_1} ${tree}/usr/share/doc/${package_name} SYMBOLIC)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/usr/*)
    list(SORT files)
    set(md5sums "")
    foreach(file IN LISTS files)
      if(NOT IS_SYMLINK ${tree}/${file})
        file(MD5 ${tree}/${file} sum)
        string(APPEND md5sums "${sum}  ${file}\n")
      endif()
    endforeach()
    file(WRITE ${tree}/DEBIAN/md5sums "${md5sums}")
  endif()

  # Times as the files' contents are: the same on every build. touch -h sets a link's own time.
  file(GLOB_RECURSE entries LIST_DIRECTORIES true ${tree}/*)
  execute_process(COMMAND ${CHUNK_TOUCH} -h -d @${epoch} ${tree} ${entries}
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
            ${CHUNK_DPKG_DEB} --root-owner-group --build ${tree} ${package}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
