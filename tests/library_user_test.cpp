// The model's fatal path in a program that is not chunk-test: the report, its location, and
// what happens to the program's own C stdio output.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "run_process.hpp"
#include "target_skip.hpp"

namespace {

using testing_process::out_mode;
using testing_process::outcome;

const std::string first_line = "grid user: storing a block\n";

// The report of a store at (x, y, z) whose `axis` is outside the grid, the line number caught.
std::regex assertion_report(int x, int y, int z, char axis) {
  return std::regex(
      "chunkmodel: fatal error at src/chunkmodel/world\\.cpp:([0-9]+): Assertion "
      "failure: blockAt\\(" +
      std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z) + "\\): " + axis +
      " is outside 0 to 15\n");
}

outcome store_at(int x, int y, int z, out_mode out = out_mode::file, bool err_with_out = false) {
  return testing_process::run(
      {.program = GRID_USER_EXE,
       .out = out,
       .err_with_out = err_with_out,
       .how = {.arguments = {std::to_string(x), std::to_string(y), std::to_string(z)}}});
}

struct GridRow {
  const char* name;
  int x, y, z;
  char checked;  // the axis whose check ends the program: x, y or z; 0 when none does
};

// Each coordinate just outside 0 to 15 on either side, alone and together with others, and the
// corners inside.
const std::vector<GridRow> grid_rows = {
    {"XMinusOne", -1, 0, 0, 'x'},    {"XSixteen", 16, 0, 0, 'x'},   {"YMinusOne", 0, -1, 0, 'y'},
    {"YSixteen", 0, 16, 0, 'y'},     {"ZMinusOne", 0, 0, -1, 'z'},  {"ZSixteen", 0, 0, 16, 'z'},
    {"AllSixteen", 16, 16, 16, 'x'}, {"YAndZ", 15, -1, 16, 'y'},    {"XAndZ", -1, 15, -1, 'x'},
    {"LowCorner", 0, 0, 0, 0},       {"HighCorner", 15, 15, 15, 0}, {"MixedCorner", 15, 0, 15, 0},
};

// x is checked first, then y, then z: each check has a line of its own, in that order, and
// with several coordinates outside the first of them in that order is reported.
TEST(LibraryUserTest, AGridCoordinateOutsideIsReportedAtItsAxisCheckInTheOrderXYZ) {
  std::map<char, std::vector<int>> lines;  // the reported line of each row, by axis
  for (const GridRow& row : grid_rows) {
    SCOPED_TRACE(row.name);
    const outcome got = store_at(row.x, row.y, row.z);
    EXPECT_EQ(got.signal, 0);
    if (row.checked == 0) {
      EXPECT_EQ(got.exit_status, 0);
      EXPECT_EQ(got.out, first_line + "grid user: stored\n");
      EXPECT_EQ(got.err, "");
      continue;
    }
    EXPECT_EQ(got.exit_status, 1);
    EXPECT_EQ(got.out, first_line) << "C stdio is flushed before the process ends";
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got.err, m, assertion_report(row.x, row.y, row.z, row.checked)))
        << got.err;
    lines[row.checked].push_back(std::stoi(m[1]));
  }
  ASSERT_EQ(lines.size(), 3U);
  for (const auto& [axis, reported] : lines) {
    EXPECT_EQ(std::set<int>(reported.begin(), reported.end()).size(), 1U)
        << "one check for axis " << axis;
  }
  EXPECT_LT(lines['x'][0], lines['y'][0]);
  EXPECT_LT(lines['y'][0], lines['z'][0]);
}

// As with `> log 2>&1`: what the program wrote comes before the report, in the one file.
TEST(LibraryUserTest, OnOneFileTheProgramsOutputComesBeforeTheReport) {
  const outcome apart = store_at(0, 16, 0);
  const outcome together = store_at(0, 16, 0, out_mode::file, true);
  EXPECT_EQ(together.out, first_line + apart.err);
  EXPECT_TRUE(std::regex_match(apart.err, assertion_report(0, 16, 0, 'y'))) << apart.err;
  EXPECT_EQ(together.exit_status, 1);
}

// C stdio's flush at the fatal error fails: that is reported too, after the error itself.
TEST(LibraryUserTest, AFailedFlushOfStdioIsReportedAfterTheError) {
  CHUNK_TEST_SKIP_IF(testing_target::stdio_line_buffered);
  const outcome got = store_at(0, 0, 16, out_mode::dev_full);
  const std::string flush_report = "Failed to flush stdout: No space left on device\n";
  ASSERT_TRUE(got.err.ends_with(flush_report)) << got.err;
  EXPECT_TRUE(std::regex_match(got.err.substr(0, got.err.size() - flush_report.size()),
                               assertion_report(0, 0, 16, 'z')))
      << got.err;
  EXPECT_EQ(got.exit_status, 1);
}

}  // namespace
