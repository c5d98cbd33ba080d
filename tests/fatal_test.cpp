/*
 * Checks how a source location is captured, that the version macros agree with each other, and how
 * a failed requirement ends the process. The location tests compare against this file's own path
 * and line numbers, and the death test matches that same path in the report on standard error.
 */
#include <chunkmodel/fatal.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <chunkmodel/source_location.hpp>
#include <chunkmodel/version.hpp>

namespace {

using chunkmodel::source_location;

// The location that a default argument gives: the caller's.
source_location where_called(source_location where = source_location::current()) {
  return where;
}

TEST(SourceLocationTest, CurrentAsADefaultArgumentIsTheCallersLine) {
  // The call must stay on the very next line, or the expected number is wrong.
  const unsigned line = __LINE__ + 1;
  const source_location got = where_called();
  EXPECT_EQ(got.line(), line);
  EXPECT_EQ(std::string_view(got.file_name()), "tests/fatal_test.cpp");
}

TEST(SourceLocationTest, DefaultIsNoLocation) {
  constexpr source_location none;
  static_assert(none.line() == 0);
  EXPECT_EQ(std::string_view(none.file_name()), "");
}

TEST(VersionTest, StringAndNumberAreTheParts) {
  EXPECT_EQ(std::string(CHUNKMODEL_VERSION_STRING), std::to_string(CHUNKMODEL_VERSION_MAJOR) + "." +
                                                        std::to_string(CHUNKMODEL_VERSION_MINOR) +
                                                        "." +
                                                        std::to_string(CHUNKMODEL_VERSION_PATCH));
  // Version 1.2.3 gives 10203; a minor or patch number of 100 would carry into the part above it.
  EXPECT_EQ(CHUNKMODEL_VERSION, CHUNKMODEL_VERSION_MAJOR * 10000 + CHUNKMODEL_VERSION_MINOR * 100 +
                                    CHUNKMODEL_VERSION_PATCH);
}

#if GTEST_USES_SIMPLE_RE
// GoogleTest's simple matcher has no brackets, while POSIX extended syntax has no \d, so each gets
// its own spelling.
[[maybe_unused]] constexpr const char* line_number = "\\d+";
#else
[[maybe_unused]] constexpr const char* line_number = "[0-9]+";
#endif

// A failure on another thread ends the whole process, the main thread with it, which is still
// waiting to join it.
TEST(FatalDeathTest, RequireOnAnotherThreadEndsTheProcess) {
  EXPECT_EXIT(
      {
        std::thread([] { chunkmodel::fatal::require(false); }).join();
        std::abort();  // not reached: a status other than 1
      },
      ::testing::ExitedWithCode(1),
      std::string("^chunkmodel: fatal error at tests/fatal_test\\.cpp:") + line_number +
          ": Assertion failure\n$");
}

}  // namespace
