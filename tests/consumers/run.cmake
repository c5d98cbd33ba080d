# Builds and runs one consumer project of the model, as another project would use it:
#   cmake -DKIND=... -DSOURCE=<source tree> -DBUILD=<this build tree> -DWORK=<scratch directory>
#         -DCONSUMER_CXX=... [-DLIBRARY_CXX=...] [-DNM=... -DREADELF=...] [-DMAKE=...]
#         [-DMESON=...] [-DSTEP_TIMEOUT=<seconds>] -P run.cmake
# KIND:
#   installed   BUILD's development component installed, found with find_package
#   build-tree  BUILD itself as the package: -Dchunkmodel_DIR=BUILD
#   embedded    this source tree under add_subdirectory: no program, no private headers
#   engine      embedded with CHUNKMODEL_INSTALL, inside a library that the engine exports
#   pkg-config  BUILD installed, a Makefile using pkg-config
#   meson-pkg-config, meson-cmake   BUILD installed, Meson's dependency() by either method
#   shared      the library built shared by LIBRARY_CXX: SONAME, exported names, the program
#   libc++      the library built by LIBRARY_CXX with libc++, as a Debug build
#   examples-installed, examples-embedded   the project's examples/ on their own, against
#               BUILD installed or embedding this source tree; each prints its examples/*.out
#   c++17       BUILD installed, each public header that needs C++20 compiled by CONSUMER_CXX
#               and by LIBRARY_CXX, with -std=c++17 (stops at the library's own #error) and
#               with -std=c++20
#   bare        this source tree without its tests (-DBUILD_TESTING=OFF), built and installed on
#               a machine without the test tools (without.sh hides them), as LIBRARY_TYPE
#   missing-tools   the same machine with the tests on: one error naming every missing tool
#   compilers   the library built and installed by LIBRARY_CXX, its user built by CONSUMER_CXX:
#               another version of another compiler
#   quick-start BUILD installed, examples/terrain.cpp built by the README's quick start lines (a whole
#               project, which must configure without a warning), with CMake and with pkg-config, and
#               with its run path lines, the CMake one
#               installed, which run without LD_LIBRARY_PATH; each prints examples/terrain.out
#   mingw       BUILD, a MinGW-w64 build, installed: the consumer built against it with the
#               toolchain file, its code with -Wall -Wextra -Wpedantic -Werror, and run through
#               EMULATOR (wine-run) with the DLL beside it when LIBRARY_TYPE is shared; then each
#               installed header, and the consumer's code that uses the model, compiled with
#               those warnings as errors by CONSUMER_CXX and by LIBRARY_CXX (clang) for the
#               MinGW-w64 target, on the C++ library headers of CONSUMER_CXX
#   asan-leaks, valgrind-leaks   the library built by LIBRARY_CXX as a Release build and
#               installed; leaks/leaky.cpp built with AddressSanitizer, or plain and run under
#               VALGRIND (memcheck), must have its planted leaked block and use after free
#               reported, each with the function of leaky.cpp that made the block, and nothing
#               when it plants nothing; asan-leaks also builds it with the standalone
#               LeakSanitizer, which must report the leak
#   valgrind-no-header   valgrind-leaks, with the library built where valgrind's header is not
#               (without.sh hides /usr/include/valgrind)
# Every consumer runs three ways: a count of the model's answers, a blockAt outside the chunk
# and a broken chunkmodel::fatal::require, each checked for its output, report and status.
# An empty list element is an element: REMOVE_ITEM drops those that a list must not hold.
cmake_policy(SET CMP0007 NEW)

# Every step (a configure, a build, a program run) is bounded in time, STEP_TIMEOUT seconds
# (300), well within the bound of the whole test: one that hangs is ended, with its children,
# and the test fails naming it.
if(NOT STEP_TIMEOUT)
  set(STEP_TIMEOUT 300)
endif()

