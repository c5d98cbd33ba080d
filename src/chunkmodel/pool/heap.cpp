// A heap's own operations: the make and the free on the thread that holds the heap (pool_allocate
// and pool_free, which block.cpp calls), its current slab and the thread's cells made from it,
// its lists of partly and wholly free slabs, and the refill of the thread's cells when they run
// out (allocate_slow).
//
// Only the thread that holds the heap runs these, without a lock: the heap's fields and its
// slabs' headers are that thread's alone. give_back() also runs on a heap that no thread holds,
// from abandon(), under its `lent`. They take `lock` only through the stock (take_slab,
// return_slab). A free of a block of another heap leaves here for remote.cpp or ended.cpp, at
// once (free_to_other, inline).
#include <cstddef>
#include <cstdint>

#include "chunkmodel/block_pool.hpp"
#include "chunkmodel/detail/thread_cells.hpp"
#include "chunkmodel/platform/os.hpp"
#include "chunkmodel/pool/internal.hpp"

// NOLINTBEGIN(cppcoreguidelines-pro-bounds-pointer-arithmetic)
namespace blocks::detail::pool {

// Defined here, beside pool_free, which reads it at every free: g++ reads a variable declared
// in another file through the global offset table (or MinGW-w64's .refptr), one load more.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): written once
constinit chosen_mode chosen;

namespace {

// Gives cell `c` of slab `s` back to `s`, whose owner is `h`: on the thread that holds `h`, or
// under its `lent` when none does. A slab other than the current one that this leaves wholly
// free is retired. Here, not inline in internal.hpp: every caller is in this file, and declared
// inline, MinGW-w64's g++ took it into pool_free where it had not before.
void give_back(heap* h, slab* s, cell* c) noexcept {
  if (s == h->current && h->cache != nullptr) {
    cell* head = h->cache->free;
    c->next = head;
    c->borrowed = h->borrowing && head != nullptr ? head->borrowed : 0;
    h->cache->free = c;
    return;
  }
  c->next = s->free;
  s->free = c;
  ++s->freed;
  const bool wholly_free = used(s) == 0;
  if (s->listed && !wholly_free) [[likely]] {
    return;
  }
  if (wholly_free) {
    if (s->listed) {
      unlist(h, s);
    }
    retire(h, s);
  } else if (!s->listed) {
    list(h, s);
  }
}

// A kept slab, to be handed out from its start; nullptr when the heap keeps none.
slab* take_kept(heap* h) noexcept {
  slab* s = h->kept;
  if (s == nullptr) {
    return nullptr;
  }
  h->kept = s->next;
  --h->kept_count;
  s->free = nullptr;
  s->freed = 0;
  s->fresh = static_cast<std::uint32_t>(cells_per_slab);
  s->next = nullptr;
  return s;
}

// Makes `s` the current slab of `h`, retiring the old one: a full slab is on no list until a
// cell of it comes back.
void make_current(heap* h, slab* s) noexcept {
  store_current(h);
  slab* old = h->current;
  h->current = s;
  load_current(h);
  if (old == nullptr) {
    return;
  }
  if (used(old) == 0) {
    retire(h, old);
  } else if (has_cell(old)) {
    list(h, old);
  }
}

// allocate_slow's work, on the calling thread's heap.
void* allocate_from_heap(bool or_fail) noexcept {
  if (current_mode() == mode::heap) {
    return heap_allocate(cell_size, or_fail);
  }
  heap* h = thread_heap();
  if (h == nullptr) {
    h = attach_heap();
    if (h == nullptr) {
      if (or_fail) {
        exhausted();
      }
      return nullptr;
    }
  }
  thread_cells& t = *h->cache;
  if (void* p = take_cached(t, cell_size); p != nullptr) {
    return p;  // the cells of a heap just adopted
  }
  h->borrowing = false;  // none are left
  // The cells freed to the heap by other threads become the thread's free cells as they are,
  // whichever slabs they are of, and count as in use in their slabs until return_foreign().
  // Each given back to its slab here, the read of each link waited on the thread that freed
  // it, one after the other, and every slab touched was listed and then taken up for its one
  // or two free cells: with threads replacing blocks at random, nearly every block made took
  // that path. Taken by operator new instead, each link is read as the block before it is
  // made, beside the caller's own work. The cells taken are of the heap's slabs, so a heap of
  // at most kept_slabs slabs holds at most that many slabs' worth of cells no block uses, kept
  // or taken. A larger one, as when another thread empties a large fill of this one, gives them
  // back to their slabs, so that the wholly free ones are kept within kept_slabs or go back to
  // the stock. (A count of the cells pushed, which bounded them before, took a second atomic
  // operation at every push on the line that every thread freeing to the heap takes: a quarter
  // of the time of a free on another thread, with 8 threads.)
  if (h->remote.load(std::memory_order_relaxed) != nullptr) {
    cell* taken = h->remote.exchange(nullptr, std::memory_order_acquire);
    if (h->slab_count <= kept_slabs) {
      t.free = taken;
    } else {
      give_back_all(h, taken);
    }
    if (void* p = take_cached(t, cell_size); p != nullptr) {
      return p;
    }
  }
  slab* s = h->partial;
  if (s != nullptr) {
    unlist(h, s);
  } else if (flush_all(h), s = take_kept(h); s == nullptr) {
    s = take_slab(h);
    if (s == nullptr) {
      if (or_fail) {
        exhausted();
      }
      return nullptr;
    }
  }
  make_current(h, s);
  return take_cached(t, cell_size);
}

// Out of line, so that the common path in pool_allocate stays a leaf that saves no registers.
[[gnu::noinline]] void* allocate_slow(bool or_fail) noexcept {
  void* p = allocate_from_heap(or_fail);
  if (os::thread_ending()) [[unlikely]] {
    if (heap* h = thread_heap(); h != nullptr) {
      os::release();
      abandon(h);
    }
  }
  return p;
}

}  // namespace

void give_back_all(heap* h, cell* c) noexcept {
  while (c != nullptr) {
    cell* next = c->next;
    give_back(h, slab_of(c), c);
    c = next;
  }
}

// The cells never handed out go in address order, which the processor's prefetcher follows
// best.
void load_current(heap* h) noexcept {
  slab* s = h->current;
  thread_cells& t = *h->cache;
  if (s == nullptr) {
    t = thread_cells{nullptr, nullptr, nullptr};
    return;
  }
  std::byte* cells = cells_of(s);
  t.free = s->free;
  t.next = cells + (cells_per_slab - s->fresh) * cell_size;
  t.end = cells + cells_per_slab * cell_size;
  s->free = nullptr;
  s->freed = 0;
  s->fresh = 0;
}

// Those taken from the remote list go to their slabs, those of other heaps to their owners
// (gathered in `out`), and those of the current slab stay.
void return_foreign(heap* h) noexcept {
  thread_cells& t = *h->cache;
  cell* c = t.free;
  cell* own = nullptr;
  t.free = nullptr;
  while (c != nullptr) {
    cell* next = c->next;
    slab* s = slab_of(c);
    if (s == h->current) {
      c->next = own;
      c->borrowed = 0;
      own = c;
    } else if (heap* owner = s->owner; owner == h) {
      give_back(h, s, c);
    } else if (!owner->ended.load(std::memory_order_relaxed) || !free_to_ended(owner, s, c)) {
      send(h->out, owner, c);
    }
    c = next;
  }
  t.free = own;
  h->borrowing = false;
}

// The thread's free cells are all of the current slab: where a slab stops being current they
// are none, and abandon() returns the others first.
void store_current(heap* h) noexcept {
  thread_cells& t = *h->cache;
  if (slab* s = h->current; s != nullptr) {
    s->free = t.free;
    std::size_t freed = 0;
    for (const cell* c = t.free; c != nullptr; c = c->next) {
      ++freed;
    }
    s->freed = static_cast<std::uint32_t>(freed);
    s->fresh = static_cast<std::uint32_t>(static_cast<std::size_t>(t.end - t.next) / cell_size);
  }
  t = thread_cells{nullptr, nullptr, nullptr};
}

}  // namespace blocks::detail::pool

namespace blocks::detail {

void* pool_allocate(bool or_fail) noexcept {
  if (thread_cells* t = pool::thread_cache(); t != nullptr) [[likely]] {
    if (void* p = take_cached(*t, cell_size); p != nullptr) [[likely]] {
      return p;
    }
  }
  return pool::allocate_slow(or_fail);
}

void pool_free(void* p) noexcept {
  using namespace pool;
  if (chosen.value.load(std::memory_order_relaxed) != mode::pool) [[unlikely]] {
    heap_free(p);
    return;
  }
  slab* s = slab_of(p);
  auto* c = static_cast<cell*>(p);
  heap* owner = s->owner;
  if (owner == thread_heap()) [[likely]] {
    give_back(owner, s, c);
    return;
  }
  free_to_other(owner, s, c);
}

}  // namespace blocks::detail
// NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic)
