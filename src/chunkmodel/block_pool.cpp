// The pool that blocks::block's allocation functions serve sizeof(block) from.
//
// Memory comes from the system in segments of 4 MiB: a header and 63 slabs, each 64 KiB and
// aligned to its size, so that the slab of a cell is its address rounded down. A slab belongs to
// one heap at a time and carries the heap's free list of its cells; a heap belongs to one thread at
// a time. Making and freeing a block on its heap's thread touches only that heap and slab: no lock,
// no atomic read-modify-write. A block freed on another thread becomes, up to 32 of them, a free
// cell of that thread (`borrow`); beyond those it is pushed onto its heap's list of remote frees
// (one compare-and-swap for each group of them that the freeing thread gathered), which the owner
// takes whole when its cells run out.
//
// The cells of a heap's current slab that are free, those taken from its remote list, and those
// it borrowed are the thread's `thread_cells` (see chunkmodel/detail/thread_cells.hpp), which
// operator new, inline in the program, takes from without a call: the slabs' headers count them as
// in use while they are there, and get them back (`return_foreign`, `store_current`) when the slab
// stops being current or the thread ends.
//
// A slab that its heap's thread leaves wholly free stays with the heap, up to kept_slabs of them,
// and is handed out again from its start, in address order: a thread that empties what it
// filled and fills again reuses memory already resident instead of mapping and faulting it anew
// (a fill of 150 chunks after an emptying took 1,000 page faults, one segment, and twice the
// time). Beyond kept_slabs, and every one of them when the thread ends, they go back to the
// shared stock; a segment whose slabs are all back in the stock is unmapped, except one, kept so
// that a program that empties and refills does not map and fault it again.
//
// Heaps live for the whole process. A thread that ends gives its heap to the next thread that
// needs one, with the slabs that still hold blocks. Until then a block freed to it is given back
// to its slab at once, by the thread that frees it, with one compare-and-swap on the slab's
// `returned` (see push_returned), so that the slab goes back to the stock with the free of its
// last block: the memory of ended threads is given back without waiting for a thread to need a
// slab.
//
// Locks, taken in this order: a heap's `lent` (its fields while no thread holds it), then
// `lock` (what all threads share). Neither is held across a call out of this file.
//
// A fork takes the pool's locks first and, in the child, hands the heaps that no thread held to
// the threads that need one (see the fork handlers at the end).
//
// Under a leak checker (AddressSanitizer or LeakSanitizer in the program, or valgrind's memcheck)
// the pool steps aside and every block is its own std::malloc, so the checker sees each block as a
// heap block: leaked, freed twice or used after free.
#include "chunkmodel/block_pool.hpp"

#include <array>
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

#ifdef CHUNKMODEL_TEST_SEAM
// Test builds only (tests/pool_seam_test.cpp): called in every push onto a heap's remote list,
// just before the push, where a test ends the heap's thread between a free's look at `ended`
// and its push.
void chunkmodel_test_seam_before_remote_push() noexcept;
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

// A slab's header, at its start; its cells follow. The fields other than `owner` and `home` are
// the owner's: only the thread of the owning heap reads or writes them (or, for a heap without a
// thread, whoever holds its `lent`, or the stock's lock while the slab is in the stock). While the
// slab is its heap's current one, its free cells are in the thread's cells instead, and `free`,
// `fresh` and `freed` are empty.
struct alignas(64) slab {
  // The heap whose cells these are. Set before the slab's first cell is handed out and changed
  // only while the slab is wholly free, so whoever holds one of its cells may read it. On a
  // cache line of its own, which every free reads: beside the owner's fields, each free on
  // another thread took the line from the owner and each write of the owner took it back.
  heap* owner;
  segment* home;
  // While the owner has ended: the cells given back to the slab since (see push_returned), or
  // `closed`. Beside `owner`, which the same frees read; the owner's thread writes neither.
  std::atomic<std::uint64_t> returned;
  alignas(64) cell* free;  // freed cells, to hand out again before fresh ones
  std::uint32_t fresh;     // cells never handed out, at the end of the slab
  std::uint32_t freed;     // cells on `free`
  bool listed;             // on the owner's list of partly free slabs
  slab* prev;              // that list, or the stock's list of free slabs
  slab* next;              // also the owner's list of wholly free slabs
  slab* prev_open;         // the ended owner's list of slabs whose `returned` is open
  slab* next_open;
};

