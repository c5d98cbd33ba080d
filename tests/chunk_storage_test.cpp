// A chunk's slots are made on their first use: slots never used read empty, whatever the
// chunk's memory held before, and threads that fill neighbouring slots of one chunk at once
// lose no block.
#include <chunkmodel/world.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include <chunkmodel/block.hpp>

#include "counted_block.hpp"
#include "round_barrier.hpp"

namespace {

using blocks::block;
using blocks::BlockType;
using worldutils::c_coords;
using worldutils::chunk;
using worldutils::world;

constexpr std::size_t arena_chunks = 4;

// Memory for a few chunks that is handed out again, last freed first, exactly where it was: a
// chunk made after one is destroyed lands on that chunk's bytes. Freed memory is overwritten
// with a pattern, as an allocator's own bookkeeping would overwrite it.
class arena {
 public:
  static void* take() {
    const std::size_t i = free_slots.back();
    free_slots.pop_back();
    return &memory[i * stride];
  }
  static void give_back(void* p) {
    const auto offset = static_cast<std::size_t>(static_cast<std::byte*>(p) - memory);
    std::memset(p, 0xa5, 64);
    free_slots.push_back(offset / stride);
  }
  static void reset() {
    free_slots.clear();
    for (std::size_t i = arena_chunks; i > 0; --i) {
      free_slots.push_back(i - 1);
    }
  }

 private:
  static constexpr std::size_t stride = (sizeof(chunk) + 2 * alignof(std::max_align_t) - 1) /
                                        alignof(std::max_align_t) * alignof(std::max_align_t);
  alignas(std::max_align_t) static inline std::byte memory[arena_chunks * stride];
  static inline std::vector<std::size_t> free_slots;
};

// A chunk that lives in the arena.
class arena_chunk final : public chunk {
 public:
  using chunk::chunk;
  static void* operator new(std::size_t /*size*/) { return arena::take(); }
  static void operator delete(void* p) { arena::give_back(p); }
};

class arena_world final : public world {
 public:
  arena_world() : world(7) {}

 protected:
  std::unique_ptr<chunk> makeChunk(c_coords coords) override {
    return std::make_unique<arena_chunk>(coords);
  }
};

constexpr std::size_t group = worldutils::detail::slots_per_group;

// blockAt for the slot at storage index `index`, through whatever kind of chunk `c` is.
template <class Chunk>
decltype(auto) at_index(Chunk& c, std::size_t index) {
  return c.blockAt(static_cast<std::int32_t>(index / chunk::x_stride),
                   static_cast<std::int32_t>(index / chunk::y_stride % chunk::side),
                   static_cast<std::int32_t>(index % chunk::side));
}

std::vector<const chunk*> addresses(const world& w) {
  std::vector<const chunk*> out;
  for (const worldutils::chunk* c : w.getChunks()) {
    out.push_back(c);
  }
  return out;
}

TEST(ChunkStorageTest, ChunksMadeWhereAFilledWorldWasReadEmpty) {
  arena::reset();
  std::vector<const chunk*> filled_at;
  {
    arena_world filled;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(arena_chunks); ++i) {
      ASSERT_TRUE(filled.add_chunk({i, -i}));
    }
    // Every slot of every chunk holds a block: the memory holds a made record with every bit set
    // and a pointer in every slot when the world gives it back.
    for (const auto& c : filled.getChunks()) {
      for (std::int32_t x = 0; x < chunk::side; ++x) {
        for (std::int32_t y = 0; y < chunk::side; ++y) {
          for (std::int32_t z = 0; z < chunk::side; ++z) {
            c->blockAt(x, y, z) = std::make_unique<block>(BlockType::PATH);
          }
        }
      }
    }
    filled_at = addresses(filled);
  }
  arena_world reused;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(arena_chunks); ++i) {
    ASSERT_TRUE(reused.add_chunk({i, i}));
  }
  std::vector<const chunk*> reused_at = addresses(reused);
  std::sort(filled_at.begin(), filled_at.end());
  std::sort(reused_at.begin(), reused_at.end());
  ASSERT_EQ(reused_at, filled_at) << "the new chunks are not on the old chunks' memory";
  std::size_t filled_slots = 0;
  for (const auto& c : reused.getChunks()) {
    for (std::int32_t x = 0; x < chunk::side; ++x) {
      for (std::int32_t y = 0; y < chunk::side; ++y) {
        for (std::int32_t z = 0; z < chunk::side; ++z) {
          filled_slots += c->blockAt(x, y, z) != nullptr ? 1U : 0U;
        }
      }
    }
  }
  EXPECT_EQ(filled_slots, 0U);
}

