#pragma once

/// \file
/// Block kinds and blocks, the contents of a chunk's slots: namespace blocks.

#include <cstdint>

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

 private:
  BlockType type = BlockType::GRASS;
  bool active = true;
};

}  // namespace blocks