constexpr std::size_t cells_per_slab = (slab_size - sizeof(slab)) / cell_size;
static_assert(sizeof(slab) == 128 && cells_per_slab < 0xFFFF);

// A slab's `returned`, in fields of 16 bits from the top: the cells in use when it was opened,
// the first of the cells given back since (its index from 1, 0 for none), and how many those
// are. They are linked by `next` down to the slab's `free`.
constexpr std::uint64_t closed = ~std::uint64_t{0};  // the owner not ended, or the slab not opened
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// The wholly free slabs that a heap keeps for its thread: 32 MiB, the cells of 401 chunks filled
// on one thread, so that a thread that empties a region and fills it again maps and faults
// nothing.
constexpr std::size_t kept_slabs = 512;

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

// A lock for what is rare: a slab from the stock, a heap for a new thread, a thread's end, the
// first and the last free to a slab of an ended thread's heap.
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

// Cells freed on a thread to the heap of another, gathered to be pushed onto that heap's remote
// list together: one compare-and-swap on the line that every thread freeing to the heap takes, in
// place of one for each cell (with 2 threads replacing blocks at random, that line was half of
// the time of a free).
struct outgoing {
  heap* to = nullptr;
  cell* first = nullptr;  // linked by `next` to `last`
  cell* last = nullptr;
  std::uint32_t count = 0;
};
// A thread gathers for at most outgoing_heaps heaps at once, outgoing_cells cells for each: at
// most 1,024 cells, 16 KiB. A heap has one place among them, by its address: another heap
// there has its cells pushed first. With 4 places searched in turn, 8 threads freeing to 7
// others pushed nearly every cell alone.
constexpr std::size_t outgoing_heaps = 16;
constexpr std::uint32_t outgoing_cells = 64;

// The cells of other heaps that a thread keeps among its free cells to make blocks from again
// (see borrow()): with their slabs, what it keeps of other threads' memory.
constexpr std::uintptr_t borrowed_cells = 32;

// `remote` and what the freeing threads read beside it have a cache line of their own: the
// threads that free to the heap take that line at every push, and with the owner's fields beside
// it each of the owner's writes took it back (8 threads freeing blocks made on others took twice
// as long).
struct alignas(64) heap {
  // Cells freed by other threads, pushed by them, taken whole by the owner.
  std::atomic<cell*> remote{nullptr};
  // Held by whoever works on the heap's slabs while `ended`: a free that opens a slab's
  // `returned` or gives a slab's last cell back, the thread that ends, the thread that adopts
  // it.
  spin_lock lent;
  // True while no thread holds the heap: a free then gives the cell back to its slab itself
  // (free_to_ended). Written under `lent`, read by every free to the heap from another thread: on
  // a line of its own, which the pushes onto `remote` do not take.
  alignas(64) std::atomic<bool> ended{false};
  alignas(64) slab* current = nullptr;  // the slab cells are handed out from
  slab* partial = nullptr;              // other slabs with free cells
  slab* kept = nullptr;                 // wholly free slabs, linked by `next`
  std::size_t kept_count = 0;
  slab* opened = nullptr;  // while `ended`, under `lent`: slabs whose `returned` is open
  // Slabs whose owner the heap is, kept ones too: what bounds the cells on `remote`, without a
  // count that every push would add to.
  std::size_t slab_count = 0;
  // The free cells of `current`, and those taken from `remote`, while a thread holds the heap:
  // that thread's this_thread_cells (on Windows, `own.cells`). Null while no thread does: they
  // are in their slabs' headers then.
  thread_cells* cache = nullptr;
  // Whether the thread's free cells may hold borrowed ones: set by borrow(), cleared when they
  // run out. While it is clear a free on the thread writes 0 as the count of those below, not
  // the count that the cell on top holds: copied from cell to cell, that count made each free
  // wait for the one before it (0.2 times the floor on the free of 65,536 blocks). A free to
  // another slab writes none (see borrow()): that store cost the free of 65,536 blocks 0.1
  // times the floor.
  bool borrowing = false;
#ifdef _WIN32
  windows_cells own{{nullptr, nullptr, nullptr}, this};
#endif
  // Cells this heap's thread freed to other heaps, not yet pushed.
  std::array<outgoing, outgoing_heaps> out{};
  heap* next_abandoned = nullptr;
  heap* next_heap = nullptr;  // every heap ever made
};

