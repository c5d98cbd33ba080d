#include "chunkmodel/world.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <utility>

#include "chunkmodel/fatal.hpp"
#include "chunkmodel/source_location.hpp"
#include "text/text_buffer.hpp"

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

namespace {

// Ends the program for a blockAt(x, y, z) whose `axis` is outside the grid, reporting the call
// and the bound, at the location of the check that found it. Allocates nothing.
[[noreturn]] void outside_grid(
    std::string_view axis, std::int32_t x, std::int32_t y, std::int32_t z,
    chunkmodel::source_location where = chunkmodel::source_location::current()) noexcept {
  chunkmodel::text_buffer<128> text;
  text << "Assertion failure: blockAt(";
  text.signed_decimal(x) << ", ";
  text.signed_decimal(y) << ", ";
  text.signed_decimal(z) << "): " << axis << " is outside 0 to ";
  text.decimal(chunk::side - 1);
  chunkmodel::fatal::fail(text.view(), where);
}

// One coordinate of chunk::contains. The checks below test it themselves, an axis at a time,
// rather than through chunk::contains: so g++ keeps the failures out of the path of a read.
constexpr bool in_grid(std::int32_t coordinate) noexcept {
  return coordinate >= 0 && coordinate < chunk::side;
}

// The checks of both blockAt overloads, one line each, in the order x, y, z.
inline void check_grid(std::int32_t x, std::int32_t y, std::int32_t z) noexcept {
  if (!in_grid(x)) [[unlikely]] {
    outside_grid("x", x, y, z);
  }
  if (!in_grid(y)) [[unlikely]] {
    outside_grid("y", x, y, z);
  }
  if (!in_grid(z)) [[unlikely]] {
    outside_grid("z", x, y, z);
  }
}

}  // namespace

// The slots are left unwritten, which is the point of their raw storage: only the header is
// set, with no group made.
// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
chunk::chunk(c_coords position) noexcept : coords(position) {}

c_coords chunk::getCoords() const {
  return coords;
}

block_slot& chunk::blockAt(std::int32_t x, std::int32_t y, std::int32_t z) {
  check_grid(x, y, z);
  const std::size_t index = slot_index(x, y, z);
  if ((made.load(std::memory_order_acquire) & group_bit(index)) == 0) [[unlikely]] {
    make_group(index);
  }
  return made_slot(index);
}

const blocks::block* chunk::blockAt(std::int32_t x, std::int32_t y, std::int32_t z) const {
  check_grid(x, y, z);
  const std::size_t index = slot_index(x, y, z);
  // A slot whose group is unmade holds no block, and its bytes are not a slot yet.
  if ((made.load(std::memory_order_acquire) & group_bit(index)) == 0) {
    return nullptr;
  }
  return made_slot(index).get();
}

void chunk::make_group(std::size_t index) noexcept {
  // Whoever takes the lock and still finds the bit clear makes the group, and publishes it only
  // once every slot of it is constructed. The bit is changed only under the lock, so a plain
  // store of the new word loses no other group's bit.
  while (making.exchange(true, std::memory_order_acquire)) {
    while (making.load(std::memory_order_relaxed)) {
      std::this_thread::yield();
    }
  }
  const std::uint64_t groups = made.load(std::memory_order_relaxed);
  const std::uint64_t bit = group_bit(index);
  if ((groups & bit) == 0) {
    const std::size_t first = index / detail::slots_per_group * detail::slots_per_group;
    for (std::size_t i = first; i < first + detail::slots_per_group; ++i) {
      std::construct_at(static_cast<block_slot*>(static_cast<void*>(slots[i].bytes.data())));
    }
    made.store(groups | bit, std::memory_order_release);
  }
  making.store(false, std::memory_order_release);
}

block_slot& chunk::made_slot(std::size_t index) noexcept {
  return *std::launder(static_cast<block_slot*>(static_cast<void*>(slots[index].bytes.data())));
}

const block_slot& chunk::made_slot(std::size_t index) const noexcept {
  return *std::launder(
      static_cast<const block_slot*>(static_cast<const void*>(slots[index].bytes.data())));
}

chunk::~chunk() {
  std::uint64_t groups = made.load(std::memory_order_acquire);
  while (groups != 0) {
    const auto first = static_cast<std::size_t>(std::countr_zero(groups)) * detail::slots_per_group;
    for (std::size_t i = first; i < first + detail::slots_per_group; ++i) {
      std::destroy_at(&made_slot(i));
    }
    groups &= groups - 1;
  }
}

world::world(std::int32_t world_seed) noexcept
    : by_position(detail::process_key()), seed(world_seed) {}

// The chunks of derived types made before `plain` (every one, where it is null) are asked in
// turn through their getCoords(), so their calls come in the order, and stop at the match, of
// a walk that asked every chunk; `plain` answers when none matches. Out of line, so that the
// inline lookup stays small.
chunk* world::first_derived_or(c_coords coords, chunk* plain) const {
  const std::size_t before = plain == nullptr ? derived_chunks.size() : plain->derived_before;
  for (chunk* const c : std::span<chunk* const>(derived_chunks).first(before)) {
    if (c->getCoords() == coords) {
      return c;
    }
  }
  return plain;
}

namespace {

// Room for one more element in `list`, grown as push_back grows it, so that the push_back
// after allocates nothing.
template <class List>
void make_room(List& list) {
  if (list.size() == list.capacity()) {
    list.reserve(list.empty() ? 1 : 2 * list.size());
  }
}

}  // namespace

bool world::add_chunk(c_coords coords) {
  if (first_at(coords) != nullptr) {
    return false;
  }
  std::unique_ptr<chunk> made = makeChunk(coords);
  if (made == nullptr) {
    detail::out_of_memory();
  }
  chunk& fresh = *made;
  // Exactly a chunk: its getCoords answers the position it was made at, so the index may
  // stand for it.
  const bool plain = typeid(fresh) == typeid(chunk);
  // Room in all three before any takes the chunk, so that exhausted memory in any ends the
  // program with them still agreeing, and the appends below allocate nothing.
  make_room(chunks);
  if (plain) {
    by_position.make_room();
  } else {
    // A plain chunk keeps the count in 32 bits. Each derived chunk is an object of at least
    // 32 KiB, so no address space holds 2^32 of them.
    chunkmodel::fatal::require(derived_chunks.size() < std::numeric_limits<std::uint32_t>::max());
    make_room(derived_chunks);
  }
  if (plain) {
    fresh.derived_before = static_cast<std::uint32_t>(derived_chunks.size());
    const c_coords at = fresh.chunk::getCoords();
    by_position.enter(detail::packed(at.x, at.z), &fresh);
  } else {
    derived_chunks.push_back(&fresh);
  }
  chunks.push_back(std::move(made));
  return true;
}

chunk_span<const chunk> world::getChunks() const noexcept {
  return chunk_span<const chunk>(chunks);
}

chunk_span<chunk> world::getChunks() noexcept {
  return chunk_span<chunk>(chunks);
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
