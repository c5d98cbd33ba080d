// Counts the allocations that registering chunks makes. The executable is linked with --wrap
// for malloc, calloc and realloc, so every such call of the model's comes here first and C's
// allocator serves it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <chunkmodel/world.hpp>

// NOLINTBEGIN(bugprone-reserved-identifier): the names that the linker's --wrap gives.
extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* p, std::size_t size);
}

namespace {

bool recording = false;
std::vector<std::size_t>* sizes = nullptr;  // requested sizes while recording

// When not 0, the next call asking for exactly this many bytes fails, after calling
// `on_failure` (when set), which sees the model as it is when its memory runs out.
std::size_t fail_size = 0;
void (*on_failure)() = nullptr;

bool fails(std::size_t size) {
  if (fail_size == 0 || size != fail_size) {
    return false;
  }
  fail_size = 0;
  if (on_failure != nullptr) {
    on_failure();
  }
  return true;
}

void record(std::size_t size) {
  if (recording) {
    recording = false;  // the record itself may allocate
    sizes->push_back(size);
    recording = true;
  }
}

}  // namespace

extern "C" {

void* __wrap_malloc(std::size_t size) {
  record(size);
  return fails(size) ? nullptr : __real_malloc(size);
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
  record(count * size);
  return __real_calloc(count, size);
}

void* __wrap_realloc(void* p, std::size_t size) {
  record(size);
  return __real_realloc(p, size);
}
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

std::vector<std::size_t> allocations_of(worldutils::world& w, worldutils::c_coords coords) {
  std::vector<std::size_t> seen;
  seen.reserve(16);
  sizes = &seen;
  recording = true;
  w.add_chunk(coords);
  recording = false;
  sizes = nullptr;
  return seen;
}

TEST(ChunkAllocationTest, OneChunkObjectAndTheListGrowthOnly) {
  constexpr std::size_t reference = sizeof(std::unique_ptr<worldutils::chunk>);
  // An index entry: a position and a pointer.
  constexpr std::size_t entry = sizeof(std::uint64_t) + sizeof(void*);
  worldutils::world w(12930);
  std::size_t chunk_objects = 0;
  std::size_t list_growths = 0;
  std::size_t index_growths = 0;
  std::size_t last_list = 0;
  std::size_t last_slots = 0;
  for (std::int32_t x = 0; x < 10; ++x) {
    for (std::int32_t z = 0; z < 10; ++z) {
      const std::size_t before = w.getChunks().size();
      const std::vector<std::size_t> seen = allocations_of(w, {x, z});
      // The chunk object, and then, when it is full, a new buffer for the list of chunk
      // references, and when it would be over four fifths full, a new table for the index.
      ASSERT_FALSE(seen.empty()) << "chunk " << before;
      EXPECT_EQ(seen[0], sizeof(worldutils::chunk)) << "chunk " << before;
      ++chunk_objects;
      ASSERT_LE(seen.size(), 3U) << "chunk " << before;
      for (std::size_t i = 1; i < seen.size(); ++i) {
        if (seen[i] % reference == 0 && seen[i] / reference == 2 * last_list + (last_list == 0)) {
          EXPECT_GT(seen[i] / reference, before);
          last_list = seen[i] / reference;
          ++list_growths;
        } else {
          // The index: twice its slots, a power of two, at most four fifths full after.
          ASSERT_EQ(seen[i] % entry, 0U) << seen[i];
          const std::size_t slots = seen[i] / entry;
          EXPECT_EQ(slots, last_slots == 0 ? 16U : 2 * last_slots);
          EXPECT_EQ(before, last_slots * 4 / 5) << "grown only when four fifths full";
          last_slots = slots;
          ++index_growths;
        }
      }
    }
  }
  EXPECT_EQ(chunk_objects, 100U);
  // Amortised growth: a handful of reallocations for 100 entries, not one per entry.
  EXPECT_EQ(list_growths, 8U);   // 1, 2, 4, ... 128 references
  EXPECT_EQ(index_growths, 4U);  // 16, 32, 64, 128 slots
  // The chunk object carries its 4096 slots, about 32 KiB, behind a header that is as small as
  // it can be: the vtable pointer, the position, the one-word record of made groups, a
  // one-byte lock and the 32-bit count of derived chunks before it, rounded up to the chunk's
  // alignment.
  constexpr std::size_t slots = 4096 * sizeof(void*);
  constexpr std::size_t header = sizeof(void*) + sizeof(worldutils::c_coords) +
                                 sizeof(std::uint64_t) + 1 + sizeof(std::uint32_t);
  constexpr std::size_t align = alignof(worldutils::chunk);
  EXPECT_EQ(sizeof(worldutils::chunk), (header + slots + align - 1) / align * align);

  // A duplicate allocates nothing.
  EXPECT_TRUE(allocations_of(w, {3, 3}).empty());
}

// The world itself is one allocation of its own size, through the same functions.
TEST(WorldAllocationTest, AWorldIsOneAllocation) {
  std::vector<std::size_t> seen;
  seen.reserve(4);
  sizes = &seen;
  recording = true;
  const std::unique_ptr<worldutils::world> made(new worldutils::world(1));
  recording = false;
  sizes = nullptr;
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(seen, std::vector<std::size_t>{sizeof(worldutils::world)});
}

// The report's line number. GoogleTest's own regular expressions (Windows) know \d but no
// bracket expressions; POSIX extended ones know brackets but not \d.
#if GTEST_USES_SIMPLE_RE
constexpr const char* line_number = "\\d+";
#else
constexpr const char* line_number = "[0-9]+";
#endif

// The world whose growth is made to fail, and the chunks it held before.
worldutils::world* growing = nullptr;
std::int32_t held = 0;

// Writes to standard error whether the world agrees with itself at the moment its memory runs
// out: every chunk held before is found as itself, the chunk being added is not there yet, and
// getChunks() still answers the chunks held before.
void report_agreement() {
  const worldutils::world& w = *growing;
  bool agree =
      w.getChunks().size() == static_cast<std::size_t>(held) && w.find({held, 0}) == nullptr;
  for (std::int32_t i = 0; i < held && agree; ++i) {
    agree = w.find({i, 0}) == w.getChunks()[static_cast<std::size_t>(i)];
  }
  std::fprintf(stderr, "%s at %zu chunks\n", agree ? "agree" : "disagree", w.getChunks().size());
}

struct GrowthRow {
  const char* name;
  std::int32_t held;  // the chunks before the one whose adding grows
  std::size_t size;   // the allocation that fails
};

void PrintTo(const GrowthRow& row, std::ostream* os) {
  *os << row.name;
}

class GrowthExhaustionDeathTest : public ::testing::TestWithParam<GrowthRow> {};

// The 65th chunk grows the list of chunks (64 references to 128), the 52nd the index (64 slots,
// four fifths full with 51 entries, to 128). Exhausted memory in either ends the program with
// "Memory allocation failed" from the world, the world agreeing with itself when it does.
TEST_P(GrowthExhaustionDeathTest, EndsTheProgramWithTheWorldAgreeing) {
  const GrowthRow& row = GetParam();
  EXPECT_EXIT(
      {
        worldutils::world w(1);
        for (std::int32_t i = 0; i < row.held; ++i) {
          w.add_chunk({i, 0});
        }
        growing = &w;
        held = row.held;
        on_failure = report_agreement;
        fail_size = row.size;
        w.add_chunk({row.held, 0});
        std::fprintf(stderr, "no allocation of %zu bytes\n", row.size);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1),
      "^agree at " + std::to_string(row.held) +
          " chunks\nchunkmodel: fatal error at src/chunkmodel/world\\.cpp:" + line_number +
          ": Memory allocation failed\n$");
}

INSTANTIATE_TEST_SUITE_P(
    Growth, GrowthExhaustionDeathTest,
    ::testing::Values(GrowthRow{"ChunkList", 64, 128 * sizeof(std::unique_ptr<worldutils::chunk>)},
                      GrowthRow{"Index", 51, 128 * (sizeof(std::uint64_t) + sizeof(void*))}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
