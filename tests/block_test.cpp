#include <chunkmodel/block.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <chunkmodel/world.hpp>

#include "counted_block.hpp"

namespace {

using blocks::block;
using blocks::BlockType;
using worldutils::chunk;

struct BlockRow {
  const char* name;
  BlockType made_from;
  std::vector<bool> set_active;  // calls of setActive, in order
  std::vector<bool> is_active;   // isActive after construction and after each call
  BlockType type;
};

void PrintTo(const BlockRow& row, std::ostream* os) {
  *os << row.name;
}

class BlockTest : public ::testing::TestWithParam<BlockRow> {};

TEST_P(BlockTest, KeepsItsKindAndFlag) {
  const BlockRow& row = GetParam();
  block b(row.made_from);
  std::vector<bool> active = {b.isActive()};
  for (const bool value : row.set_active) {
    b.setActive(value);
    active.push_back(b.isActive());
    EXPECT_EQ(b.getType(), row.type) << "setActive must not change the kind";
  }
  EXPECT_EQ(active, row.is_active);
  EXPECT_EQ(b.getType(), row.type);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BlockTest,
    ::testing::Values(
        // A new block is active.
        BlockRow{"Stone", BlockType::STONE, {}, {true}, BlockType::STONE},
        BlockRow{"Path", BlockType::PATH, {}, {true}, BlockType::PATH},
        // The flag follows each call, back and forth.
        BlockRow{
            "OffThenOn", BlockType::STONE, {false, true}, {true, false, true}, BlockType::STONE},
        BlockRow{"OffTwice",
                 BlockType::GRASS,
                 {false, false, true},
                 {true, false, false, true},
                 BlockType::GRASS},
        // The value 0 is GRASS.
        BlockRow{"FromZero", static_cast<BlockType>(0), {}, {true}, BlockType::GRASS}),
    [](const ::testing::TestParamInfo<BlockRow>& row) { return std::string(row.param.name); });

// Under ThreadSanitizer (the tsan preset), a data race between these threads fails the test:
// readers of one block at once, and each thread switching its own block.
TEST(BlockThreadTest, ReadersOfOneBlockAndWritersOfOthersRunAtOnce) {
  constexpr std::size_t thread_count = 4;
  const block shared(BlockType::PATH);
  std::vector<std::unique_ptr<block>> own;
  for (std::size_t t = 0; t < thread_count; ++t) {
    own.push_back(std::make_unique<block>(BlockType::STONE));
  }
  std::vector<int> seen(thread_count, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 1000; ++round) {
        own[t]->setActive(round % 2 == 1);
        seen[t] += shared.getType() == BlockType::PATH && shared.isActive() ? 1 : 0;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(seen, std::vector<int>(thread_count, 1000));
  for (const auto& b : own) {
    EXPECT_TRUE(b->isActive()) << "the last round set it active";
  }
}

TEST(BlockTypeTest, HasTheValuesOfTheFileFormat) {
  EXPECT_EQ(static_cast<std::int32_t>(BlockType::GRASS), 0);
  EXPECT_EQ(static_cast<std::int32_t>(BlockType::STONE), 1);
  EXPECT_EQ(static_cast<std::int32_t>(BlockType::PATH), 2);
  static_assert(sizeof(BlockType) == 4);
}

class GridTest : public ::testing::Test {
 protected:
  std::unique_ptr<chunk> fresh = std::make_unique<chunk>(worldutils::c_coords{2, -3});
};

TEST_F(GridTest, StartsEmptyAtBothCorners) {
  EXPECT_EQ(fresh->blockAt(0, 0, 0), nullptr);
  EXPECT_EQ(fresh->blockAt(15, 15, 15), nullptr);
  EXPECT_EQ(fresh->getCoords(), (worldutils::c_coords{2, -3}));
}

TEST_F(GridTest, EveryArgumentAddressesItsOwnAxis) {
  fresh->blockAt(1, 0, 0) = std::make_unique<block>(BlockType::PATH);
  ASSERT_NE(fresh->blockAt(1, 0, 0), nullptr);
  EXPECT_EQ(fresh->blockAt(1, 0, 0)->getType(), BlockType::PATH);
  EXPECT_EQ(fresh->blockAt(0, 1, 0), nullptr);
  EXPECT_EQ(fresh->blockAt(0, 0, 1), nullptr);
  EXPECT_EQ(fresh->blockAt(0, 0, 0), nullptr);
}

// Whether what blockAt answers through a `Chunk&` binds to a `Slot` reference.
template <class Chunk, class Slot>
concept read_binds_to = requires(Chunk& c, void (*take)(Slot)) {
  take(c.blockAt(0, 0, 0));
};

// A const read answers the block there, or nullptr: a value, which nothing can hold as a slot.
// The non-const blockAt still answers the slot itself.
static_assert(
    std::is_same_v<decltype(std::declval<const chunk&>().blockAt(0, 0, 0)), const block*>);
static_assert(!read_binds_to<const chunk, worldutils::block_slot&>);
static_assert(!read_binds_to<const chunk, const worldutils::block_slot&>);
static_assert(read_binds_to<chunk, worldutils::block_slot&>);

TEST_F(GridTest, AConstReadAfterAStoreSeesTheBlock) {
  const chunk& reader = *fresh;
  EXPECT_EQ(reader.blockAt(7, 8, 9), nullptr);
  fresh->blockAt(7, 8, 9) = std::make_unique<block>(BlockType::STONE);
  const block* stone = reader.blockAt(7, 8, 9);
  ASSERT_NE(stone, nullptr);
  EXPECT_EQ(stone, fresh->blockAt(7, 8, 9).get());
  EXPECT_EQ(stone->getType(), BlockType::STONE);
  // A block replaced, then the slot emptied: each read answers what the slot holds then.
  fresh->blockAt(7, 8, 9) = std::make_unique<block>(BlockType::PATH);
  ASSERT_NE(reader.blockAt(7, 8, 9), nullptr);
  EXPECT_EQ(reader.blockAt(7, 8, 9)->getType(), BlockType::PATH);
  fresh->blockAt(7, 8, 9) = nullptr;
  EXPECT_EQ(reader.blockAt(7, 8, 9), nullptr);
  // Its neighbours, made with it, are empty.
  EXPECT_EQ(reader.blockAt(7, 8, 8), nullptr);
  EXPECT_EQ(reader.blockAt(7, 8, 10), nullptr);
}

// The bounds test answers for each axis alone, at both ends of the grid and beyond.
static_assert(noexcept(chunk::contains(0, 0, 0)));
static_assert(chunk::contains(0, 0, 0) && chunk::contains(15, 15, 15) && chunk::contains(0, 15, 7));
static_assert(!chunk::contains(16, 0, 0) && !chunk::contains(0, 16, 0) &&
              !chunk::contains(0, 0, 16));
static_assert(!chunk::contains(-1, 0, 0) && !chunk::contains(0, -1, 0) &&
              !chunk::contains(0, 0, -1));

TEST_F(GridTest, EverySlotHoldsItsOwnBlockInStorageOrder) {
  std::vector<const block*> stored(chunk::slot_count);
  for (std::int32_t x = 0; x < chunk::side; ++x) {
    for (std::int32_t y = 0; y < chunk::side; ++y) {
      for (std::int32_t z = 0; z < chunk::side; ++z) {
        auto& slot = fresh->blockAt(x, y, z);
        ASSERT_EQ(slot, nullptr) << x << ',' << y << ',' << z << " was filled twice";
        slot = std::make_unique<block>(BlockType::STONE);
        stored[static_cast<std::size_t>((x * 16 + y) * 16 + z)] = slot.get();
      }
    }
  }
  // x outermost, z innermost; the slots lie inside the chunk object itself.
  const auto* first = &fresh->blockAt(0, 0, 0);
  const auto* object = reinterpret_cast<const char*>(fresh.get());
  for (std::int32_t x = 0; x < chunk::side; ++x) {
    for (std::int32_t y = 0; y < chunk::side; ++y) {
      for (std::int32_t z = 0; z < chunk::side; ++z) {
        const auto index = static_cast<std::size_t>(x * 256 + y * 16 + z);
        const auto& slot = fresh->blockAt(x, y, z);
        ASSERT_EQ(slot.get(), stored[index]) << x << ',' << y << ',' << z;
        ASSERT_EQ(&slot, first + index);
        const auto* address = reinterpret_cast<const char*>(&slot);
        ASSERT_TRUE(address >= object && address + sizeof slot <= object + sizeof(chunk));
      }
    }
  }
  EXPECT_EQ(sizeof(worldutils::block_slot), sizeof(void*));
}

TEST_F(GridTest, GridsOfTwoChunksAreIndependent) {
  worldutils::world w(1);
  ASSERT_TRUE(w.add_chunk({0, 0}));
  ASSERT_TRUE(w.add_chunk({0, 1}));
  ASSERT_TRUE(w.add_chunk({1, 0}));
  w.getChunks()[1]->blockAt(4, 5, 6) = std::make_unique<block>(BlockType::GRASS);
  EXPECT_EQ(w.getChunks()[0]->blockAt(4, 5, 6), nullptr);
  EXPECT_NE(w.getChunks()[1]->blockAt(4, 5, 6), nullptr);
  EXPECT_EQ(w.getChunks()[2]->blockAt(4, 5, 6), nullptr);
  EXPECT_EQ(fresh->blockAt(4, 5, 6), nullptr);
}

TEST_F(GridTest, OwnsItsBlocks) {
  int destroyed = 0;
  fresh->blockAt(3, 3, 3) = std::make_unique<counted_block>(destroyed);
  fresh->blockAt(15, 0, 7) = std::make_unique<counted_block>(destroyed);
  fresh->blockAt(3, 3, 3).reset();
  EXPECT_EQ(destroyed, 1) << "emptying a slot frees its block";
  EXPECT_EQ(fresh->blockAt(3, 3, 3), nullptr);
  fresh->blockAt(15, 0, 7) = std::make_unique<counted_block>(destroyed);
  EXPECT_EQ(destroyed, 2) << "replacing a block frees the old one";
  fresh.reset();
  EXPECT_EQ(destroyed, 3) << "a chunk frees its blocks";
}

struct OutsideRow {
  const char* name;
  std::int32_t x, y, z;
  const char* report;  // what the report says after "Assertion failure: "
};

void PrintTo(const OutsideRow& row, std::ostream* os) {
  *os << row.name;
}

constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();

class BlockAtDeathTest : public ::testing::TestWithParam<OutsideRow> {};

// The report's line number. GoogleTest's own regular expressions (Windows) know \d but no
// bracket expressions; POSIX extended ones know brackets but not \d.
#if GTEST_USES_SIMPLE_RE
constexpr const char* line_number = "\\d+";
#else
constexpr const char* line_number = "[0-9]+";
#endif

// `text` as a regular expression that matches it literally, in both kinds above.
std::string literally(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view("()[]{}.*+?^$|\\").find(c) != std::string_view::npos) {
      out += '\\';
    }
    out += c;
  }
  return out;
}

