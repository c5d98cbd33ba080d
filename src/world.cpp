/*
 * Keeps one chunk per position by searching the list before appending; makeChunk is the virtual
 * step that builds the new one.
 */
#include "world.hpp"

#include <new>

#include "fatal.hpp"

namespace worldutils {

chunk::chunk(c_coords position) noexcept : coords(position) {}

c_coords chunk::getCoords() const {
  return coords;
}

// Coordinates are local to the chunk, each from 0 to side - 1; any other value ends the process.
block_slot& chunk::blockAt(std::int32_t x, std::int32_t y, std::int32_t z) {
  fatal::require(x >= 0 && x < side);
  fatal::require(y >= 0 && y < side);
  fatal::require(z >= 0 && z < side);
  return blocks[slot_index(x, y, z)];
}

chunk::~chunk() = default;

world::world(std::int32_t world_seed) noexcept : seed(world_seed) {}

bool world::add_chunk(c_coords coords) {
  for (const auto& present : chunks) {
    if (present->getCoords() == coords) {
      return false;
    }
  }
  // Covers both making the chunk and growing the list; exceptions other than bad_alloc pass to the
  // caller.
  try {
    chunks.push_back(makeChunk(coords));
  } catch (const std::bad_alloc&) {
    fatal::fail(fatal::out_of_memory);
  }
  return true;
}

world::~world() = default;

std::unique_ptr<chunk> world::makeChunk(c_coords coords) {
  return std::make_unique<chunk>(coords);
}

}  // namespace worldutils
