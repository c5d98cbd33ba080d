// Counts the allocations that registering chunks makes. The executable is linked with --wrap
// for malloc, calloc and realloc, so every such call of the model's comes here first and C's
// allocator serves it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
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
  return __real_malloc(size);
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
  worldutils::world w(12930);
  std::size_t chunk_objects = 0;
  std::size_t list_growths = 0;
  std::size_t last_list_size = 0;
  for (std::int32_t x = 0; x < 10; ++x) {
    for (std::int32_t z = 0; z < 10; ++z) {
      const std::size_t before = w.getChunks().size();
      const std::vector<std::size_t> seen = allocations_of(w, {x, z});
      for (const std::size_t size : seen) {
        if (size == sizeof(worldutils::chunk)) {
          ++chunk_objects;
        } else {
          // A new buffer for the list of chunk references, larger than the last one.
          EXPECT_EQ(size % sizeof(std::unique_ptr<worldutils::chunk>), 0U) << size;
          EXPECT_GT(size, before * sizeof(std::unique_ptr<worldutils::chunk>));
          EXPECT_GT(size, last_list_size);
          last_list_size = size;
          ++list_growths;
        }
      }
      EXPECT_LE(seen.size(), 2U) << "chunk " << before;
    }
  }
  EXPECT_EQ(chunk_objects, 100U);
  // Amortised growth: a handful of reallocations for 100 entries, not one per entry.
  EXPECT_GE(list_growths, 1U);
  EXPECT_LE(list_growths, 8U);
  // The chunk object carries its 4096 slots, about 32 KiB, behind a header that is as small as
  // it can be: the vtable pointer, the position, the one-word record of made groups and a
  // one-byte lock, rounded up to the chunk's alignment.
  constexpr std::size_t slots = 4096 * sizeof(void*);
  constexpr std::size_t header =
      sizeof(void*) + sizeof(worldutils::c_coords) + sizeof(std::uint64_t) + 1;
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

}  // namespace
