// The world's index: answers agree with a std::map over a large world, chunks that makeChunk
// places elsewhere are found where they are, and the mix keeps lookups short on the patterns
// that engines and players make, under the process's key or any other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <chunkmodel/world.hpp>

#include "spiral.hpp"

namespace {

using worldutils::c_coords;
using worldutils::chunk;
using worldutils::world;
using worldutils::detail::chunk_index;
using worldutils::detail::mix_key;
using worldutils::detail::packed;

constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();

// 100,000 chunks at random positions of a square small enough that many come twice: every
// answer of add_chunk is the map's, and afterwards find answers, for every position of the
// square and around it, the chunk that the map says was added there first, or none.
TEST(WorldIndexTest, AHundredThousandChunksAgreeWithAMap) {
  constexpr std::int32_t half = 200;  // positions -200 to 199 on each axis: 160,000
  constexpr std::size_t wanted = 100000;
  std::mt19937 random(12930);
  std::uniform_int_distribution<std::int32_t> along(-half, half - 1);
  world w(1);
  std::map<std::pair<std::int32_t, std::int32_t>, std::size_t> added;  // position: chunk index
  std::size_t refused = 0;
  while (added.size() < wanted) {
    const c_coords at{along(random), along(random)};
    const bool is_new = added.emplace(std::pair{at.x, at.z}, added.size()).second;
    ASSERT_EQ(w.add_chunk(at), is_new) << at.x << ", " << at.z << " after " << added.size();
    refused += is_new ? 0 : 1;
  }
  EXPECT_GT(refused, 10000U) << "duplicates were tried";
  ASSERT_EQ(w.getChunks().size(), wanted);
  const world& reader = w;
  std::size_t held = 0;
  for (std::int32_t x = -half - 2; x < half + 2; ++x) {
    for (std::int32_t z = -half - 2; z < half + 2; ++z) {
      const auto found = added.find({x, z});
      const chunk* expected = found == added.end() ? nullptr : w.getChunks()[found->second];
      ASSERT_EQ(reader.find({x, z}), expected) << x << ", " << z;
      held += expected != nullptr ? 1 : 0;
    }
  }
  EXPECT_EQ(held, wanted);
  for (std::size_t i = 0; i < wanted; i += 997) {
    const c_coords at = w.getChunks()[i]->getCoords();
    EXPECT_EQ(added.at({at.x, at.z}), i) << "insertion order kept";
  }
}

// A world whose makeChunk makes chunks of type chunk itself at the positions queued in `at`
// (then, when the queue is empty, where asked).
class elsewhere_world final : public world {
 public:
  elsewhere_world() : world(1) {}
  std::deque<c_coords> at;

