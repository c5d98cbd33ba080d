// Frees to the heaps of other threads: a block freed on a thread other than its heap's is kept
// among the freeing thread's cells (borrow), gathered with others for the same heap (send), and
// pushed onto that heap's remote list in one compare-and-swap (push_remote), which its owner
// takes whole when its cells run out.
//
// No lock but the heap's `lent`, in drain_ended(), where the heap has ended meanwhile. The
// freeing thread writes its own heap's `out` and cells; the target heap's `remote` is written by
// every thread that frees to it, with compare-and-swap, and taken by its owner.
#include <array>
#include <cstddef>
#include <cstdint>

#include "chunkmodel/pool/internal.hpp"

#ifdef CHUNKMODEL_TEST_SEAM
// Test builds only (tests/pool_seam_test.cpp): called in every push onto a heap's remote list,
// just before the push, where a test ends the heap's thread between a free's look at `ended`
// and its push.
void chunkmodel_test_seam_before_remote_push() noexcept;
#endif

// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast)
namespace blocks::detail::pool {
namespace {

void flush(outgoing& o) noexcept {
  if (o.count != 0) {
    push_remote(o.to, o.first, o.last);
    o.first = o.last = nullptr;
    o.count = 0;
  }
}

// Cell `c`, of another heap that a thread holds, freed on the thread of `h`: kept among the
// thread's free cells, to be the next block it makes, while they hold fewer than
// borrowed_cells such cells; false, to be sent to its owner, once they may hold that many. The
// count that the cell on top holds is at least the number of borrowed cells from it down: a
// free on the thread copies it while `borrowing`, and cells put among them otherwise (from a
// slab's list or the remote list, only while the list is empty, which clears `borrowing`)
// hold 0, or what their block left there, which is no less. Such a figure can only keep the
// thread from borrowing until that cell is taken; it never lets the thread keep more. Made
// again on the thread that freed it, the cell's line is in that thread's cache already: given
// back to its maker, the next block made in it waited on the line from the freeing thread's
// core (with 8 threads replacing blocks at random, a quarter of the time of each replacement).
bool borrow(heap* h, cell* c) noexcept {
  thread_cells& t = *h->cache;
  cell* head = t.free;
  const std::uintptr_t held = h->borrowing && head != nullptr ? head->borrowed : 0;
  if (held >= borrowed_cells) {
    return false;
  }
  c->next = head;
  c->borrowed = held + 1;
  t.free = c;
  h->borrowing = true;
  return true;
}

}  // namespace

// Sequentially consistent, with the store of `ended` and the exchange in abandon(): either this
// push comes before that exchange, or the read of `ended` after it finds the heap ended, and the
// cells are given back here.
void push_remote(heap* h, cell* first, cell* last) noexcept {
  cell* head = h->remote.load(std::memory_order_relaxed);
#ifdef CHUNKMODEL_TEST_SEAM
  chunkmodel_test_seam_before_remote_push();
#endif
  do {
    last->next = head;
  } while (!h->remote.compare_exchange_weak(head, first, std::memory_order_seq_cst,
                                            std::memory_order_relaxed));
  if (h->ended.load(std::memory_order_seq_cst)) [[unlikely]] {
    drain_ended(h);
  }
}

void flush_all(heap* h) noexcept {
  for (outgoing& o : h->out) {
    flush(o);
  }
}

void send(std::array<outgoing, outgoing_heaps>& out, heap* to, cell* c) noexcept {
  // The multiplier of Fibonacci hashing, 2^64 over the golden ratio; the top 4 bits pick.
  const std::uint64_t hash =
      (reinterpret_cast<std::uintptr_t>(to) / alignof(heap)) * 0x9E3779B97F4A7C15ULL;
  outgoing& o = out.at(static_cast<std::size_t>(hash >> 60U));
  static_assert(outgoing_heaps == 16);
  if (o.to != to) {
    flush(o);
    o.to = to;
  }
  if (o.count == 0) {
    o.last = c;
  }
  c->next = o.first;
  c->borrowed = 0;
  o.first = c;
  if (++o.count == outgoing_cells) {
    flush(o);
  }
}

void free_to_held(heap* owner, cell* c) noexcept {
  if (heap* h = thread_heap(); h != nullptr) {
    if (!borrow(h, c)) {
      send(h->out, owner, c);
    }
    return;
  }
  c->borrowed = 0;
  push_remote(owner, c, c);
}

void free_to_ended_slow(heap* owner, slab* s, cell* c) noexcept {
  if (!free_to_ended_locked(owner, s, c)) {
    free_to_held(owner, c);
  }
}

}  // namespace blocks::detail::pool
// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
