// Frees to the slabs of an ended heap: while no thread holds a heap, a block freed to it is given
// back to its slab by the thread that frees it, so that the slab goes back to the stock with
// the free of its last block.
//
// A slab of a heap that no thread holds takes its cells back without a lock: each free pushes
// its cell onto the slab's `returned` with one compare-and-swap, which also counts it
// (push_returned, inline in pool_free). The free of the last cell that was in use when the slab
// was opened takes `lent` instead, and gives the slab back to the stock. A slab is opened, under
// `lent`, by the first such free to it; the thread that adopts the heap closes every open one,
// taking their cells into the slabs' lists, before it clears `ended`. (Each free under `lent`, as
// before, cost 2.96 times the floor with 1 thread on 2 cores, freeing 65,536 blocks, against 2.29
// when such frees were only pushed onto the heap's remote list, where they stayed until a thread
// adopted the heap; this costs 2.27.)
//
// Locks: the heap's `lent`, for all but the pushes onto `returned`; `lock` after it, through
// the stock, when a slab goes back. Any thread may run these; the slab's fields other than
// `returned` are written only under `lent`.
#include <cstdint>

#include "chunkmodel/pool/internal.hpp"

namespace blocks::detail::pool {
namespace {

// Under `lent` of `h`, ended: cell `c` of slab `s` given back, the slab opened first if it is
// not, and closed where the cell was the last in use.
void give_back_ended(heap* h, slab* s, cell* c) noexcept {
  std::uint64_t was = s->returned.load(std::memory_order_relaxed);
  if (was == closed) {
    s->prev_open = nullptr;
    s->next_open = h->opened;
    if (h->opened != nullptr) {
      h->opened->prev_open = s;
    }
    h->opened = s;
    const std::uint64_t head = s->free == nullptr ? 0 : index_of(s, s->free);
    was = (std::uint64_t{used(s)} << 32U) | (head << 16U);
    s->returned.store(was, std::memory_order_relaxed);
  }
  // Closed only under `lent`: other frees may push meanwhile, none close.
  std::uint64_t now = 0;
  do {
    now = with_pushed(s, c, was);
  } while (!s->returned.compare_exchange_weak(was, now, std::memory_order_release,
                                              std::memory_order_relaxed));
  if (returned_count(now) == returned_full(now)) {
    close_returned(h, s);
  }
}

}  // namespace

void close_returned(heap* h, slab* s) noexcept {
  const std::uint64_t was = s->returned.exchange(closed, std::memory_order_acquire);
  s->free = cell_at(s, returned_head(was));
  s->freed += static_cast<std::uint32_t>(returned_count(was));
  (s->prev_open != nullptr ? s->prev_open->next_open : h->opened) = s->next_open;
  if (s->next_open != nullptr) {
    s->next_open->prev_open = s->prev_open;
  }
  s->prev_open = s->next_open = nullptr;
  if (used(s) == 0) {
    if (s->listed) {
      unlist(h, s);
    }
    retire(h, s);
  } else if (!s->listed && has_cell(s)) {
    list(h, s);
  }
}

bool free_to_ended_locked(heap* h, slab* s, cell* c) noexcept {
  const lock_guard held(h->lent);
  if (!h->ended.load(std::memory_order_relaxed)) {
    return false;
  }
  give_back_ended(h, s, c);
  return true;
}

bool free_to_ended(heap* h, slab* s, cell* c) noexcept {
  return push_returned(s, c) || free_to_ended_locked(h, s, c);
}

void drain_ended(heap* h) noexcept {
  const lock_guard held(h->lent);
  if (!h->ended.load(std::memory_order_relaxed)) {
    return;
  }
  for (cell* c = h->remote.exchange(nullptr, std::memory_order_acquire); c != nullptr;) {
    cell* next = c->next;
    give_back_ended(h, slab_of(c), c);
    c = next;
  }
}

}  // namespace blocks::detail::pool
