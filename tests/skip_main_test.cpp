// The tests' main on skips (test_main.cpp): a plain skip, as a test whose tool is missing makes
// it, fails the run; one through CHUNK_TEST_SKIP_IF, for what the build's target cannot do,
// passes with its reason. Built twice: with CHUNK_TEST_PLAIN_SKIP, the plain one.
#include <gtest/gtest.h>

#include "target_skip.hpp"

namespace {

TEST(SkipMainTest, Skips) {
#ifdef CHUNK_TEST_PLAIN_SKIP
  GTEST_SKIP() << "a tool is missing";
#else
  CHUNK_TEST_SKIP_IF("what this target lacks");
#endif
}

}  // namespace
