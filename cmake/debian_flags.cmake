# The flags that Debian builds its packages with, from dpkg-buildflags, for this project's own
# targets (through chunk_options): optimisation with debug information (-g -O2, after the build
# type's own -O3, so -O2), and the hardening of DEB_BUILD_MAINT_OPTIONS=hardening=+all: fortified
# calls, the stack protector, format checks, relro and bindnow. PIE is the compiler's default on
# Debian, so dpkg-buildflags has no flag for it.
#
# One change: dpkg-buildflags maps the source directory to "." with -ffile-prefix-map, which
# would also turn the file names in the fatal reports (__FILE__) into "./src/...", not the
# "src/..." that -fmacro-prefix-map gives them; here the map is for the debug information only
# (-fdebug-prefix-map), which is what it keeps out of the packages.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(FATAL_ERROR "CHUNK_TEST_PACKAGES needs dpkg-buildflags (Debian package dpkg-dev)")
endif()
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(debian_${kind} UNIX_COMMAND "${flags}")
endforeach()
# dpkg-buildflags leaves the map out where the source directory's path has a blank, so it is
# given here whatever the path.
list(FILTER debian_CXXFLAGS EXCLUDE REGEX "^-f(file|debug)-prefix-map=")
list(APPEND debian_CXXFLAGS "-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.")
message(STATUS "Debian's flags: ${debian_CPPFLAGS} ${debian_CXXFLAGS}; link: ${debian_LDFLAGS}")
target_compile_options(chunk_options INTERFACE ${debian_CPPFLAGS} ${debian_CXXFLAGS})
target_link_options(chunk_options INTERFACE ${debian_LDFLAGS})
