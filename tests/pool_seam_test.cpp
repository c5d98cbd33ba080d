// The free that races the end of its block's heap, made to happen in every run: the pool built
// with CHUNKMODEL_TEST_SEAM calls chunkmodel_test_seam_before_remote_push() in each push onto a
// heap's remote list, just before the push, after the free has found the heap held by a thread.
// There this test ends that thread, and lets the push go on only once the heap has ended: the
// pushed cells must still go back to their slab, and the slab to the stock, as no thread will
// take the heap's remote list up. A run of its own, so that the pool is fresh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <chunkmodel/block.hpp>

namespace {

using blocks::detail::usage;

// The steps of one round, each awaited by another thread, every wait bounded.
class steps {
 public:
  void reach(int step) {
    {
      const std::lock_guard held(lock);
      reached = step;
    }
    changed.notify_all();
  }
  // False when `step` is not reached within the bound.
  bool wait_for(int step) {
    std::unique_lock held(lock);
    return changed.wait_for(held, std::chrono::seconds(60), [&] { return reached >= step; });
  }

 private:
  std::mutex lock;
  std::condition_variable changed;
  int reached = 0;
};

enum : int { made = 1, in_the_window = 2, owner_ended = 3 };

steps* round_steps = nullptr;    // the round's, while the seam is armed
std::atomic<bool> armed{false};  // the next push stops at the seam
std::atomic<bool> timed_out{false};

}  // namespace

void chunkmodel_test_seam_before_remote_push() noexcept {
  if (armed.exchange(false)) {
    round_steps->reach(in_the_window);
    if (!round_steps->wait_for(owner_ended)) {
      timed_out = true;
    }
  }
}

namespace {

struct row {
  const char* name;
  // Blocks that the freeing thread makes for itself first: none leaves it without a heap.
  std::size_t own_blocks;
  // Blocks of the owner that it frees: beyond the 32 a thread keeps among its own cells, the
  // 64 it gathers for the owner and pushes with the last of them.
  std::size_t freed;
};

void PrintTo(const row& r, std::ostream* os) {
  *os << r.name;
}

class PoolSeamTest : public ::testing::TestWithParam<row> {};

TEST_P(PoolSeamTest, AFreeThatRacesItsHeapsEndGivesItsCellsBackToTheSlab) {
  ASSERT_TRUE(usage().pooled);
  const row r = GetParam();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(usage().held_bytes, 0U) << "the pool must be fresh: a run of its own";
    steps s;
    round_steps = &s;
    std::vector<blocks::block*> blocks_of_owner(r.freed);
    std::thread owner([&] {
      for (blocks::block*& b : blocks_of_owner) {
        b = new blocks::block(blocks::BlockType::STONE);
      }
      s.reach(made);
      // Ends once the free is in the window, between its look at the heap and its push.
      if (!s.wait_for(in_the_window)) {
        timed_out = true;
      }
    });
    ASSERT_TRUE(s.wait_for(made));
    std::thread freer([&] {
      std::vector<std::unique_ptr<blocks::block>> own(r.own_blocks);
      for (auto& b : own) {
        b = std::make_unique<blocks::block>(blocks::BlockType::PATH);
      }
      armed = true;
      for (blocks::block* b : blocks_of_owner) {
        delete b;
      }
      armed = false;
    });
    const bool window = s.wait_for(in_the_window);
    owner.join();
    s.reach(owner_ended);
    freer.join();
    round_steps = nullptr;
    ASSERT_TRUE(window) << "no free reached the push";
    ASSERT_FALSE(timed_out.load());
    // Both threads have ended and every block is freed: the owner's slab went back with the
    // free of its last block, and the freeing thread's with its end.
    EXPECT_EQ(usage().cells_in_use, 0U);
    EXPECT_EQ(usage().held_bytes, 0U);
  }
}

INSTANTIATE_TEST_SUITE_P(Frees, PoolSeamTest,
                         ::testing::Values(row{"FromAThreadWithoutAHeap", 0, 1},
                                           row{"GatheredOnAThreadWithAHeap", 1, 32 + 64}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

}  // namespace
