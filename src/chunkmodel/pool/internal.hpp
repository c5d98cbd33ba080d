#pragma once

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
// `lock` (what all threads share). Neither is held across a call out of the pool.
//
// A fork takes the pool's locks first and, in the child, hands the heaps that no thread held to
// the threads that need one (see fork.cpp).
//
// Under a leak checker (AddressSanitizer or LeakSanitizer in the program, or valgrind's memcheck)
// the pool steps aside and every block is its own std::malloc, so the checker sees each block as a
// heap block: leaked, freed twice or used after free.
//
// The pool's files, each a part of the above; this header holds what they share (the types, the
// locks, the shared state and the inline parts of the hot paths), and the platform layer
// (chunkmodel/platform/os.hpp) the system calls:
//   ../block_pool.cpp  the rest of what block.cpp calls: what the pool holds, the global heap's
//                      blocks, the choice between pool and heap
//   segments.cpp       the system's memory and the stock of free slabs
//   heap.cpp           a heap's own operations, on its thread: the make and the free
//                      (pool_allocate, pool_free), and refilling the thread's cells
//   ended.cpp          frees to the slabs of a heap whose thread has ended
//   remote.cpp         frees to the heaps of other threads, gathered and pushed
//   threads.cpp        a thread's start and end: taking up a heap and giving it up
//   fork.cpp           the fork handlers
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "chunkmodel/detail/thread_cells.hpp"
#include "chunkmodel/platform/os.hpp"

