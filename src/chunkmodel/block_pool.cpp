// The pool that blocks::block's allocation functions serve sizeof(block) from.
//
// Memory comes from the system in segments of 4 MiB: a header and 63 slabs, each 64 KiB and
// aligned to its size, so that the slab of a cell is its address rounded down. A slab belongs to
// one heap at a time and carries the heap's free list of its cells; a heap belongs to one thread at
// a time. Making and freeing a block on its heap's thread touches only that heap and slab: no lock,
// no atomic read-modify-write. A block freed on another thread is pushed onto its heap's list of
// remote frees (one compare-and-swap), which the owner takes whole when its slab runs out.
//
// The cells of a heap's current slab that are free are the thread's `thread_cells` (see
// chunkmodel/detail/thread_cells.hpp), which operator new, inline in the program, takes from
// without a call: the slab's header counts them as in use while they are there, and gets them back
// (`store_current`) when the slab stops being current or the thread ends.
//
// Heaps live for the whole process. A thread that ends gives its heap to the next thread that
// needs one, with every cell it still holds, and meanwhile the cells freed to it are gathered by
// any thread that needs a slab, so that its wholly free slabs are reused. A slab left wholly free
// goes back to the shared stock; a segment whose slabs are all back in the stock is unmapped,
// except one, kept so that a program that empties and refills does not map and fault it again.
//
// A fork takes the pool's lock first and, in the child, hands the heaps of the threads that do
// not exist there to the threads that need one (see the fork handlers at the end).
//
// Under a leak checker (AddressSanitizer or LeakSanitizer in the program, or valgrind's memcheck)
// the pool steps aside and every block is its own std::malloc, so the checker sees each block as a
// heap block: leaked, freed twice or used after free.
#include "chunkmodel/block_pool.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string_view>
#include <thread>

#include "chunkmodel/detail/thread_cells.hpp"
#include "chunkmodel/fatal.hpp"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winternl.h>
#else
#include <pthread.h>
#include <sys/mman.h>
#endif

#if defined(__GNUC__) && !defined(_WIN32)
// Defined by the sanitizer runtimes that check for leaks, when the program has one; null
// otherwise. The library itself is not instrumented, so this is how it learns of them.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" void __asan_init() __attribute__((weak));
extern "C" void __lsan_do_leak_check() __attribute__((weak));
// NOLINTEND(bugprone-reserved-identifier)
#endif

