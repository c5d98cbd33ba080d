// A block at a world position: worldutils::block_at and worldutils::slot_at answer the block and
// the slot of the chunk that place_of names, or nullptr where no chunk holds the position or y is
// outside the chunk, and never end the program.
#include <chunkmodel/block.hpp>
#include <chunkmodel/world.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

namespace {

using worldutils::block_at;
using worldutils::c_coords;
using worldutils::slot_at;
using worldutils::world;

constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();

// The const reading answers a value, the writing a slot.
static_assert(std::is_same_v<decltype(block_at(std::declval<const world&>(), 0, 0, 0)),
                             const blocks::block*>);
static_assert(
    std::is_same_v<decltype(slot_at(std::declval<world&>(), 0, 0, 0)), worldutils::block_slot*>);

// A world with chunks at {0, 0}, {-1, -1} and at the far corners of the grid.
class WorldPositionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const c_coords at :
         {c_coords{0, 0}, c_coords{-1, -1}, c_coords{int_min / 16, int_max / 16},
          c_coords{int_max / 16, int_min / 16}}) {
      ASSERT_TRUE(w.add_chunk(at));
    }
  }
  world w{12930};
};

struct position_case {
  const char* name;
  std::int32_t x, y, z;
  bool held;            // a chunk holds the position and y is inside it
  c_coords chunk;       // the chunk that holds it, where one does
  std::int32_t cx, cz;  // the slot's x and z in that chunk
};

const position_case position_cases[] = {
    {"origin", 0, 0, 0, true, {0, 0}, 0, 0},
    {"chunk's far corner", 15, 15, 15, true, {0, 0}, 15, 15},
    {"minus one lies in chunk minus one", -1, 7, -1, true, {-1, -1}, 15, 15},
    {"minus sixteen", -16, 1, -16, true, {-1, -1}, 0, 0},
    {"smallest x, largest z", int_min, 3, int_max, true, {int_min / 16, int_max / 16}, 0, 15},
    {"largest x, smallest z", int_max, 3, int_min, true, {int_max / 16, int_min / 16}, 15, 0},
    {"no chunk at x", 16, 0, 0, false, {}, 0, 0},
    {"no chunk at z", 0, 0, -17, false, {}, 0, 0},
    {"no chunk where the signs differ", -1, 0, 1, false, {}, 0, 0},
    {"y below the chunk", 0, -1, 0, false, {}, 0, 0},
    {"y above the chunk", 0, 16, 0, false, {}, 0, 0},
    {"smallest y", -1, int_min, -1, false, {}, 0, 0},
    {"largest y", -1, int_max, -1, false, {}, 0, 0},
};

TEST_F(WorldPositionTest, SlotAndBlockOfEachPositionOrNull) {
  for (const position_case& row : position_cases) {
    SCOPED_TRACE(row.name);
    worldutils::block_slot* slot = slot_at(w, row.x, row.y, row.z);
    if (!row.held) {
      EXPECT_EQ(slot, nullptr);
      EXPECT_EQ(block_at(std::as_const(w), row.x, row.y, row.z), nullptr);
      continue;
    }
    worldutils::chunk* c = w.find(row.chunk);
    ASSERT_NE(c, nullptr);
    // The chunk's own slot, empty until filled through the answer.
    ASSERT_EQ(slot, &c->blockAt(row.cx, row.y, row.cz));
    EXPECT_EQ(block_at(std::as_const(w), row.x, row.y, row.z), nullptr);
    *slot = std::make_unique<blocks::block>(blocks::BlockType::PATH);
    const blocks::block* b = block_at(std::as_const(w), row.x, row.y, row.z);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b, slot->get());
    EXPECT_EQ(b->getType(), blocks::BlockType::PATH);
    // Nowhere else in the chunk: the slot is the position's own.
    EXPECT_EQ(std::as_const(*c).blockAt(row.cx == 0 ? 1 : 0, row.y, row.cz), nullptr);
    slot->reset();
  }
  // Asking added no chunk.
  EXPECT_EQ(std::as_const(w).getChunks().size(), 4U);
}

// The three axes reach different slots: a block stored at one position is read there alone.
TEST_F(WorldPositionTest, AxesAreApart) {
  *slot_at(w, 1, 2, 3) = std::make_unique<blocks::block>(blocks::BlockType::STONE);
  for (const auto& [x, y, z] : {std::array{3, 2, 1}, std::array{2, 1, 3}, std::array{1, 3, 2}}) {
    EXPECT_EQ(block_at(std::as_const(w), x, y, z), nullptr) << x << ", " << y << ", " << z;
  }
  const blocks::block* b = block_at(std::as_const(w), 1, 2, 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->getType(), blocks::BlockType::STONE);
}

}  // namespace
