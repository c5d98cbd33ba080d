# Run by cpack once it has installed each component into its staging directory, before it makes
# the packages (CPACK_PRE_BUILD_SCRIPTS). Adds what only a Debian package carries, so that
# `cmake --install` never gets it:
#   - the copyright file and the Debian changelog in each package's /usr/share/doc/PACKAGE;
#   - each package's lintian overrides, packaging/PACKAGE.lintian-overrides where there is one;
#   - the development files' README and changelog in their package's documentation directory,
#     /usr/share/doc/libchunkmodel-dev, not the share/doc/chunkmodel of `cmake --install`;
#   - every documentation file above 4 kB compressed with gzip -9n, as Debian's policy asks
#     (12.3), without a name or a time in its header;
#   - chunk-test without its run path, which finds the library of an install to a prefix: the
#     packages put the library in the loader's own directories;
#   - as Debian's dh_strip does: the .comment and .note sections out of chunk-test and the
#     shared library (CPack then moves their debug information to the -dbgsym packages and
#     strips them), and the static library stripped of its debug information;
#   - for dpkg-shlibdeps, a package tree of the shared library beside the staging directories,
#     with its shlibs file, outside every package. CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
#     points there, so that chunk-test's Depends names the library package as the shlibs file
#     says, as it does for the C and C++ runtimes of the system;
#   - the shared library's own Depends, from dpkg-shlibdeps run here on it. cpack would run it
#     too, but then also writes a postinst and postrm that call ldconfig, which the library
#     package does through its ldconfig trigger instead (lintian: maintscript-calls-ldconfig);
#     so the library component has CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS off, and this sets
#     the Depends that cpack then writes.
# The CPACK_CHUNK_* variables come from cmake/install.cmake.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

find_program(CHUNK_GZIP gzip REQUIRED)
set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(root ${CPACK_TEMPORARY_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX})
  file(COPY ${CPACK_CHUNK_COPYRIGHT} ${CPACK_CHUNK_CHANGELOG}
    DESTINATION ${root}/share/doc/${package} FILE_PERMISSIONS ${readable})
  set(overrides ${CPACK_CHUNK_PACKAGING}/${package}.lintian-overrides)
  if(EXISTS ${overrides})
    file(MAKE_DIRECTORY ${root}/share/lintian/overrides)
    file(COPY_FILE ${overrides} ${root}/share/lintian/overrides/${package})
  endif()
  set(own_docs ${root}/${CPACK_CHUNK_DOCDIR}/chunkmodel)
  if(IS_DIRECTORY ${own_docs})
    file(GLOB docs ${own_docs}/*)
    file(COPY ${docs} DESTINATION ${root}/${CPACK_CHUNK_DOCDIR}/${package})
    file(REMOVE_RECURSE ${own_docs})
  endif()
  file(GLOB docs LIST_DIRECTORIES false ${root}/${CPACK_CHUNK_DOCDIR}/${package}/*)
  foreach(doc IN LISTS docs)
    file(SIZE ${doc} size)
    # The copyright file stays as it is, as the policy asks.
    if(size GREATER 4096 AND NOT doc MATCHES "(\\.gz|/copyright)$")
      execute_process(COMMAND ${CHUNK_GZIP} -9n ${doc} COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endforeach()
  if(component STREQUAL "runtime")
    file(RPATH_REMOVE FILE ${root}/${CPACK_CHUNK_BINDIR}/chunk-test)
  endif()
endforeach()

# The reference's files that Doxygen writes twice, the same bytes under two names (its search
# index), become links to the first, by name, as Debian's dh_link makes them (lintian:
# duplicate-files).
if(CPACK_CHUNK_DOC_HTML)
  set(html ${CPACK_TEMPORARY_DIRECTORY}/doc${CPACK_CHUNK_DOC_HTML})
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${html} ${html}/*)
  list(SORT files)
  foreach(file IN LISTS files)
    file(SHA256 ${html}/${file} sum)
    if(DEFINED first_${sum})
      get_filename_component(dir ${file} DIRECTORY)
      file(RELATIVE_PATH target ${html}/${dir} ${html}/${first_${sum}})
      file(REMOVE ${html}/${file})
      file(CREATE_LINK ${target} ${html}/${file} SYMBOLIC)
    else()
      set(first_${sum} ${file})
    endif()
  endforeach()
endif()

find_program(CHUNK_STRIP strip REQUIRED)
find_program(CHUNK_OBJCOPY objcopy REQUIRED)
set(runtime_root ${CPACK_TEMPORARY_DIRECTORY}/runtime${CPACK_PACKAGING_INSTALL_PREFIX})
set(library_dir
  ${CPACK_TEMPORARY_DIRECTORY}/library${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_CHUNK_LIBDIR})
set(development_dir
  ${CPACK_TEMPORARY_DIRECTORY}/development${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_CHUNK_LIBDIR})
foreach(binary ${runtime_root}/${CPACK_CHUNK_BINDIR}/chunk-test ${library_dir}/${CPACK_CHUNK_SONAME})
  file(REAL_PATH ${binary} binary)
  execute_process(COMMAND ${CHUNK_OBJCOPY} --remove-section=.comment --remove-section=.note
      ${binary}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
execute_process(COMMAND ${CHUNK_STRIP} --strip-debug --remove-section=.comment
    --remove-section=.note --enable-deterministic-archives ${development_dir}/libchunkmodel.a
  COMMAND_ERROR_IS_FATAL ANY)

if(CPACK_CHUNK_SHLIBS)
  set(library_root ${CPACK_TEMPORARY_DIRECTORY}/library${CPACK_PACKAGING_INSTALL_PREFIX})
  set(tree ${CPACK_TEMPORARY_DIRECTORY}/${CPACK_CHUNK_SHLIBS_TREE})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree}/DEBIAN ${tree}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_CHUNK_LIBDIR})
  file(COPY_FILE ${CPACK_CHUNK_SHLIBS} ${tree}/DEBIAN/shlibs)
  file(CREATE_LINK ${library_root}/${CPACK_CHUNK_LIBDIR}/${CPACK_CHUNK_SONAME}
    ${tree}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_CHUNK_LIBDIR}/${CPACK_CHUNK_SONAME} SYMBOLIC)

  # dpkg-shlibdeps reads debian/control of the directory it runs in: an empty one, in a
  # scratch directory outside every package.
  set(scratch ${CPACK_TEMPORARY_DIRECTORY}/shlibdeps-scratch)
  file(REMOVE_RECURSE ${scratch})
  file(WRITE ${scratch}/debian/control "")
  find_program(CHUNK_DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)
  execute_process(COMMAND ${CHUNK_DPKG_SHLIBDEPS} -O
      ${library_root}/${CPACK_CHUNK_LIBDIR}/${CPACK_CHUNK_SONAME}
    WORKING_DIRECTORY ${scratch} OUTPUT_VARIABLE substvars RESULT_VARIABLE status
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR NOT substvars MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps on the shared library: ${status}\n${errors}${substvars}")
  endif()
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
  file(REMOVE_RECURSE ${scratch})
endif()
