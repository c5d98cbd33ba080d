#include "chunkmodel/detail/chunk_index.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "chunkmodel/detail/world_memory.hpp"
#include "chunkmodel/platform/os.hpp"

namespace worldutils::detail {

namespace {

constexpr std::size_t first_slots = 16;

// Four fifths of `slots`, the most entries a table of that many holds.
constexpr std::size_t most_entries(std::size_t slots) noexcept {
  return slots / 5 * 4 + slots % 5 * 4 / 5;
}

}  // namespace

mix_key process_key() noexcept {
  // Taken once, at the first world a process makes (a static's initialisation, which runs once
  // even when threads race to it); every later call reads it without a lock.
  static const mix_key key = [] {
    const std::uint64_t seed = chunkmodel::detail::os::random_key();
    // Two words spread from the one taken, the factor made odd so that the product keeps every
    // bit of the position.
    return mix_key{chunkmodel::detail::os::spread(seed),
                   chunkmodel::detail::os::spread(~seed) | 1U};
  }();
  return key;
}

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): never written.
constinit std::array<chunk_index::entry, 2> chunk_index::no_entries{};

chunk_index::~chunk_index() {
  if (slots() != 0) {
    release(entries.data());
  }
}

std::size_t chunk_index::slots() const noexcept {
  return entries.data() == no_entries.data() ? 0 : entries.size();
}

std::size_t chunk_index::reads(std::uint64_t position) const noexcept {
  std::size_t read = 1;
  for (std::size_t i = home(position);; i = (i + 1) & mask, ++read) {
    const entry& e = entries[i];
    if (e.at == nullptr || e.position == position) {
      return read;
    }
  }
}

void chunk_index::make_room() noexcept {
  const std::size_t old_slots = slots();
  if (count < most_entries(old_slots)) {
    return;
  }
  if (old_slots > std::numeric_limits<std::size_t>::max() / 2 / sizeof(entry)) {
    out_of_memory();
  }
  const std::size_t new_slots = old_slots == 0 ? first_slots : 2 * old_slots;
  // Everything that can fail comes first: until the new table is filled, the index is as it was.
  const std::span<entry> grown(static_cast<entry*>(allocate_or_fail(new_slots * sizeof(entry))),
                               new_slots);
  std::memset(static_cast<void*>(grown.data()), 0, grown.size_bytes());
  const std::size_t new_mask = new_slots - 1;
  const auto new_shift = static_cast<unsigned>(64 - std::countr_zero(new_slots));
  // In the order of the old table, which is nearly the order of the new one.
  for (std::size_t i = 0; i < old_slots; ++i) {
    const entry& e = entries[i];
    if (e.at == nullptr) {
      continue;
    }
    auto to = static_cast<std::size_t>(mix(e.position, key) >> new_shift);
    while (grown[to].at != nullptr) {
      to = (to + 1) & new_mask;
    }
    grown[to] = e;
  }
  if (old_slots != 0) {
    release(entries.data());
  }
  entries = grown;
  mask = new_mask;
  shift = new_shift;
}

void chunk_index::enter(std::uint64_t position, chunk* at) noexcept {
  std::size_t i = home(position);
  while (entries[i].at != nullptr) {
    if (entries[i].position == position) {
      return;
    }
    i = (i + 1) & mask;
  }
  entries[i] = {position, at};
  ++count;
}

}  // namespace worldutils::detail
