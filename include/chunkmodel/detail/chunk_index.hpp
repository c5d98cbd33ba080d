#pragma once

/// \file
/// The world's index: from a position to the first chunk of type worldutils::chunk itself made
/// there, in open addressing with a keyed mix. Internals: a user never names them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <chunkmodel/export.hpp>

namespace worldutils {
class chunk;
}  // namespace worldutils

namespace worldutils::detail {

/// The key of the index's mix. The world takes the process's, which a caller cannot know, so
/// that no set of positions can be chosen to fall on one run of the table.
struct mix_key {
  std::uint64_t offset;  ///< Combined into the position before the product.
  std::uint64_t factor;  ///< The product's other operand; odd.
};

/// The process's key, from the system's randomness (the library's platform layer), taken at the
/// first call and the same for every later one. Never fails: where the system gives no
/// randomness, the key comes from addresses and clocks instead.
[[nodiscard]] CHUNKMODEL_EXPORT mix_key process_key() noexcept;

/// A position's 64 bits: z in the high half, x in the low, as c_coords holds them on a
/// little-endian target (so packing costs nothing there); equal for equal positions only.
constexpr std::uint64_t packed(std::int32_t x, std::int32_t z) noexcept {
  return std::uint64_t{static_cast<std::uint32_t>(z)} << 32U | static_cast<std::uint32_t>(x);
}

/// The index's mix of a packed position: MurmurHash3's 64-bit finaliser, keyed, the position
/// combined with the key's offset first and its first product taken with the key's factor.
/// Every bit of the position reaches every bit of the answer, whose top bits choose the slot, so
/// that rows, lines, grids and power-of-two strides of positions spread.
constexpr std::uint64_t mix(std::uint64_t position, mix_key key) noexcept {
  std::uint64_t h = position ^ key.offset;
  h = (h ^ (h >> 33U)) * key.factor;
  h = (h ^ (h >> 33U)) * 0xC4CEB9FE1A85EC53U;
  return h ^ (h >> 33U);
}

/// Open addressing over {position, chunk} entries in one allocation, a power of two of them,
/// probed in turn from the slot that the mix chooses; at most four fifths full, so that a table
/// just grown (two fifths full) costs 40 bytes a chunk on 64-bit targets. Nothing is ever
/// removed. An empty slot holds a null chunk.
///
/// Threads: find() and reads() change nothing and may run at once from any number of threads;
/// make_room() and enter() must not run at once with any other call.
class CHUNKMODEL_EXPORT chunk_index {
 public:
  /// An index with no entries, which allocates nothing until make_room().
  explicit chunk_index(mix_key mixing) noexcept : key(mixing) {}
  chunk_index(const chunk_index&) = delete;             ///< One owner of the table.
  chunk_index& operator=(const chunk_index&) = delete;  ///< One owner of the table.
  /// Frees the table; the chunks are not the index's.
  ~chunk_index();

  /// The chunk entered at `position`, or nullptr.
  [[nodiscard]] chunk* find(std::uint64_t position) const noexcept {
    // The first slot that holds the position, or the first empty one, answers: an empty slot
    // ends every run of probes, since nothing is removed. The empty slot is tested first: a
    // miss then ends on one test, and a hit, whose slot is rarely empty, costs one more.
    for (std::size_t i = home(position);; i = (i + 1) & mask) {
      const entry& e = entries[i];
      if (e.at == nullptr || e.position == position) {
        return e.at;
      }
    }
  }

  /// How many slots find(position) reads: 1 when the first answers.
  [[nodiscard]] std::size_t reads(std::uint64_t position) const noexcept;

  /// Makes room for one more entry, so that the next enter() allocates nothing: grows the table
  /// to twice its slots once it would be over four fifths full. Exhausted memory ends the program
  /// with "Memory allocation failed", the index as it was.
  void make_room() noexcept;

  /// Enters `at` (not null) at `position` unless a chunk is entered there already: the first
  /// entered stays. make_room() must have been called since the last enter(). Allocates nothing.
  void enter(std::uint64_t position, chunk* at) noexcept;

  /// The number of entries.
  [[nodiscard]] std::size_t size() const noexcept { return count; }
  /// The number of slots: 0 before the first make_room(), then a power of two.
  [[nodiscard]] std::size_t slots() const noexcept;

 private:
  struct entry {
    std::uint64_t position;
    chunk* at;
  };

  // The slot that a position's probes start from: the top bits of its mix, so that growing the
  // table sends the entries of slot i to slots 2i and 2i + 1, and the new table is written in
  // order rather than at random.
  [[nodiscard]] std::size_t home(std::uint64_t position) const noexcept {
    return static_cast<std::size_t>(mix(position, key) >> shift);
  }

  // Two empty slots shared by every index before its first make_room(), never written: so
  // find() needs no test for an empty table.
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): never written.
  static std::array<entry, 2> no_entries;

  std::span<entry> entries{no_entries};  // the table
  std::size_t mask = 1;                  // the number of slots less one
  std::size_t count = 0;
  mix_key key;
  unsigned shift = 63;  // 64 less the bits of a slot's number
};

}  // namespace worldutils::detail
