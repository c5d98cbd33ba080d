// The driver's test run, against a world that records what it is asked.
#include "chunk_run.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Progress lines and add_chunk calls, in the order they happen.
std::vector<std::string> events;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Copies the text, so the recorded event doesn't depend on the caller's buffer. Being noexcept, it
// ends the program if the copy or the push throws.
void record_line(std::string_view line) noexcept {
  events.push_back("line " + std::string(line));
}

class recording_world final : public worldutils::world {
 public:
  recording_world() : world(0) {}
  bool add_chunk(worldutils::c_coords coords) override {
    // Recorded before the base class runs, so a call is logged even if the add is refused.
    events.push_back("add " + std::to_string(coords.x) + "," + std::to_string(coords.z));
    return world::add_chunk(coords);
  }
};

TEST(ChunkRunTest, TheWorldHasTheTestSeed) {
  EXPECT_EQ(chunk_run::make_world()->getSeed(), 12930);
  EXPECT_TRUE(chunk_run::make_world()->getChunks().empty());
}

TEST(ChunkRunTest, AnnouncesEachChunkThenAddsItXOuterZInner) {
  // The log is global and outlives a test, so entries from an earlier run in the same process
  // would break the comparison.
  events.clear();
  recording_world w;
  chunk_run::generate_square(w, &record_line);
  std::vector<std::string> expected;
  for (int x = 0; x < 10; ++x) {
    for (int z = 0; z < 10; ++z) {
      expected.emplace_back("line [CONSOLE] generating chunk");
      expected.push_back("add " + std::to_string(x) + "," + std::to_string(z));
    }
  }
  // The failure line comes once, after the 100 pairs, making 201 events in all.
  expected.push_back(
      "line [CONSOLE] [ERROR] Chunk building failed. Please report the following: \"C FAILURE "
      "AT 44:33\" ");
  EXPECT_EQ(events, expected);
  EXPECT_EQ(w.getChunks().size(), 100U);
}

}  // namespace
