// The system's memory and the stock of free slabs: segments mapped from the system (through the
// platform layer), the slabs carved from them, and the stock of wholly free slabs that every
// heap takes from and gives back to.
//
// Everything here is under the pool's `lock`, which these functions take themselves or, in
// return_slab_locked(), find held; no heap's `lent` is taken here, and a caller may hold one (it
// comes first). The stock's lists and the segments' headers are written only under `lock`; the
// slab's owner fields are set here as it passes to a heap.
#include <cstddef>
#include <cstdint>
#include <new>

#include "chunkmodel/platform/os.hpp"
#include "chunkmodel/pool/internal.hpp"

// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast,cppcoreguidelines-pro-bounds-pointer-arithmetic,cppcoreguidelines-owning-memory)
namespace blocks::detail::pool {

// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
constinit spin_lock lock;
constinit slab* free_slabs = nullptr;
constinit segment* segments = nullptr;
constinit std::size_t empty_segments = 0;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

namespace {

void unlink_free_slab(slab* s) noexcept {
  (s->prev != nullptr ? s->prev->next : free_slabs) = s->next;
  if (s->next != nullptr) {
    s->next->prev = s->prev;
  }
}

// A slab carved from a segment with room, or from a new one; nullptr when the system has no
// memory for one.
slab* carve_slab_locked() noexcept {
  segment* g = segments;
  if (g == nullptr || g->carved == slabs_per_segment - 1) {
    void* mapping = nullptr;
    void* base = os::map(segment_size, slab_size, mapping);
    if (base == nullptr) {
      return nullptr;
    }
    g = ::new (base) segment{mapping, 0, 0, nullptr, segments};
    if (segments != nullptr) {
      segments->prev = g;
    }
    segments = g;
  }
  auto* s = reinterpret_cast<slab*>(reinterpret_cast<std::byte*>(g) + slab_size * (1 + g->carved));
  ++g->carved;
  return ::new (s)
      slab{nullptr, g, {closed}, nullptr, 0, 0, false, nullptr, nullptr, nullptr, nullptr};
}

}  // namespace

void return_slab_locked(slab* s) noexcept {
  --s->owner->slab_count;
  s->owner = nullptr;
  s->prev = nullptr;
  s->next = free_slabs;
  if (free_slabs != nullptr) {
    free_slabs->prev = s;
  }
  free_slabs = s;
  segment* g = s->home;
  if (++g->free != g->carved) {
    return;
  }
  if (empty_segments == 0) {
    ++empty_segments;  // kept for the next fill
    return;
  }
  // Wholly free, and another is kept already: back to the system.
  auto* first = reinterpret_cast<std::byte*>(g) + slab_size;
  for (std::size_t i = 0; i < g->carved; ++i) {
    unlink_free_slab(reinterpret_cast<slab*>(first + i * slab_size));
  }
  (g->prev != nullptr ? g->prev->next : segments) = g->next;
  if (g->next != nullptr) {
    g->next->prev = g->prev;
  }
  os::unmap(g->mapping, segment_size);
}

void return_slab(slab* s) noexcept {
  const lock_guard held(lock);
  return_slab_locked(s);
}

slab* take_slab(heap* h) noexcept {
  const lock_guard held(lock);
  slab* s = free_slabs;
  if (s != nullptr) {
    unlink_free_slab(s);
    segment* g = s->home;
    if (g->free-- == g->carved) {
      --empty_segments;
    }
  } else {
    s = carve_slab_locked();
    if (s == nullptr) {
      return nullptr;
    }
  }
  s->owner = h;
  ++h->slab_count;
  s->free = nullptr;
  s->fresh = static_cast<std::uint32_t>(cells_per_slab);
  s->freed = 0;
  s->listed = false;
  s->prev = s->next = nullptr;
  return s;
}

}  // namespace blocks::detail::pool
// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast,cppcoreguidelines-pro-bounds-pointer-arithmetic,cppcoreguidelines-owning-memory)
