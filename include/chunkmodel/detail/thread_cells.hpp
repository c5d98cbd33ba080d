#pragma once

/// \file
/// The inline part of the pool of blocks: the calling thread's cells, which blocks::block's
/// operator new takes from without a call into the library. Internals: a user never names them.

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
};

/// The cells that the calling thread makes its blocks from without a call into the library:
/// free cells of its heap (`free`, taken first: those of its current slab freed on this thread,
/// and those that other threads freed to the heap) and those never handed out (from `next` up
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
/// Defined where operator new takes the thread's cells inline: everywhere but Windows, where a
/// DLL cannot export a thread_local variable, so that every block is made by a call into the
/// library, which finds the thread's cells itself.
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
    if (void* p = take_cached(this_thread_cells, cell_size); p != nullptr) [[likely]] {
      return p;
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
