#include <chunkmodel/world.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <ranges>
#include <set>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "counted_block.hpp"

namespace {

using worldutils::c_coords;
using worldutils::world;

constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();

// A const world's chunks cannot be written: from the const getChunks(), a chunk's slot cannot be
// filled, nor its non-const blockAt reached, whether through operator[], front(), back() or an
// iterator. A world that is not const answers them writable, so each check can fail.
template <class World>
concept chunks_writable = requires(World& w, std::unique_ptr<blocks::block> b) {
  w.getChunks()[0]->blockAt(0, 0, 0) = std::move(b);
  w.getChunks().front()->blockAt(0, 0, 0) = std::move(b);
  w.getChunks().back()->blockAt(0, 0, 0) = std::move(b);
  (*w.getChunks().begin())->blockAt(0, 0, 0) = std::move(b);
};
template <class World>
concept chunks_readable = requires(World& w) {
  { w.getChunks()[0]->getCoords() } -> std::same_as<c_coords>;
  { std::as_const(*w.getChunks()[0]).blockAt(0, 0, 0) } -> std::same_as<const blocks::block*>;
};
static_assert(chunks_writable<world>);
static_assert(!chunks_writable<const world>);
static_assert(chunks_readable<const world> && chunks_readable<world>);
// The elements themselves: const chunk* from a const world, chunk* from another.
static_assert(
    std::is_same_v<std::ranges::range_value_t<decltype(std::declval<const world&>().getChunks())>,
                   const worldutils::chunk*>);
static_assert(
    std::is_same_v<std::ranges::range_value_t<decltype(std::declval<world&>().getChunks())>,
                   worldutils::chunk*>);
// A random-access range, which a const world's answer does not turn writable by conversion: a
// span of chunks to write converts to one to read, and not the other way.
static_assert(std::ranges::random_access_range<worldutils::chunk_span<const worldutils::chunk>>);
static_assert(std::ranges::sized_range<worldutils::chunk_span<worldutils::chunk>>);
static_assert(std::is_convertible_v<worldutils::chunk_span<worldutils::chunk>,
                                    worldutils::chunk_span<const worldutils::chunk>>);
static_assert(!std::is_convertible_v<worldutils::chunk_span<const worldutils::chunk>,
                                     worldutils::chunk_span<worldutils::chunk>>);

std::vector<c_coords> positions(const world& w) {
  std::vector<c_coords> out;
  for (const auto& c : w.getChunks()) {
    out.push_back(c->getCoords());
  }
  return out;
}

class WorldTest : public ::testing::Test {
 protected:
  world fresh{12930};
};

struct AddRow {
  const char* name;
  std::vector<c_coords> adds;
  std::vector<bool> answers;
  std::vector<c_coords> after;  // the world's chunks, oldest first
};

void PrintTo(const AddRow& row, std::ostream* os) {
  *os << row.name;
}

std::string row_name(const ::testing::TestParamInfo<AddRow>& row) {
  return row.param.name;
}

class AddChunkTest : public WorldTest, public ::testing::WithParamInterface<AddRow> {};

TEST_P(AddChunkTest, AnswersAndKeepsChunksInOrder) {
  const AddRow& row = GetParam();
  std::vector<bool> answers;
  for (const c_coords& c : row.adds) {
    answers.push_back(fresh.add_chunk(c));
  }
  EXPECT_EQ(answers, row.answers);
  EXPECT_EQ(positions(fresh), row.after);
}

INSTANTIATE_TEST_SUITE_P(
    Registry, AddChunkTest,
    ::testing::Values(
        // The first chunk of a new world.
        AddRow{"First", {{3, 4}}, {true}, {{3, 4}}},
        // The default position is an ordinary one.
        AddRow{"Origin", {{}, {0, 0}}, {true, false}, {{0, 0}}},
        // A duplicate is refused; the world still holds the first chunk only.
        AddRow{"Duplicate", {{3, 4}, {3, 4}}, {true, false}, {{3, 4}}},
        // Both members take part in the comparison.
        AddRow{"Swapped", {{1, 2}, {2, 1}}, {true, true}, {{1, 2}, {2, 1}}},
        AddRow{"SameX", {{5, 1}, {5, 2}, {5, 1}}, {true, true, false}, {{5, 1}, {5, 2}}},
        AddRow{"SameZ", {{1, 5}, {2, 5}, {2, 5}}, {true, true, false}, {{1, 5}, {2, 5}}},
        // A duplicate of an older chunk is found behind newer ones.
        AddRow{"OldDuplicate",
               {{1, 1}, {2, 2}, {3, 3}, {1, 1}},
               {true, true, true, false},
               {{1, 1}, {2, 2}, {3, 3}}},
        // The extremes of 32 bits are positions like any other.
        AddRow{"Extremes",
               {{int_min, int_min},
                {int_max, int_max},
                {int_min, int_max},
                {int_max, int_min},
                {-1, -1},
                {int_min, int_min}},
               {true, true, true, true, true, false},
               {{int_min, int_min},
                {int_max, int_max},
                {int_min, int_max},
                {int_max, int_min},
                {-1, -1}}}),
    row_name);

TEST_F(WorldTest, NewWorldIsEmptyWithItsSeed) {
  EXPECT_TRUE(fresh.getChunks().empty());
  EXPECT_EQ(fresh.getSeed(), 12930);
  EXPECT_EQ(world{-7}.getSeed(), -7);
}

TEST_F(WorldTest, TestSquareKeepsInsertionOrder) {
  for (std::int32_t x = 0; x < 10; ++x) {
    for (std::int32_t z = 0; z < 10; ++z) {
      ASSERT_TRUE(fresh.add_chunk({x, z}));
    }
  }
  const std::vector<c_coords> got = positions(fresh);
  ASSERT_EQ(got.size(), 100U);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i],
              (c_coords{static_cast<std::int32_t>(i / 10), static_cast<std::int32_t>(i % 10)}))
        << "chunk " << i;
  }
  EXPECT_EQ(fresh.getSeed(), 12930);
  // Every position of the square is taken now.
  EXPECT_FALSE(fresh.add_chunk({9, 9}));
  EXPECT_FALSE(fresh.add_chunk({0, 0}));
  EXPECT_EQ(fresh.getChunks().size(), 100U);
}

