#pragma once

/// \file
/// The inline part of the pool of blocks: the calling thread's cells, which blocks::block's
/// operator new takes from without a call into the library. Internals: a user never names them.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <chunkmodel/export.hpp>

namespace blocks::detail {

/// The layout of a block, for the pool's cell size: a virtual table pointer, the kind and the
/// active flag. blocks::block checks that it has this size.
struct block_layout {
  const void* vtable;  ///< The virtual table pointer.
  std::int32_t type;   ///< The kind.
  bool active;         ///< The active flag.
};

/// The size of a pool cell: that of a block.
inline constexpr std::size_t cell_size = sizeof(block_layout);

/// A cell of the pool of blocks while it is free: its first word links the next free one.
struct free_cell {
  free_cell* next;  ///< The next free cell, or null.
  /// Among a thread's free cells, at least how many from this one to the last are of other
  /// threads' heaps. The library's own: operator new does not read it.
  std::uintptr_t borrowed;
};

/// The cells that the calling thread makes its blocks from without a call into the library:
/// free cells (`free`, taken first: those of its heap's current slab freed on this thread, those
/// that other threads freed to the heap, and a few of other heaps that this thread freed) and
/// those never handed out (from `next` up
/// to `end`). Only its own thread reads or writes it. Code
/// inlined into programs reads it, so its layout and meaning are part of the library's ABI: a
/// change to either changes the SONAME.
struct thread_cells {
  free_cell* free;  ///< Freed cells of the thread's heap, or null.
  std::byte* next;  ///< The next cell never handed out; equal to `end` when there is none.
  std::byte* end;   ///< The end of the current slab's cells.
};

/// Takes a cell of `size` bytes from `cells`: a freed one, else the next never handed out.
/// Answers nullptr when `cells` has neither.
inline void* take_cached(thread_cells& cells, std::size_t size) noexcept {
  if (free_cell* c = cells.free; c != nullptr) {
    cells.free = c->next;
    return c;
  }
  if (cells.next != cells.end) {
    void* p = cells.next;
    cells.next += size;  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic): within the slab
    return p;
  }
  return nullptr;
}

#ifndef _WIN32
/// Defined where operator new takes the thread's cells inline, without a call into the library:
/// here through this_thread_cells; on Windows through cells_slot, where 64-bit g++ or clang
/// build the program (elsewhere there every block is made by a call into the library).
#define CHUNKMODEL_DETAIL_INLINE_CELLS 1  // NOLINT(cppcoreguidelines-macro-usage): for #ifdef
#ifdef __GNUC__
/// The thread-local storage model of this_thread_cells: initial-exec.
#define CHUNKMODEL_DETAIL_INITIAL_EXEC __attribute__((tls_model("initial-exec")))
#else
/// The thread-local storage model of this_thread_cells: the compiler's own.
#define CHUNKMODEL_DETAIL_INITIAL_EXEC
#endif
/// The calling thread's cells: empty until the thread's first block, and while a leak checker
/// watches (see blocks::block). Initial-exec, so that a program reaches it in one load from the
/// thread pointer, also from the shared library, which therefore is loaded with the program or
/// dlopened where the C library keeps room for a few words of such variables, as glibc does.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the thread's own
extern CHUNKMODEL_EXPORT constinit thread_local thread_cells this_thread_cells
    CHUNKMODEL_DETAIL_INITIAL_EXEC;

/// The calling thread's cells, for operator new: this_thread_cells. Never null.
inline thread_cells* inline_cells() noexcept {
  return &this_thread_cells;
}
#else
/// The value of cells_slot while no slot of the thread's own array holds the thread's cells.
inline constexpr std::uint32_t no_cells_slot = 64;

/// On Windows, the index of the slot of the thread-local storage array (TlsAlloc) whose value in
/// each thread is that thread's cells, or null before its first block; no_cells_slot until the
/// first block of the process, and for good if the system gave an index of 64 or more, beyond
/// the 64 slots in each thread's environment block (TEB). Set once. A thread_local would not
/// serve: a DLL cannot export one, and MinGW-w64's g++ emulates it with a call at every use.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): set once, by the library
extern CHUNKMODEL_EXPORT std::atomic<std::uint32_t> cells_slot;

#if defined(__GNUC__) && defined(__x86_64__)
/// Defined where operator new takes the thread's cells inline: on 64-bit Windows with g++ or
/// clang, which read the slot from the TEB in one instruction, in a program that uses the DLL
/// as in one that links the static library.
#define CHUNKMODEL_DETAIL_INLINE_CELLS 1  // NOLINT(cppcoreguidelines-macro-usage): for #ifdef

/// The offset of the TEB's 64 thread-local storage slots from its start, which the gs segment
/// register points to on 64-bit Windows: fixed by the system's ABI (the library checks it
/// against the system's headers).
inline constexpr std::uint32_t teb_tls_slots = 0x1480;

/// The calling thread's cells, for operator new: the value of slot cells_slot of its TEB, read
/// as TlsGetValue() would but without a call and without touching the thread's last error; null
/// before the thread's first block, and while no slot serves.
inline thread_cells* inline_cells() noexcept {
  const std::uint64_t slot = cells_slot.load(std::memory_order_relaxed);
  if (slot >= no_cells_slot) [[unlikely]] {
    return nullptr;
  }
  thread_cells* cells = nullptr;
  // Volatile: the slot's value changes at the thread's first block, inside allocate(), so two
  // reads around that call must not be taken for one.
  __asm__ volatile("movq %%gs:%c1(,%2,8), %0" : "=r"(cells) : "i"(teb_tls_slots), "r"(slot));
  return cells;
}
#endif
#endif

/// Memory for a block of `size` bytes when the calling thread's cells have none: a cell of the
/// pool for cell_size, std::malloc for any other size, and std::malloc for every block under a
/// leak checker. When memory is exhausted: with `or_fail`, ends the program with "Memory
/// allocation failed"; without, answers nullptr.
[[nodiscard]] CHUNKMODEL_EXPORT void* allocate(std::size_t size, bool or_fail) noexcept;

/// Memory for a block of `size` bytes: the calling thread's cells where they are inline and
/// hold one, else allocate(). Exhaustion as for allocate().
inline void* make(std::size_t size, bool or_fail) noexcept {
#ifdef CHUNKMODEL_DETAIL_INLINE_CELLS
  if (size == cell_size) {
    if (thread_cells* cells = inline_cells(); cells != nullptr) [[likely]] {
      if (void* p = take_cached(*cells, cell_size); p != nullptr) [[likely]] {
        return p;
      }
    }
  }
#endif
  return allocate(size, or_fail);
}

/// What the pool of blocks holds, for the library's tests and benchmarks. Exact only while no
/// other thread makes or frees blocks.
struct pool_usage {
  bool pooled = false;           ///< Whether blocks come from the pool (no leak checker).
  std::size_t mapped_bytes = 0;  ///< Memory mapped from the system for the pool.
  std::size_t held_bytes = 0;    ///< Of that, the slabs that threads' heaps hold.
  std::size_t cells_in_use = 0;  ///< Blocks made from the pool and not yet freed.
};

/// What the pool holds now. Takes the pool's lock.
[[nodiscard]] CHUNKMODEL_EXPORT pool_usage usage() noexcept;

}  // namespace blocks::detail
