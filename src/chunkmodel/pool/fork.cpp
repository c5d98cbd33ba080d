// The fork handlers, which threads.cpp registers through the platform layer (a fork exists on
// POSIX systems only; on Windows they are never called).
//
// A fork copies the memory of every thread but runs only the one that called it. The handlers
// take every heap's `lent` and then the pool's lock before it, in the order of the locks, so
// that no thread holds one in the middle of the stock's lists or of a heap that no thread holds
// when memory is copied, and release them after, in the parent and the child. In the child
// the heaps that no thread held are whole, and go to the threads that need one. A heap that
// another thread held is left alone there, with its slabs and the cells freed to it: that
// thread wrote it without a lock and stopped wherever it was, so the child cannot know it whole
// (jemalloc leaves the caches of such threads unused in a child the same way). A block of it
// that the child frees is pushed onto its remote list, which nothing takes.
#include "chunkmodel/pool/internal.hpp"

namespace blocks::detail::pool {
namespace {

// Every heap's `lent`, in the order of all_heaps; the list may grow until `lock` is held.
void lock_heaps() noexcept {
  for (;;) {
    heap* first = nullptr;
    {
      const lock_guard held(lock);
      first = all_heaps;
    }
    for (heap* h = first; h != nullptr; h = h->next_heap) {
      h->lent.lock();
    }
    lock.lock();
    if (all_heaps == first) {
      return;
    }
    lock.unlock();
    for (heap* h = first; h != nullptr; h = h->next_heap) {
      h->lent.unlock();
    }
  }
}

void unlock_heaps() noexcept {
  for (heap* h = all_heaps; h != nullptr; h = h->next_heap) {
    h->lent.unlock();
  }
  lock.unlock();
}

bool is_abandoned(const heap* h) noexcept {
  for (const heap* a = abandoned; a != nullptr; a = a->next_abandoned) {
    if (a == h) {
      return true;
    }
  }
  return false;
}

}  // namespace

void before_fork() noexcept {
  lock_heaps();
}

void after_fork_parent() noexcept {
  unlock_heaps();
}

void after_fork_child() noexcept {
  // A heap that no thread holds (`cache` is null) but is on no list was being taken by a thread
  // that the child lacks: it goes back on the list.
  const heap* own = thread_heap();
  for (heap* h = all_heaps; h != nullptr; h = h->next_heap) {
    if (h != own && h->cache == nullptr && !is_abandoned(h)) {
      h->next_abandoned = abandoned;
      abandoned = h;
    }
  }
  unlock_heaps();
}

}  // namespace blocks::detail::pool
