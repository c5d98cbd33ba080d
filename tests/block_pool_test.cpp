// The allocation functions of blocks::block and the pool behind them: every form of new, blocks
// of other sizes, frees on other threads, threads that end, and memory that stays level while
// some threads fill slots and others empty them. Under a leak checker the pool steps aside and
// every block is the checker's to watch; the checks of the pool's own counts then do not apply.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <chunkmodel/block.hpp>
#include <chunkmodel/world.hpp>

#include "round_barrier.hpp"

#ifdef _WIN32
#include <windows.h>  // CreateThread, for threads of the system's own
#endif

// Resident memory means the blocks' alone on Linux without a sanitizer, whose shadow memory
// grows with the memory it watches (and AddressSanitizer's makes every block its own allocation).
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define CHUNKMODEL_TEST_RESIDENT 1
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

using blocks::BlockType;
using blocks::detail::usage;

BlockType kind_for(std::size_t i) {
  return static_cast<BlockType>(i % 3);
}

// A derived block of the same size: from the pool.
struct same_size_block : blocks::block {
  using block::block;
  [[nodiscard]] BlockType getType() const override { return BlockType::PATH; }
};
static_assert(sizeof(same_size_block) == sizeof(blocks::block));

// A derived block with a field of its own: from the global heap.
struct larger_block : blocks::block {
  explicit larger_block(BlockType kind) noexcept : block(kind) {}
  std::array<std::int64_t, 3> extra{1, 2, 3};
};

// A derived block of a stricter alignment: from the global heap, aligned.
struct aligned_block : blocks::block {
  using block::block;
  alignas(64) std::int32_t extra = 7;
};

// A derived block of Block whose constructor throws when asked to.
template <class Block>
struct throwing : Block {
  explicit throwing(bool fail) : Block(BlockType::STONE) {
    if (fail) {
      throw std::runtime_error("refused");
    }
  }
};

using chunk_test::round_barrier;

void empty_all(std::vector<std::unique_ptr<blocks::block>>& made) {
  for (auto& b : made) {
    b.reset();
  }
}

std::size_t in_use() {
  return usage().cells_in_use;
}

// Runs the tests' statements in a new process of this program, not a fork, so that it starts
// with a pool of its own and no other test's memory is counted. Under qemu-user, which cannot
// execute the program again from within it, a fork of this test's process, which has made no
// block before.
class fresh_pool {
 public:
  fresh_pool() : style(GTEST_FLAG_GET(death_test_style)) {
#ifdef CHUNK_TEST_QEMU_USER
    GTEST_FLAG_SET(death_test_style, "fast");
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
  }
  fresh_pool(const fresh_pool&) = delete;
  fresh_pool& operator=(const fresh_pool&) = delete;
  ~fresh_pool() {
    GTEST_FLAG_SET(death_test_style, style);
  }

 private:
  std::string style;
};

TEST(BlockPoolTest, EveryFormOfNewMakesABlockThatDeleteFrees) {
  const bool pooled = usage().pooled;
  const std::size_t before = in_use();
  {
    std::unique_ptr<blocks::block> plain(new blocks::block(BlockType::STONE));
    std::unique_ptr<blocks::block> nothrow(new (std::nothrow) blocks::block(BlockType::PATH));
    std::unique_ptr<blocks::block> same = std::make_unique<same_size_block>(BlockType::GRASS);
    ASSERT_NE(nothrow, nullptr);
    EXPECT_EQ(plain->getType(), BlockType::STONE);
    EXPECT_EQ(nothrow->getType(), BlockType::PATH);
    EXPECT_EQ(same->getType(), BlockType::PATH);
    if (pooled) {
      EXPECT_EQ(in_use(), before + 3);
    }
    // Other sizes and alignments take nothing from the pool, and keep their fields.
    std::unique_ptr<blocks::block> larger = std::make_unique<larger_block>(BlockType::STONE);
    auto aligned = std::make_unique<aligned_block>(BlockType::PATH);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned.get()) % 64, 0U);
    EXPECT_EQ(aligned->extra, 7);
    EXPECT_EQ(larger->getType(), BlockType::STONE);
    if (pooled) {
      EXPECT_EQ(in_use(), before + 3);
    }
  }
  EXPECT_EQ(in_use(), before);

  // Placement: the caller's storage, given back by nobody.
  alignas(blocks::block) std::array<std::byte, sizeof(blocks::block)> storage{};
  auto* placed = new (storage.data()) blocks::block(BlockType::PATH);
  EXPECT_EQ(static_cast<void*>(placed), storage.data());
  EXPECT_EQ(placed->getType(), BlockType::PATH);
  placed->~block();
  EXPECT_EQ(in_use(), before);
}