// What all threads share, under `lock`.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
constinit spin_lock lock;
constinit slab* free_slabs = nullptr;      // wholly free slabs of every segment
constinit segment* segments = nullptr;     // every mapped segment
constinit std::size_t empty_segments = 0;  // segments whose carved slabs are all free
constinit heap* abandoned = nullptr;       // heaps of threads that have ended
constinit heap* all_heaps = nullptr;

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
#elif defined(__EMSCRIPTEN__)
  // emscripten's mmap takes the memory from its heap aligned to the wasm page, 64 KiB, and
  // unmaps only whole mappings (a part is EINVAL), so the segment is mapped as it is.
  static_assert(slab_size == 64 * 1024);
  void* p = mmap(nullptr, segment_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  mapping = p == MAP_FAILED ? nullptr : p;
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
  return ::new (s)
      slab{nullptr, g, {closed}, nullptr, 0, 0, false, nullptr, nullptr, nullptr, nullptr};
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

// A slab of `h`, other than the current one, whose cells are all free: kept for the heap's
// thread, or, once kept_slabs are or no thread holds the heap, back to the stock.
void retire(heap* h, slab* s) noexcept {
  if (h->cache != nullptr && h->kept_count < kept_slabs) {
    s->next = h->kept;
    h->kept = s;
    ++h->kept_count;
    return;
  }
  return_slab(s);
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

// Gives cell `c` of slab `s` back to `s`, whose owner is `h`: on the thread that holds `h`, or
// under its `lent` when none does. A slab other than the current one that this leaves wholly
// free is retired.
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

// Gives the cells linked from `c` back to their slabs, of `h`.
void give_back_all(heap* h, cell* c) noexcept {
  while (c != nullptr) {
    cell* next = c->next;
    give_back(h, slab_of(c), c);
    c = next;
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

void send(std::array<outgoing, outgoing_heaps>& out, heap* to, cell* c) noexcept;
bool free_to_ended(heap* h, slab* s, cell* c) noexcept;
bool free_to_ended_locked(heap* h, slab* s, cell* c) noexcept;

// Gives the thread's free cells that are not of its heap's current slab back: those taken from
// the remote list to their slabs, those of other heaps to their owners (gathered in `out`), and
// leaves those of the current slab.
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

// Moves them back into the slab's header, and empties the thread's cells. The thread's free
// cells are all of the current slab: where a slab stops being current they are none, and
// abandon() returns the others first.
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
    retire(h, old);
  } else if (has_cell(old)) {
    list(h, old);
  }
}

// Pushes the cells that the thread of `h` gathered for other heaps.
void flush_all(heap* h) noexcept;

// The heap of a thread that has ended goes to the next thread that needs one, with the slabs
// that hold blocks; its wholly free slabs go back to the stock. The thread no longer knows it as
// its own.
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

// ---- Frees to the slabs of an ended heap ---------------------------------------------------
// A slab of a heap that no thread holds takes its cells back without a lock: each free pushes
// its cell onto the slab's `returned` with one compare-and-swap, which also counts it. The free
// of the last cell that was in use when the slab was opened takes `lent` instead, and gives the
// slab back to the stock. A slab is opened, under `lent`, by the first such free to it; the
// thread that adopts the heap closes every open one, taking their cells into the slabs' lists,
// before it clears `ended`. (Each free under `lent`, as before, cost 2.96 times the floor with
// 1 thread on 2 cores, freeing 65,536 blocks, against 2.29 when such frees were only pushed onto
// the heap's remote list, where they stayed until a thread adopted the heap; this costs 2.27.)

// The index from 1 of cell `c` of `s`, 0 standing for none.
std::uint64_t index_of(slab* s, const cell* c) noexcept {
  return static_cast<std::size_t>(reinterpret_cast<const std::byte*>(c) - cells_of(s)) / cell_size +
         1;
}

cell* cell_at(slab* s, std::uint64_t index) noexcept {
  return index == 0 ? nullptr : reinterpret_cast<cell*>(cells_of(s) + (index - 1) * cell_size);
}

constexpr std::uint64_t field = 0xFFFF;
constexpr std::uint64_t returned_count(std::uint64_t r) noexcept {
  return r & field;
}
constexpr std::uint64_t returned_head(std::uint64_t r) noexcept {
  return (r >> 16U) & field;
}
constexpr std::uint64_t returned_full(std::uint64_t r) noexcept {
  return r >> 32U;
}

// The `returned` of `s` once cell `c` is pushed onto `was`, which is open; `c` linked to the
// cells given back before it.
std::uint64_t with_pushed(slab* s, cell* c, std::uint64_t was) noexcept {
  c->next = cell_at(s, returned_head(was));
  return (was & ~(field << 16U)) + (index_of(s, c) << 16U) + 1;
}

// Cell `c` pushed onto the open `returned` of `s`, unless it would be the last of the cells in
// use at the opening: false then, and where the slab is closed, for the caller to give it back
// under `lent`. The slab is not read after the push: the cell that the push frees was what kept
// the slab from going back to the stock, and its segment to the system.
bool push_returned(slab* s, cell* c) noexcept {
  std::uint64_t was = s->returned.load(std::memory_order_relaxed);
  std::uint64_t now = 0;
  do {
    if (was == closed || returned_count(was) + 1 == returned_full(was)) {
      return false;
    }
    now = with_pushed(s, c, was);
  } while (!s->returned.compare_exchange_weak(was, now, std::memory_order_release,
                                              std::memory_order_relaxed));
  return true;
}

// Under `lent` of the ended owner `h`: the cells on the `returned` of `s` taken into its list,
// and the slab listed where it has free cells or back to the stock where all are.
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

// Cell `c` of slab `s` freed to `h`, which no thread held when the free looked. False when a
// thread has adopted the heap since, so that the cell is to be pushed onto its remote list
// after all.
[[gnu::noinline]] bool free_to_ended_locked(heap* h, slab* s, cell* c) noexcept {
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

// After a push onto the remote list of `h`, which has ended meanwhile: the cells there given
// back, unless a thread has adopted the heap since.
[[gnu::noinline]] void drain_ended(heap* h) noexcept {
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

// Pushes the cells from `first` to `last`, linked, onto the remote list of `h`. Sequentially
// consistent, with the store of `ended` and the exchange in abandon(): either this push comes
// before that exchange, or the read of `ended` after it finds the heap ended, and the cells are
// given back here.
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

void flush(outgoing& o) noexcept {
  if (o.count != 0) {
    push_remote(o.to, o.first, o.last);
    o.first = o.last = nullptr;
    o.count = 0;
  }
}

void flush_all(heap* h) noexcept {
  for (outgoing& o : h->out) {
    flush(o);
  }
}

// Cell `c` freed to `to`, which a thread holds, on the thread of another heap, whose `out` is
// `out`: gathered, and pushed with the outgoing_cells-th.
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

// Cell `c`, of `owner`, which a thread holds, freed on another thread: out of line, see
// free_to_other.
[[gnu::noinline]] void free_to_held(heap* owner, cell* c) noexcept {
  if (heap* h = thread_heap(); h != nullptr) {
    if (!borrow(h, c)) {
      send(h->out, owner, c);
    }
    return;
  }
  c->borrowed = 0;
  push_remote(owner, c, c);
}

// free_to_other's work where the cell's slab is closed, or the cell the last of it in use.
[[gnu::noinline]] void free_to_ended_slow(heap* owner, slab* s, cell* c) noexcept {
  if (!free_to_ended_locked(owner, s, c)) {
    free_to_held(owner, c);
  }
}

// Cell `c` of slab `s` freed to `owner`, a heap other than the calling thread's. Inline in
// pool_free, whose every path it ends with a jump, so that pool_free stays a leaf that saves no
// registers: with a call that returns there, every free saved the frame pointer and five other
// registers and restored them (0.26 to 0.36 times the floor more on the free of 65,536 blocks,
// 1 thread and 8). The push onto a slab of an ended heap is done here, ahead of any saved
// register: behind the saving of seven, in a function of its own, it took 16.3 ns a block
// against 13.0 (a locked instruction waits for every store before it, those to the stack too).
inline void free_to_other(heap* owner, slab* s, cell* c) noexcept {
  if (owner->ended.load(std::memory_order_relaxed)) [[unlikely]] {
    if (!push_returned(s, c)) {
      free_to_ended_slow(owner, s, c);
    }
    return;
  }
  free_to_held(owner, c);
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
// take every heap's `lent` and then the pool's lock before it, in the order of the locks, so
// that no thread holds one in the middle of the stock's lists or of a heap that no thread holds
// when memory is copied, and release them after, in the parent and the child. In the child
// the heaps that no thread held are whole, and go to the threads that need one. A heap that
// another thread held is left alone there, with its slabs and the cells freed to it: that
// thread wrote it without a lock and stopped wherever it was, so the child cannot know it whole
// (jemalloc leaves the caches of such threads unused in a child the same way). A block of it
// that the child frees is pushed onto its remote list, which nothing takes.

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

void before_fork() noexcept {
  lock_heaps();
}

void after_fork_parent() noexcept {
  unlock_heaps();
}

bool is_abandoned(const heap* h) noexcept {
  for (const heap* a = abandoned; a != nullptr; a = a->next_abandoned) {
    if (a == h) {
      return true;
    }
  }
  return false;
}

void after_fork_child() noexcept {
  // A heap that no thread holds (`cache` is null) but is on no list was being taken by a thread
  // that the child lacks: it goes back on the list.
  const heap* own = current_heap;
  for (heap* h = all_heaps; h != nullptr; h = h->next_heap) {
    if (h != own && h->cache == nullptr && !is_abandoned(h)) {
      h->next_abandoned = abandoned;
      abandoned = h;
    }
  }
  unlock_heaps();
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
    give_back(owner, s, c);
    return;
  }
  free_to_other(owner, s, c);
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
      const auto* s = reinterpret_cast<const slab*>(first + i * slab_size);
      u.cells_in_use += used(s);
      if (const std::uint64_t r = s->returned.load(std::memory_order_relaxed); r != closed) {
        u.cells_in_use -= static_cast<std::size_t>(returned_count(r));
      }
    }
  }
  for (const heap* h = all_heaps; h != nullptr; h = h->next_heap) {
    for (const cell* c = h->remote.load(std::memory_order_acquire); c != nullptr; c = c->next) {
      --u.cells_in_use;
    }
    for (const outgoing& o : h->out) {
      u.cells_in_use -= o.count;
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