// Both overloads check and report alike, from the same lines, the whole report compared; the
// bounds test answers false for the same positions.
TEST_P(BlockAtDeathTest, EndsTheProgramReportingTheCallAndTheBound) {
  const OutsideRow& row = GetParam();
  EXPECT_FALSE(chunk::contains(row.x, row.y, row.z));
  const std::string report =
      std::string("^chunkmodel: fatal error at src/chunkmodel/world\\.cpp:") + line_number + ": " +
      literally(std::string("Assertion failure: ") + row.report) + "\n$";
  chunk c({0, 0});
  EXPECT_EXIT((void)c.blockAt(row.x, row.y, row.z), ::testing::ExitedWithCode(1), report);
  EXPECT_EXIT((void)std::as_const(c).blockAt(row.x, row.y, row.z), ::testing::ExitedWithCode(1),
              report);
}

INSTANTIATE_TEST_SUITE_P(
    Outside, BlockAtDeathTest,
    ::testing::Values(
        OutsideRow{"XSixteen", 16, 0, 0, "blockAt(16, 0, 0): x is outside 0 to 15"},
        OutsideRow{"YMinusOne", 0, -1, 0, "blockAt(0, -1, 0): y is outside 0 to 15"},
        OutsideRow{"ZSixteen", 0, 0, 16, "blockAt(0, 0, 16): z is outside 0 to 15"},
        // The extremes of 32 bits on each axis, and on all three at once: the longest reports.
        OutsideRow{"XMin", int_min, 0, 0, "blockAt(-2147483648, 0, 0): x is outside 0 to 15"},
        OutsideRow{"XMax", int_max, 0, 0, "blockAt(2147483647, 0, 0): x is outside 0 to 15"},
        OutsideRow{"YMin", 0, int_min, 0, "blockAt(0, -2147483648, 0): y is outside 0 to 15"},
        OutsideRow{"YMax", 0, int_max, 0, "blockAt(0, 2147483647, 0): y is outside 0 to 15"},
        OutsideRow{"ZMin", 0, 0, int_min, "blockAt(0, 0, -2147483648): z is outside 0 to 15"},
        OutsideRow{"ZMax", 0, 0, int_max, "blockAt(0, 0, 2147483647): z is outside 0 to 15"},
        // The first coordinate outside, in the order x, y, z, is the one named.
        OutsideRow{"AllMin", int_min, int_min, int_min,
                   "blockAt(-2147483648, -2147483648, -2147483648): x is outside 0 to 15"},
        OutsideRow{"AllMax", int_max, int_max, int_max,
                   "blockAt(2147483647, 2147483647, 2147483647): x is outside 0 to 15"},
        OutsideRow{"YAndZ", 15, -1, 16, "blockAt(15, -1, 16): y is outside 0 to 15"}),
    [](const ::testing::TestParamInfo<OutsideRow>& row) { return std::string(row.param.name); });

}  // namespace
