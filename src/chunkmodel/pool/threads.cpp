// A thread's start and end: the first block of a thread takes up a heap (one that an ended
// thread left, or a new one) and names it in the thread's slot; the thread's end, told by the
// platform layer (os::thread_end), gives the heap up for the next thread, with the slabs that
// still hold blocks.
//
// Locks: the heap's `lent`, then `lock`, for the lists of heaps (abandoned, all_heaps) and
// around the heap's `cache`, which usage() reads. A heap's own fields are written here by the
// thread that takes it up or gives it up, under its `lent`, while frees on other threads may
// still give cells back to its slabs (ended.cpp).
#include <cstdint>
#include <cstdlib>
#include <new>

#include "chunkmodel/platform/os.hpp"
#include "chunkmodel/pool/internal.hpp"

// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr,cppcoreguidelines-owning-memory,cppcoreguidelines-no-malloc)
namespace blocks::detail::pool {

// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
constinit heap* abandoned = nullptr;
constinit heap* all_heaps = nullptr;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

namespace {

// Makes `h` the calling thread's heap; false when the system has no room to say so.
bool adopt(heap* h) noexcept {
  thread_cells* cache = os::hold(h->own, h);
  if (cache == nullptr) {
    return false;
  }
  const lock_guard own(h->lent);  // frees to the heap give their cells back until here
  while (h->opened != nullptr) {
    close_returned(h, h->opened);
  }
  h->ended.store(false, std::memory_order_relaxed);
  const lock_guard held(lock);  // against usage(), which reads the cache
  h->cache = cache;
  load_current(h);
  return true;
}

// Registered as the library is loaded (the handlers are in fork.cpp); glibc forgets them when a
// dlopened library is closed.
struct fork_handlers {
  fork_handlers() noexcept { os::at_fork(&before_fork, &after_fork_parent, &after_fork_child); }
};
const fork_handlers registered;

}  // namespace

// Its wholly free slabs go back to the stock. The thread no longer knows it as its own.
void abandon(heap* h) noexcept {
  return_foreign(h);
  flush_all(h);
  h->out = {};
  {
    const lock_guard held(h->lent);
    {
      const lock_guard counting(lock);  // against usage(), which reads the cache
      store_current(h);
      h->cache = nullptr;
    }
    if (slab* s = h->current; s != nullptr) {
      h->current = nullptr;
      if (used(s) == 0) {
        return_slab(s);
      } else if (has_cell(s)) {
        list(h, s);
      }
    }
    // From here a free to the heap gives its cell back itself; one pushed before is taken
    // here. Sequentially consistent, with the push and the read of `ended` in pool_free: a free
    // either sees `ended` or has pushed before the exchange below.
    h->ended.store(true, std::memory_order_seq_cst);
    give_back_all(h, h->remote.exchange(nullptr, std::memory_order_seq_cst));
    const lock_guard stock(lock);
    while (h->kept != nullptr) {
      slab* s = h->kept;
      h->kept = s->next;
      return_slab_locked(s);
    }
    h->kept_count = 0;
  }
  const lock_guard held(lock);
  h->next_abandoned = abandoned;
  abandoned = h;
}

heap* attach_heap() noexcept {
  heap* h = nullptr;
  {
    const lock_guard held(lock);
    h = abandoned;
    if (h != nullptr) {
      abandoned = h->next_abandoned;
      h->next_abandoned = nullptr;
    }
  }
  if (h == nullptr) {
    // Aligned by hand, as std::aligned_alloc is not everywhere; a heap is never freed.
    void* memory = std::malloc(sizeof(heap) + alignof(heap) - 1);
    if (memory == nullptr) {
      return nullptr;
    }
    memory =
        reinterpret_cast<void*>((reinterpret_cast<std::uintptr_t>(memory) + alignof(heap) - 1) &
                                ~(std::uintptr_t{alignof(heap)} - 1));
    h = ::new (memory) heap;
    const lock_guard held(lock);
    h->next_heap = all_heaps;
    all_heaps = h;
  }
  if (!adopt(h)) {
    // Left for a thread that can take it.
    const lock_guard held(lock);
    h->next_abandoned = abandoned;
    abandoned = h;
    return nullptr;
  }
  return h;
}

}  // namespace blocks::detail::pool

namespace chunkmodel::detail::os {

void thread_end(void* owner) noexcept {
  blocks::detail::pool::abandon(static_cast<blocks::detail::pool::heap*>(owner));
}

}  // namespace chunkmodel::detail::os
// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr,cppcoreguidelines-owning-memory,cppcoreguidelines-no-malloc)
