#include "chunkmodel/world.hpp"

#include <bit>
#include <cstdlib>
#include <memory>
#include <new>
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

namespace detail {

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

void out_of_memory() noexcept {
  chunkmodel::fatal::fail(chunkmodel::fatal::out_of_memory);
}

}  // namespace detail
// NOLINTEND(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)

// The slots are left unwritten, which is the point of their raw storage: only the record of made
// slots is set, to none.
// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
chunk::chunk(c_coords position) noexcept : coords(position) {}

c_coords chunk::getCoords() const {
  return coords;
}

block_slot& chunk::blockAt(std::int32_t x, std::int32_t y, std::int32_t z) {
  chunkmodel::fatal::require(x >= 0 && x < side);
  chunkmodel::fatal::require(y >= 0 && y < side);
  chunkmodel::fatal::require(z >= 0 && z < side);
  return slot_at(slot_index(x, y, z));
}

block_slot& chunk::slot_at(std::size_t index) {
  std::atomic<std::uint64_t>& word = made[index / record_bits];
  const std::uint64_t bit = std::uint64_t{1} << (index % record_bits);
  if ((word.load(std::memory_order_acquire) & bit) == 0) {
    // First use, or another thread making it now: whoever holds the lock and still finds the
    // bit clear makes the slot, and publishes it only once it is constructed.
    const std::lock_guard<std::mutex> hold(making);
    if ((word.load(std::memory_order_relaxed) & bit) == 0) {
      std::construct_at(static_cast<block_slot*>(static_cast<void*>(slots[index].bytes.data())));
      word.fetch_or(bit, std::memory_order_release);
    }
  }
  return made_slot(index);
}

block_slot& chunk::made_slot(std::size_t index) noexcept {
  return *std::launder(static_cast<block_slot*>(static_cast<void*>(slots[index].bytes.data())));
}

chunk::~chunk() {
  for (std::size_t w = 0; w < record_words; ++w) {
    std::uint64_t bits = made[w].load(std::memory_order_acquire);
    while (bits != 0) {
      const auto bit = static_cast<std::size_t>(std::countr_zero(bits));
      std::destroy_at(&made_slot(w * record_bits + bit));
      bits &= bits - 1;
    }
  }
}

world::world(std::int32_t world_seed) noexcept : seed(world_seed) {}

bool world::add_chunk(c_coords coords) {
  for (const auto& present : chunks) {
    if (present->getCoords() == coords) {
      return false;
    }
  }
  std::unique_ptr<chunk> made = makeChunk(coords);
  if (made == nullptr) {
    detail::out_of_memory();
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

}  // namespace worldutils