TEST_F(WorldTest, ChunksStayWhereTheyAre) {
  ASSERT_TRUE(fresh.add_chunk({1, 1}));
  worldutils::chunk* first = fresh.getChunks()[0];
  worldutils::block_slot& slot = first->blockAt(1, 2, 3);
  slot = std::make_unique<blocks::block>(blocks::BlockType::PATH);
  for (std::int32_t i = 2; i < 200; ++i) {
    ASSERT_TRUE(fresh.add_chunk({i, i}));
  }
  EXPECT_FALSE(fresh.add_chunk({1, 1}));
  EXPECT_EQ(fresh.getChunks()[0], first);
  // A slot taken before the chunks that followed is still the chunk's slot, holding its block.
  EXPECT_EQ(&first->blockAt(1, 2, 3), &slot);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->getType(), blocks::BlockType::PATH);
}

TEST(WorldLifetimeTest, EndingTheWorldFreesItsChunksBlocks) {
  int destroyed = 0;
  {
    world w(1);
    ASSERT_TRUE(w.add_chunk({0, 0}));
    ASSERT_TRUE(w.add_chunk({0, 1}));
    w.getChunks()[0]->blockAt(0, 0, 0) = std::make_unique<counted_block>(destroyed);
    w.getChunks()[1]->blockAt(15, 15, 15) = std::make_unique<counted_block>(destroyed);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 2);
}

// What may run at once: these tests mean something under ThreadSanitizer (the tsan preset),
// which reports a data race between their threads as a failure.
constexpr int thread_count = 4;

