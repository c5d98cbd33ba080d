// A world never removes a chunk, so an engine unloads chunks a region at a time, each region its
// own world (examples/regions.cpp): the memory of a dropped world must leave the process. Measured
// as the process sees it, its resident set from /proc/self/statm, while a player walks across a
// row of regions of 32 x 32 chunks with a ground layer filled, two regions loaded at a time.
//
// Where the process's resident memory is not the program's own it is not measured: under qemu-user
// (the emulator's too), and under AddressSanitizer and ThreadSanitizer, whose allocators keep
// freed memory in quarantine or in their own caches.
#include <chunkmodel/block.hpp>
#include <chunkmodel/world.hpp>

#include <gtest/gtest.h>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && \
    !defined(CHUNK_TEST_QEMU_USER)
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>

namespace {

constexpr std::int32_t region_side = 32;

// The process's resident set, in bytes: the second field of /proc/self/statm, in pages.
std::size_t resident_bytes() {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  EXPECT_NE(statm, nullptr) << "no /proc/self/statm";
  if (statm == nullptr) {
    return 0;
  }
  std::size_t size = 0;
  std::size_t resident = 0;
  const int read = std::fscanf(statm, "%zu %zu", &size, &resident);
  std::fclose(statm);
  EXPECT_EQ(read, 2) << "/proc/self/statm unreadable";
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The world of region (rx, 0): 32 x 32 chunks, each with a stone block in every slot at y = 0.
std::unique_ptr<worldutils::world> region_world(std::int32_t rx) {
  auto w = std::make_unique<worldutils::world>(12930);
  for (std::int32_t cx = rx * region_side; cx < (rx + 1) * region_side; ++cx) {
    for (std::int32_t cz = 0; cz < region_side; ++cz) {
      EXPECT_TRUE(w->add_chunk({cx, cz}));
      worldutils::chunk& c = *w->find({cx, cz});
      for (std::int32_t x = 0; x < worldutils::chunk::side; ++x) {
        for (std::int32_t z = 0; z < worldutils::chunk::side; ++z) {
          c.blockAt(x, 0, z) = std::make_unique<blocks::block>(blocks::BlockType::STONE);
        }
      }
    }
  }
  return w;
}

constexpr std::size_t mib = std::size_t{1} << 20U;

TEST(RegionMemoryTest, DroppedRegionsLeaveTheProcess) {
  constexpr std::int32_t walked = 6;  // regions the player crosses, two loaded at a time
  std::map<std::int32_t, std::unique_ptr<worldutils::world>> regions;
  const std::size_t before = resident_bytes();
  std::size_t worth = 0;  // one region's resident memory, as the first one loaded shows it
  std::size_t peak = before;
  for (std::int32_t rx = 0; rx < walked; ++rx) {
    regions.emplace(rx, region_world(rx));
    const std::size_t now = resident_bytes();
    if (rx == 0) {
      worth = now - before;
    }
    peak = now > peak ? now : peak;
    regions.erase(rx - 1);  // the region behind the player: its world ends
  }
  // 1024 chunks with a ground layer each, every page of their slots written: 36 KiB a chunk with
  // 8-byte pointers, 36 MiB in all. At least two thirds of it must show, or the measure would
  // not see a region come or go.
  constexpr std::size_t chunks = std::size_t{region_side} * region_side;
  constexpr std::size_t ground = std::size_t{worldutils::chunk::side} * worldutils::chunk::side;
  constexpr std::size_t made =
      chunks * (sizeof(worldutils::chunk) + ground * sizeof(blocks::block));
  ASSERT_GE(worth, made / 3 * 2) << "one region's resident memory, of " << made / mib
                                 << " MiB made";
  regions.clear();
  const std::size_t after = resident_bytes();
  // Each dropped region gave its memory to the next: never more than the two loaded, and a
  // third's worth besides for what the heap and the pool of blocks keep.
  EXPECT_LT(peak, before + 3 * worth)
      << "before " << before / mib << " MiB, one region " << worth / mib << " MiB";
  // And once the last is dropped, the process is within one region's worth of where it began.
  EXPECT_LT(after, before + worth) << "before " << before / mib << " MiB, after " << after / mib
                                   << " MiB, one region " << worth / mib << " MiB";
}

}  // namespace
#endif
