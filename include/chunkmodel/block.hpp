#pragma once

/// \file
/// Block kinds and blocks, the contents of a chunk's slots: namespace blocks.

#include <cstddef>
#include <cstdint>
#include <new>

#include <chunkmodel/detail/thread_cells.hpp>
#include <chunkmodel/export.hpp>

/// Block kinds and blocks.
namespace blocks {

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
  static void* operator new(std::size_t size) { return detail::make(size, true); }
  /// As operator new(std::size_t), but answers nullptr when memory is exhausted.
  static void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return detail::make(size, false);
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
  /// Gives back memory from the aligned operator new when the constructor throws: compilers
  /// look for this one then, not the sized one.
  static void operator delete(void* p, std::align_val_t alignment) noexcept;
  /// Gives back memory from the nothrow operator new when the constructor throws.
  static void operator delete(void* p, const std::nothrow_t& tag) noexcept;
  /// Gives back memory from the aligned nothrow operator new when the constructor throws.
  static void operator delete(void* p, std::align_val_t alignment,
                              const std::nothrow_t& tag) noexcept;
  /// Placement: nothing to give back.
  static void operator delete(void* /*p*/, void* /*where*/) noexcept {}

 private:
  BlockType type = BlockType::GRASS;
  bool active = true;
};

// The pool's cells are of a block's size.
static_assert(sizeof(block) == detail::cell_size &&
              alignof(block) <= alignof(detail::block_layout));

}  // namespace blocks
