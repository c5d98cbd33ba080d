#include "chunkmodel/block.hpp"

namespace blocks {

block::block(BlockType kind) noexcept : type(kind) {}

void block::setActive(bool is_active) {
  active = is_active;
}

BlockType block::getType() const {
  return type;
}

bool block::isActive() const {
  return active;
}

block::~block() = default;

}  // namespace blocks