// The pool is raw memory: slabs and cells are found from addresses, headers are constructed in
// mapped memory, and the heaps never end.
// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast,cppcoreguidelines-pro-bounds-pointer-arithmetic,performance-no-int-to-ptr,cppcoreguidelines-owning-memory,cppcoreguidelines-no-malloc)
namespace blocks::detail {
namespace {

constexpr std::size_t slab_size = std::size_t{64} * 1024;
constexpr std::size_t slabs_per_segment = 64;
constexpr std::size_t segment_size = slab_size * slabs_per_segment;

using cell = free_cell;
static_assert(cell_size >= sizeof(cell) && alignof(block_layout) >= alignof(cell));

struct heap;
struct segment;

#ifdef _WIN32
// On Windows the value of the thread's slot of thread-local storage: its cells, and the heap
// whose they are. The cells come first, so that the slot's value is a thread_cells* for the
// inline operator new.
struct windows_cells {
  thread_cells cells;
  heap* owner;
};
static_assert(offsetof(windows_cells, cells) == 0);
#ifdef CHUNKMODEL_DETAIL_INLINE_CELLS
static_assert(offsetof(TEB, TlsSlots) == teb_tls_slots);
#endif
#endif

// A slab's header, at its start; its cells follow. The fields other than `owner` are the
// owner's: only the thread of the owning heap reads or writes them (or, for a heap without a
// thread, whoever holds the stock's lock). While the slab is its heap's current one, its free
// cells are in the thread's cells instead, and `free`, `fresh` and `freed` are empty.
struct alignas(64) slab {
  // The heap whose cells these are. Set before the slab's first cell is handed out and changed
  // only while the slab is wholly free, so whoever holds one of its cells may read it.
  heap* owner;
  segment* home;
  cell* free;           // freed cells, to hand out again before fresh ones
  std::uint32_t fresh;  // cells never handed out, at the end of the slab
  std::uint32_t freed;  // cells on `free`
  bool listed;          // on the owner's list of partly free slabs
  slab* prev;           // that list, or the stock's list of free slabs
  slab* next;
};

constexpr std::size_t cells_per_slab = (slab_size - sizeof(slab)) / cell_size;
static_assert(cells_per_slab <= UINT32_MAX);

// Cells of `s` handed out and not given back: the count is kept as what it is not, so that
// handing out a fresh cell updates one field.
std::size_t used(const slab* s) noexcept {
  return cells_per_slab - s->fresh - s->freed;
}

// A segment's header, in the first slab of its mapping, which holds nothing else.
struct segment {
  void* mapping;       // what to unmap
  std::size_t carved;  // slabs made from it so far, in address order after the header
  std::size_t free;    // of those, the ones in the stock
  segment* prev;
  segment* next;
};

// `remote` has a cache line of its own: the threads that free to the heap take that line at
// every push, and with the owner's fields beside it each of the owner's writes took it back
// (8 threads freeing blocks made on others took twice as long).
struct alignas(64) heap {
  // Cells freed by other threads, pushed by them, taken whole by the owner.
  std::atomic<cell*> remote{nullptr};
  alignas(64) slab* current = nullptr;  // the slab cells are handed out from
  // Set by the owner while its lists and slab headers are between two consistent states: a
  // forked child leaves such a heap alone (see after_fork_child).
  std::atomic<bool> busy{false};
  slab* partial = nullptr;  // other slabs with free cells
  // The free cells of `current`, while a thread holds the heap: that thread's this_thread_cells
  // (on Windows, `own.cells`). Null while no thread does: they are in the slab's header then.
  thread_cells* cache = nullptr;
#ifdef _WIN32
  windows_cells own{{nullptr, nullptr, nullptr}, this};
#endif
  heap* next_abandoned = nullptr;
  heap* next_heap = nullptr;  // every heap ever made
};

// A lock for what is rare: a slab from the stock, a heap for a new thread, a thread's end.
class spin_lock {
 public:
  void lock() noexcept {
    while (held.exchange(true, std::memory_order_acquire)) {
      while (held.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
      }
    }
  }
  void unlock() noexcept { held.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held{false};
};

class lock_guard {
 public:
  explicit lock_guard(spin_lock& l) noexcept : held(l) { held.lock(); }
  lock_guard(const lock_guard&) = delete;
  lock_guard& operator=(const lock_guard&) = delete;
  ~lock_guard() { held.unlock(); }

 private:
  spin_lock& held;
};

// Marks the span of an owner's work on its heap that a fork must not cut through unseen. What
// lies outside (a cell taken from or pushed onto a list, a count) leaves at worst a cell that a
// forked child never hands out, which after_fork_child's recount makes good or loses.
class busy_guard {
 public:
  // Acquire: the mark comes before the work, in a child's copy of memory as on this thread.
  explicit busy_guard(heap& h) noexcept
      : marked(h), was(h.busy.exchange(true, std::memory_order_acquire)) {}
  busy_guard(const busy_guard&) = delete;
  busy_guard& operator=(const busy_guard&) = delete;
  ~busy_guard() { marked.busy.store(was, std::memory_order_release); }