function(run)
  execute_process(TIMEOUT ${STEP_TIMEOUT} COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
endfunction()

# Runs COMMAND, which must fail with a message matching PATTERN on its output.
function(must_fail pattern)
  execute_process(TIMEOUT ${STEP_TIMEOUT}
    COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(status EQUAL 0 OR NOT "${out}${err}" MATCHES "${pattern}")
    message(FATAL_ERROR "expected a failure matching '${pattern}' (${status}): ${ARGN}\n${out}${err}")
  endif()
endfunction()

function(expect what actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}: '${actual}', expected '${expected}'")
  endif()
endfunction()

# EMULATOR, if set, runs the programs of a cross build.
function(check_consumer exe)
  execute_process(TIMEOUT ${STEP_TIMEOUT}
    COMMAND ${EMULATOR} ${exe} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  expect("count: status, output, errors" "${status}|${out}|${err}" "0|stone blocks: 1\n|")

  execute_process(TIMEOUT ${STEP_TIMEOUT}
    COMMAND ${EMULATOR} ${exe} outside RESULT_VARIABLE status OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  expect("outside: status, output" "${status}|${out}" "1|")
  if(NOT err MATCHES "^chunkmodel: fatal error at src/chunkmodel/world\\.cpp:[0-9]+: Assertion failure: blockAt\\(16, 0, 0\\): x is outside 0 to 15\n$")
    message(FATAL_ERROR "outside: report '${err}'")
  endif()

  execute_process(TIMEOUT ${STEP_TIMEOUT}
    COMMAND ${EMULATOR} ${exe} require RESULT_VARIABLE status OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  if(NOT out MATCHES "^expected: ([^\n]+:[0-9]+)\n$")
    message(FATAL_ERROR "require: output '${out}'")
  endif()
  expect("require: status, report" "${status}|${err}"
    "1|chunkmodel: fatal error at ${CMAKE_MATCH_1}: Assertion failure\n")
  message(STATUS "${KIND}: ${exe} counted, failed outside the chunk and at its own require")
endfunction()

# Configures and builds the consumer project DIR in WORK/build with the consumer's compiler.
function(build_consumer dir)
  run(${CMAKE_COMMAND} -S ${dir} -B ${WORK}/build -DCMAKE_CXX_COMPILER=${CONSUMER_CXX} ${ARGN})
  run(${CMAKE_COMMAND} --build ${WORK}/build --parallel 4)
endfunction()

# Builds this source tree as a library only, by LIBRARY_CXX, and installs the library's files
# into WORK/prefix.
# The configure and the build run through the words of `library_wrapper`, when it is set.
function(build_library)
  set(tree ${WORK}/library)
  run(${library_wrapper} ${CMAKE_COMMAND} -S ${SOURCE} -B ${tree}
      -DCMAKE_CXX_COMPILER=${LIBRARY_CXX} -DBUILD_TESTING=OFF -DCHUNK_TEST_WERROR=ON ${ARGN})
  run(${library_wrapper} ${CMAKE_COMMAND} --build ${tree} --parallel 4)
  foreach(component development library)
    run(${CMAKE_COMMAND} --install ${tree} --prefix ${PREFIX} --component ${component})
  endforeach()
endfunction()

# The library's files from BUILD: its development files and, when it is shared, the library,
# which the consumers then load from the prefix as a user of a private prefix would: through
# LD_LIBRARY_PATH, since not every consumer's build records a run path.
function(install_build)
  foreach(component development library)
    run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} --component ${component})
  endforeach()
  file(GLOB_RECURSE shared ${PREFIX}/*/libchunkmodel*.so.1)
  if(shared)
    get_filename_component(libdir ${shared} DIRECTORY)
    set(ENV{LD_LIBRARY_PATH} ${libdir})
  endif()
endfunction()

# What COMPILER writes into the .comment section of the objects it makes, from the first line of
# its --version: "GCC: (Debian 11.3.0-12) 11.3.0" for "g++-11 (Debian 11.3.0-12) 11.3.0", and
# clang's line from "clang version" on.
function(compiler_mark compiler out)
  execute_process(TIMEOUT ${STEP_TIMEOUT}
    COMMAND ${compiler} --version OUTPUT_VARIABLE version COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "^[^\n]*" line "${version}")
  if(line MATCHES "clang version")
    string(REGEX REPLACE "^.*(clang version)" "\\1" mark "${line}")
  elseif(line MATCHES "(\\(.*)$")
    set(mark "GCC: ${CMAKE_MATCH_1}")
  else()
    message(FATAL_ERROR "no version in '${line}' from ${compiler} --version")
  endif()
  set(${out} ${mark} PARENT_SCOPE)
endfunction()

# Fails unless FILE's .comment section holds the mark of each compiler in ARGN; sets `comment` to
# the section's text.
function(expect_built_by file)
  execute_process(TIMEOUT ${STEP_TIMEOUT}
    COMMAND ${READELF} -p .comment ${file} OUTPUT_VARIABLE text
    COMMAND_ERROR_IS_FATAL ANY)
  foreach(compiler IN LISTS ARGN)
    compiler_mark(${compiler} mark)
    string(FIND "${text}" "${mark}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${file} not built by ${compiler} ('${mark}'):\n${text}")
    endif()
  endforeach()
  set(comment "${text}" PARENT_SCOPE)
endfunction()

# The directory of the installed chunkmodel.pc.
function(find_pc_dir out)
  file(GLOB_RECURSE pc ${PREFIX}/*/chunkmodel.pc)
  list(LENGTH pc count)
  expect("installed chunkmodel.pc files" "${count}" "1")
  get_filename_component(dir ${pc} DIRECTORY)
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
set(consumers ${SOURCE}/tests/consumers)

# The prefix that the library is installed into: WORK/prefix. pkg-config's flags are words that
# a shell splits, and no shell's $(pkg-config ...) carries a space through, so the consumers that
# take them from a shell install into a prefix without one, in the system's temporary directory,
# where the build tree's path has one (the build tree's path is not theirs to choose).
set(PREFIX ${WORK}/prefix)
if(KIND MATCHES "^(pkg-config|quick-start)$" AND PREFIX MATCHES " ")
  string(MD5 key "${WORK}")
  set(PREFIX /tmp/chunkmodel-${KIND}-${key})
  file(REMOVE_RECURSE ${PREFIX})
endif()

# The command words that run the rest of a command line as on a machine with CMake, make and a
# C++ compiler but none of what the tests need: every file of GoogleTest's development packages
# and its sources, and the programs clang, clang-cl, meson, strace, pkg-config, man and
# dpkg-shlibdeps.
# Sets `out` to whether every path given is one of the packages' own ("owned:PATH" defined in the
# caller's scope).
function(all_owned out)
  foreach(path IN LISTS ARGN)
    if(NOT DEFINED "owned:${path}")
      set(${out} FALSE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

function(without_test_tools out)
  execute_process(TIMEOUT ${STEP_TIMEOUT} COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  # Each path of the packages, or its highest directory that holds nothing else: a whiteout
  # for a directory hides what is under it, and overlays nest only so deep.
  set(owned "")
  foreach(package libgtest-dev:${arch} libgmock-dev:${arch} googletest)
    execute_process(TIMEOUT ${STEP_TIMEOUT} COMMAND dpkg-query -L ${package} OUTPUT_VARIABLE files
      RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0)
      string(REPLACE "\n" ";" files "${files}")
      list(APPEND owned ${files})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES owned)
  list(REMOVE_ITEM owned /. "")
  foreach(path IN LISTS owned)
    set("owned:${path}" TRUE)
  endforeach()
  set(paths "")
  foreach(path IN LISTS owned)  # a directory before what it holds, as dpkg lists them
    if(DEFINED "hidden:${path}" OR NOT (EXISTS "${path}" OR IS_SYMLINK "${path}"))
      continue()
    endif()
    set(whole TRUE)
    if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
      file(GLOB children LIST_DIRECTORIES true "${path}/*")
      all_owned(whole ${children})
      if(whole)
        file(GLOB_RECURSE below LIST_DIRECTORIES true "${path}/*")
        all_owned(whole ${below})
      endif()
    endif()
    if(whole)
      list(APPEND paths "${path}")
      set("hidden:${path}" TRUE)
      if(IS_DIRECTORY "${path}")
        file(GLOB_RECURSE below LIST_DIRECTORIES true "${path}/*")
        foreach(entry IN LISTS below)
          set("hidden:${entry}" TRUE)
        endforeach()
      endif()
    endif()
  endforeach()
  file(GLOB programs /usr/bin/clang /usr/bin/clang++* /usr/bin/clang-[0-9]* /usr/bin/clang-cl*
    /usr/bin/meson /usr/bin/strace /usr/bin/pkg-config /usr/bin/pkgconf /usr/bin/man /usr/bin/dpkg-shlibdeps)
  list(APPEND paths ${programs})
  set(words sh ${consumers}/without.sh ${WORK}/scratch ${paths} --)
  # Gone indeed, or this would test nothing.
  run(${words} sh -c "for tool in clang++ clang-cl-14 meson strace pkg-config man dpkg-shlibdeps
    do ! command -v $tool || exit 1
    done
    for file in /usr/include/gtest/gtest.h /usr/src/googletest/CMakeLists.txt
    do [ ! -e $file ] || exit 1
    done")
  set(${out} ${words} PARENT_SCOPE)
endfunction()

if(KIND STREQUAL "installed")
  install_build()
  build_consumer(${consumers}/installed -DCMAKE_PREFIX_PATH=${PREFIX})
  check_consumer(${WORK}/build/consumer)

elseif(KIND STREQUAL "build-tree")
  build_consumer(${consumers}/installed -Dchunkmodel_DIR=${BUILD})
  check_consumer(${WORK}/build/consumer)

elseif(KIND STREQUAL "embedded")
  build_consumer(${consumers}/embedded -DCHUNK_TEST_SOURCE_DIR=${SOURCE})
  check_consumer(${WORK}/build/consumer)
  # Only the library is built: no program, and no target for it.
  file(GLOB_RECURSE programs ${WORK}/build/*chunk-test* ${WORK}/build/*chunk_test_driver*)
  list(FILTER programs EXCLUDE REGEX "/CMakeFiles/|\\.cmake$")
  expect("program files in the build tree" "${programs}" "")
  must_fail("No rule to make target|unknown target"
    ${CMAKE_COMMAND} --build ${WORK}/build --target chunk-test)
  foreach(probe console_hpp chunkmodel_block_pool_hpp text_text_buffer_hpp)
    must_fail("No such file or directory|file not found"
      ${CMAKE_COMMAND} --build ${WORK}/build --target probe_${probe})
  endforeach()

elseif(KIND STREQUAL "engine")
  build_consumer(${consumers}/engine -DCHUNK_TEST_SOURCE_DIR=${SOURCE})
  run(${CMAKE_COMMAND} --install ${WORK}/build --prefix ${PREFIX})
  file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
  list(FILTER installed EXCLUDE REGEX "^include/chunkmodel/(detail/)?[a-z_]+\\.hpp$")
  list(FILTER installed EXCLUDE REGEX "^lib[^/]*/(cmake/(chunkmodel|engine)/[A-Za-z-]+\\.cmake|pkgconfig/chunkmodel\\.pc|lib(chunkmodel|engine)\\.a)$")
  # The engine, the library, its headers, CMake package and .pc, and nothing else.
  expect("other installed files" "${installed}" "")
  file(GLOB_RECURSE headers RELATIVE ${PREFIX}/include/chunkmodel
    ${PREFIX}/include/chunkmodel/*)
  list(SORT headers)
  expect("installed headers" "${headers}"
    "block.hpp;detail/chunk_index.hpp;detail/slot_groups.hpp;detail/thread_cells.hpp;detail/world_memory.hpp;export.hpp;fatal.hpp;source_location.hpp;version.hpp;world.hpp")
  file(REMOVE_RECURSE ${WORK}/build)
  build_consumer(${consumers}/engine/user -DCMAKE_PREFIX_PATH=${PREFIX})
  check_consumer(${WORK}/build/consumer)

elseif(KIND STREQUAL "pkg-config")
  install_build()
  find_pc_dir(pc_dir)
  # The sources beside the build, named from there: make splits its file names at spaces.
  file(COPY ${consumers}/consumer.cpp ${consumers}/model_user.cpp ${consumers}/model_user.hpp
    ${consumers}/pkg-config/Makefile DESTINATION ${WORK}/build)
  run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir}
      ${MAKE} -C ${WORK}/build SOURCE=. CXX=${CONSUMER_CXX})
  check_consumer(${WORK}/build/consumer)

elseif(KIND MATCHES "^meson-(pkg-config|cmake)$")
  set(method ${CMAKE_MATCH_1})
  install_build()
  find_pc_dir(pc_dir)
  # Meson wants the sources inside its project directory.
  file(COPY ${consumers}/meson/ ${consumers}/consumer.cpp ${consumers}/model_user.cpp
    ${consumers}/model_user.hpp DESTINATION ${WORK}/source)
  run(${CMAKE_COMMAND} -E env CXX=${CONSUMER_CXX}
      ${MESON} setup ${WORK}/build ${WORK}/source -Dmethod=${method}
      -Dpkg_config_path=${pc_dir} -Dcmake_prefix_path=${PREFIX})
  run(${MESON} compile -C ${WORK}/build)
  check_consumer(${WORK}/build/consumer)

elseif(KIND STREQUAL "shared")
  build_library(-DBUILD_SHARED_LIBS=ON)
  file(GLOB_RECURSE library ${PREFIX}/*/libchunkmodel.so.1.0.0)
  if(NOT library)
    message(FATAL_ERROR "no libchunkmodel.so.1.0.0 in ${PREFIX}")
  endif()
  execute_process(TIMEOUT ${STEP_TIMEOUT}
    COMMAND ${READELF} -d ${library} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
  if(NOT dynamic MATCHES "\\(SONAME\\) +Library soname: \\[libchunkmodel\\.so\\.1\\]")
    message(FATAL_ERROR "no SONAME libchunkmodel.so.1:\n${dynamic}")
  endif()
  # Every defined dynamic symbol is the model's: a name, vtable or type information in blocks::,
  # worldutils:: or chunkmodel::.
  execute_process(TIMEOUT ${STEP_TIMEOUT}
    COMMAND ${NM} -D --defined-only -C ${library} OUTPUT_VARIABLE symbols
    COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "\n$" "" symbols "${symbols}")
  string(REPLACE "\n" ";" symbols "${symbols}")
  set(model_names 0)
  foreach(line IN LISTS symbols)
    if(NOT line MATCHES "^[0-9a-f]+ [A-Za-z] ((typeinfo|typeinfo name|vtable) for )?(blocks|worldutils|chunkmodel)::")
      message(FATAL_ERROR "exported, not the model's: ${line}")
    endif()
    math(EXPR model_names "${model_names} + 1")
  endforeach()
  if(model_names LESS 20 OR NOT symbols MATCHES "chunkmodel::fatal::fail\\(")
    message(FATAL_ERROR "too few exported names (${model_names}):\n${symbols}")
  endif()
  # The list allocator is inline in the users' code, and calls these.
  foreach(internal allocate_or_fail release)
    if(NOT symbols MATCHES "worldutils::detail::${internal}\\(")
      message(FATAL_ERROR "worldutils::detail::${internal} is not exported:\n${symbols}")
    endif()
  endforeach()
  # The program of the shared build, with the library's internal pieces built into its driver.
  execute_process(TIMEOUT ${STEP_TIMEOUT} COMMAND ${CMAKE_COMMAND} -E echo 1
    COMMAND ${WORK}/library/chunk-test OUTPUT_VARIABLE out RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out MATCHES "\nQuitting\\.\n$")
    message(FATAL_ERROR "chunk-test of the shared build: status ${status}, output '${out}'")
  endif()
  build_consumer(${consumers}/installed -DCMAKE_PREFIX_PATH=${PREFIX})
  execute_process(TIMEOUT ${STEP_TIMEOUT}
    COMMAND ${READELF} -d ${WORK}/build/libmodel_user.so OUTPUT_VARIABLE dynamic)
  if(NOT dynamic MATCHES "\\(NEEDED\\) +Shared library: \\[libchunkmodel\\.so\\.1\\]")
    message(FATAL_ERROR "the consumer does not load libchunkmodel.so.1:\n${dynamic}")
  endif()
  check_consumer(${WORK}/build/consumer)

elseif(KIND STREQUAL "libc++")
  build_library(-DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_BUILD_TYPE=Debug)
  file(GLOB_RECURSE library ${PREFIX}/*/libchunkmodeld.a)
  if(NOT library)
    message(FATAL_ERROR "no libchunkmodeld.a (the Debug build's name) in ${PREFIX}")
  endif()
  build_consumer(${consumers}/installed -DCMAKE_PREFIX_PATH=${PREFIX}
    -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_BUILD_TYPE=Debug)
  execute_process(TIMEOUT ${STEP_TIMEOUT}
    COMMAND ${READELF} -d ${WORK}/build/libmodel_user.so OUTPUT_VARIABLE dynamic)
  if(NOT dynamic MATCHES "\\[libc\\+\\+\\.so\\.1\\]" OR dynamic MATCHES "libstdc\\+\\+")
    message(FATAL_ERROR "the consumer is not built with libc++ alone:\n${dynamic}")
  endif()
  check_consumer(${WORK}/build/consumer)

elseif(KIND MATCHES "^examples-(installed|embedded)$")
  if(KIND STREQUAL "examples-installed")
    install_build()
    build_consumer(${SOURCE}/examples -DCMAKE_PREFIX_PATH=${PREFIX})
  else()
    build_consumer(${SOURCE}/examples -DCHUNKMODEL_SOURCE_DIR=${SOURCE})
  endif()
  # One program per source file, each with the output it must print.
  file(GLOB programs RELATIVE ${SOURCE}/examples ${SOURCE}/examples/*.cpp)
  if(NOT programs)
    message(FATAL_ERROR "no example programs in ${SOURCE}/examples")
  endif()
  foreach(program IN LISTS programs)
    string(REGEX REPLACE "\\.cpp$" "" name ${program})
    run(${CMAKE_COMMAND} -DPROGRAM=${WORK}/build/${name} -DEXPECTED=${SOURCE}/examples/${name}.out
        -P ${SOURCE}/tests/example_output.cmake)
    message(STATUS "${KIND}: ${name} printed examples/${name}.out")
  endforeach()

elseif(KIND STREQUAL "c++17")
  install_build()
  foreach(cxx ${CONSUMER_CXX} ${LIBRARY_CXX})
    foreach(header block fatal world)
      set(source ${WORK}/${header}.cpp)
      file(WRITE ${source} "#include <chunkmodel/${header}.hpp>\nint main() { return 0; }\n")
      execute_process(TIMEOUT ${STEP_TIMEOUT}
        COMMAND ${cxx} -std=c++17 -fsyntax-only -I${PREFIX}/include ${source}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
      # The first error is the library's own, and names the standard it needs.
      string(FIND "${err}" "error" first)
      if(first EQUAL -1)
        message(FATAL_ERROR "${cxx}, ${header}.hpp with -std=c++17: no error (${status})")
      endif()
      string(SUBSTRING "${err}" ${first} 120 first_error)
      if(status EQUAL 0 OR NOT first_error MATCHES
         "^error: (#error )?\"chunkmodel needs C\\+\\+20 or later: compile with -std=c\\+\\+20")
        message(FATAL_ERROR "${cxx}, ${header}.hpp with -std=c++17: status ${status}\n${err}")
      endif()
      run(${cxx} -std=c++20 -fsyntax-only -I${PREFIX}/include ${source})
    endforeach()
  endforeach()
  message(STATUS "c++17: every header stopped at its #error, and compiled as C++20")

elseif(KIND STREQUAL "bare")
  without_test_tools(without)
  set(shared OFF)
  if(LIBRARY_TYPE STREQUAL "SHARED_LIBRARY")
    set(shared ON)
  endif()
  run(${without} ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -DCMAKE_CXX_COMPILER=${CONSUMER_CXX}
      -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=${shared} -DCHUNK_TEST_WERROR=ON)
  run(${without} ${CMAKE_COMMAND} --build ${WORK}/build --parallel 4)
  run(${without} ${CMAKE_COMMAND} --install ${WORK}/build --prefix ${PREFIX})
  # Every file of the install: the program and its manual page, the library, its headers, CMake
  # package and pkg-config file, the README and the changelog, and nothing of the Debian
  # packages' own (no share/lintian, no share/doc/PACKAGE).
  file(GLOB_RECURSE installed RELATIVE ${PREFIX} LIST_DIRECTORIES false ${PREFIX}/*)
  list(SORT installed)
  list(FILTER installed EXCLUDE REGEX "^include/chunkmodel/(detail/)?[a-z_]+\\.hpp$")
  if(shared)
    set(libraries lib/libchunkmodel.so lib/libchunkmodel.so.1 lib/libchunkmodel.so.1.0.0)
  else()
    set(libraries lib/libchunkmodel.a)
  endif()
  set(expected bin/chunk-test lib/cmake/chunkmodel/chunkmodelConfig.cmake
    lib/cmake/chunkmodel/chunkmodelConfigVersion.cmake
    lib/cmake/chunkmodel/chunkmodelTargets-noconfig.cmake
    lib/cmake/chunkmodel/chunkmodelTargets.cmake ${libraries} lib/pkgconfig/chunkmodel.pc
    share/doc/chunkmodel/CHANGELOG.md share/doc/chunkmodel/README.md
    share/man/man1/chunk-test.1.gz)
  list(SORT expected)
  expect("installed files besides the headers" "${installed}" "${expected}")
  file(GLOB headers RELATIVE ${PREFIX}/include/chunkmodel ${PREFIX}/include/chunkmodel/*)
  list(LENGTH headers count)
  if(count LESS 6)
    message(FATAL_ERROR "installed headers: ${headers}")
  endif()
  # The installed program runs, on the installed library when it is shared, which it finds
  # through its run path.
  unset(ENV{LD_LIBRARY_PATH})
  execute_process(TIMEOUT ${STEP_TIMEOUT} COMMAND ${CMAKE_COMMAND} -E echo 1
    COMMAND ${PREFIX}/bin/chunk-test OUTPUT_VARIABLE out ERROR_VARIABLE err
    RESULTS_VARIABLE statuses)
  expect("installed chunk-test: statuses, output, errors" "${statuses}|${out}|${err}"
    "0;0|[OSTREVAN CHUNK TEST 2]\n1) Quit\n2) Run test\nQuitting.\n|")
  # A static chunk-test needs the static library.
  must_fail("CHUNK_TEST_STATIC needs the static library"
    ${without} ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/static -DCMAKE_CXX_COMPILER=${CONSUMER_CXX}
    -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=ON -DCHUNK_TEST_STATIC=ON)

elseif(KIND STREQUAL "missing-tools")
  without_test_tools(without)
  execute_process(TIMEOUT ${STEP_TIMEOUT}
    COMMAND ${without} ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build
      -DCMAKE_CXX_COMPILER=${CONSUMER_CXX}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(status EQUAL 0)
    message(FATAL_ERROR "configured with the tests and without their tools:\n${out}${err}")
  endif()
  # One error, which lists every missing piece, one a line, and says what to do.
  string(REGEX MATCHALL "CMake Error" errors "${err}")
  list(LENGTH errors count)
  expect("errors" "${count}" "1")
  # CMake indents the message and may wrap its prose; the list keeps one piece a line.
  string(REGEX REPLACE "[ \n]+" " " prose "${err}")
  if(NOT prose MATCHES "On Debian, tools/setup test installs them all\\. .* configure with -DBUILD_TESTING=OFF\\.")
    message(FATAL_ERROR "the error does not say what to do:\n${err}")
  endif()
  if(NOT err MATCHES "in brackets\\):\n(.*)\n *On Debian")
    message(FATAL_ERROR "the error lists nothing:\n${err}")
  endif()
  string(REGEX REPLACE "\n[ \n]*" ";" listed "${CMAKE_MATCH_1}")
  list(TRANSFORM listed STRIP)
  list(REMOVE_ITEM listed "")
  expect("missing" "${listed}" "GoogleTest 1.12 or later (libgtest-dev);clang++ (clang);clang++-16 (clang-16);meson (meson);pkg-config (pkg-config);man (man-db);strace (strace);clang-cl-14 (clang-tools-14)")
  # The former name of BUILD_TESTING still turns the tests off, once, with a warning.
  execute_process(TIMEOUT ${STEP_TIMEOUT}
    COMMAND ${without} ${CMAKE_COMMAND} ${WORK}/build -DCHUNK_TEST_TESTS=OFF
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT err MATCHES "CHUNK_TEST_TESTS is now BUILD_TESTING")
    message(FATAL_ERROR "-DCHUNK_TEST_TESTS=OFF: status ${status}\n${out}${err}")
  endif()
  file(STRINGS ${WORK}/build/CMakeCache.txt cache REGEX "^(BUILD_TESTING|CHUNK_TEST_TESTS):")
  expect("cache" "${cache}" "BUILD_TESTING:BOOL=OFF")

elseif(KIND STREQUAL "compilers")
  build_library()
  file(GLOB_RECURSE library ${PREFIX}/*/libchunkmodel.a)
  if(NOT library)
    message(FATAL_ERROR "no libchunkmodel.a in ${PREFIX}")
  endif()
  expect_built_by(${library} ${LIBRARY_CXX})
  compiler_mark(${CONSUMER_CXX} consumer_mark)
  string(FIND "${comment}" "${consumer_mark}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${library} holds objects of ${CONSUMER_CXX}:\n${comment}")
  endif()
  build_consumer(${consumers}/installed -DCMAKE_PREFIX_PATH=${PREFIX})
  # The user's shared library holds its own code and the library's objects.
  expect_built_by(${WORK}/build/libmodel_user.so ${CONSUMER_CXX} ${LIBRARY_CXX})
  check_consumer(${WORK}/build/consumer)

elseif(KIND STREQUAL "quick-start")
  # The README's quick start of the library, as written there: its CMake lines in a project of
  # their own, and its pkg-config line run by the shell, each beside a copy of the example.
  install_build()
  find_pc_dir(pc_dir)
  file(READ ${SOURCE}/README.md readme)
  foreach(way cmake pkg-config)
    if(NOT readme MATCHES "<!-- quick start: ${way} -->\n```[a-z]*\n([^`]*)```")
      message(FATAL_ERROR "README.md has no code block after <!-- quick start: ${way} -->")
    endif()
    set(${way}_lines "${CMAKE_MATCH_1}")
    file(COPY ${SOURCE}/examples/terrain.cpp DESTINATION ${WORK}/${way})
  endforeach()
  # With the README's lines for a run path, the CMake project's installed program and the
  # pkg-config line's program find a shared library in the prefix without LD_LIBRARY_PATH.
  foreach(way cmake pkg-config)
    if(NOT readme MATCHES "<!-- run path: ${way} -->\n```[a-z]*\n([^`]*)```")
      message(FATAL_ERROR "README.md has no code block after <!-- run path: ${way} -->")
    endif()
    set(${way}_run_path_lines "${CMAKE_MATCH_1}")
  endforeach()
  # The quick start's lines are a whole project, which configures without a warning as they
  # stand; the run path lines are added to it after.
  file(WRITE ${WORK}/cmake/CMakeLists.txt "${cmake_lines}")
  execute_process(TIMEOUT ${STEP_TIMEOUT}
    COMMAND ${CMAKE_COMMAND} -S ${WORK}/cmake -B ${WORK}/cmake/as-shown
            -DCMAKE_CXX_COMPILER=${CONSUMER_CXX} -DCMAKE_PREFIX_PATH=${PREFIX}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR err MATCHES "CMake (Deprecation )?Warning")
    message(FATAL_ERROR "the quick start's CMake lines as a project: status ${status}\n${out}${err}")
  endif()
  run(${CMAKE_COMMAND} --build ${WORK}/cmake/as-shown)
  run(${CMAKE_COMMAND} -DPROGRAM=${WORK}/cmake/as-shown/terrain
      -DEXPECTED=${SOURCE}/examples/terrain.out -P ${SOURCE}/tests/example_output.cmake)
  file(WRITE ${WORK}/cmake/CMakeLists.txt "${cmake_lines}${cmake_run_path_lines}")
  run(${CMAKE_COMMAND} -S ${WORK}/cmake -B ${WORK}/cmake/build
      -DCMAKE_CXX_COMPILER=${CONSUMER_CXX} -DCMAKE_PREFIX_PATH=${PREFIX}
      -DCMAKE_INSTALL_PREFIX=${WORK}/cmake/installed)
  run(${CMAKE_COMMAND} --build ${WORK}/cmake/build)
  run(${CMAKE_COMMAND} --install ${WORK}/cmake/build)
  # The quick start's own pkg-config line: a shared library is found through LD_LIBRARY_PATH.
  execute_process(TIMEOUT ${STEP_TIMEOUT} COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} sh -c "${pkg-config_lines}"
    WORKING_DIRECTORY ${WORK}/pkg-config RESULT_VARIABLE status)
  expect("status of the pkg-config line" "${status}" "0")
  run(${CMAKE_COMMAND} -DPROGRAM=${WORK}/pkg-config/terrain -DEXPECTED=${SOURCE}/examples/terrain.out
      -P ${SOURCE}/tests/example_output.cmake)
  unset(ENV{LD_LIBRARY_PATH})
  file(MAKE_DIRECTORY ${WORK}/pkg-config-run-path)
  file(COPY ${SOURCE}/examples/terrain.cpp DESTINATION ${WORK}/pkg-config-run-path)
  execute_process(TIMEOUT ${STEP_TIMEOUT} COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} sh -c "${pkg-config_run_path_lines}"
    WORKING_DIRECTORY ${WORK}/pkg-config-run-path RESULT_VARIABLE status)
  expect("status of the pkg-config line with a run path" "${status}" "0")
  foreach(program ${WORK}/cmake/build/terrain ${WORK}/cmake/installed/bin/terrain
      ${WORK}/pkg-config-run-path/terrain)
    run(${CMAKE_COMMAND} -DPROGRAM=${program} -DEXPECTED=${SOURCE}/examples/terrain.out
        -P ${SOURCE}/tests/example_output.cmake)
  endforeach()
  message(STATUS "${KIND}: terrain built both ways and printed examples/terrain.out, found "
    "the library through LD_LIBRARY_PATH and, built and installed by the README's run path "
    "lines, without it")

elseif(KIND MATCHES "^(asan|valgrind)-(leaks|no-header)$")
  set(checker ${CMAKE_MATCH_1})
  if(KIND STREQUAL "valgrind-no-header")
    set(library_wrapper sh ${consumers}/without.sh ${WORK}/scratch /usr/include/valgrind --)
    # Gone indeed, or this would test nothing.
    run(${library_wrapper} sh -c "[ ! -e /usr/include/valgrind/valgrind.h ]")
  endif()
  build_library(-DCMAKE_BUILD_TYPE=Release)
  if(checker STREQUAL "asan")
    # Optimised, as an engine is built: the inline operator new is then part of the function
    # that makes the block, the library's caller, whose frame the sanitizers' walk of the frame
    # pointers found only where the library keeps them.
    # The standalone LeakSanitizer first: it finds leaks only.
    run(${CMAKE_COMMAND} -S ${consumers}/leaks -B ${WORK}/build-lsan -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_CXX_COMPILER=${CONSUMER_CXX} -DCMAKE_PREFIX_PATH=${PREFIX} -DSANITIZE=leak)
    run(${CMAKE_COMMAND} --build ${WORK}/build-lsan)
    execute_process(TIMEOUT ${STEP_TIMEOUT} COMMAND ${WORK}/build-lsan/leaky clean RESULT_VARIABLE status
      OUTPUT_VARIABLE out ERROR_VARIABLE err)
    expect("lsan clean: status, output, errors" "${status}|${out}|${err}" "0|clean\n|")
    execute_process(TIMEOUT ${STEP_TIMEOUT} COMMAND ${WORK}/build-lsan/leaky leak RESULT_VARIABLE status
      ERROR_VARIABLE err OUTPUT_QUIET)
    if(status EQUAL 0 OR NOT err MATCHES "ERROR: LeakSanitizer: detected memory leaks.*Direct leak of [0-9]+ byte.*blocks::(block::operator new|detail::).*lose_a_block")
      message(FATAL_ERROR "lsan leak: status ${status}, not reported:\n${err}")
    endif()
    message(STATUS "${KIND}: the standalone LeakSanitizer reported the leak, status ${status}")
    build_consumer(${consumers}/leaks -DCMAKE_PREFIX_PATH=${PREFIX} -DSANITIZE=address
      -DCMAKE_BUILD_TYPE=Release)
    set(words ${WORK}/build/leaky)
    # Each report names, after the library's frames, the function that made the block, with
    # ASAN_OPTIONS as a user has them: none.
    set(ENV{ASAN_OPTIONS} "")
    set(ENV{LSAN_OPTIONS} "")
    set(leak_report
      "ERROR: LeakSanitizer: detected memory leaks.*Direct leak of [0-9]+ byte.*blocks::(block::operator new|detail::)[^\n]*\n[^\n]*lose_a_block")
    set(use_report
      "ERROR: AddressSanitizer: heap-use-after-free.*previously allocated by.*blocks::(block::operator new|detail::)[^\n]*\n[^\n]*make_a_block")
  else()
    build_consumer(${consumers}/leaks -DCMAKE_PREFIX_PATH=${PREFIX})
    # Every kind of leak is an error: a clean program has none, possible or definite, that
    # points into the library.
    set(words ${VALGRIND} --tool=memcheck --error-exitcode=99 --leak-check=full
      --errors-for-leak-kinds=definite,indirect,possible
      --show-leak-kinds=definite,indirect,possible ${WORK}/build/leaky)
    set(leak_report "definitely lost: 16 bytes in 1 blocks.*indirectly lost: 0 bytes in 0 blocks.*possibly lost: 0 bytes in 0 blocks")
    set(use_report "Invalid read of size.*make_a_block")
  endif()
  execute_process(TIMEOUT ${STEP_TIMEOUT} COMMAND ${words} clean RESULT_VARIABLE status OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  expect("clean: status, output" "${status}|${out}" "0|clean\n")
  if(err MATCHES "ERROR:|definitely lost|indirectly lost|possibly lost|Invalid")
    message(FATAL_ERROR "clean: reported\n${err}")
  endif()
  foreach(fault leak use-after-free)
    execute_process(TIMEOUT ${STEP_TIMEOUT} COMMAND ${words} ${fault} RESULT_VARIABLE status ERROR_VARIABLE err
      OUTPUT_QUIET)
    if(fault STREQUAL "leak")
      set(report "${leak_report}")
    else()
      set(report "${use_report}")
    endif()
    # The report names the library's allocation of the block: the block is the checker's own.
    if(status EQUAL 0 OR NOT err MATCHES "${report}" OR NOT err MATCHES "blocks::(block::operator new|detail::)")
      message(FATAL_ERROR "${fault}: status ${status}, not reported as '${report}':\n${err}")
    endif()
    message(STATUS "${KIND}: ${fault} reported, status ${status}")
  endforeach()

elseif(KIND STREQUAL "mingw")
  install_build()
  set(warnings -Wall -Wextra -Wpedantic -Werror)
  list(JOIN warnings " " warning_flags)
  # The package's directory itself: the toolchain file looks for packages under the MinGW-w64
  # root alone.
  build_consumer(${consumers}/installed -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/mingw-w64-x86_64.cmake
    -Dchunkmodel_DIR=${PREFIX}/lib/cmake/chunkmodel "-DCMAKE_CXX_FLAGS=${warning_flags}")
  execute_process(TIMEOUT ${STEP_TIMEOUT}
    COMMAND ${OBJDUMP} -p ${WORK}/build/libmodel_user.dll OUTPUT_VARIABLE imports
    COMMAND_ERROR_IS_FATAL ANY)
  if(LIBRARY_TYPE STREQUAL "SHARED_LIBRARY")
    if(NOT imports MATCHES "DLL Name: libchunkmodel\\.dll")
      message(FATAL_ERROR "the consumer does not load libchunkmodel.dll:\n${imports}")
    endif()
    # Shipped as a program's DLLs are: beside it.
    file(COPY ${PREFIX}/bin/libchunkmodel.dll DESTINATION ${WORK}/build)
    set(header_define "")
  else()
    if(imports MATCHES "libchunkmodel")
      message(FATAL_ERROR "the consumer of the static library loads a DLL of it:\n${imports}")
    endif()
    set(header_define -DCHUNKMODEL_STATIC_DEFINE)
  endif()
  check_consumer(${WORK}/build/consumer.exe)

  # clang for the MinGW-w64 target does not find Debian's MinGW-w64 C++ headers itself (their
  # directory is named for the GCC version and thread model, 12-posix): it is given those that
  # CONSUMER_CXX searches.
  file(WRITE ${WORK}/empty.cpp "")
  execute_process(TIMEOUT ${STEP_TIMEOUT}
    COMMAND ${CONSUMER_CXX} -std=c++20 -E -v ${WORK}/empty.cpp
    OUTPUT_QUIET ERROR_VARIABLE search COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "search starts here:\n(.*)\nEnd of search list" search "${search}")
  string(REPLACE "\n" ";" search "${CMAKE_MATCH_1}")
  set(cxx_headers "")
  foreach(dir IN LISTS search)
    string(STRIP "${dir}" dir)
    if(dir MATCHES "/c\\+\\+")
      list(APPEND cxx_headers -isystem ${dir})
    endif()
  endforeach()
  if(NOT cxx_headers)
    message(FATAL_ERROR "no C++ headers in the search list of ${CONSUMER_CXX}:\n${search}")
  endif()
  file(GLOB_RECURSE headers RELATIVE ${PREFIX}/include ${PREFIX}/include/*.hpp)
  list(LENGTH headers count)
  if(count LESS 7)
    message(FATAL_ERROR "installed headers: ${headers}")
  endif()
  foreach(header IN LISTS headers)
    string(MAKE_C_IDENTIFIER ${header} name)
    file(WRITE ${WORK}/headers/${name}.cpp "#include <${header}>\n")
  endforeach()
  file(GLOB sources ${WORK}/headers/*.cpp)
  list(APPEND sources ${consumers}/model_user.cpp)
  foreach(compiler gcc clang)
    if(compiler STREQUAL "gcc")
      set(cxx ${CONSUMER_CXX})
    else()
      set(cxx ${LIBRARY_CXX} --target=x86_64-w64-mingw32 -nostdinc++ ${cxx_headers})
    endif()
    foreach(source IN LISTS sources)
      execute_process(TIMEOUT ${STEP_TIMEOUT}
        COMMAND ${cxx} -std=c++20 ${warnings} ${header_define} -I${PREFIX}/include
          -c ${source} -o ${WORK}/headers/object.o
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
      if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
        message(FATAL_ERROR "${compiler}: ${source}: status ${status}\n${out}${err}")
      endif()
    endforeach()
    message(STATUS "mingw: ${compiler} compiled every header and model_user.cpp without a warning")
  endforeach()

else()
  message(FATAL_ERROR "unknown KIND '${KIND}'")
endif()

# The prefix made outside WORK goes when the consumer is done.
if(NOT PREFIX STREQUAL "${WORK}/prefix")
  file(REMOVE_RECURSE ${PREFIX})
endif()
