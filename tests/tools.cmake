# What the tests need besides CMake and the compiler, looked for all at once: a machine that
# lacks some of it stops here with one message that names every missing piece, instead of at the
# first, and says how to get them or to build without the tests. Each program is left in the
# variable named first in its row; GoogleTest is found (or its sources added) by tests/.
#
# Sets chunk_test_packages_testable: whether the package tests are declared (a native, not
# instrumented build that makes the packages, CHUNK_TEST_PACKAGES).

set(chunk_test_missing "")

# GoogleTest, installed or from the sources given.
if(CHUNK_TEST_GTEST_SOURCE)
  if(NOT EXISTS ${CHUNK_TEST_GTEST_SOURCE}/CMakeLists.txt)
    list(APPEND chunk_test_missing
      "GoogleTest's sources in ${CHUNK_TEST_GTEST_SOURCE} (Debian package googletest)")
  endif()
else()
  find_package(GTest 1.12 QUIET)
  if(NOT GTest_FOUND)
    list(APPEND chunk_test_missing "GoogleTest 1.12 or later (libgtest-dev)")
  endif()
endif()

set(chunk_test_packages_testable FALSE)
if(NOT CMAKE_CROSSCOMPILING AND NOT WIN32 AND CHUNK_TEST_PACKAGES AND NOT CHUNK_TEST_SANITIZE
   AND NOT CHUNK_TEST_TSAN AND NOT CHUNK_TEST_COVERAGE)
  set(chunk_test_packages_testable TRUE)
endif()

# variable|program|Debian package. The consumer projects build the model with both compilers
# (and the oldest g++ and newest clang supported)
# and run pkg-config and Meson; the man page is checked with man; the system-call tests run
# strace, which Windows builds do not have; the package tests run cpack, whose Debian generator
# needs file and dpkg-shlibdeps, and lintian; the builds on a machine without the test tools hide them with
# unshare.
set(chunk_test_tools
  "GXX|g++|g++"
  "CLANGXX|clang++|clang"
  "OLDEST_GXX|g++-11|g++-11"
  "NEWEST_CLANGXX|clang++-16|clang-16"
  "NM|nm|binutils"
  "READELF|readelf|binutils"
  "MAKE_PROGRAM|make|make"
  "MESON|meson|meson"
  "PKG_CONFIG|pkg-config|pkg-config"
  "MAN|man|man-db"
  "UNSHARE|unshare|util-linux")
if(NOT WIN32)
  list(APPEND chunk_test_tools "STRACE|strace|strace")
endif()
# MSVC's compatible driver, for the C++20 guard as MSVC sees it: a check of the generated header
# on the build machine, so native builds only.
if(NOT CMAKE_CROSSCOMPILING)
  list(APPEND chunk_test_tools "CLANG_CL|clang-cl-14|clang-tools-14")
endif()
if(chunk_test_packages_testable)
  list(APPEND chunk_test_tools
    "FILE_PROGRAM|file|file"
    "DPKG_SHLIBDEPS|dpkg-shlibdeps|dpkg-dev"
    "DPKG_DEB|dpkg-deb|dpkg"
    "LINTIAN|lintian|lintian")
endif()
foreach(row IN LISTS chunk_test_tools)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 variable)
  list(GET fields 1 program)
  list(GET fields 2 package)
  find_program(${variable} ${program})
  if(NOT ${variable})
    list(APPEND chunk_test_missing "${program} (${package})")
  endif()
endforeach()

# clang++ with libc++, for the consumer built with it: compiled and linked here, since the
# headers and the runtime come in packages of their own.
if(CLANGXX)
  set(probe ${CMAKE_CURRENT_BINARY_DIR}/libcxx-probe)
  file(WRITE ${probe}.cpp "#include <vector>\nint main() { return std::vector<int>(1).at(0); }\n")
  execute_process(COMMAND ${CLANGXX} -stdlib=libc++ ${probe}.cpp -o ${probe}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    list(APPEND chunk_test_missing "libc++ for clang++ (libc++-14-dev, libc++abi-14-dev)")
  endif()
endif()

if(chunk_test_missing)
  list(JOIN chunk_test_missing "\n  " missing)
  message(FATAL_ERROR "The tests need what this machine lacks (Debian packages in brackets):\n"
    "  ${missing}\n"
    "On Debian, tools/setup test installs them all. To build the library and chunk-test "
    "without the tests, configure with -DBUILD_TESTING=OFF.")
endif()