TEST(WorldThreadTest, ConstCallsOnOneWorldRunAtOnce) {
  world shared(5);
  for (std::int32_t i = 0; i < 50; ++i) {
    ASSERT_TRUE(shared.add_chunk({i, -i}));
  }
  const world& reader = shared;
  std::vector<int> matches(thread_count, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < thread_count; ++t) {
    threads.emplace_back([&reader, &matches, t] {
      for (int round = 0; round < 20; ++round) {
        std::int32_t i = 0;
        for (const auto& c : reader.getChunks()) {
          matches[t] += c->getCoords() == c_coords{i, -i} && reader.getSeed() == 5 ? 1 : 0;
          ++i;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(matches, std::vector<int>(thread_count, 20 * 50));
}

// Each thread finds every chunk, and a position with none, through the const world.
TEST(WorldThreadTest, ConstFindsOnOneWorldRunAtOnce) {
  // More than two blocks of kept positions, the last one part full.
  constexpr std::int32_t chunks = 150;
  world shared(5);
  for (std::int32_t i = 0; i < chunks; ++i) {
    ASSERT_TRUE(shared.add_chunk({i, -i}));
  }
  const world& reader = shared;
  std::vector<int> found(thread_count, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < thread_count; ++t) {
    threads.emplace_back([&reader, &found, t] {
      for (int round = 0; round < 10; ++round) {
        for (std::int32_t i = 0; i < chunks; ++i) {
          const worldutils::chunk* c = reader.find({i, -i});
          found[t] += c == reader.getChunks()[static_cast<std::size_t>(i)] &&
                              reader.find({i, i + 1}) == nullptr
                          ? 1
                          : 0;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(found, std::vector<int>(thread_count, 10 * chunks));
}

TEST(WorldThreadTest, DifferentWorldsAreIndependent) {
  std::vector<std::vector<c_coords>> got(thread_count);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < thread_count; ++t) {
    threads.emplace_back([&got, t] {
      world own(static_cast<std::int32_t>(t));
      for (std::int32_t i = 0; i < 100; ++i) {
        own.add_chunk({i % 10, i / 10});
        own.add_chunk({0, 0});  // a duplicate after the first
      }
      own.getChunks()[0]->blockAt(0, 0, 0) =
          std::make_unique<blocks::block>(blocks::BlockType::STONE);
      got[t] = positions(own);
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (std::size_t t = 0; t < thread_count; ++t) {
    ASSERT_EQ(got[t].size(), 100U) << "world " << t;
    EXPECT_EQ(got[t][37], (c_coords{7, 3})) << "world " << t;
  }
}

// A chunk that counts how often the walk asks for its position.
class counting_chunk final : public worldutils::chunk {
 public:
  counting_chunk(c_coords position, int& asked) : chunk(position), asked_(asked) {}
  [[nodiscard]] c_coords getCoords() const override {
    ++asked_;
    return chunk::getCoords();
  }

 private:
  int& asked_;
};

class counting_world final : public world {
 public:
  counting_world() : world(1) {}
  std::vector<int> asked = std::vector<int>(8, 0);

 protected:
  std::unique_ptr<worldutils::chunk> makeChunk(c_coords coords) override {
    return std::make_unique<counting_chunk>(coords, asked[getChunks().size()]);
  }
};

TEST(WorldWalkTest, AsksEachChunkThroughItsOwnGetCoordsAndStopsAtTheFirstMatch) {
  counting_world w;
  for (std::int32_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(w.add_chunk({i, 0}));
  }
  // Adding chunk i asked chunks 0 to i-1 once each.
  EXPECT_EQ(w.asked, (std::vector<int>{3, 2, 1, 0, 0, 0, 0, 0}));
  // A duplicate of chunk 1 asks chunks 0 and 1, then stops.
  EXPECT_FALSE(w.add_chunk({1, 0}));
  EXPECT_EQ(w.asked, (std::vector<int>{4, 3, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(w.getChunks().size(), 4U);
}

TEST_F(WorldTest, FindAnswersTheChunkAtAPositionOrNull) {
  EXPECT_EQ(fresh.find({0, 0}), nullptr) << "a new world holds no chunk";
  for (std::int32_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(fresh.add_chunk({i, 2 * i}));
  }
  ASSERT_TRUE(fresh.add_chunk({int_min, int_max}));
  const world& reader = fresh;
  for (std::size_t i = 0; i < fresh.getChunks().size(); ++i) {
    const worldutils::chunk* expected = fresh.getChunks()[i];
    const c_coords at = expected->getCoords();
    EXPECT_EQ(fresh.find(at), expected) << "chunk " << i;
    EXPECT_EQ(reader.find(at), expected) << "chunk " << i;
  }
  // Both members take part: these positions share one member with a chunk.
  for (const c_coords miss :
       {c_coords{2, 2}, c_coords{4, 4}, c_coords{int_max, int_min}, c_coords{int_min, 0}}) {
    EXPECT_EQ(fresh.find(miss), nullptr) << miss.x << ", " << miss.z;
    EXPECT_EQ(reader.find(miss), nullptr) << miss.x << ", " << miss.z;
  }
  // The chunk found is the world's own: what is stored through it is there.
  fresh.find({3, 6})->blockAt(1, 1, 1) = std::make_unique<blocks::block>(blocks::BlockType::PATH);
  EXPECT_NE(fresh.getChunks()[3]->blockAt(1, 1, 1), nullptr);
}

// A chunk that answers a position other than the one it was made at.
class moved_chunk final : public worldutils::chunk {
 public:
  using chunk::chunk;
  [[nodiscard]] c_coords getCoords() const override {
    const c_coords made_at = chunk::getCoords();
    return {made_at.x + 100, made_at.z};
  }
};

class moved_world final : public world {
 public:
  moved_world() : world(1) {}

 protected:
  std::unique_ptr<worldutils::chunk> makeChunk(c_coords coords) override {
    return std::make_unique<moved_chunk>(coords);
  }
};

TEST(WorldWalkTest, FindAsksEachChunkThroughItsOwnGetCoords) {
  moved_world w;
  ASSERT_TRUE(w.add_chunk({1, 2}));
  const world& reader = w;
  EXPECT_EQ(w.find({101, 2}), w.getChunks()[0]);
  EXPECT_EQ(reader.find({101, 2}), w.getChunks()[0]);
  EXPECT_EQ(w.find({1, 2}), nullptr);
  EXPECT_EQ(reader.find({1, 2}), nullptr);
}

TEST(WorldWalkTest, FindAsksOldestFirstAndStopsAtTheFirstMatch) {
  counting_world w;
  for (std::int32_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(w.add_chunk({i, 0}));
  }
  const std::vector<int> before = w.asked;
  EXPECT_EQ(w.find({1, 0}), w.getChunks()[1]);
  std::vector<int> expected = before;
  expected[0] += 1;
  expected[1] += 1;
  EXPECT_EQ(w.asked, expected);
  // A miss asks every chunk once.
  EXPECT_EQ(std::as_const(w).find({9, 9}), nullptr);
  for (std::size_t i = 0; i < 4; ++i) {
    expected[i] += 1;
  }
  EXPECT_EQ(w.asked, expected);
}

// A world whose chunks at the given indices are of a derived type that logs each call of its
// getCoords; the others are plain chunks, made by world::makeChunk.
class mixed_world final : public world {
 public:
  explicit mixed_world(std::set<std::size_t> derived_at)
      : world(1), derived(std::move(derived_at)) {}
  std::vector<std::size_t> asked;  // the index of each derived chunk asked, in turn

 protected:
  std::unique_ptr<worldutils::chunk> makeChunk(c_coords coords) override {
    const std::size_t index = getChunks().size();
    if (derived.count(index) == 0) {
      return world::makeChunk(coords);
    }
    return std::make_unique<logging_chunk>(coords, index, asked);
  }

 private:
  class logging_chunk final : public worldutils::chunk {
   public:
    logging_chunk(c_coords position, std::size_t index, std::vector<std::size_t>& log)
        : chunk(position), index_(index), log_(log) {}
    [[nodiscard]] c_coords getCoords() const override {
      log_.push_back(index_);
      return chunk::getCoords();
    }

   private:
    std::size_t index_;
    std::vector<std::size_t>& log_;
  };

  std::set<std::size_t> derived;
};

// Chunk i of the mixed world is at {i, -i}: 200 chunks, four blocks of kept positions, derived
// ones first and last in a block, side by side across a block's end, and alone in a block.
constexpr std::int32_t mixed_count = 200;
const std::set<std::size_t> mixed_derived{3, 63, 64, 65, 130, 199};

c_coords mixed_position(std::int32_t i) {
  return {i, -i};
}

struct WalkRow {
  const char* name;
  bool add;  // add_chunk rather than find
  c_coords target;
  std::vector<std::size_t> asked;  // the derived chunks that the walk asks, in turn
  std::int32_t found;              // the chunk found, or -1 for none
};

void PrintTo(const WalkRow& row, std::ostream* os) {
  *os << row.name;
}

class MixedWalkTest : public ::testing::TestWithParam<WalkRow> {};

// The walk asks the derived chunks exactly as a walk that asked every chunk in turn would: the
// ones before the match, oldest first, and none after it, whether the match is a plain chunk or
// a derived one, through find, the const find and add_chunk.
TEST_P(MixedWalkTest, AsksDerivedChunksInOrderUpToTheMatch) {
  const WalkRow& row = GetParam();
  mixed_world w(mixed_derived);
  for (std::int32_t i = 0; i < mixed_count; ++i) {
    ASSERT_TRUE(w.add_chunk(mixed_position(i)));
  }
  const worldutils::chunk* expected =
      row.found < 0 ? nullptr : w.getChunks()[static_cast<std::size_t>(row.found)];
  const auto walks = row.add ? 1 : 2;
  for (int walk = 0; walk < walks; ++walk) {
    SCOPED_TRACE(row.add ? "add_chunk" : walk == 0 ? "find" : "const find");
    w.asked.clear();
    if (row.add) {
      EXPECT_EQ(w.add_chunk(row.target), expected == nullptr);
      EXPECT_EQ(w.getChunks().size(),
                static_cast<std::size_t>(mixed_count) + (expected == nullptr ? 1 : 0));
    } else if (walk == 0) {
      EXPECT_EQ(w.find(row.target), expected);
    } else {
      EXPECT_EQ(std::as_const(w).find(row.target), expected);
    }
    EXPECT_EQ(w.asked, row.asked);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Walk, MixedWalkTest,
    ::testing::Values(
        WalkRow{"Miss", false, {5, 5}, {3, 63, 64, 65, 130, 199}, -1},
        WalkRow{"FirstChunk", false, {0, 0}, {}, 0},
        // A plain chunk before a derived one in the same block: the derived one is not asked.
        WalkRow{"PlainBeforeDerivedInItsBlock", false, {2, -2}, {}, 2},
        WalkRow{"PlainAfterDerivedInItsBlock", false, {66, -66}, {3, 63, 64, 65}, 66},
        WalkRow{"PlainInABlockOfPlainChunks", false, {100, -100}, {3, 63, 64, 65}, 100},
        WalkRow{"DerivedAtABlocksEnd", false, {63, -63}, {3, 63}, 63},
        WalkRow{"DerivedAtABlocksStart", false, {64, -64}, {3, 63, 64}, 64},
        WalkRow{"DerivedLast", false, {199, -199}, {3, 63, 64, 65, 130, 199}, 199},
        WalkRow{"AddHeldPlain", true, {150, -150}, {3, 63, 64, 65, 130}, 150},
        WalkRow{"AddHeldDerived", true, {65, -65}, {3, 63, 64, 65}, 65},
        WalkRow{"AddNew", true, {200, -200}, {3, 63, 64, 65, 130, 199}, -1}),
    [](const auto& row) { return std::string(row.param.name); });

// The extremes of 32 bits, and the values next to them, in every pairing, over more than one
// block of kept positions: each is found as itself, and the pairings not added are not found,
// nor is the position {0, 0} of the slots past the last chunk.
TEST(WorldWalkTest, ExtremePositionsAreFoundAsThemselves) {
  const std::vector<std::int32_t> values{int_min, int_min + 1, -2, -1, 0, 1, int_max - 1, int_max};
  world w(1);
  for (std::int32_t i = 0; i < 40; ++i) {
    ASSERT_TRUE(w.add_chunk({1000 + i, 7}));
  }
  std::vector<c_coords> added;
  std::vector<c_coords> left_out;
  // A third of the pairings left out, {0, 0} among them: each shares a member with some
  // pairing added.
  for (std::size_t ix = 0; ix < values.size(); ++ix) {
    for (std::size_t iz = 0; iz < values.size(); ++iz) {
      ((ix + iz) % 3 == 2 ? left_out : added).push_back({values[ix], values[iz]});
    }
  }
  for (const c_coords& c : added) {
    ASSERT_TRUE(w.add_chunk(c));
  }
  const world& reader = w;
  for (std::size_t i = 0; i < w.getChunks().size(); ++i) {
    const c_coords at = w.getChunks()[i]->getCoords();
    EXPECT_EQ(reader.find(at), w.getChunks()[i]) << at.x << ", " << at.z;
    EXPECT_FALSE(w.add_chunk(at)) << at.x << ", " << at.z;
  }
  for (const c_coords& c : left_out) {
    EXPECT_EQ(reader.find(c), nullptr) << c.x << ", " << c.z;
  }
  for (const c_coords& c : left_out) {
    EXPECT_TRUE(w.add_chunk(c)) << c.x << ", " << c.z;
    EXPECT_EQ(reader.find(c), w.getChunks().back()) << c.x << ", " << c.z;
  }
}

// A block's world position to its chunk and slot: rounded down for negative positions, at the
// ends of the 32-bit range too. (position along x or z | chunk | slot)
struct place_case {
  std::int32_t position;
  std::int32_t chunk;
  std::int32_t slot;
};
constexpr place_case place_cases[] = {
    {0, 0, 0},
    {15, 0, 15},
    {16, 1, 0},
    {-1, -1, 15},
    {-15, -1, 1},
    {-16, -1, 0},
    {-17, -2, 15},
    {int_max, 134217727, 15},
    {int_max - 15, 134217727, 0},
    {int_min, -134217728, 0},
    {int_min + 1, -134217728, 1},
    {int_min + 16, -134217727, 0},
};

TEST(PlaceOfTest, RoundsDownAlongXAndZAndKeepsY) {
  for (const place_case& along_x : place_cases) {
    for (const place_case& along_z : place_cases) {
      const worldutils::block_place p = worldutils::place_of(along_x.position, 7, along_z.position);
      EXPECT_EQ(p, (worldutils::block_place{
                       {along_x.chunk, along_z.chunk}, along_x.slot, 7, along_z.slot}))
          << "at (" << along_x.position << ", 7, " << along_z.position << ")";
      // The chunk's first block, plus the slot, is the position again.
      EXPECT_EQ(std::int64_t{p.chunk_coords.x} * worldutils::chunk::side + p.x, along_x.position);
      EXPECT_EQ(std::int64_t{p.chunk_coords.z} * worldutils::chunk::side + p.z, along_z.position);
    }
  }
  static_assert(worldutils::place_of(-1, 0, 16) == worldutils::block_place{{-1, 1}, 15, 0, 0});
}

TEST(PlaceOfTest, ReachesTheBlockStoredAtAWorldPosition) {
  world w(1);
  w.add_chunk({-1, 0});
  w.add_chunk({0, 0});
  // x = -1 lies in the chunk at x -1, as its last slot; x = 0 in the chunk at 0.
  const worldutils::block_place p = worldutils::place_of(-1, 3, 5);
  w.find(p.chunk_coords)->blockAt(p.x, p.y, p.z) =
      std::make_unique<blocks::block>(blocks::BlockType::PATH);
  EXPECT_NE(std::as_const(w).find({-1, 0})->blockAt(15, 3, 5), nullptr);
  EXPECT_EQ(std::as_const(w).find({0, 0})->blockAt(0, 3, 5), nullptr);
}

}  // namespace
