// A heap's own operations: its current slab and the thread's cells made from it, its lists of
// partly and wholly free slabs, and the refill of the thread's cells when they run out
// (allocate_slow, pool_allocate's path out of line).
//
// Only the thread that holds the heap runs these, without a lock: the heap's fields and its
// slabs' headers are that thread's alone. give_back(), close_returned() and abandon() also run
// them on a heap that no thread holds, under its `lent`. They take `lock` only through the
// stock (take_slab, return_slab) and, in abandon() and adopt(), around the heap's `cache`.
#include <cstddef>
#include <cstdint>

#include "chunkmodel/block_pool.hpp"
#include "chunkmodel/detail/thread_cells.hpp"
#include "chunkmodel/platform/os.hpp"
#include "chunkmodel/pool/internal.hpp"

// NOLINTBEGIN(cppcoreguidelines-pro-bounds-pointer-arithmetic)
namespace blocks::detail::pool {
namespace {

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

void* allocate_slow(bool or_fail) noexcept {
  void* p = allocate_from_heap(or_fail);
  if (os::thread_ending()) [[unlikely]] {
    if (heap* h = thread_heap(); h != nullptr) {
      os::release();
      abandon(h);
    }
  }
  return p;
}

}  // namespace blocks::detail::pool
// NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic)
