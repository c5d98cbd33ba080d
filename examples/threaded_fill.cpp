// Fills one chunk from four threads at once, each thread its own layers of the chunk, then
// reads the chunk back on the main thread.
//
// What may run at once: blockAt on one chunk, from any number of threads, and the blocks that
// different threads store in different slots. The world itself is not synchronised, so its
// chunks are added before the threads start, and no add_chunk runs while they work.
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>

#include <chunkmodel/block.hpp>
#include <chunkmodel/world.hpp>

int main() {
  using blocks::BlockType;
  constexpr std::int32_t side = worldutils::chunk::side;
  constexpr int thread_count = 4;

  worldutils::world world(1);
  world.add_chunk({0, 0});
  worldutils::chunk& chunk = *world.getChunks()[0];  // valid for as long as the world lives

  // Thread t fills the layers y = t, t + 4, t + 8 and t + 12: stone, and path on the top layer.
  std::array<std::thread, thread_count> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads[static_cast<std::size_t>(t)] = std::thread([&chunk, t] {
      for (std::int32_t y = t; y < side; y += thread_count) {
        for (std::int32_t x = 0; x < side; ++x) {
          for (std::int32_t z = 0; z < side; ++z) {
            chunk.blockAt(x, y, z) =
                std::make_unique<blocks::block>(y == side - 1 ? BlockType::PATH : BlockType::STONE);
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();  // after join, the main thread sees every block the thread stored
  }

  for (std::int32_t y = 0; y < side; y += 5) {
    int stone = 0;
    int path = 0;
    for (std::int32_t x = 0; x < side; ++x) {
      for (std::int32_t z = 0; z < side; ++z) {
        const BlockType type = chunk.blockAt(x, y, z)->getType();
        (type == BlockType::STONE ? stone : path) += 1;
      }
    }
    std::printf("layer %2d: %3d stone, %3d path\n", y, stone, path);
  }
  return 0;
}
