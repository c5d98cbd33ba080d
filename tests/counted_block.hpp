#pragma once

#include <chunkmodel/block.hpp>

// A block that counts its destruction, for tests of who frees the blocks in a chunk's slots.
class counted_block final : public blocks::block {
 public:
  explicit counted_block(int& destroyed) : block(blocks::BlockType::STONE), destroyed_(destroyed) {}
  counted_block(const counted_block&) = delete;
  counted_block& operator=(const counted_block&) = delete;
  ~counted_block() override { ++destroyed_; }

 private:
  int& destroyed_;
};