// Memory asked of operator new for a size other than a block's is the heap's, and delete of that
// size gives it back there, whether the size is below a block's or above; a block's size is a
// pool cell.
TEST(BlockPoolTest, OnlyABlocksSizeIsAPoolCell) {
  const bool pooled = usage().pooled;
  const auto kept = std::make_unique<blocks::block>(BlockType::GRASS);  // a segment exists
  struct row {
    std::size_t size;
    bool nothrow;
  };
  constexpr std::size_t cell = sizeof(blocks::block);
  for (const row r : {row{1, false}, row{8, false}, row{cell - 1, false}, row{cell - 1, true},
                      row{cell, false}, row{cell, true}, row{cell + 1, false}, row{64, true}}) {
    SCOPED_TRACE("size " + std::to_string(r.size) + (r.nothrow ? ", nothrow" : ""));
    const std::size_t before = in_use();
    void* p = r.nothrow ? blocks::block::operator new(r.size, std::nothrow)
                        : blocks::block::operator new(r.size);
    ASSERT_NE(p, nullptr);
    if (pooled) {
      // A pool cell taken for another size would be given to the heap's free by the sized
      // delete below: left made, as the test stops here.
      ASSERT_EQ(in_use(), before + (r.size == cell ? 1 : 0));
    }
    std::memset(p, 0x5A, r.size);
    blocks::block::operator delete(p, r.size);
    EXPECT_EQ(in_use(), before);
  }
}

// A constructor that throws gives the memory back where it came from: a pool cell for a block's
// size, the heap for a larger block and for one of a stricter alignment, through every form of
// new. The nothrow forms are given back by an operator delete that is not told the size, and
// finds it from the address.
template <class Block>
void expect_memory_back_after_throw() {
  const std::size_t before = in_use();
  EXPECT_THROW((void)new throwing<Block>(true), std::runtime_error);
  EXPECT_THROW((void)new (std::nothrow) throwing<Block>(true), std::runtime_error);
  EXPECT_EQ(in_use(), before);
  std::unique_ptr<blocks::block> made(new (std::nothrow) throwing<Block>(false));
  EXPECT_EQ(made->getType(), BlockType::STONE);
}

TEST(BlockPoolTest, AConstructorThatThrowsGivesItsMemoryBack) {
  const auto kept = std::make_unique<blocks::block>(BlockType::GRASS);  // a segment exists
  {
    SCOPED_TRACE("a block's size");
    expect_memory_back_after_throw<blocks::block>();
  }
  {
    SCOPED_TRACE("larger");
    expect_memory_back_after_throw<larger_block>();
  }
  {
    SCOPED_TRACE("aligned");
    expect_memory_back_after_throw<aligned_block>();
  }
}

// Cells are reused: freeing and making again, on one thread and across threads, takes no more
// slabs after the first round.
TEST(BlockPoolTest, FreedCellsAreReused) {
  constexpr std::size_t count = 100000;
  std::vector<std::unique_ptr<blocks::block>> made(count);
  std::size_t held_after_first = 0;
  for (int round = 0; round < 4; ++round) {
    for (std::size_t i = 0; i < count; ++i) {
      made[i] = std::make_unique<blocks::block>(kind_for(i + static_cast<std::size_t>(round)));
    }
    // Held while the blocks are: the cells of every round are those of the first.
    if (round == 0) {
      held_after_first = usage().held_bytes;
    }
    EXPECT_LE(usage().held_bytes, held_after_first) << "round " << round;
    // Odd rounds free on another thread.
    if (round % 2 == 1) {
      std::thread([&] { empty_all(made); }).join();
    } else {
      empty_all(made);
    }
  }
}

#if defined(CHUNKMODEL_DETAIL_INLINE_CELLS) && !defined(__SANITIZE_ADDRESS__)
// After a thread's first block, the next ones come from the thread's cells, which the inline
// operator new takes from without calling the library: a cell freed on the thread first, then
// the next never handed out. If the library stopped filling them, every block would take the
// call, and only the benchmarks would tell.
TEST(BlockPoolTest, BlocksAfterAThreadsFirstComeFromItsCells) {
  ASSERT_TRUE(usage().pooled);
  std::thread([] {
    // The first block takes the call, and the thread's heap, and with it the thread's cells
    // (on Windows, the value of its slot); a second, if the first took the last cell of a slab
    // the heap had (from an ended thread) already.
    std::vector<std::unique_ptr<blocks::block>> made;
    made.push_back(std::make_unique<blocks::block>(BlockType::STONE));
    const blocks::detail::thread_cells* held = blocks::detail::inline_cells();
    ASSERT_NE(held, nullptr);
    const blocks::detail::thread_cells& cells = *held;
    const auto holds_a_cell = [&] { return cells.free != nullptr || cells.next != cells.end; };
    if (!holds_a_cell()) {
      made.push_back(std::make_unique<blocks::block>(BlockType::STONE));
    }
    ASSERT_TRUE(holds_a_cell());
    void* expected = cells.free != nullptr ? static_cast<void*>(cells.free) : cells.next;
    auto next = std::make_unique<blocks::block>(BlockType::PATH);
    EXPECT_EQ(static_cast<void*>(next.get()), expected);
    // Freed on its thread: first in line.
    blocks::block* freed = next.get();
    next.reset();
    EXPECT_EQ(static_cast<void*>(cells.free), static_cast<void*>(freed));
    auto again = std::make_unique<blocks::block>(BlockType::GRASS);
    EXPECT_EQ(again.get(), freed);
    EXPECT_EQ(again->getType(), BlockType::GRASS);
  }).join();
}
#endif