// The pool is raw memory: slabs and cells are found from addresses, headers are constructed in
// mapped memory, and the heaps never end.
// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast,cppcoreguidelines-pro-bounds-pointer-arithmetic,performance-no-int-to-ptr)
namespace blocks::detail::pool {

namespace os = chunkmodel::detail::os;

constexpr std::size_t slab_size = std::size_t{64} * 1024;
constexpr std::size_t slabs_per_segment = 64;
constexpr std::size_t segment_size = slab_size * slabs_per_segment;
static_assert(slab_size <= os::largest_alignment);

using cell = free_cell;
static_assert(cell_size >= sizeof(cell) && alignof(block_layout) >= alignof(cell));

struct heap;
struct segment;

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
inline std::size_t used(const slab* s) noexcept {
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
// (see borrow() in remote.cpp): with their slabs, what it keeps of other threads' memory.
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
  // that thread's cells (os::held_cells()). Null while no thread does: they are in their slabs'
  // headers then.
  thread_cells* cache = nullptr;
  // Whether the thread's free cells may hold borrowed ones: set by borrow(), cleared when they
  // run out. While it is clear a free on the thread writes 0 as the count of those below, not
  // the count that the cell on top holds: copied from cell to cell, that count made each free
  // wait for the one before it (0.2 times the floor on the free of 65,536 blocks). A free to
  // another slab writes none (see borrow()): that store cost the free of 65,536 blocks 0.1
  // times the floor.
  bool borrowing = false;
  // What the platform keeps for the thread that holds the heap: on Windows the value of the
  // thread's slot, its cells and this heap; elsewhere nothing. The one place where the pool's
  // layout differs by platform, and only in this member's size.
  os::thread_record own{};
  // Cells this heap's thread freed to other heaps, not yet pushed.
  std::array<outgoing, outgoing_heaps> out{};
  heap* next_abandoned = nullptr;
  heap* next_heap = nullptr;  // every heap ever made
};

// What all threads share, under `lock` (defined in segments.cpp and threads.cpp).
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
extern constinit spin_lock lock;
extern constinit slab* free_slabs;            // wholly free slabs of every segment
extern constinit segment* segments;           // every mapped segment
extern constinit std::size_t empty_segments;  // segments whose carved slabs are all free
extern constinit heap* abandoned;             // heaps of threads that have ended
extern constinit heap* all_heaps;

enum class mode : std::uint8_t { unknown, pool, heap };
// Read by every free, written once: alone on its cache line, so that the writes of the stock's
// fields beside it, at every slab taken or given back and every thread's start and end, do not
// take the line from the threads that free.
struct alignas(64) chosen_mode {
  std::atomic<mode> value{mode::unknown};
};
extern constinit chosen_mode chosen;  // defined in heap.cpp
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

// The calling thread's heap, or null: null until its first block, and again once its end has
// begun.
inline heap* thread_heap() noexcept {
  return static_cast<heap*>(os::thread_owner());
}

// The calling thread's cells, or null where they are its heap's and it has none yet.
inline thread_cells* thread_cache() noexcept {
  return os::held_cells();
}

// Whether a leak checker watches the program's heap (block_pool.cpp).
bool leak_checker_present() noexcept;

inline mode current_mode() noexcept {
  mode m = chosen.value.load(std::memory_order_relaxed);
  if (m == mode::unknown) [[unlikely]] {
    // Every thread that asks first finds the same answer, so a race only repeats the question.
    m = leak_checker_present() ? mode::heap : mode::pool;
    chosen.value.store(m, std::memory_order_relaxed);
  }
  return m;
}

inline slab* slab_of(const void* p) noexcept {
  return reinterpret_cast<slab*>(reinterpret_cast<std::uintptr_t>(p) &
                                 ~(std::uintptr_t{slab_size} - 1));
}

inline std::byte* cells_of(slab* s) noexcept {
  return reinterpret_cast<std::byte*>(s) + sizeof(slab);
}

inline bool has_cell(const slab* s) noexcept {
  return s->free != nullptr || s->fresh != 0;
}

// Ends the program with "Memory allocation failed" (block_pool.cpp).
[[noreturn]] void exhausted() noexcept;

// ---- The stock of free slabs (segments.cpp), under `lock` ----------------------------------

// Gives `s`, wholly free, back to the stock, and its segment to the system where that leaves
// all of it free and another is kept already. The caller holds `lock`.
void return_slab_locked(slab* s) noexcept;
// The same, taking `lock`.
[[gnu::noinline]] void return_slab(slab* s) noexcept;
// A slab for `h`, from the stock or newly carved; nullptr when the system has no memory for
// one. Takes `lock`.
slab* take_slab(heap* h) noexcept;

// ---- A heap's own operations (heap.cpp), on its thread, or under `lent` while it has none --

inline void unlist(heap* h, slab* s) noexcept {
  (s->prev != nullptr ? s->prev->next : h->partial) = s->next;
  if (s->next != nullptr) {
    s->next->prev = s->prev;
  }
  s->listed = false;
  s->prev = s->next = nullptr;
}

inline void list(heap* h, slab* s) noexcept {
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
inline void retire(heap* h, slab* s) noexcept {
  if (h->cache != nullptr && h->kept_count < kept_slabs) {
    s->next = h->kept;
    h->kept = s;
    ++h->kept_count;
    return;
  }
  return_slab(s);
}

// Gives the cells linked from `c` back to their slabs, of `h`.
void give_back_all(heap* h, cell* c) noexcept;
// Moves the free cells of `h`'s current slab into the thread's cells.
void load_current(heap* h) noexcept;
// Moves them back into the slab's header, and empties the thread's cells.
void store_current(heap* h) noexcept;
// Gives the thread's free cells that are not of its heap's current slab back.
void return_foreign(heap* h) noexcept;

// ---- Frees to the slabs of an ended heap (ended.cpp) -----------------------------------------

// The index from 1 of cell `c` of `s`, 0 standing for none.
inline std::uint64_t index_of(slab* s, const cell* c) noexcept {
  return static_cast<std::size_t>(reinterpret_cast<const std::byte*>(c) - cells_of(s)) / cell_size +
         1;
}

inline cell* cell_at(slab* s, std::uint64_t index) noexcept {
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
inline std::uint64_t with_pushed(slab* s, cell* c, std::uint64_t was) noexcept {
  c->next = cell_at(s, returned_head(was));
  return (was & ~(field << 16U)) + (index_of(s, c) << 16U) + 1;
}

// Cell `c` pushed onto the open `returned` of `s`, unless it would be the last of the cells in
// use at the opening: false then, and where the slab is closed, for the caller to give it back
// under `lent`. The slab is not read after the push: the cell that the push frees was what kept
// the slab from going back to the stock, and its segment to the system.
inline bool push_returned(slab* s, cell* c) noexcept {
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
void close_returned(heap* h, slab* s) noexcept;
// Cell `c` of slab `s` freed to `h`, which no thread held when the free looked, given back.
// False when a thread has adopted the heap since, so that the cell is to be pushed onto its
// remote list after all.
bool free_to_ended(heap* h, slab* s, cell* c) noexcept;
// The same under `lent`, where push_returned() could not.
[[gnu::noinline]] bool free_to_ended_locked(heap* h, slab* s, cell* c) noexcept;
// After a push onto the remote list of `h`, which has ended meanwhile: the cells there given
// back, unless a thread has adopted the heap since.
[[gnu::noinline]] void drain_ended(heap* h) noexcept;

// ---- Frees to other heaps (remote.cpp) -------------------------------------------------------

// Pushes the cells from `first` to `last`, linked, onto the remote list of `h`.
void push_remote(heap* h, cell* first, cell* last) noexcept;
// Pushes the cells that the thread of `h` gathered for other heaps.
void flush_all(heap* h) noexcept;
// Cell `c` freed to `to`, which a thread holds, on the thread of another heap, whose `out` is
// `out`: gathered, and pushed with the outgoing_cells-th.
void send(std::array<outgoing, outgoing_heaps>& out, heap* to, cell* c) noexcept;
// Cell `c`, of `owner`, which a thread holds, freed on another thread: out of line, see
// free_to_other.
[[gnu::noinline]] void free_to_held(heap* owner, cell* c) noexcept;
// free_to_other's work where the cell's slab is closed, or the cell the last of it in use.
[[gnu::noinline]] void free_to_ended_slow(heap* owner, slab* s, cell* c) noexcept;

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

// ---- A thread's start and end (threads.cpp) --------------------------------------------------

// The calling thread's heap: one that an ended thread left, or a new one. nullptr when memory
// is exhausted.
heap* attach_heap() noexcept;
// The heap of a thread that has ended goes to the next thread that needs one.
void abandon(heap* h) noexcept;

// ---- fork (fork.cpp) -------------------------------------------------------------------------

void before_fork() noexcept;
void after_fork_parent() noexcept;
void after_fork_child() noexcept;

}  // namespace blocks::detail::pool
// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast,cppcoreguidelines-pro-bounds-pointer-arithmetic,performance-no-int-to-ptr)