// A chunk on memory full of garbage, as memory reused from an allocator is, with one group
// made: const reads of every slot of the other groups answer empty, for they are not slots yet.
TEST(ChunkStorageTest, ConstReadsOfUnmadeGroupsOnGarbageAnswerEmpty) {
  arena::reset();
  void* memory = arena::take();
  std::memset(memory, 0x5a, sizeof(chunk));
  arena::give_back(memory);
  auto c = std::make_unique<arena_chunk>(c_coords{0, 0});
  ASSERT_EQ(static_cast<void*>(c.get()), memory) << "the chunk is not on the garbage";
  const std::size_t stored_at = 9 * group + 5;
  at_index(*c, stored_at) = std::make_unique<block>(BlockType::PATH);
  const block* stored = at_index(*c, stored_at).get();
  const chunk& reader = *c;
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < chunk::slot_count; ++i) {
    wrong += at_index(reader, i) == (i == stored_at ? stored : nullptr) ? 0U : 1U;
  }
  EXPECT_EQ(wrong, 0U) << "of " << chunk::slot_count << " slots";
}

TEST(ChunkStorageTest, DestroyingAChunkFreesTheBlocksPresentOnly) {
  int destroyed = 0;
  auto c = std::make_unique<chunk>(c_coords{1, 1});
  // Slots made and left empty, made and emptied again, and filled, in several record words.
  (void)c->blockAt(0, 0, 0);
  c->blockAt(0, 0, 1) = std::make_unique<counted_block>(destroyed);
  c->blockAt(0, 0, 1).reset();
  c->blockAt(0, 3, 15) = std::make_unique<counted_block>(destroyed);
  c->blockAt(8, 0, 0) = std::make_unique<counted_block>(destroyed);
  c->blockAt(15, 15, 15) = std::make_unique<counted_block>(destroyed);
  ASSERT_EQ(destroyed, 1);
  c.reset();
  EXPECT_EQ(destroyed, 4);
}

// Several threads fill neighbouring slots of the same chunks at once: thread t takes every
// slot whose index is t modulo the number of threads, so each slot's neighbours belong to other
// threads, and all threads first use one shared slot together. Every block is there afterwards,
// in its own slot.
TEST(ChunkStorageTest, ThreadsFillingNeighbouringSlotsLoseNoBlock) {
  constexpr std::size_t threads = 8;
  constexpr std::int32_t chunks = 4;
  world w(3);
  for (std::int32_t i = 0; i < chunks; ++i) {
    ASSERT_TRUE(w.add_chunk({i, 0}));
  }
  std::vector<std::vector<const block*>> stored(threads);
  std::vector<std::size_t> shared_empty(threads, 0);
  chunk_test::round_barrier start(threads);
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      start.arrive_and_wait();
      for (worldutils::chunk* c : w.getChunks()) {
        // The shared slot, read by every thread and filled by none.
        shared_empty[t] += c->blockAt(15, 15, 15) == nullptr ? 1U : 0U;
        for (std::size_t i = t; i + 1 < chunk::slot_count; i += threads) {
          const auto x = static_cast<std::int32_t>(i / chunk::x_stride);
          const auto y = static_cast<std::int32_t>(i / chunk::y_stride % chunk::side);
          const auto z = static_cast<std::int32_t>(i % chunk::side);
          auto& slot = c->blockAt(x, y, z);
          slot = std::make_unique<block>(BlockType::STONE);
          stored[t].push_back(slot.get());
        }
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  for (std::size_t t = 0; t < threads; ++t) {
    EXPECT_EQ(shared_empty[t], static_cast<std::size_t>(chunks)) << "thread " << t;
    std::size_t k = 0;
    for (worldutils::chunk* c : w.getChunks()) {
      for (std::size_t i = t; i + 1 < chunk::slot_count; i += threads, ++k) {
        const auto x = static_cast<std::int32_t>(i / chunk::x_stride);
        const auto y = static_cast<std::int32_t>(i / chunk::y_stride % chunk::side);
        const auto z = static_cast<std::int32_t>(i % chunk::side);
        ASSERT_LT(k, stored[t].size());
        ASSERT_EQ(c->blockAt(x, y, z).get(), stored[t][k]) << "slot " << i << ", thread " << t;
      }
    }
    EXPECT_EQ(k, stored[t].size());
  }
}

}  // namespace

