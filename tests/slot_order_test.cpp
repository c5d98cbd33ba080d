// The virtual slots of the model's classes, read from outside the classes: every public
// operation is virtual, in the documented order. Engines that derive from these classes, or
// call them across a library boundary, depend on the order.
#include <gtest/gtest.h>

#include <chunkmodel/block.hpp>
#include <chunkmodel/world.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// How the C++ ABI in use lays out a pointer to a virtual member function: two words, a pointer
// word and an adjustment of `this`.
enum class member_pointer_abi {
  // Generic Itanium ABI: the pointer word holds 1 plus the slot's byte offset in the vtable (odd
  // for a virtual function, as functions are aligned), the adjustment word the adjustment.
  itanium,
  // ARM's variant of it (32- and 64-bit ARM), where functions may sit at odd addresses: the
  // pointer word holds the byte offset itself, the adjustment word twice the adjustment plus 1.
  itanium_arm,
  unknown,
};

// WebAssembly takes ARM's variant (clang's WebAssemblyCXXABI).
#if defined(__GXX_ABI_VERSION) && (defined(__aarch64__) || defined(__arm__) || defined(__wasm__))
constexpr member_pointer_abi abi = member_pointer_abi::itanium_arm;
#elif defined(__GXX_ABI_VERSION) && (defined(__x86_64__) || defined(__i386__) || defined(__s390x__))
constexpr member_pointer_abi abi = member_pointer_abi::itanium;
#else
constexpr member_pointer_abi abi = member_pointer_abi::unknown;
#endif

// The vtable slot that a pointer to a virtual member function names; -1, with a failure, when
// it names no virtual function or the ABI's layout is not known here.
template <class Member>
std::ptrdiff_t slot_of(Member member) {
  static_assert(sizeof(Member) == 2 * sizeof(std::ptrdiff_t));
  std::ptrdiff_t words[2] = {};
  std::memcpy(words, &member, sizeof member);
  const auto slot_bytes = static_cast<std::ptrdiff_t>(sizeof(void*));
  switch (abi) {
    case member_pointer_abi::itanium:
      if (words[0] % slot_bytes != 1 || words[1] != 0) {
        ADD_FAILURE() << "not a virtual function of the class itself: " << words[0] << ", "
                      << words[1];
        return -1;
      }
      return (words[0] - 1) / slot_bytes;
    case member_pointer_abi::itanium_arm:
      if (words[0] % slot_bytes != 0 || words[1] != 1) {
        ADD_FAILURE() << "not a virtual function of the class itself: " << words[0] << ", "
                      << words[1];
        return -1;
      }
      return words[0] / slot_bytes;
    case member_pointer_abi::unknown:
      break;
  }
  ADD_FAILURE() << "the layout of a pointer to a member function is not known for this "
                   "compiler and processor; teach slot_of() this ABI";
  return -1;
}

TEST(SlotOrderTest, Block) {
  EXPECT_EQ(slot_of(&blocks::block::setActive), 0);
  EXPECT_EQ(slot_of(&blocks::block::getType), 1);
  EXPECT_EQ(slot_of(&blocks::block::isActive), 2);
}

TEST(SlotOrderTest, Chunk) {
  using worldutils::block_slot;
  using worldutils::chunk;
  EXPECT_EQ(slot_of(&chunk::getCoords), 0);
  EXPECT_EQ(slot_of(static_cast<block_slot& (chunk::*)(std::int32_t, std::int32_t, std::int32_t)>(
                &chunk::blockAt)),
            1);
  // The read that makes nothing follows the operations of the model.
  EXPECT_EQ(
      slot_of(static_cast<const blocks::block* (chunk::*)(std::int32_t, std::int32_t, std::int32_t)
                              const>(&chunk::blockAt)),
      2);
}

TEST(SlotOrderTest, World) {
  EXPECT_EQ(slot_of(&worldutils::world::add_chunk), 0);
  // The read accessors follow the operations of the model.
  using worldutils::c_coords;
  using worldutils::chunk;
  using worldutils::chunk_span;
  using worldutils::world;
  EXPECT_EQ(
      slot_of(static_cast<chunk_span<const chunk> (world::*)() const noexcept>(&world::getChunks)),
      1);
  EXPECT_EQ(slot_of(&worldutils::world::getSeed), 2);
  // After them the destructor (two slots in this ABI) and makeChunk, then find, both forms, and
  // the non-const getChunks.
  EXPECT_EQ(slot_of(static_cast<chunk* (world::*)(c_coords)>(&world::find)), 6);
  EXPECT_EQ(slot_of(static_cast<const chunk* (world::*)(c_coords) const>(&world::find)), 7);
  EXPECT_EQ(slot_of(static_cast<chunk_span<chunk> (world::*)() noexcept>(&world::getChunks)), 8);
}

}  // namespace
