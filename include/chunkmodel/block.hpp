#pragma once

#include <cstdint>

#include <chunkmodel/export.hpp>

namespace blocks {

enum class BlockType : std::int32_t {
  GRASS = 0,
  STONE = 1,
  PATH = 2,
};

// One cell's content: a kind and an active flag. Every new block is active.
class CHUNKMODEL_EXPORT block {
 public:
  explicit block(BlockType kind) noexcept;
  block(const block&) = delete;
  block& operator=(const block&) = delete;

  virtual void setActive(bool is_active);
  [[nodiscard]] virtual BlockType getType() const;
  [[nodiscard]] virtual bool isActive() const;

  virtual ~block();

 private:
  BlockType type = BlockType::GRASS;
  bool active = true;
};

}  // namespace blocks