// Slabs left wholly free go back to the stock, and segments (4 MiB) whose slabs are all free
// back to the system, except one kept: memory of blocks made and freed is unmapped.
#ifndef __SANITIZE_ADDRESS__  // there every block is the C library's
TEST(BlockPoolTest, WhollyFreeSegmentsGoBackToTheSystem) {
  ASSERT_TRUE(usage().pooled);
  constexpr std::size_t segment = std::size_t{4} << 20U;
  const std::size_t before = usage().mapped_bytes;
  std::size_t at_most = 0;
  std::thread([&] {
    std::vector<std::unique_ptr<blocks::block>> made(std::size_t{3} << 19U);  // 24 MiB of cells
    for (std::size_t i = 0; i < made.size(); ++i) {
      made[i] = std::make_unique<blocks::block>(kind_for(i));
    }
    at_most = usage().mapped_bytes;
    empty_all(made);
  }).join();
  EXPECT_GE(at_most, before + 5 * segment);
  // The one kept, and the one with the slab the ended thread's heap still holds.
  EXPECT_LE(usage().mapped_bytes, before + 2 * segment);
}
#endif

// A thread that ends loses nothing: the blocks it made and freed, and those it made and another
// thread freed after its end, are made again by later threads, in the same memory.
TEST(BlockPoolTest, AThreadsEndLeaksNothing) {
  constexpr std::size_t count = 50000;
  const std::size_t before = in_use();
  std::size_t held_after_second = 0;
  for (int round = 0; round < 12; ++round) {
    std::vector<std::unique_ptr<blocks::block>> kept(count);
    std::thread([&] {
      std::vector<std::unique_ptr<blocks::block>> own(count);
      for (std::size_t i = 0; i < count; ++i) {
        own[i] = std::make_unique<blocks::block>(kind_for(i));
        kept[i] = std::make_unique<blocks::block>(kind_for(i + 1));
      }
    }).join();
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(kept[i]->getType(), kind_for(i + 1));
    }
    // The slabs that the ended thread's blocks hold, which go back with the last of them.
    const std::size_t held = usage().held_bytes;
    kept.clear();  // freed after the thread that made them has ended
    EXPECT_EQ(in_use(), before) << "round " << round;
    // This thread, which lives on, makes as many again in the slabs the ended one left: at
    // most its current slab more.
    for (std::size_t i = 0; i < count; ++i) {
      kept.push_back(std::make_unique<blocks::block>(kind_for(i)));
    }
    EXPECT_LE(usage().held_bytes, held + 64 * 1024) << "round " << round;
    kept.clear();
    if (round == 1) {
      held_after_second = usage().held_bytes;
    }
  }
  EXPECT_EQ(usage().held_bytes, held_after_second);
}

