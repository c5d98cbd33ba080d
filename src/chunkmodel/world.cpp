#include "chunkmodel/world.hpp"

#include <cstdlib>
#include <utility>

#include "chunkmodel/fatal.hpp"

namespace worldutils {

// The model's memory comes from std::malloc and goes back to std::free, on purpose: a failure
// is a null pointer, and nothing is thrown or allocated on the way to the report. These are the
// only functions that handle raw memory; everything they hand out is owned at once, by a
// unique_ptr or by the list of chunks.
// NOLINTBEGIN(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
void* chunk::operator new(std::size_t size) noexcept {
  return std::malloc(size);
}

void chunk::operator delete(void* p) noexcept {
  std::free(p);
}

void* world::operator new(std::size_t size) noexcept {
  return std::malloc(size);
}

void world::operator delete(void* p) noexcept {
  std::free(p);
}

void* allocate_or_fail(std::size_t size) noexcept {
  void* p = std::malloc(size);
  if (p == nullptr) {
    out_of_memory();
  }
  return p;
}

void release(void* p) noexcept {
  std::free(p);
}
// NOLINTEND(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)

chunk::chunk(c_coords position) noexcept : coords(position) {}

c_coords chunk::getCoords() const {
  return coords;
}

block_slot& chunk::blockAt(std::int32_t x, std::int32_t y, std::int32_t z) {
  chunkmodel::fatal::require(x >= 0 && x < side);
  chunkmodel::fatal::require(y >= 0 && y < side);
  chunkmodel::fatal::require(z >= 0 && z < side);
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
  std::unique_ptr<chunk> made = makeChunk(coords);
  if (made == nullptr) {
    out_of_memory();
  }
  chunks.push_back(std::move(made));
  return true;
}

std::span<const std::unique_ptr<chunk>> world::getChunks() const noexcept {
  return chunks;
}

std::int32_t world::getSeed() const noexcept {
  return seed;
}

world::~world() = default;

std::unique_ptr<chunk> world::makeChunk(c_coords coords) {
  // Through chunk's own operator new: nullptr when memory is exhausted, nothing thrown.
  return std::make_unique<chunk>(coords);
}

void out_of_memory() noexcept {
  chunkmodel::fatal::fail(chunkmodel::fatal::out_of_memory);
}

}  // namespace worldutils
