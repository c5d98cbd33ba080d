#pragma once

/// \file
/// Chunk positions, chunks and the world: namespace worldutils.

#include <array>
#include <atomic>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include <chunkmodel/block.hpp>
#include <chunkmodel/detail/chunk_index.hpp>
#include <chunkmodel/detail/slot_groups.hpp>
#include <chunkmodel/detail/world_memory.hpp>
#include <chunkmodel/export.hpp>

/// Chunk positions, chunks and the world.
namespace worldutils {

/// A chunk's position on the horizontal grid. Any pair of 32-bit values is a valid position;
/// two positions are equal when both members are.
struct c_coords {
  std::int32_t x = 0;  ///< Position along x.
  std::int32_t z = 0;  ///< Position along z.

  /// Equal when both members are equal.
  friend constexpr bool operator==(const c_coords&, const c_coords&) = default;
};

/// A grid cell: empty (nullptr), or the block that the chunk owns there. Storing a block moves
/// it into the chunk; emptying or replacing a slot frees the block it held, and the chunk frees
/// every block it still holds when it ends.
using block_slot = std::unique_ptr<blocks::block>;

/// A cube of side x side x side block slots at one horizontal position, made only by
/// world::add_chunk and kept for the world's whole life: a reference to a chunk, and to any of
/// its slots, stays valid for as long as the world lives.
///
/// The slots are held inside the chunk object, so a chunk is one allocation. Making a chunk
/// writes none of them: a group of neighbouring slots is made at the first use of any of them
/// through the non-const blockAt, so a chunk costs the memory of the slots used. A const read
/// makes nothing.
///
/// Threads: on one chunk, any calls of getCoords and of either blockAt may run at once, for the
/// same slot or different ones. What a caller then does with a slot (reading or storing the
/// pointer) is a plain access to that slot, and so is the const blockAt's read of it: accesses
/// to one slot that may run at once must all be reads, or be ordered by the caller; accesses to
/// different slots never conflict.
class CHUNKMODEL_EXPORT chunk {
 public:
  /// The number of slots along each axis.
  static constexpr std::int32_t side = 16;
  /// Distances between neighbouring slots in storage order: x outermost, z innermost.
  static constexpr std::size_t z_stride = 1;
  static constexpr std::size_t y_stride = z_stride * side;  ///< See z_stride.
  static constexpr std::size_t x_stride = y_stride * side;  ///< See z_stride.
  /// The number of slots, 4096.
  static constexpr std::size_t slot_count = x_stride * side;

  /// The storage index of the slot at (x, y, z), each in 0 to side - 1 (not checked).
  static constexpr std::size_t slot_index(std::int32_t x, std::int32_t y, std::int32_t z) noexcept {
    return static_cast<std::size_t>(x) * x_stride + static_cast<std::size_t>(y) * y_stride +
           static_cast<std::size_t>(z) * z_stride;
  }

  /// Whether (x, y, z) lies in the chunk: each coordinate in 0 to side - 1. The test that
  /// blockAt makes before it ends the program, for a caller that would rather not reach it.
  static constexpr bool contains(std::int32_t x, std::int32_t y, std::int32_t z) noexcept {
    return x >= 0 && x < side && y >= 0 && y < side && z >= 0 && z < side;
  }

  /// A chunk at `position` whose slots are all empty. Writes only the chunk's header.
  explicit chunk(c_coords position) noexcept;
  chunk(const chunk&) = delete;             ///< Not copyable: the chunk owns its blocks.
  chunk& operator=(const chunk&) = delete;  ///< Not copyable: the chunk owns its blocks.

  /// Memory for a chunk, or for an object of a class derived from it, from std::malloc;
  /// nullptr when memory is exhausted. Being non-throwing, it makes `new` yield nullptr without
  /// running the constructor, so nothing is thrown or allocated on the way to the report. The
  /// global operator new stays the program's own.
  static void* operator new(std::size_t size) noexcept;
  /// Gives back memory from the operator new above.
  static void operator delete(void* p) noexcept;

  /// The position given at construction. Never fails.
  [[nodiscard]] virtual c_coords getCoords() const;

