// Which memory the pool takes for its own (pool_owns), as the operator delete that is not told
// a block's size asks when a constructor under new (std::nothrow) throws: only its segments'.
// An answer of true for other memory hands the heap's memory to the pool's free.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include <chunkmodel/block.hpp>

#include "chunkmodel/block_pool.hpp"

namespace {

using blocks::detail::pool_owns;

TEST(PoolOwnsTest, OnlyThePoolsSegmentsAreItsOwn) {
  ASSERT_TRUE(blocks::detail::usage().pooled);
  const auto block = std::make_unique<blocks::block>(blocks::BlockType::STONE);  // a segment
  const auto slab = reinterpret_cast<std::uintptr_t>(block.get()) & ~std::uintptr_t{0xFFFF};
  const std::unique_ptr<void, decltype(&std::free)> heap(std::malloc(sizeof(blocks::block) * 3),
                                                         &std::free);
  ASSERT_NE(heap, nullptr);
  int on_the_stack = 0;
  struct row {
    const char* what;
    const void* p;
    bool owned;
  };
  for (const row r : {row{"a block", block.get(), true},
                      row{"the start of its slab", reinterpret_cast<const void*>(slab), true},
                      row{"the heap's memory", heap.get(), false},
                      row{"the stack", &on_the_stack, false}, row{"null", nullptr, false}}) {
    EXPECT_EQ(pool_owns(r.p), r.owned) << r.what;
  }
}

}  // namespace
