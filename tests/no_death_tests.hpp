#pragma once

// Included ahead of every test source in a build whose GoogleTest has no death tests
// (WebAssembly: a death test runs its statement in a child process, forked or started anew,
// and a wasm program can do neither). Each death test there is skipped with that reason,
// instead of the build failing on the macros that GoogleTest then leaves out; the dialogue
// rows (tests/CMakeLists.txt) show the same endings from the real program under node.
#include <gtest/gtest.h>

#include "target_skip.hpp"

#if !GTEST_HAS_DEATH_TEST
#define CHUNK_TEST_NO_DEATH_TEST                                         \
  GTEST_SKIP() << testing_target::skip_mark                              \
               << "a death test runs its statement in a child process, " \
                  "and a WebAssembly program can neither fork nor start one"
#define EXPECT_EXIT(...) CHUNK_TEST_NO_DEATH_TEST
#define ASSERT_EXIT(...) CHUNK_TEST_NO_DEATH_TEST
#define EXPECT_DEATH(...) CHUNK_TEST_NO_DEATH_TEST
#define ASSERT_DEATH(...) CHUNK_TEST_NO_DEATH_TEST
#endif