  /// The slot at (x, y, z), to read or to fill: the same slot on every call, empty until
  /// filled. A block is stored by assigning a `std::unique_ptr` to the slot:
  /// `chunk.blockAt(x, y, z) = std::make_unique<blocks::block>(blocks::BlockType::STONE);`.
  /// Its first use makes its group of neighbouring slots. O(1); allocates nothing.
  /// A coordinate outside 0 to side - 1, checked x, then y, then z, ends the program with a
  /// report such as "Assertion failure: blockAt(16, 0, 0): x is outside 0 to 15" before any
  /// slot is touched; contains() answers beforehand whether a position is inside.
  [[nodiscard]] virtual block_slot& blockAt(std::int32_t x, std::int32_t y, std::int32_t z);

  /// The block at (x, y, z), read through a const chunk: its address, or nullptr for an empty
  /// slot. A value, not a slot: it tells what the slot holds at the moment of the call, and a
  /// later store is seen by asking again. `std::as_const(chunk).blockAt(x, y, z)` reads so
  /// through a chunk that is not const. The block stays the chunk's: the address is valid until
  /// the slot is emptied or refilled, or the chunk ends.
  /// Makes nothing, writes nothing in the chunk and takes no lock, so reading a chunk that holds
  /// nothing commits no memory. Checks and reports as the non-const blockAt does.
  [[nodiscard]] virtual const blocks::block* blockAt(std::int32_t x, std::int32_t y,
                                                     std::int32_t z) const;

  /// Frees every block that the chunk holds. Must not run at once with any other call on the
  /// chunk.
  virtual ~chunk();

 private:
  static constexpr std::size_t group_count = slot_count / detail::slots_per_group;
  static_assert(group_count <= 64, "one bit per group in a 64-bit word");

  // The bit of `made` for the group of the slot at `index`.
  static constexpr std::uint64_t group_bit(std::size_t index) noexcept {
    return std::uint64_t{1} << (index / detail::slots_per_group);
  }
  // Makes the group of the slot at `index` unless another thread has made it first.
  void make_group(std::size_t index) noexcept;
  // The slot at `index`, whose group has been made.
  [[nodiscard]] block_slot& made_slot(std::size_t index) noexcept;
  [[nodiscard]] const block_slot& made_slot(std::size_t index) const noexcept;

  friend class world;

  c_coords coords;
  // Held (true) while a group is made, so that a group that threads use first at once is made
  // exactly once and none of them returns a slot of it before it is. One byte: a group is made
  // in the time of 64 stores, so a waiter spins and yields rather than sleeps.
  std::atomic<bool> making{false};
  // Set by the world when it takes a chunk of type chunk itself: how many chunks of derived types
  // it held then, the ones a lookup of this chunk's position asks first. In the bytes that the
  // alignment of `made` leaves after `making` on 64-bit targets.
  std::uint32_t derived_before = 0;
  // Which groups have been made: bit g for group g. Changed only while `making` is held; a bit
  // is set (release) only after its group is constructed, and read (acquire) before a slot of it
  // is used, so a thread that sees it set sees the slots.
  std::atomic<std::uint64_t> made{0};
  // The slots, x outermost and z innermost. Raw storage: a slot's bytes are not written until
  // its group is made, and not read before.
  struct alignas(block_slot) slot_storage {
    std::array<std::byte, sizeof(block_slot)> bytes;
  };
  std::array<slot_storage, slot_count> slots;
};

/// Where the block at a position of the world, in blocks, lies: the position of the chunk that
/// holds it and its slot's coordinates in that chunk, as place_of() answers them.
struct block_place {
  c_coords chunk_coords;  ///< The position of the chunk, each member in chunks.
  std::int32_t x = 0;     ///< The slot's x in the chunk, 0 to chunk::side - 1.
  std::int32_t y = 0;     ///< The slot's y: the world's own, the world being one chunk high.
  std::int32_t z = 0;     ///< The slot's z in the chunk, 0 to chunk::side - 1.