// Some threads fill slots, others read every kind back and empty them, round after round: no
// block is lost, none is read wrong, none is left, and the memory stays level. For
// ThreadSanitizer above all.
TEST(BlockPoolTest, FillingOnSomeThreadsAndEmptyingOnOthersStaysLevel) {
  constexpr std::size_t pairs = 4;
  constexpr int rounds = 12;
  const std::size_t before = in_use();
  auto w = std::make_unique<worldutils::world>(7);
  std::vector<worldutils::chunk*> chunks;
  for (std::size_t i = 0; i < pairs; ++i) {
    ASSERT_TRUE(w->add_chunk({static_cast<std::int32_t>(i), 0}));
    chunks.push_back(w->getChunks()[i]);
  }
  // Each round: everyone starts, the fillers fill, the emptiers empty, and the test reads the
  // pool while all wait for the next round (or, after the last, for their end).
  round_barrier sync(2 * pairs + 1);
  std::atomic<std::size_t> wrong{0};
  std::atomic<std::size_t> missing{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < pairs; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < rounds; ++round) {
        sync.arrive_and_wait();
        for (std::size_t i = 0; i < worldutils::chunk::slot_count; ++i) {
          chunks[t]->blockAt(static_cast<std::int32_t>(i / 256),
                             static_cast<std::int32_t>(i / 16 % 16),
                             static_cast<std::int32_t>(i % 16)) =
              std::make_unique<blocks::block>(kind_for(i + t + static_cast<std::size_t>(round)));
        }
        sync.arrive_and_wait();
        sync.arrive_and_wait();
      }
      sync.arrive_and_wait();
    });
    threads.emplace_back([&, t] {
      for (int round = 0; round < rounds; ++round) {
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        for (std::size_t i = 0; i < worldutils::chunk::slot_count; ++i) {
          worldutils::block_slot& slot = chunks[t]->blockAt(static_cast<std::int32_t>(i / 256),
                                                            static_cast<std::int32_t>(i / 16 % 16),
                                                            static_cast<std::int32_t>(i % 16));
          if (slot == nullptr) {
            missing.fetch_add(1, std::memory_order_relaxed);
          } else if (slot->getType() != kind_for(i + t + static_cast<std::size_t>(round))) {
            wrong.fetch_add(1, std::memory_order_relaxed);
          }
          slot = nullptr;
        }
        sync.arrive_and_wait();
      }
      sync.arrive_and_wait();
    });
  }
  std::size_t held_after_second = 0;
  std::size_t held_after_last = 0;
  for (int round = 0; round < rounds; ++round) {
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    // Every thread waits at the next round's start: the pool is still.
    EXPECT_EQ(in_use(), before) << "round " << round;
    (round == 1 ? held_after_second : held_after_last) = usage().held_bytes;
  }
  sync.arrive_and_wait();
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(missing.load(), 0U);
  EXPECT_EQ(wrong.load(), 0U);
  EXPECT_LE(static_cast<double>(held_after_last), 1.1 * static_cast<double>(held_after_second));
}

