// The virtual slots of the model's classes, read from outside the classes: every public
// operation is virtual, in the documented order. Engines that derive from these classes, or
// call them across a library boundary, depend on the order.
#include <gtest/gtest.h>

#include <chunkmodel/block.hpp>
#include <chunkmodel/world.hpp>

#include <cstddef>
#include <cstring>

namespace {

// The vtable slot that a pointer to a virtual member function names. Under the Itanium C++ ABI
// such a pointer holds 1 plus the byte offset of the slot in the vtable, and then an adjustment.
template <class Member>
std::ptrdiff_t slot_of(Member member) {
  static_assert(sizeof(Member) == 2 * sizeof(std::ptrdiff_t));
  std::ptrdiff_t words[2] = {};
  std::memcpy(words, &member, sizeof member);
  const auto slot_bytes = static_cast<std::ptrdiff_t>(sizeof(void*));
  EXPECT_EQ(words[0] % slot_bytes, 1) << "not a virtual function";
  return (words[0] - 1) / slot_bytes;
}

TEST(SlotOrderTest, Block) {
  EXPECT_EQ(slot_of(&blocks::block::setActive), 0);
  EXPECT_EQ(slot_of(&blocks::block::getType), 1);
  EXPECT_EQ(slot_of(&blocks::block::isActive), 2);
}

TEST(SlotOrderTest, Chunk) {
  EXPECT_EQ(slot_of(&worldutils::chunk::getCoords), 0);
  EXPECT_EQ(slot_of(&worldutils::chunk::blockAt), 1);
}

TEST(SlotOrderTest, World) {
  EXPECT_EQ(slot_of(&worldutils::world::add_chunk), 0);
  // The read accessors follow the operations of the model.
  EXPECT_EQ(slot_of(&worldutils::world::getChunks), 1);
  EXPECT_EQ(slot_of(&worldutils::world::getSeed), 2);
}

}  // namespace