  /// Equal when every member is.
  friend constexpr bool operator==(const block_place&, const block_place&) = default;
};

/// The chunk and the slot of the block at world position (x, y, z), in blocks: along x and z, the
/// chunk is the position divided by chunk::side rounded down (towards minus infinity, so -1 lies
/// in chunk -1, at slot 15) and the slot is what remains, 0 to chunk::side - 1; y is passed on as
/// it is, for blockAt to check. Defined for every 32-bit value:
/// `const block_place p = place_of(x, y, z); world.find(p.chunk_coords)->blockAt(p.x, p.y, p.z)`.
[[nodiscard]] constexpr block_place place_of(std::int32_t x, std::int32_t y,
                                             std::int32_t z) noexcept {
  // C++ division rounds towards zero; a negative remainder means one chunk further down. Neither
  // step can overflow: the quotient's magnitude is below the dividend's.
  constexpr std::int32_t side = chunk::side;
  const std::int32_t x_rest = x % side;
  const std::int32_t z_rest = z % side;
  return {{x / side - (x_rest < 0 ? 1 : 0), z / side - (z_rest < 0 ? 1 : 0)},
          x_rest < 0 ? x_rest + side : x_rest,
          y,
          z_rest < 0 ? z_rest + side : z_rest};
}

/// The chunks of a world, oldest first, as world::getChunks() answers them: a view over the
/// world's list, holding no chunk itself, whose elements are pointers to the chunks. From a world
/// that is not const they are `chunk*`, through which a chunk is written; from a const world,
/// `chunk_span<const chunk>`, they are `const chunk*`, through which it is only read (its const
/// blockAt), so that a const world hands out no way to write a chunk. A random-access range:
/// range-for, size(), empty(), operator[], front(), back(), and the iterators' arithmetic. It
/// is valid until the next world::add_chunk() that adds a chunk; the chunks themselves live as
/// long as the world.
template <class Chunk>
requires std::same_as<std::remove_const_t<Chunk>, chunk>
class chunk_span {
 public:
  /// A random-access iterator over the chunks; each element is a `Chunk*`, answered by value.
  class iterator {
    using list_iterator = typename std::span<const std::unique_ptr<chunk>>::iterator;

   public:
    using iterator_concept = std::random_access_iterator_tag;  ///< A random-access iterator.
    /// To the algorithms of before C++20, an input iterator, its elements being values.
    using iterator_category = std::input_iterator_tag;
    using value_type = Chunk*;               ///< A pointer to a chunk.
    using difference_type = std::ptrdiff_t;  ///< A distance between two iterators.
    using reference = Chunk*;                ///< An element is answered by value.

    /// An iterator that points nowhere, to be assigned.
    iterator() noexcept = default;
    /// The chunk here.
    Chunk* operator*() const noexcept { return at->get(); }
    /// The chunk `n` places from here.
    Chunk* operator[](difference_type n) const noexcept { return at[n].get(); }
    /// To the next chunk.
    iterator& operator++() noexcept {
      ++at;
      return *this;
    }
    /// To the next chunk, answering where it was.
    iterator operator++(int) noexcept { return iterator(at++); }
    /// To the chunk before.
    iterator& operator--() noexcept {
      --at;
      return *this;
    }
    /// To the chunk before, answering where it was.
    iterator operator--(int) noexcept { return iterator(at--); }
    /// `n` chunks on.
    iterator& operator+=(difference_type n) noexcept {
      at += n;
      return *this;
    }
    /// `n` chunks back.
    iterator& operator-=(difference_type n) noexcept {
      at -= n;
      return *this;
    }
    /// `n` chunks on from `i`.
    friend iterator operator+(iterator i, difference_type n) noexcept { return i += n; }
    /// `n` chunks on from `i`.
    friend iterator operator+(difference_type n, iterator i) noexcept { return i += n; }
    /// `n` chunks back from `i`.
    friend iterator operator-(iterator i, difference_type n) noexcept { return i -= n; }
    /// How many chunks `b` lies before `a`.
    friend difference_type operator-(iterator a, iterator b) noexcept { return a.at - b.at; }
    /// Equal where they point at the same place.
    friend bool operator==(iterator a, iterator b) noexcept { return a.at == b.at; }
    /// Ordered as the chunks they point at.
    friend std::strong_ordering operator<=>(iterator a, iterator b) noexcept {
      return (a.at - b.at) <=> 0;
    }

   private:
    friend chunk_span;
    explicit iterator(list_iterator position) noexcept : at(position) {}
    list_iterator at{};
  };

  /// No chunks.
  chunk_span() noexcept = default;
  /// The chunks that the pointers of `list` own, in its order.
  explicit chunk_span(std::span<const std::unique_ptr<chunk>> list) noexcept : chunks(list) {}
  /// The same chunks, read only: a span of chunks that may be written is one of chunks to read.
  operator chunk_span<const chunk>() const noexcept requires(!std::is_const_v<Chunk>) {
    return chunk_span<const chunk>(chunks);
  }