// The same at once: each round, the fillers fill one set of chunks while the emptiers read back
// and empty the set filled the round before, so that blocks are freed to a heap while its
// thread makes blocks from it.
TEST(BlockPoolTest, FillingAndEmptyingAtOnceLosesNothing) {
  constexpr std::size_t pairs = 4;
  constexpr int rounds = 24;
  const std::size_t before = in_use();
  auto w = std::make_unique<worldutils::world>(7);
  std::vector<worldutils::chunk*> chunks;  // two for each pair
  for (std::size_t i = 0; i < 2 * pairs; ++i) {
    ASSERT_TRUE(w->add_chunk({static_cast<std::int32_t>(i), 0}));
    chunks.push_back(w->getChunks()[i]);
  }
  const auto slot_of = [](worldutils::chunk* c, std::size_t i) -> worldutils::block_slot& {
    return c->blockAt(static_cast<std::int32_t>(i / 256), static_cast<std::int32_t>(i / 16 % 16),
                      static_cast<std::int32_t>(i % 16));
  };
  round_barrier sync(2 * pairs);
  std::atomic<std::size_t> wrong{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < pairs; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < rounds; ++round) {
        worldutils::chunk* c = chunks[2 * t + static_cast<std::size_t>(round % 2)];
        for (std::size_t i = 0; i < worldutils::chunk::slot_count; ++i) {
          slot_of(c, i) =
              std::make_unique<blocks::block>(kind_for(i + static_cast<std::size_t>(round)));
        }
        sync.arrive_and_wait();
      }
    });
    threads.emplace_back([&, t] {
      for (int round = 0; round <= rounds; ++round) {
        if (round > 0) {
          worldutils::chunk* c = chunks[2 * t + static_cast<std::size_t>((round + 1) % 2)];
          for (std::size_t i = 0; i < worldutils::chunk::slot_count; ++i) {
            worldutils::block_slot& slot = slot_of(c, i);
            if (slot == nullptr ||
                slot->getType() != kind_for(i + static_cast<std::size_t>(round - 1))) {
              wrong.fetch_add(1, std::memory_order_relaxed);
            }
            slot = nullptr;
          }
        }
        if (round < rounds) {
          sync.arrive_and_wait();
        } else {
          sync.arrive_and_drop();
        }
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(wrong.load(), 0U);
  EXPECT_EQ(in_use(), before);
}

#ifdef CHUNKMODEL_TEST_RESIDENT
// The process's resident memory in bytes.
double resident_bytes() {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  long total = 0;
  long resident = 0;
  const bool read = statm != nullptr && std::fscanf(statm, "%ld %ld", &total, &resident) == 2;
  if (statm != nullptr) {
    std::fclose(statm);
  }
  EXPECT_TRUE(read);
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

#ifdef CHUNK_TEST_QEMU_USER
// The resident bytes of the process's anonymous writable memory (its heap, its stacks, the
// pool's segments), as its own /proc/self/maps lists it, asked of the system page by page
// (mincore). Under qemu-user, /proc/self/statm tells the emulator's resident memory, which grows
// as it translates code and frees memory on threads of its own, as far as the machine's load
// lets them run: a figure that is not the program's and depends on load. The maps it emulates
// are the program's own.
double resident_anonymous_bytes() {
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  EXPECT_NE(maps, nullptr);
  if (maps == nullptr) {
    return 0;
  }
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> pages(std::size_t{16384});
  std::size_t resident = 0;
  std::array<char, 512> line{};
  while (std::fgets(line.data(), static_cast<int>(line.size()), maps) != nullptr) {
    unsigned long start = 0;
    unsigned long end = 0;
    std::array<char, 5> perms{};
    unsigned long inode = 1;
    if (std::sscanf(line.data(), "%lx-%lx %4s %*s %*s %lu", &start, &end, perms.data(), &inode) !=
            4 ||
        inode != 0 || perms[1] != 'w') {
      continue;
    }
    for (std::uintptr_t at = start; at < end; at += pages.size() * page) {
      const std::size_t length = std::min<std::size_t>(end - at, pages.size() * page);
      if (mincore(reinterpret_cast<void*>(at), length, pages.data()) == 0) {
        resident += static_cast<std::size_t>(std::count_if(
            pages.begin(), pages.begin() + static_cast<std::ptrdiff_t>((length + page - 1) / page),
            [](unsigned char p) { return (p & 1U) != 0; }));
      }
    }
  }
  std::fclose(maps);
  return static_cast<double>(resident * page);
}
#endif

// A block costs its cell and a share of its slab's header: at most 17 bytes resident beyond
// the slot that holds it, against 32 from the C library's allocator. Under qemu-user, measured
// in the program's own memory (resident_anonymous_bytes).
TEST(BlockPoolTest, ABlockIsResidentInAtMostSeventeenBytes) {
#ifdef CHUNK_TEST_QEMU_USER
  const auto resident = &resident_anonymous_bytes;
#else
  const auto resident = &resident_bytes;
#endif
  ASSERT_TRUE(usage().pooled);
  constexpr std::int32_t chunk_count = 256;  // a million blocks
  auto w = std::make_unique<worldutils::world>(7);
  for (std::int32_t c = 0; c < chunk_count; ++c) {
    ASSERT_TRUE(w->add_chunk({c, 0}));
    // Make every slot first, so that only the blocks are measured.
    for (std::int32_t x = 0; x < worldutils::chunk::side; ++x) {
      for (std::int32_t y = 0; y < worldutils::chunk::side; ++y) {
        (void)w->getChunks()[static_cast<std::size_t>(c)]->blockAt(x, y, 0);
      }
    }
  }
  double per_block = 0;
  std::thread([&] {
    // Earlier tests left freed cells in memory already resident: take them first, until the
    // pool maps more, so that what follows is made in fresh memory.
    std::vector<std::unique_ptr<blocks::block>> leftovers;
    const std::size_t mapped = usage().mapped_bytes;
    while (usage().mapped_bytes == mapped) {
      for (int i = 0; i < 4096; ++i) {
        leftovers.push_back(std::make_unique<blocks::block>(BlockType::GRASS));
      }
    }
    const double before = resident();
    for (const auto& c : w->getChunks()) {
      for (std::size_t i = 0; i < worldutils::chunk::slot_count; ++i) {
        c->blockAt(static_cast<std::int32_t>(i / 256), static_cast<std::int32_t>(i / 16 % 16),
                   static_cast<std::int32_t>(i % 16)) =
            std::make_unique<blocks::block>(kind_for(i));
      }
    }
    per_block =
        (resident() - before) / (static_cast<double>(chunk_count) * worldutils::chunk::slot_count);
  }).join();
  EXPECT_GE(per_block, static_cast<double>(sizeof(blocks::block)));
  EXPECT_LE(per_block, 17.0);
}
#endif

// With the static library: there the pool's callback and the program's thread_local
// destructors are in one image, whose callbacks run in the order of their sections. With the
// DLL, the system ends each DLL's part of a thread before the program's own callbacks run,
// those that run its thread_local destructors: a block made there takes a heap that nothing
// gives back (64 KiB held for each such thread).
#if defined(_WIN32) && defined(CHUNKMODEL_STATIC_DEFINE)
// A thread_local object whose destructor makes a block and frees it, as the thread ends.
struct makes_a_block_at_exit {
  makes_a_block_at_exit() = default;
  makes_a_block_at_exit(const makes_a_block_at_exit&) = delete;
  makes_a_block_at_exit& operator=(const makes_a_block_at_exit&) = delete;
  ~makes_a_block_at_exit() { delete new blocks::block(BlockType::STONE); }
  int uses = 0;
};
thread_local makes_a_block_at_exit
    at_exit;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

DWORD WINAPI use_at_exit(void* /*unused*/) {
  ++at_exit.uses;
  return 0;
}

// Threads of the system's own (CreateThread, not std::thread, whose thread_local destructors
// run before the system's callbacks at a thread's end) whose thread_local destructor makes a
// block: the pool learns of the end after that destructor, and the heap goes back with its
// slab, so that each thread after takes the same memory again.
TEST(BlockPoolTest, ABlockMadeByAThreadLocalDestructorOfAWindowsThreadGoesBack) {
  const std::size_t held = usage().held_bytes;
  for (int t = 0; t < 64; ++t) {
    HANDLE thread = CreateThread(nullptr, 0, &use_at_exit, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
  }
  EXPECT_EQ(usage().held_bytes, held);
}
#endif

// Threads that make blocks and free those of others, as in the larson benchmark: the cells they
// gather for other heaps are pushed by the time they end, so that nothing is lost and the slabs
// go back.
TEST(BlockPoolTest, ThreadsThatFreeEachOthersBlocksLoseNothing) {
  constexpr std::size_t threads = 4;
  constexpr std::size_t slot_count = 20000;
  constexpr std::size_t replacements = 100000;
  const std::size_t before = in_use();
  std::vector<std::atomic<blocks::block*>> shared(slot_count);
  for (std::size_t round = 0; round < 3; ++round) {
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        std::uint64_t x = 0x9E3779B97F4A7C15ULL * (t + 1 + round);
        for (std::size_t n = 0; n < replacements; ++n) {
          x ^= x << 13U;
          x ^= x >> 7U;
          x ^= x << 17U;
          delete shared[static_cast<std::size_t>(x % slot_count)].exchange(
              new blocks::block(kind_for(n)), std::memory_order_acq_rel);
        }
      });
    }
    for (std::thread& w : workers) {
      w.join();
    }
    std::size_t made = 0;
    for (const std::atomic<blocks::block*>& slot : shared) {
      made += slot.load() != nullptr ? 1U : 0U;
    }
    if (usage().pooled) {  // else every block is the leak checker's, and the pool counts none
      EXPECT_EQ(in_use(), before + made) << "round " << round;
    }
  }
  for (std::atomic<blocks::block*>& slot : shared) {
    delete slot.exchange(nullptr);
  }
  EXPECT_EQ(in_use(), before);
}

// A thread makes blocks over several slabs and ends; then four threads free them at once, in an
// order that gives cells back to every slab from the start, and once a quarter is freed a new
// thread takes up the ended thread's heap and makes blocks from it while the frees go on. No
// block still held is handed out again, none is lost, and the slabs go back.
TEST(BlockPoolTest, FreesToAnEndedThreadsHeapWhileAThreadTakesItUpLoseNothing) {
  constexpr std::size_t freers = 4;
  constexpr std::size_t count = 3 * 4096 + 500;
  constexpr std::size_t stride = 4099;  // prime to the count: a walk over all, slab after slab
  const std::size_t before = in_use();
  const std::size_t held_before = usage().held_bytes;
  std::atomic<std::size_t> wrong{0};
  for (std::size_t round = 0; round < 20; ++round) {
    std::vector<blocks::block*> left(count);
    std::thread([&] {
      for (std::size_t i = 0; i < count; ++i) {
        left[i] = new blocks::block(kind_for(i + round));
      }
    }).join();
    round_barrier opened(freers + 1);  // every slab has taken cells back
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < freers; ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t j = t; j < count; j += freers) {
          if (j - t == count / 4 / freers * freers) {
            opened.arrive_and_wait();
          }
          const std::size_t i = j * stride % count;
          if (left[i]->getType() != kind_for(i + round)) {
            wrong.fetch_add(1, std::memory_order_relaxed);  // overwritten by a block made anew
          }
          delete left[i];
        }
      });
    }
    threads.emplace_back([&] {
      opened.arrive_and_wait();
      std::vector<std::unique_ptr<blocks::block>> made;
      for (std::size_t i = 0; i < count; ++i) {
        made.push_back(std::make_unique<blocks::block>(BlockType::PATH));
      }
      std::vector<blocks::block*> sorted;
      for (const auto& b : made) {
        sorted.push_back(b.get());
      }
      std::sort(sorted.begin(), sorted.end());
      if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        wrong.fetch_add(1, std::memory_order_relaxed);  // one cell handed out twice
      }
    });
    for (std::thread& t : threads) {
      t.join();
    }
    EXPECT_EQ(wrong.load(), 0U) << "round " << round;
    if (usage().pooled) {
      EXPECT_EQ(in_use(), before) << "round " << round;
    }
  }
  if (usage().pooled) {
    // The slabs of the heap last taken up and given up, at most: the rest went back.
    EXPECT_LE(usage().held_bytes, held_before + 5 * 64 * 1024);
  }
}