// Threads that wait for each other spinning, so that they leave together within a few
// instructions: a blocking barrier wakes its waiters one by one, too slowly for a race over the
// making of one group.
class spin_barrier {
 public:
  explicit spin_barrier(int count) : count_(count) {}
  void arrive_and_wait() {
    const int generation = generation_.load(std::memory_order_acquire);
    if (waiting_.fetch_add(1, std::memory_order_acq_rel) + 1 == count_) {
      waiting_.store(0, std::memory_order_relaxed);
      generation_.fetch_add(1, std::memory_order_release);
      return;
    }
    while (generation_.load(std::memory_order_acquire) == generation) {
      std::this_thread::yield();
    }
  }

 private:
  const int count_;
  std::atomic<int> waiting_{0};
  std::atomic<int> generation_{0};
};

// Round after round, several threads use one slot of a group never used before at the same
// moment; thread 0 stores a block through its reference at once, and every other thread stores
// one in a slot of its own in the same group. Every thread gets the same slot, and every block
// is in its slot afterwards and is freed with its chunk: none is lost to a group made twice, or
// made by two threads at once.
TEST(ChunkStorageTest, ThreadsUsingOneGroupFirstAtOnceLoseNoBlock) {
  constexpr std::size_t threads = 8;
  constexpr std::size_t chunks = 40;
  constexpr std::size_t rounds = chunks * (chunk::slot_count / group);
  std::vector<std::unique_ptr<chunk>> made(chunks);
  for (std::size_t i = 0; i < chunks; ++i) {
    made[i] = std::make_unique<chunk>(c_coords{static_cast<std::int32_t>(i), 0});
  }
  // The slot that every thread uses first in round r, and the slots of threads 1 and up.
  const auto shared_index = [](std::size_t r) {
    return r % (chunk::slot_count / group) * group + r % group;
  };
  const auto own_index = [&](std::size_t r, std::size_t t) {
    return shared_index(r) / group * group + (shared_index(r) + t) % group;
  };
  const auto slot_of = [](chunk& c, std::size_t index) -> worldutils::block_slot& {
    return c.blockAt(static_cast<std::int32_t>(index / chunk::x_stride),
                     static_cast<std::int32_t>(index / chunk::y_stride % chunk::side),
                     static_cast<std::int32_t>(index % chunk::side));
  };
  int destroyed = 0;
  // What each thread got in each round: the shared slot's address and the block it stored.
  std::vector<std::vector<const worldutils::block_slot*>> shared_at(
      threads, std::vector<const worldutils::block_slot*>(rounds));
  std::vector<std::vector<const block*>> stored(threads, std::vector<const block*>(rounds));
  spin_barrier start(static_cast<int>(threads));
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (std::size_t r = 0; r < rounds; ++r) {
        auto block_here = std::make_unique<counted_block>(destroyed);
        stored[t][r] = block_here.get();
        chunk& c = *made[r / (chunk::slot_count / group)];
        start.arrive_and_wait();
        worldutils::block_slot& shared = slot_of(c, shared_index(r));
        shared_at[t][r] = &shared;
        if (t == 0) {
          shared = std::move(block_here);
        } else {
          slot_of(c, own_index(r, t)) = std::move(block_here);
        }
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  std::size_t lost = 0;
  for (std::size_t r = 0; r < rounds; ++r) {
    chunk& c = *made[r / (chunk::slot_count / group)];
    for (std::size_t t = 0; t < threads; ++t) {
      ASSERT_EQ(shared_at[t][r], &slot_of(c, shared_index(r))) << "round " << r << ", thread " << t;
      const std::size_t index = t == 0 ? shared_index(r) : own_index(r, t);
      lost += slot_of(c, index).get() == stored[t][r] ? 0U : 1U;
    }
  }
  EXPECT_EQ(lost, 0U) << "of " << rounds * threads << " blocks";
  made.clear();
  EXPECT_EQ(destroyed, static_cast<int>(rounds * threads)) << "blocks lost are never freed";
}

// Round after round, one thread makes the groups of a fresh chunk one after another, storing a
// block, built and switched off first, in one slot of each, while other threads read every slot
// of the group being made through the const chunk, over and over until the store is published.
// Each read answers empty, or, once published, the block stored, as it was built. Under
// ThreadSanitizer (the tsan preset) a read of a slot whose group it sees made before the group's
// slots are built is reported.
TEST(ChunkStorageTest, ConstReadsOfGroupsBeingMadeSeeEmptyOrTheBlockBuilt) {
  constexpr std::size_t readers = 4;
  constexpr std::size_t chunks = 40;
  constexpr std::size_t groups = chunk::slot_count / group;
  std::vector<std::unique_ptr<chunk>> made(chunks);
  for (std::size_t i = 0; i < chunks; ++i) {
    made[i] = std::make_unique<chunk>(c_coords{static_cast<std::int32_t>(i), 0});
  }
  // The slot that gets a block in group g, a different one in each group.
  const auto stored_index = [](std::size_t g) { return g * group + g % group; };
  // The rounds (chunk times groups) whose block has been stored, and that block.
  std::atomic<std::size_t> published{0};
  std::vector<const block*> stored(chunks * groups);
  std::vector<std::size_t> wrong(readers, 0);
  std::vector<std::size_t> sweeps(readers, 0);
  spin_barrier start(static_cast<int>(readers + 1));
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (std::size_t r = 0; r < chunks * groups; ++r) {
      chunk& c = *made[r / groups];
      start.arrive_and_wait();
      worldutils::block_slot& slot = at_index(c, stored_index(r % groups));
      auto built = std::make_unique<block>(BlockType::STONE);
      built->setActive(false);
      stored[r] = built.get();
      slot = std::move(built);
      published.store(r + 1, std::memory_order_release);
    }
  });
  for (std::size_t t = 0; t < readers; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t r = 0; r < chunks * groups; ++r) {
        const chunk& c = *made[r / groups];
        const std::size_t first = r % groups * group;
        start.arrive_and_wait();
        bool done = false;
        do {
          done = published.load(std::memory_order_acquire) > r;
          for (std::size_t i = first; i < first + group; ++i) {
            if (i != stored_index(r % groups)) {
              wrong[t] += at_index(c, i) == nullptr ? 0U : 1U;
            } else if (done) {
              // Published: the block stored, as it was built.
              const block* b = at_index(c, i);
              wrong[t] +=
                  b == stored[r] && b->getType() == BlockType::STONE && !b->isActive() ? 0U : 1U;
            }
          }
          ++sweeps[t];
        } while (!done);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong, std::vector<std::size_t>(readers, 0));
  // Each reader swept each group at least once after its store was published.
  for (std::size_t t = 0; t < readers; ++t) {
    EXPECT_GE(sweeps[t], chunks * groups) << "reader " << t;
  }
}