  /// The oldest chunk's place.
  [[nodiscard]] iterator begin() const noexcept { return iterator(chunks.begin()); }
  /// The place after the newest chunk.
  [[nodiscard]] iterator end() const noexcept { return iterator(chunks.end()); }
  /// The number of chunks.
  [[nodiscard]] std::size_t size() const noexcept { return chunks.size(); }
  /// Whether there are none.
  [[nodiscard]] bool empty() const noexcept { return chunks.empty(); }
  /// The chunk at `index`, 0 the oldest; `index` must be below size() (not checked).
  [[nodiscard]] Chunk* operator[](std::size_t index) const noexcept { return chunks[index].get(); }
  /// The oldest chunk; there must be one (not checked).
  [[nodiscard]] Chunk* front() const noexcept { return chunks.front().get(); }
  /// The newest chunk; there must be one (not checked).
  [[nodiscard]] Chunk* back() const noexcept { return chunks.back().get(); }

 private:
  std::span<const std::unique_ptr<chunk>> chunks;
};

/// The chunks of a world, at most one for each position, oldest first, and the seed it was made
/// with.
///
/// Ownership and lifetimes: the world owns its chunks and keeps them for as long as it lives;
/// none is ever removed, replaced, reordered or moved. A reference to a chunk, and to a slot
/// that the non-const chunk::blockAt answered, stays valid, at the same address, until the
/// world ends, across any number of add_chunk() calls. The span that getChunks() returns does not:
/// the next add_chunk() that adds a chunk invalidates it, so hold the chunk, not the span. A const
/// world answers its chunks as `const chunk*` (chunk_span<const chunk>): through it, they are read
/// only.
///
/// Every public operation is virtual, so a derived class may override any of them.
///
/// Thread safety: a world is not synchronised. add_chunk() must not run at the same time as any
/// other call on the same world, another add_chunk() included. The const calls, getChunks(),
/// getSeed() and the const find(), and the non-const getChunks() and find(), which change
/// nothing, may run at once on one world from any number of threads, and
/// so may getCoords() on its chunks. Different worlds are independent: each may be used by its own
/// thread. What may run at once on one chunk is stated on worldutils::chunk.
class CHUNKMODEL_EXPORT world {
 public:
  /// Makes a world with no chunks that keeps `world_seed`.
  explicit world(std::int32_t world_seed) noexcept;
  world(const world&) = delete;             ///< Not copyable: the world owns its chunks.
  world& operator=(const world&) = delete;  ///< Not copyable: the world owns its chunks.

  /// Memory for a world, as for a chunk: from std::malloc, nullptr when memory is exhausted, so
  /// that `new` yields nullptr without running the constructor.
  static void* operator new(std::size_t size) noexcept;
  /// Gives back memory from the operator new above.
  static void operator delete(void* p) noexcept;

  /// Answers false, creating nothing, when a chunk at `coords` exists; otherwise appends the
  /// chunk that makeChunk() makes, with every slot empty, and answers true. Looks for the chunk
  /// as find() does, in constant time when the world holds no chunk of a derived type. Running
  /// out of memory ends the program with "Memory allocation failed", the world as it was before
  /// the call. Invalidates the span of an earlier getChunks() when it adds a chunk.
  virtual bool add_chunk(c_coords coords);

  /// Every chunk, oldest first, read only: `const chunk*` each; empty for a new world. Valid
  /// until the next add_chunk() that adds a chunk; the chunks themselves live as long as the
  /// world. The non-const getChunks() answers the same chunks to be written.
  [[nodiscard]] virtual chunk_span<const chunk> getChunks() const noexcept;
  /// The seed given at construction.
  [[nodiscard]] virtual std::int32_t getSeed() const noexcept;

  /// Frees every chunk, and with them every block they hold.
  virtual ~world();

 protected:
  /// Makes the chunk that add_chunk() appends at `coords`, or answers nullptr when memory is
  /// exhausted. A derived world may make a derived chunk. A chunk that answers another position
  /// is kept, and found, at the position it answers; two chunks may then share one, and the
  /// first made is the one found there.
  [[nodiscard]] virtual std::unique_ptr<chunk> makeChunk(c_coords coords);

 public:
  // Declared after makeChunk, so that the operations before keep their vtable slots.