#ifdef CHUNKMODEL_TEST_RESIDENT
// The page faults of the calling thread so far.
long thread_page_faults() {
  rusage r{};
  EXPECT_EQ(getrusage(RUSAGE_THREAD, &r), 0);
  return r.ru_minflt + r.ru_majflt;
}

// A thread that empties what it filled and fills again, 400 chunks' worth of blocks (26 MB of
// cells), maps nothing and faults no page the second time: the heap kept its emptied slabs, and
// hands their cells out again from the start of each, in address order.
TEST(BlockPoolTest, ARefillAfterAnEmptyingReusesTheSameMemoryInAddressOrder) {
  ASSERT_TRUE(usage().pooled);
  constexpr std::size_t count = 400 * worldutils::chunk::slot_count;
  std::thread([] {
    std::vector<blocks::block*> made(count);  // touched here, before anything is measured
    for (std::size_t i = 0; i < count; ++i) {
      made[i] = new blocks::block(kind_for(i));
    }
    for (blocks::block* b : made) {  // the emptying in order, so the freed cells link downwards
      delete b;
    }
    const std::size_t mapped = usage().mapped_bytes;
    const long faults = thread_page_faults();
    for (std::size_t i = 0; i < count; ++i) {
      made[i] = new blocks::block(kind_for(i));
    }
    EXPECT_LT(thread_page_faults() - faults, 64);
    EXPECT_EQ(usage().mapped_bytes, mapped);
    // Each block after the one before, but where a slab ends.
    std::size_t in_order = 0;
    for (std::size_t i = 1; i < count; ++i) {
      in_order += reinterpret_cast<std::uintptr_t>(made[i]) ==
                          reinterpret_cast<std::uintptr_t>(made[i - 1]) + sizeof(blocks::block)
                      ? 1U
                      : 0U;
    }
    EXPECT_GE(static_cast<double>(in_order), 0.99 * static_cast<double>(count));
    for (blocks::block* b : made) {
      delete b;
    }
  }).join();
}

