#pragma once

// Calls f(slot, i) for every slot of every chunk of a world, oldest chunk first and in storage
// order within each, with i counting from 0: the walk of the block benchmarks.

#include <cstddef>
#include <cstdint>

#include <chunkmodel/world.hpp>

namespace chunk_bench {

template <class F>
void for_each_slot(worldutils::world& w, F f) {
  std::size_t i = 0;
  for (worldutils::chunk* c : w.getChunks()) {
    for (std::int32_t x = 0; x < worldutils::chunk::side; ++x) {
      for (std::int32_t y = 0; y < worldutils::chunk::side; ++y) {
        for (std::int32_t z = 0; z < worldutils::chunk::side; ++z) {
          f(c->blockAt(x, y, z), i++);
        }
      }
    }
  }
}

}  // namespace chunk_bench