 private:
  heap& marked;
  bool was;
};

// What all threads share, under `lock`.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
constinit spin_lock lock;
constinit slab* free_slabs = nullptr;      // wholly free slabs of every segment
constinit segment* segments = nullptr;     // every mapped segment
constinit std::size_t empty_segments = 0;  // segments whose carved slabs are all free
constinit heap* abandoned = nullptr;       // heaps of threads that have ended
constinit heap* all_heaps = nullptr;
constinit std::atomic<bool> any_abandoned{false};

enum class mode : std::uint8_t { unknown, pool, heap };
// Read by every free, written once: alone on its cache line, so that the writes of the stock's
// fields beside it, at every slab taken or given back and every thread's start and end, do not
// take the line from the threads that free.
struct alignas(64) chosen_mode {
  std::atomic<mode> value{mode::unknown};
};
constinit chosen_mode chosen;

// The heap of this thread; null until its first block, and again once its end has begun.
#ifdef _WIN32
// On Windows it is found through a slot of thread-local storage (TlsAlloc), whose value is the
// thread's windows_cells: the program reads the cells from the slot itself (see cells_slot), in
// a DLL as in a static library. The slot is the thread's, whatever fiber runs on it, as a
// thread_local is elsewhere, and the end of the thread is seen by a callback in the image's
// list of TLS callbacks (below), which the system calls on the thread as it ends. (MinGW-w64's
// g++ emulates thread_local, and frees each variable as the thread ends in no order with the
// destructors of thread_local objects: a destructor there found the heap's variable null again.
// A fiber-local slot's callback, which served before, is called for the fiber that runs as the
// thread ends, or for one deleted on another thread, not for the thread.)
constinit std::atomic<DWORD> heap_slot{TLS_OUT_OF_INDEXES};
#else
// Initial-exec, as this_thread_cells.
constinit thread_local heap* current_heap CHUNKMODEL_DETAIL_INITIAL_EXEC = nullptr;
// Set as the thread's end gives up its heap. A thread_local destructor that runs after that one
// may still make blocks: each is made from a heap taken for it and given up again at once, as
// nothing would give up that heap otherwise, and it would be lost with its slab and keep the
// address of the thread's cells after the thread has gone.
constinit thread_local bool thread_ended CHUNKMODEL_DETAIL_INITIAL_EXEC = false;
#endif
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

#ifdef _WIN32
// The value of the calling thread's slot, or null; the thread's last error is left as it was.
windows_cells* slot_cells() noexcept {
  const DWORD slot = heap_slot.load(std::memory_order_relaxed);
  if (slot == TLS_OUT_OF_INDEXES) {
    return nullptr;
  }
#ifdef CHUNKMODEL_DETAIL_INLINE_CELLS
  if (slot < no_cells_slot) {
    void* value = nullptr;
    __asm__ volatile("movq %%gs:%c1(,%2,8), %0"
                     : "=r"(value)
                     : "i"(teb_tls_slots), "r"(std::uint64_t{slot}));
    return static_cast<windows_cells*>(value);
  }
#endif
  const DWORD error = GetLastError();
  void* value = TlsGetValue(slot);
  SetLastError(error);
  return static_cast<windows_cells*>(value);
}
#endif

// The calling thread's heap, or null.
heap* thread_heap() noexcept {
#ifdef _WIN32
  windows_cells* c = slot_cells();
  return c == nullptr ? nullptr : c->owner;
#else
  return current_heap;
#endif
}

// The calling thread's cells, or null where they are its heap's and it has none yet.
thread_cells* thread_cache() noexcept {
#ifdef _WIN32
  windows_cells* c = slot_cells();
  return c == nullptr ? nullptr : &c->cells;
#else
  return &this_thread_cells;
#endif
}

// Whether valgrind runs the program with a tool that watches the heap (memcheck, and the others
// that put a malloc of their own in place). Valgrind loads that malloc into the program through
// LD_PRELOAD, as vgpreload_TOOL-PLATFORM.so after vgpreload_core-PLATFORM.so, which every tool
// loads. Read from the environment, with neither valgrind's header, which a build machine may
// lack, nor a system call: its client request is an instruction sequence of each processor's
// own, true under every tool, the profilers too, where the pool is what is to be measured; a
// program that valgrind cannot preload into, statically linked, has no checked malloc either.
bool valgrind_watches_heap() noexcept {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload == nullptr) {
    return false;
  }
  const std::string_view list(preload);
  constexpr std::string_view tool = "vgpreload_";
  for (auto at = list.find(tool); at != std::string_view::npos; at = list.find(tool, at + 1)) {
    if (!list.substr(at + tool.size()).starts_with("core-")) {
      return true;
    }
  }
  return false;
}

bool leak_checker_present() noexcept {
#if defined(__GNUC__) && !defined(_WIN32)
  if (&__asan_init != nullptr || &__lsan_do_leak_check != nullptr) {
    return true;
  }
#endif
  return valgrind_watches_heap();
}

mode current_mode() noexcept {
  mode m = chosen.value.load(std::memory_order_relaxed);
  if (m == mode::unknown) [[unlikely]] {
    // Every thread that asks first finds the same answer, so a race only repeats the question.
    m = leak_checker_present() ? mode::heap : mode::pool;
    chosen.value.store(m, std::memory_order_relaxed);
  }
  return m;
}

slab* slab_of(const void* p) noexcept {
  return reinterpret_cast<slab*>(reinterpret_cast<std::uintptr_t>(p) &
                                 ~(std::uintptr_t{slab_size} - 1));
}

std::byte* cells_of(slab* s) noexcept {
  return reinterpret_cast<std::byte*>(s) + sizeof(slab);
}

// ---- The system's memory -------------------------------------------------------------------

// A mapping of segment_size bytes aligned to slab_size, or nullptr; `mapping` is what
// unmap_segment takes back.
void* map_segment(void*& mapping) noexcept {
#ifdef _WIN32
  // Windows aligns every allocation to its granularity, 64 KiB.
  static_assert(slab_size == 64 * 1024);
  mapping = VirtualAlloc(nullptr, segment_size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  return mapping;
#else
  // Map a slab more than needed and give back what lies outside the aligned segment.
  const std::size_t length = segment_size + slab_size;
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    return nullptr;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (start + slab_size - 1) & ~(std::uintptr_t{slab_size} - 1);
  const std::size_t head = aligned - start;
  if (head != 0) {
    (void)munmap(p, head);
  }
  if (slab_size - head != 0) {
    (void)munmap(reinterpret_cast<void*>(aligned + segment_size), slab_size - head);
  }
  mapping = reinterpret_cast<void*>(aligned);
  return mapping;
#endif
}

void unmap_segment(void* mapping) noexcept {
#ifdef _WIN32
  (void)VirtualFree(mapping, 0, MEM_RELEASE);
#else
  (void)munmap(mapping, segment_size);
#endif
}

// ---- The stock of free slabs, under `lock` ---------------------------------------------------

void unlink_free_slab(slab* s) noexcept {
  (s->prev != nullptr ? s->prev->next : free_slabs) = s->next;
  if (s->next != nullptr) {
    s->next->prev = s->prev;
  }
}

void return_slab_locked(slab* s) noexcept {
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
  unmap_segment(g->mapping);
}

[[gnu::noinline]] void return_slab(slab* s) noexcept {
  const lock_guard held(lock);
  return_slab_locked(s);
}

// A slab carved from a segment with room, or from a new one; nullptr when the system has no
// memory for one.
slab* carve_slab_locked() noexcept {
  segment* g = segments;
  if (g == nullptr || g->carved == slabs_per_segment - 1) {
    void* mapping = nullptr;
    void* base = map_segment(mapping);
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
  return ::new (s) slab{nullptr, g, nullptr, 0, 0, false, nullptr, nullptr};
}

// Gathers the cells freed to the heaps of ended threads, so that their wholly free slabs come
// back to the stock.
void gather_abandoned_locked() noexcept;

slab* take_slab(heap* h) noexcept {
  if (any_abandoned.load(std::memory_order_relaxed)) {
    const lock_guard held(lock);
    gather_abandoned_locked();
  }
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
  s->free = nullptr;
  s->fresh = static_cast<std::uint32_t>(cells_per_slab);
  s->freed = 0;
  s->listed = false;
  s->prev = s->next = nullptr;
  return s;
}

// ---- A heap's own operations, on its thread ---------------------------------------------------

void unlist(heap* h, slab* s) noexcept {
  (s->prev != nullptr ? s->prev->next : h->partial) = s->next;
  if (s->next != nullptr) {
    s->next->prev = s->prev;
  }
  s->listed = false;
  s->prev = s->next = nullptr;
}

void list(heap* h, slab* s) noexcept {
  s->prev = nullptr;
  s->next = h->partial;
  if (h->partial != nullptr) {
    h->partial->prev = s;
  }
  h->partial = s;
  s->listed = true;
}

// Gives cell `c` of slab `s` back to `s`, whose owner is `h`. A slab other than the current one
// that this leaves wholly free goes to the stock.
template <bool Locked>
void give_back(heap* h, slab* s, cell* c) noexcept {
  if (s == h->current && h->cache != nullptr) {
    c->next = h->cache->free;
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
  const busy_guard marked(*h);
  if (s == h->current) {  // of a heap that no thread holds
    if (wholly_free) {
      // Handed out from its start again, with no list to follow.
      s->free = nullptr;
      s->freed = 0;
      s->fresh = static_cast<std::uint32_t>(cells_per_slab);
    }
    return;
  }
  if (wholly_free) {
    if (s->listed) {
      unlist(h, s);
    }
    if constexpr (Locked) {
      return_slab_locked(s);
    } else {
      return_slab(s);
    }
  } else if (!s->listed) {
    list(h, s);
  }
}

template <bool Locked>
void drain_remote_into(heap* h) noexcept {
  cell* c = h->remote.exchange(nullptr, std::memory_order_acquire);
  while (c != nullptr) {
    cell* next = c->next;
    give_back<Locked>(h, slab_of(c), c);
    c = next;
  }
}

void gather_abandoned_locked() noexcept {
  for (heap* h = abandoned; h != nullptr; h = h->next_abandoned) {
    drain_remote_into<true>(h);
    slab* s = h->current;
    if (s != nullptr && used(s) == 0) {
      h->current = nullptr;
      return_slab_locked(s);
    }
  }
}

bool has_cell(const slab* s) noexcept {
  return s->free != nullptr || s->fresh != 0;
}

// Moves the free cells of `h`'s current slab into the thread's cells. The cells never handed out
// go in address order, which the processor's prefetcher follows best.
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

// Moves them back into the slab's header, and empties the thread's cells.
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
    return_slab(old);
  } else if (has_cell(old)) {
    list(h, old);
  }
}

// The heap of a thread that has ended, with what it holds, goes to the next thread that needs
// one. The thread no longer knows it as its own.
void abandon(heap* h) noexcept {
  drain_remote_into<false>(h);
  const lock_guard held(lock);
  store_current(h);
  h->cache = nullptr;
  h->next_abandoned = abandoned;
  abandoned = h;
  any_abandoned.store(true, std::memory_order_relaxed);
}

#ifdef _WIN32
// Called by the system on each thread as it ends, after the destructors of its thread_local
// objects in this image (their callback comes first in the list).
void NTAPI end_of_thread(PVOID /*image*/, DWORD reason, PVOID /*reserved*/) noexcept {
  if (reason != DLL_THREAD_DETACH) {
    return;
  }
  windows_cells* c = slot_cells();
  if (c == nullptr) {
    return;
  }
  (void)TlsSetValue(heap_slot.load(std::memory_order_relaxed), nullptr);
  abandon(c->owner);
}
#ifdef __GNUC__
// In the image's list of TLS callbacks, between the C runtime's __xl_a and __xl_z (.CRT$XLA and
// .CRT$XLZ), in the order of the sections' names: after the C runtime's own, among them the one
// that runs the destructors of thread_local objects. Kept although nothing names it.
[[gnu::section(".CRT$XLY"), gnu::used]] const PIMAGE_TLS_CALLBACK end_of_thread_callback =
    &end_of_thread;
#else
}  // namespace
}  // namespace blocks::detail
// The same with MSVC's linker, which is told to keep the TLS directory and the callback.
#pragma comment(linker, "/INCLUDE:_tls_used")
#pragma comment(linker, "/INCLUDE:chunkmodel_end_of_thread_callback")
#pragma const_seg(".CRT$XLY")
extern "C" const PIMAGE_TLS_CALLBACK chunkmodel_end_of_thread_callback =
    &blocks::detail::end_of_thread;
#pragma const_seg()
namespace blocks::detail {
namespace {
#endif
#else
struct thread_end {
  thread_end() noexcept = default;
  thread_end(const thread_end&) = delete;
  thread_end& operator=(const thread_end&) = delete;
  ~thread_end() {
    thread_ended = true;
    heap* h = current_heap;
    if (h == nullptr) {
      return;
    }
    current_heap = nullptr;
    abandon(h);
  }
};
// Made at a thread's first block, so that its end is known.
thread_local thread_end
    end_of_thread;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
#endif

// Makes `h` the calling thread's heap; false when the system has no room to say so.
bool adopt(heap* h) noexcept {
#ifdef _WIN32
  DWORD slot = heap_slot.load(std::memory_order_relaxed);
  if (slot == TLS_OUT_OF_INDEXES) {
    const lock_guard held(lock);
    slot = heap_slot.load(std::memory_order_relaxed);
    if (slot == TLS_OUT_OF_INDEXES) {
      slot = TlsAlloc();
      if (slot == TLS_OUT_OF_INDEXES) {
        return false;
      }
      heap_slot.store(slot, std::memory_order_relaxed);
      if (slot < no_cells_slot) {
        cells_slot.store(slot, std::memory_order_relaxed);
      }
    }
  }
  if (TlsSetValue(slot, &h->own) == FALSE) {
    return false;
  }
  thread_cells* cache = &h->own.cells;
#else
  (void)&end_of_thread;
  current_heap = h;
  thread_cells* cache = &this_thread_cells;
#endif
  const lock_guard held(lock);  // against usage(), which reads the cache
  h->cache = cache;
  load_current(h);
  return true;
}

// The calling thread's heap: one that an ended thread left, or a new one. nullptr when memory
// is exhausted.
heap* attach_heap() noexcept {
  heap* h = nullptr;
  {
    const lock_guard held(lock);
    h = abandoned;
    if (h != nullptr) {
      abandoned = h->next_abandoned;
      h->next_abandoned = nullptr;
      any_abandoned.store(abandoned != nullptr, std::memory_order_relaxed);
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
    any_abandoned.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  return h;
}

[[noreturn]] void exhausted() noexcept {
  chunkmodel::fatal::fail(chunkmodel::fatal::out_of_memory);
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
  const busy_guard marked(*h);
  thread_cells& t = *h->cache;
  if (void* p = take_cached(t, cell_size); p != nullptr) {
    return p;  // the cells of a heap just adopted
  }
  drain_remote_into<false>(h);
  if (void* p = take_cached(t, cell_size); p != nullptr) {
    return p;
  }
  slab* s = h->partial;
  if (s != nullptr) {
    unlist(h, s);
  } else {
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
#ifndef _WIN32
  if (thread_ended) [[unlikely]] {
    if (heap* h = current_heap; h != nullptr) {
      current_heap = nullptr;
      abandon(h);
    }
  }
#endif
  return p;
}

#ifndef _WIN32
// ---- fork ----------------------------------------------------------------------------------
// A fork copies the memory of every thread but runs only the one that called it. The handlers
// take the pool's lock before it, so that no thread holds it in the middle of the stock's lists
// when memory is copied, and release it after, in the parent and the child. In the child, each
// other thread stopped wherever it was: between two instructions of taking or giving back a
// cell, at worst, which loses that one cell, or in the middle of the work on its heap that
// busy_guard marks. The child keeps to itself a heap so marked, with its slabs and the cells
// freed to it; it hands every other heap to the next thread that needs one, as if its thread
// had ended, having counted its slabs' free cells again and put its slabs on their right lists.

void before_fork() noexcept {
  lock.lock();
}

void after_fork_parent() noexcept {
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

// The slabs of `h` other than its current one, recounted and put where give_back would have.
void settle_slabs_locked(heap* h) noexcept {
  for (segment* g = segments; g != nullptr; g = g->next) {
    auto* first = reinterpret_cast<std::byte*>(g) + slab_size;
    for (std::size_t i = 0; i < g->carved; ++i) {
      auto* s = reinterpret_cast<slab*>(first + i * slab_size);
      if (s->owner != h || s == h->current) {
        continue;
      }
      std::size_t freed = 0;
      for (const cell* c = s->free; c != nullptr; c = c->next) {
        ++freed;
      }
      s->freed = static_cast<std::uint32_t>(freed);
      if (used(s) == 0) {
        if (s->listed) {
          unlist(h, s);
        }
        return_slab_locked(s);
      } else if (has_cell(s) && !s->listed) {
        list(h, s);
      }
    }
  }
}

void after_fork_child() noexcept {
  heap* own = current_heap;
  for (heap* h = all_heaps; h != nullptr; h = h->next_heap) {
    if (h == own || h->busy.load(std::memory_order_acquire) || is_abandoned(h)) {
      continue;
    }
    // Its thread's cells are in that thread's copied memory, and a thread that had taken the
    // heap but not yet its cells left them in the slab.
    if (h->cache != nullptr) {
      store_current(h);
      h->cache = nullptr;
    }
    settle_slabs_locked(h);
    h->next_abandoned = abandoned;
    abandoned = h;
    any_abandoned.store(true, std::memory_order_relaxed);
  }
  lock.unlock();
}

// Registered as the library is loaded; glibc forgets them when a dlopened library is closed.
struct fork_handlers {
  fork_handlers() noexcept {
    (void)pthread_atfork(&before_fork, &after_fork_parent, &after_fork_child);
  }
};
const fork_handlers registered;
#endif

}  // namespace

#ifdef _WIN32
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): set once, under the lock
constinit std::atomic<std::uint32_t> cells_slot{no_cells_slot};
#else
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the thread's own
constinit thread_local thread_cells this_thread_cells{nullptr, nullptr, nullptr};
#endif

void* heap_allocate(std::size_t size, bool or_fail) noexcept {
  void* p = std::malloc(size);
  if (p == nullptr && or_fail) {
    exhausted();
  }
  return p;
}

void heap_free(void* p) noexcept {
  std::free(p);
}

void* pool_allocate(bool or_fail) noexcept {
  if (thread_cells* t = thread_cache(); t != nullptr) [[likely]] {
    if (void* p = take_cached(*t, cell_size); p != nullptr) [[likely]] {
      return p;
    }
  }
  return allocate_slow(or_fail);
}

void pool_free(void* p) noexcept {
  if (chosen.value.load(std::memory_order_relaxed) != mode::pool) [[unlikely]] {
    heap_free(p);
    return;
  }
  slab* s = slab_of(p);
  auto* c = static_cast<cell*>(p);
  heap* owner = s->owner;
  if (owner == thread_heap()) [[likely]] {
    give_back<false>(owner, s, c);
    return;
  }
  cell* head = owner->remote.load(std::memory_order_relaxed);
  do {
    c->next = head;
  } while (!owner->remote.compare_exchange_weak(head, c, std::memory_order_release,
                                                std::memory_order_relaxed));
}

bool pool_owns(const void* p) noexcept {
  if (chosen.value.load(std::memory_order_relaxed) != mode::pool) {
    return false;
  }
  const lock_guard held(lock);
  const auto* b = static_cast<const std::byte*>(p);
  for (const segment* g = segments; g != nullptr; g = g->next) {
    const auto* start = reinterpret_cast<const std::byte*>(g);
    if (b >= start && b < start + segment_size) {
      return true;
    }
  }
  return false;
}

pool_usage usage() noexcept {
  pool_usage u;
  u.pooled = current_mode() == mode::pool;
  const lock_guard held(lock);
  for (const segment* g = segments; g != nullptr; g = g->next) {
    u.mapped_bytes += segment_size;
    u.held_bytes += (g->carved - g->free) * slab_size;
    const auto* first = reinterpret_cast<const std::byte*>(g) + slab_size;
    for (std::size_t i = 0; i < g->carved; ++i) {
      u.cells_in_use += used(reinterpret_cast<const slab*>(first + i * slab_size));
    }
  }
  for (const heap* h = all_heaps; h != nullptr; h = h->next_heap) {
    for (const cell* c = h->remote.load(std::memory_order_acquire); c != nullptr; c = c->next) {
      --u.cells_in_use;
    }
    // The cells of a current slab that its thread holds free.
    if (const thread_cells* t = h->cache; t != nullptr) {
      for (const cell* c = t->free; c != nullptr; c = c->next) {
        --u.cells_in_use;
      }
      u.cells_in_use -= static_cast<std::size_t>(t->end - t->next) / cell_size;
    }
  }
  return u;
}

}  // namespace blocks::detail
// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast,cppcoreguidelines-pro-bounds-pointer-arithmetic,performance-no-int-to-ptr,cppcoreguidelines-owning-memory,cppcoreguidelines-no-malloc)
