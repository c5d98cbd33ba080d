# add_planted_check(NAME ...): a check of the project's own run on a copy of the files it reads,
# then with a fault planted in one of them, where it must fail with the message EXPECT
# (tests/planted_check.cmake): COPY the paths copied, FILE the one planted in, its first FROM
# replaced by TO (TO appended where there is no FROM), CHECK the check's script in tests/ (a .sh
# one run by sh), ARGS its arguments, with @COPY@ for the copy's directory and @WORK@ for one of
# the check's own. The paths are copied from TREE, the source tree unless it names another (the
# build tree, for what the build generates). The test's scratch is NAME in the current build
# directory.
function(add_planted_check name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TREE;FILE;FROM;TO;CHECK;EXPECT" "COPY;ARGS")
  if(NOT arg_TREE)
    set(arg_TREE ${PROJECT_SOURCE_DIR})
  endif()
  list(JOIN arg_COPY "|" copy)
  list(JOIN arg_ARGS "|" args)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${arg_TREE}
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/${name} "-DCOPY=${copy}" -DFILE=${arg_FILE}
            "-DFROM=${arg_FROM}" "-DTO=${arg_TO}" -DCHECK=${PROJECT_SOURCE_DIR}/tests/${arg_CHECK}
            "-DARGS=${args}" "-DEXPECT=${arg_EXPECT}"
            -P ${PROJECT_SOURCE_DIR}/tests/planted_check.cmake)
endfunction()
