#pragma once

/// \file
/// Block kinds and blocks, the contents of a chunk's slots: namespace blocks.

#include <cstddef>
#include <cstdint>
#include <new>

#include <chunkmodel/export.hpp>

/// Block kinds and blocks.
namespace blocks {

namespace detail {

/// A cell of the pool of blocks while it is free: its first word links the next free one.
struct free_cell {
  free_cell* next;  ///< The next free cell, or null.
};

/// The cells that the calling thread makes its blocks from without a call into the library:
/// those of its current slab that were freed on this thread (`free`, taken first) and those
/// never handed out (from `next` up to `end`). Only its own thread reads or writes it. Code
/// inlined into programs reads it, so its layout and meaning are part of the library's ABI: a
/// change to either changes the SONAME.
struct thread_cells {
  free_cell* free;  ///< Freed cells of the current slab, or null.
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
/// pool for sizeof(block), std::malloc for any other size, and std::malloc for every block
/// under a leak checker. When memory is exhausted: with `or_fail`, ends the program with
/// "Memory allocation failed"; without, answers nullptr.
[[nodiscard]] CHUNKMODEL_EXPORT void* allocate(std::size_t size, bool or_fail) noexcept;

}  // namespace detail

/// The kind of a block. The values are fixed: a block made from the value 0 is a grass block.
enum class BlockType : std::int32_t {
  GRASS = 0,  ///< Grass, the kind whose value is 0.
  STONE = 1,  ///< Stone.
  PATH = 2,   ///< A path.
};

/// One cell's content: a kind and an active flag.
///
/// A block lives in a chunk's slot, which owns it: a slot is a `std::unique_ptr<blocks::block>`,
/// so a block is stored by assigning one to the slot that worldutils::chunk::blockAt returns,
/// ```
/// chunk.blockAt(x, y, z) = std::make_unique<blocks::block>(blocks::BlockType::STONE);
/// ```
/// and freed when the slot is emptied (`= nullptr`) or the chunk ends.
///
/// Every public operation is virtual, so a derived class may override any of them.
///
/// Memory: a block, and an object of a derived class of the same size, comes from the library's
/// pool of cells of sizeof(block) bytes, with a cache for each thread, so that making and
/// freeing one takes no lock. A block may be freed on any thread, not only the one that made
/// it. A derived class of another size, or of a stricter alignment, gets its memory from the
/// global heap. Exhausted memory ends the program with "Memory allocation failed", status 1
/// (see chunkmodel::fatal::fail), except through `new (std::nothrow)`, which then answers
/// nullptr. When the program runs under a leak checker (AddressSanitizer or LeakSanitizer
/// linked into it, or valgrind), every block is its own std::malloc instead, so that the
/// checker reports a leaked block or a use after free.
///
/// Thread safety: a block is not synchronised. getType() and isActive() may run at once on one
/// block from any number of threads; setActive() on a block must not run at the same time as
/// any other call on that block. Different blocks are independent.
class CHUNKMODEL_EXPORT block {
 public:
  /// Makes a block of the kind `kind`, active.
  explicit block(BlockType kind) noexcept;
  block(const block&) = delete;             ///< Not copyable: a block has one owner.
  block& operator=(const block&) = delete;  ///< Not copyable: a block has one owner.

  /// Sets the active flag to `is_active`. Cannot fail.
  virtual void setActive(bool is_active);
  /// The kind the block was made with; it never changes.
  [[nodiscard]] virtual BlockType getType() const;
  /// The active flag: true from construction until setActive(false).
  [[nodiscard]] virtual bool isActive() const;

  /// Virtual, so that a slot frees a derived block as what it is.
  virtual ~block();

  /// Memory for a block of `size` bytes: a pool cell for sizeof(block), the global heap for
  /// any other size. Never answers nullptr and never throws: exhausted memory ends the program
  /// with "Memory allocation failed". Inline, so that a cell the thread holds already is taken
  /// without a call.
  static void* operator new(std::size_t size) { return make(size, true); }
  /// As operator new(std::size_t), but answers nullptr when memory is exhausted.
  static void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return make(size, false);
  }
  /// Memory aligned to `alignment`, stricter than a block's, from the global heap. Exhausted
  /// memory ends the program.
  static void* operator new(std::size_t size, std::align_val_t alignment);
  /// As operator new(std::size_t, std::align_val_t), but answers nullptr when memory is
  /// exhausted.
  static void* operator new(std::size_t size, std::align_val_t alignment,
                            const std::nothrow_t& tag) noexcept;
  /// Placement: constructs the block at `where`, which the caller owns and frees.
  static void* operator new(std::size_t /*size*/, void* where) noexcept { return where; }

  /// Gives back memory from operator new; `size` is that of the object's class, which says
  /// where the memory came from. May run on any thread.
  static void operator delete(void* p, std::size_t size) noexcept;
  /// Gives back memory from the aligned operator new.
  static void operator delete(void* p, std::size_t size, std::align_val_t alignment) noexcept;
  /// Gives back memory from the nothrow operator new when the constructor throws.
  static void operator delete(void* p, const std::nothrow_t& tag) noexcept;
  /// Gives back memory from the aligned nothrow operator new when the constructor throws.
  static void operator delete(void* p, std::align_val_t alignment,
                              const std::nothrow_t& tag) noexcept;
  /// Placement: nothing to give back.
  static void operator delete(void* /*p*/, void* /*where*/) noexcept {}

 private:
  // What both plain forms of operator new do.
  static void* make(std::size_t size, bool or_fail) noexcept;

  BlockType type = BlockType::GRASS;
  bool active = true;
};

inline void* block::make(std::size_t size, bool or_fail) noexcept {
#ifdef CHUNKMODEL_DETAIL_INLINE_CELLS
  if (size == sizeof(block)) {
    if (void* p = detail::take_cached(detail::this_thread_cells, sizeof(block)); p != nullptr)
        [[likely]] {
      return p;
    }
  }
#endif
  return detail::allocate(size, or_fail);
}

namespace detail {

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

}  // namespace detail

}  // namespace blocks
