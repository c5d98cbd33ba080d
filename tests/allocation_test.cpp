// Counts the allocations that registering chunks makes, through a replaced operator new. Runs
// in an executable of its own, since the replacement serves every allocation of the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include <chunkmodel/world.hpp>

namespace {

bool recording = false;
std::vector<std::size_t>* sizes = nullptr;  // requested sizes while recording

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t& /*unused*/) noexcept {
  if (recording) {
    recording = false;  // the record itself allocates
    sizes->push_back(size);
    recording = true;
  }
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size) {
  void* p = operator new(size, std::nothrow);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t /*unused*/) noexcept {
  std::free(p);
}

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
  // The chunk object carries its 4096 slots, about 32 KiB, and the 512-byte record of which of
  // them have been made.
  EXPECT_GE(sizeof(worldutils::chunk), 4096 * sizeof(void*) + 512);
  EXPECT_LE(sizeof(worldutils::chunk), 4096 * sizeof(void*) + 512 + sizeof(std::mutex) + 64);

  // A duplicate allocates nothing.
  EXPECT_TRUE(allocations_of(w, {3, 3}).empty());
}

}  // namespace