// What a living thread keeps of the memory of its emptied blocks is bounded, at 32 MiB, whether
// it emptied them itself or another thread did; the rest, and all of it once the thread ends,
// goes back.
TEST(BlockPoolTest, AThreadKeepsAtMost32MiBOfWhatWasEmptied) {
  ASSERT_TRUE(usage().pooled);
  constexpr std::size_t mib = std::size_t{1} << 20U;
  constexpr std::size_t count = 48 * mib / sizeof(blocks::block);
  for (const bool by_another : {false, true}) {
    SCOPED_TRACE(by_another ? "emptied by another thread" : "emptied on its own thread");
    const std::size_t before = usage().held_bytes;
    std::thread([&] {
      std::vector<std::unique_ptr<blocks::block>> made(count);
      for (std::size_t i = 0; i < count; ++i) {
        made[i] = std::make_unique<blocks::block>(kind_for(i));
      }
      EXPECT_GE(usage().held_bytes, before + 48 * mib);
      if (by_another) {
        std::thread([&] { empty_all(made); }).join();
        // Made once the thread's own cells have run out: it takes what was freed to it.
        for (std::size_t i = 0; i < 2 * 4096; ++i) {
          made[i] = std::make_unique<blocks::block>(kind_for(i));
        }
        empty_all(made);
      } else {
        empty_all(made);
      }
      // The kept slabs, and the current one.
      EXPECT_LE(usage().held_bytes, before + 32 * mib + 64 * 1024);
      EXPECT_GE(usage().held_bytes, before + 32 * mib);
    }).join();
    EXPECT_LE(usage().held_bytes, before);
  }
}