  /// The chunk at `coords`, or nullptr when the world holds none there; for instance the chunk
  /// that an add_chunk() of `coords` has just added. The answer is the first chunk, oldest
  /// first, whose getCoords() answers `coords`, and the chunks of derived types are asked
  /// exactly as a walk that asked every chunk in turn would ask them: oldest first, none after
  /// the match. A chunk of type chunk itself answers from getCoords() the position it was made
  /// at and does nothing else, so it is found through the world's index instead, in constant
  /// time (a few nanoseconds, see doc/performance.md), and only the chunks of derived types made
  /// before it are asked; where no such chunk is at `coords`, every chunk of a derived type is.
  /// Changes nothing, takes no lock, and may run at once with the other const calls.
  ///
  /// Inline, so that a call on a world object, whose type the compiler knows, is the index's
  /// probe in the caller's own code; through a pointer or reference it is a virtual call.
  [[nodiscard]] virtual chunk* find(c_coords coords) { return first_at(coords); }
  /// The same lookup through a const world.
  [[nodiscard]] virtual const chunk* find(c_coords coords) const { return first_at(coords); }
  /// Every chunk, oldest first, as the const getChunks() answers them, but each a `chunk*`, to
  /// be written through. Changes nothing itself, and may run at once with the const calls.
  /// Declared last, so that the operations before keep their vtable slots.
  [[nodiscard]] virtual chunk_span<chunk> getChunks() noexcept;

 private:
  // The lookup of add_chunk() and both find(): the chunk that find() answers. The index alone
  // answers in a world of plain chunks.
  [[nodiscard]] chunk* first_at(c_coords coords) const {
    chunk* const plain = by_position.find(detail::packed(coords.x, coords.z));
    if (!derived_chunks.empty()) [[unlikely]] {
      return first_derived_or(coords, plain);
    }
    return plain;
  }
  // Its part for a world that holds chunks of derived types, given the plain chunk found: the
  // chunks of derived types made before it (every one, where it is null) asked in turn.
  [[nodiscard]] chunk* first_derived_or(c_coords coords, chunk* plain) const;

  std::vector<std::unique_ptr<chunk>, detail::fatal_allocator<std::unique_ptr<chunk>>> chunks;
  // The chunks of derived types among `chunks`, in the same order: the ones a lookup asks.
  std::vector<chunk*, detail::fatal_allocator<chunk*>> derived_chunks;
  // The chunks of type chunk itself, by the position each was made at: the first made there.
  // Room is made in `chunks`, `derived_chunks` and `by_position` before any of them takes a chunk,
  // so that they never disagree.
  detail::chunk_index by_position;
  std::int32_t seed;
};

/// The block at world position (x, y, z), in blocks, read through a const world: its address, or
/// nullptr when the slot there is empty, when no chunk of `w` holds that position, or when y is
/// outside 0 to chunk::side - 1. Never ends the program, for any 32-bit values. Finds the chunk
/// at place_of(x, y, z) by world::find and reads its const chunk::blockAt, so it makes nothing,
/// writes nothing, and may run at once with the other const calls; the address is valid until
/// the slot is emptied or refilled.
[[nodiscard]] inline const blocks::block* block_at(const world& w, std::int32_t x, std::int32_t y,
                                                   std::int32_t z) {
  const block_place at = place_of(x, y, z);
  const chunk* c = chunk::contains(at.x, at.y, at.z) ? w.find(at.chunk_coords) : nullptr;
  return c != nullptr ? c->blockAt(at.x, at.y, at.z) : nullptr;
}

/// The slot at world position (x, y, z), in blocks, to read or to fill, as the non-const
/// chunk::blockAt answers it (its first use makes its group of slots): its address, valid for as
/// long as the world lives, or nullptr when no chunk of `w` holds that position, or when y is
/// outside 0 to chunk::side - 1. It adds no chunk (world::add_chunk does) and never ends the
/// program: `if (block_slot* s = slot_at(w, x, y, z)) *s = std::make_unique<blocks::block>(t);`.
[[nodiscard]] inline block_slot* slot_at(world& w, std::int32_t x, std::int32_t y, std::int32_t z) {
  const block_place at = place_of(x, y, z);
  chunk* c = chunk::contains(at.x, at.y, at.z) ? w.find(at.chunk_coords) : nullptr;
  return c != nullptr ? &c->blockAt(at.x, at.y, at.z) : nullptr;
}

}  // namespace worldutils