 protected:
  std::unique_ptr<chunk> makeChunk(c_coords coords) override {
    if (at.empty()) {
      return world::makeChunk(coords);
    }
    const c_coords there = at.front();
    at.pop_front();
    return std::make_unique<chunk>(there);
  }
};

// A chunk made at another position than the one asked for is kept, and found, where it is; two
// chunks made at one position are both kept, and the first made is found there.
TEST(WorldIndexTest, AChunkMadeElsewhereIsFoundWhereItIs) {
  elsewhere_world w;
  w.at = {{7, 7}, {7, 7}, {1, 0}};
  ASSERT_TRUE(w.add_chunk({0, 0}));  // chunk 0, at {7, 7}
  ASSERT_TRUE(w.add_chunk({0, 1}));  // chunk 1, at {7, 7} too
  ASSERT_TRUE(w.add_chunk({2, 2}));  // chunk 2, at {1, 0}
  const world& reader = w;
  const auto chunks = w.getChunks();
  ASSERT_EQ(chunks.size(), 3U);
  EXPECT_EQ(chunks[1]->getCoords(), (c_coords{7, 7}));
  struct row {
    c_coords at;
    const chunk* found;
  };
  for (const row& r : {row{{7, 7}, chunks[0]}, row{{1, 0}, chunks[2]}, row{{0, 0}, nullptr},
                       row{{0, 1}, nullptr}, row{{2, 2}, nullptr}}) {
    EXPECT_EQ(w.find(r.at), r.found) << r.at.x << ", " << r.at.z;
    EXPECT_EQ(reader.find(r.at), r.found) << r.at.x << ", " << r.at.z;
  }
  EXPECT_FALSE(w.add_chunk({7, 7}));
  EXPECT_FALSE(w.add_chunk({1, 0}));
  ASSERT_TRUE(w.add_chunk({0, 0}));  // made where asked now
  EXPECT_EQ(w.find({0, 0}), w.getChunks()[3]);
  EXPECT_EQ(w.find({7, 7}), chunks[0]);
  EXPECT_EQ(w.getChunks().size(), 4U);
}

// How many slots lookups of `positions` read in `index`: the mean and the most.
struct reads_of {
  double mean = 0;
  std::size_t most = 0;
};

reads_of reads(const chunk_index& index, const std::vector<c_coords>& positions) {
  reads_of r;
  for (const c_coords& p : positions) {
    const std::size_t n = index.reads(packed(p.x, p.z));
    r.mean += static_cast<double>(n);
    r.most = std::max(r.most, n);
  }
  r.mean /= static_cast<double>(positions.size());
  return r;
}

// An index of `positions`, every entry the chunk `c`.
std::unique_ptr<chunk_index> index_of(const std::vector<c_coords>& positions, mix_key key,
                                      chunk& c) {
  auto index = std::make_unique<chunk_index>(key);
  for (const c_coords& p : positions) {
    index->make_room();
    index->enter(packed(p.x, p.z), &c);
  }
  return index;
}

// The patterns, 8,000 positions each (the index then half full), and as many positions that
// the index does not hold, in the same pattern.
struct PatternRow {
  const char* name;
  std::vector<c_coords> held;
  std::vector<c_coords> missing;
};

void PrintTo(const PatternRow& row, std::ostream* os) {
  *os << row.name;
}

constexpr std::int32_t pattern_size = 8000;

// Positions f(i) for i from `first`, `count` of them.
template <class F>
std::vector<c_coords> along(std::int32_t first, std::int32_t count, F f) {
  std::vector<c_coords> out;
  for (std::int32_t i = first; i < first + count; ++i) {
    out.push_back(f(i));
  }
  return out;
}

// The grid of stride `stride`, `side` by `side` from `corner`.
std::vector<c_coords> grid(c_coords corner, std::int32_t side, std::int32_t stride) {
  std::vector<c_coords> out;
  for (std::int32_t a = 0; a < side; ++a) {
    for (std::int32_t b = 0; b < side; ++b) {
      out.push_back({corner.x + a * stride, corner.z + b * stride});
    }
  }
  return out;
}

// The values nearest the 32-bit extremes, `count` at each end.
std::vector<std::int32_t> extremes(std::int32_t count) {
  std::vector<std::int32_t> out;
  for (std::int32_t i = 0; i < count; ++i) {
    out.push_back(int_min + i);
    out.push_back(int_max - i);
  }
  return out;
}

std::vector<c_coords> pairs(const std::vector<std::int32_t>& xs,
                            const std::vector<std::int32_t>& zs) {
  std::vector<c_coords> out;
  for (const std::int32_t x : xs) {
    for (const std::int32_t z : zs) {
      out.push_back({x, z});
    }
  }
  return out;
}

std::vector<PatternRow> pattern_rows() {
  const std::vector<c_coords> loaded = patterns::spiral(2 * pattern_size);
  const std::vector<c_coords> far_extremes = pairs(extremes(45), extremes(45));
  std::vector<std::int32_t> small;
  for (std::int32_t i = -45; i < 45; ++i) {
    small.push_back(i);
  }
  const std::vector<c_coords> near_extremes = pairs(extremes(45), small);
  constexpr std::int32_t line = 1 << 16;
  return {
      {"Spiral",
       {loaded.begin(), loaded.begin() + pattern_size},
       {loaded.begin() + pattern_size, loaded.end()}},
      {"LineAlongX2To16Apart",
       along(-4000, pattern_size,
             [](std::int32_t i) {
               return c_coords{i * line, 0};
             }),
       along(-4000, pattern_size,
             [](std::int32_t i) {
               return c_coords{i * line, line};
             })},
      {"LineAlongZ2To16Apart",
       along(-4000, pattern_size,
             [](std::int32_t i) {
               return c_coords{0, i * line};
             }),
       along(-4000, pattern_size,
             [](std::int32_t i) {
               return c_coords{line, i * line};
             })},
      {"Diagonal",
       along(-4000, pattern_size,
             [](std::int32_t i) {
               return c_coords{i, i};
             }),
       along(-4000, pattern_size,
             [](std::int32_t i) {
               return c_coords{i, -i - 1};
             })},
      {"GridOfStride4096", grid({-45 * 4096, -45 * 4096}, 89, 4096),
       grid({-45 * 4096 + 2048, -45 * 4096}, 89, 4096)},
      {"ExtremesOf32Bits", far_extremes, near_extremes},
  };
}

class IndexPatternTest : public ::testing::TestWithParam<PatternRow> {};

// Lookups stay short on each pattern, held or missing, under the process's key and two others:
// at half full, a random placement reads 1.5 slots a held position and 2.5 a missing one on
// average.
TEST_P(IndexPatternTest, LookupsStayShort) {
  const PatternRow& row = GetParam();
  ASSERT_GE(row.held.size(), 7900U);
  ASSERT_EQ(row.held.size(), row.missing.size());
  chunk c({0, 0});
  for (const mix_key key :
       {worldutils::detail::process_key(), mix_key{0x243F6A8885A308D3U, 0x13198A2E03707345U},
        mix_key{0xA4093822299F31D0U, 0x082EFA98EC4E6C89U | 1U}}) {
    SCOPED_TRACE(std::to_string(key.offset) + ", " + std::to_string(key.factor));
    const std::unique_ptr<chunk_index> index = index_of(row.held, key, c);
    ASSERT_EQ(index->size(), row.held.size()) << "the pattern repeats a position";
    ASSERT_EQ(index->slots(), 16384U);
    for (const c_coords& p : row.held) {
      ASSERT_EQ(index->find(packed(p.x, p.z)), &c);
    }
    for (const c_coords& p : row.missing) {
      ASSERT_EQ(index->find(packed(p.x, p.z)), nullptr);
    }
    const reads_of held = reads(*index, row.held);
    const reads_of missing = reads(*index, row.missing);
    EXPECT_LE(held.mean, 2.0);
    EXPECT_LE(held.most, 64U);
    EXPECT_LE(missing.mean, 3.5);
    EXPECT_LE(missing.most, 96U);
  }
}

INSTANTIATE_TEST_SUITE_P(Patterns, IndexPatternTest, ::testing::ValuesIn(pattern_rows()),
                         [](const auto& row) { return std::string(row.param.name); });

// Positions crafted to fall on one slot under one key, as a player who knew the key could
// choose them, turn that key's lookups into a walk; under another key, the same positions
// spread, and so they do under the process's key.
TEST(IndexKeyTest, ASetCraftedToCollideUnderOneKeyDoesNotUnderAnother) {
  const mix_key crafted_for{0x452821E638D01377U, 0xBE5466CF34E90C6DU};
  // 110 entries take 256 slots, the top 8 bits of the mix choosing one: those whose mix falls
  // on slot 0.
  constexpr std::size_t count = 110;
  std::vector<c_coords> crafted;
  for (std::int32_t x = 0; crafted.size() < count; ++x) {
    if (worldutils::detail::mix(packed(x, 7), crafted_for) >> 56U == 0) {
      crafted.push_back({x, 7});
    }
  }
  chunk c({0, 0});
  const std::unique_ptr<chunk_index> victim = index_of(crafted, crafted_for, c);
  ASSERT_EQ(victim->slots(), 256U);
  EXPECT_GE(reads(*victim, crafted).mean, 40.0) << "the set collides under its own key";
  for (const mix_key other : {mix_key{0xC0AC29B7C97C50DDU, 0x3F84D5B5B5470917U},
                              mix_key{0x9216D5D98979FB1BU, 0xD1310BA698DFB5ACU | 1U},
                              worldutils::detail::process_key()}) {
    SCOPED_TRACE(std::to_string(other.offset) + ", " + std::to_string(other.factor));
    const std::unique_ptr<chunk_index> index = index_of(crafted, other, c);
    const reads_of r = reads(*index, crafted);
    EXPECT_LE(r.mean, 2.5);
    EXPECT_LE(r.most, 16U);
  }
}

// The process's key is taken once: every world of the process mixes with the same.
TEST(IndexKeyTest, TheProcessKeyIsTakenOnce) {
  const mix_key first = worldutils::detail::process_key();
  const mix_key again = worldutils::detail::process_key();
  EXPECT_EQ(first.offset, again.offset);
  EXPECT_EQ(first.factor, again.factor);
  EXPECT_EQ(first.factor % 2, 1U) << "the factor is odd";
}

}  // namespace