// 10,000 short threads, 4 at a time, each of which makes 100 blocks and leaves 50 for the
// calling thread to free: after each group of 4 has ended, or all 500,000 once every thread
// has. Then ends the process, with status 0 if the pool holds its one kept segment and no slab
// (each went back with the free of its last block), and the process's resident memory has grown
// by at most that segment and 1 MiB.
[[noreturn]] void churn_short_threads_and_exit(bool free_at_the_end) {
  constexpr std::size_t mib = std::size_t{1} << 20U;
  constexpr std::size_t segment = std::size_t{4} << 20U;
  constexpr std::size_t at_once = 4;
  constexpr std::size_t threads = 10000;
  constexpr std::size_t left_by_each = 50;
  std::vector<blocks::block*> left(threads * left_by_each);  // touched before the measure
  const double start = resident_bytes();
  std::size_t freed = 0;
  for (std::size_t group = 0; group < threads / at_once; ++group) {
    std::array<std::thread, at_once> running;
    for (std::size_t t = 0; t < at_once; ++t) {
      blocks::block** to = &left[(group * at_once + t) * left_by_each];
      running.at(t) = std::thread([to] {
        std::array<blocks::block*, 2 * left_by_each> made{};
        for (std::size_t i = 0; i < made.size(); ++i) {
          made.at(i) = new blocks::block(kind_for(i));
        }
        for (std::size_t i = 0; i < left_by_each; ++i) {
          delete made.at(2 * i);
          to[i] = made.at(2 * i + 1);  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
        }
      });
    }
    for (std::thread& t : running) {
      t.join();
    }
    for (const std::size_t end = free_at_the_end ? freed : (group + 1) * at_once * left_by_each;
         freed < end; ++freed) {
      delete left[freed];
    }
  }
  for (; freed < left.size(); ++freed) {
    delete left[freed];
  }
  const blocks::detail::pool_usage u = usage();
  const double grown = resident_bytes() - start;
  std::fprintf(stderr, "in use %zu, held %zu, mapped %zu, resident +%.0f\n", u.cells_in_use,
               u.held_bytes, u.mapped_bytes, grown);
#ifdef CHUNK_TEST_QEMU_USER
  // There the process's memory is the emulator's too, which grows with each thread's code that
  // it translates: only the pool's own figures are the program's.
  constexpr bool resident_is_the_programs = false;
#else
  constexpr bool resident_is_the_programs = true;
#endif
  const bool resident_ok = !resident_is_the_programs || grown <= static_cast<double>(segment + mib);
  const bool ok =
      u.cells_in_use == 0 && u.held_bytes == 0 && u.mapped_bytes <= segment && resident_ok;
  std::exit(ok ? 0 : 1);
}

// The memory of ended threads goes back once their blocks are freed, though no thread needs a
// slab.
TEST(BlockPoolTest, EndedThreadsMemoryGoesBackOnceTheirBlocksAreFreed) {
  ASSERT_TRUE(usage().pooled);
  const fresh_pool fresh;
  for (const bool at_the_end : {false, true}) {
    EXPECT_EXIT(churn_short_threads_and_exit(at_the_end), ::testing::ExitedWithCode(0), "in use 0")
        << (at_the_end ? "freed once all threads have ended" : "freed after each group");
  }
}
#endif

// Not under AddressSanitizer, where every block is the C library's, nor on Windows, where a new
// process of the program is a new start of wine.
#if !defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)
// Three rounds of a thread that fills a segment and a half with blocks, empties them and ends;
// after each, the pool keeps one segment mapped, no more and no less, and no slab held. Ends
// the process with status 0 if every round did. (Unused where death tests are skipped.)
[[noreturn, maybe_unused]] void fill_and_empty_rounds_and_exit() {
  constexpr std::size_t segment = std::size_t{4} << 20U;
  constexpr std::size_t count = segment * 3 / 2 / sizeof(blocks::block);
  bool ok = true;
  for (int round = 1; round <= 3; ++round) {
    std::thread([] {
      std::vector<std::unique_ptr<blocks::block>> made(count);
      for (std::size_t i = 0; i < count; ++i) {
        made[i] = std::make_unique<blocks::block>(kind_for(i));
      }
      empty_all(made);
    }).join();
    const blocks::detail::pool_usage u = usage();
    std::fprintf(stderr, "round %d: mapped %zu, held %zu, in use %zu\n", round, u.mapped_bytes,
                 u.held_bytes, u.cells_in_use);
    ok = ok && u.mapped_bytes == segment && u.held_bytes == 0 && u.cells_in_use == 0;
  }
  std::exit(ok ? 0 : 1);
}

// The pool's memory is bounded from below too: once every block is freed and their thread has
// ended, one empty segment stays mapped, so that the next fill does not map and fault it anew,
// however often a thread fills and empties.
TEST(BlockPoolTest, AnEmptySegmentStaysKeptAfterEveryFillAndEmptying) {
  ASSERT_TRUE(usage().pooled);
  const fresh_pool fresh;
  EXPECT_EXIT(fill_and_empty_rounds_and_exit(), ::testing::ExitedWithCode(0),
              "round 3: mapped 4194304, held 0, in use 0");
}
#endif

}  // namespace
