// The memory of blocks as the process sees it, and the pool's figures held against it: pages of
// blocks made and freed that leave the process (mincore over them, the resident total from
// /proc/self/smaps_rollup), threads that end (a block made and one freed in a thread_local
// destructor that runs after the pool's own; several threads ending at once, only some of their
// heaps taken up again), and blocks of other sizes and alignments through every form of new.
// Exhaustion of those runs under an address-space limit, with the limit tests (limit_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include <chunkmodel/block.hpp>

// The process's own memory is the blocks' alone on Linux without a sanitizer, whose shadow
// grows with the memory it watches (and AddressSanitizer makes every block its own allocation).
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define CHUNKMODEL_TEST_PROCESS_MEMORY 1
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

#ifdef CHUNK_TEST_QEMU_USER
// Under qemu-user the process's resident memory is the emulator's as well, the code it
// translates included, which grows as the test runs: only what mincore says of the pool's own
// pages is the program's there.
[[maybe_unused]] constexpr bool resident_is_the_programs = false;
#else
[[maybe_unused]] constexpr bool resident_is_the_programs = true;
#endif

using blocks::BlockType;
using blocks::detail::usage;

constexpr std::size_t slab = std::size_t{64} << 10U;
constexpr std::size_t segment = std::size_t{4} << 20U;

// A gate that threads wait at until it opens.
class gate {
 public:
  void open() {
    const std::lock_guard<std::mutex> held(mutex);
    opened = true;
    changed.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> held(mutex);
    changed.wait(held, [&] { return opened; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool opened = false;
};

// Counts threads in, and lets them all go once `count` have come.
class meeting {
 public:
  explicit meeting(std::size_t count) : expected(count) {}
  void arrive_and_wait() {
    std::unique_lock<std::mutex> held(mutex);
    if (++arrived == expected) {
      changed.notify_all();
      return;
    }
    changed.wait(held, [&] { return arrived == expected; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t expected;
  std::size_t arrived = 0;
};

#ifdef CHUNKMODEL_TEST_PROCESS_MEMORY
std::size_t page_size() {
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The process's resident anonymous memory, from /proc/self/smaps_rollup: its heap's pages and the
// pool's, not those of the code it runs, which the first call of a function brings in (a page of
// an instrumented build's code was once the one by which a bound failed).
std::size_t resident_bytes() {
  FILE* rollup = std::fopen("/proc/self/smaps_rollup", "r");
  EXPECT_NE(rollup, nullptr) << "no /proc/self/smaps_rollup";
  if (rollup == nullptr) {
    return 0;
  }
  std::array<char, 256> line{};
  std::size_t kib = 0;
  bool found = false;
  while (!found && std::fgets(line.data(), static_cast<int>(line.size()), rollup) != nullptr) {
    found = std::sscanf(line.data(), "Anonymous: %zu kB", &kib) == 1;
  }
  std::fclose(rollup);
  EXPECT_TRUE(found) << "no Anonymous line in /proc/self/smaps_rollup";
  return kib * 1024;
}

// The pages, each given by its address, that are mapped and resident now (mincore).
std::size_t resident_pages(const std::vector<std::uintptr_t>& pages) {
  std::size_t resident = 0;
  for (const std::uintptr_t page : pages) {
    unsigned char flag = 0;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the page's address, only asked about
    if (mincore(reinterpret_cast<void*>(page), page_size(), &flag) == 0) {
      resident += flag & 1U;
    } else {
      EXPECT_EQ(errno, ENOMEM) << "mincore: " << std::strerror(errno);  // unmapped
    }
  }
  return resident;
}

// The pages that the blocks of `made` lie in, each once, into `pages`, whose room the caller
// reserved: the test's own memory is not to grow while the process's is measured.
void pages_of(const std::vector<std::unique_ptr<blocks::block>>& made,
              std::vector<std::uintptr_t>& pages) {
  const std::uintptr_t mask = ~(std::uintptr_t{page_size()} - 1);
  for (const auto& b : made) {
    const std::uintptr_t page = reinterpret_cast<std::uintptr_t>(b.get()) & mask;
    if (pages.empty() || pages.back() != page) {
      EXPECT_LT(pages.size(), pages.capacity()) << "more pages than the room reserved";
      pages.push_back(page);
    }
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
}
#endif

#ifndef __SANITIZE_ADDRESS__  // there every block is the C library's, and the pool stays empty
// 4 Mi blocks made on a thread and freed: the pool's figures are exact while they live, and
// once they are freed and the thread has ended their memory leaves the process but for what the
// pool may keep (a wholly free segment for the next fill, and the one holding the ended heap's
// slab), and what the pool says it keeps is what the process holds.
TEST(BlockMemoryTest, MemoryOfFreedBlocksLeavesTheProcess) {
  ASSERT_TRUE(usage().pooled);
  constexpr std::size_t count = std::size_t{4} << 20U;
#ifdef CHUNKMODEL_TEST_PROCESS_MEMORY
  // What a thread costs the process by itself (the C library's arena for it, the code that
  // starts it), paid before the figures are read, so that they measure the pool's memory; and
  // the room for the pages of the blocks, twice what they fill, reserved and not yet touched.
  std::thread([] { std::free(std::malloc(64)); }).join();  // NOLINT(cppcoreguidelines-no-malloc)
  std::vector<std::uintptr_t> pages;
  pages.reserve(count * sizeof(blocks::block) / page_size() * 2);
#endif
  const blocks::detail::pool_usage before = usage();
  blocks::detail::pool_usage peak;
#ifdef CHUNKMODEL_TEST_PROCESS_MEMORY
  const std::size_t resident_before = resident_bytes();
#endif
  std::thread([&] {
    std::vector<std::unique_ptr<blocks::block>> made(count);
    for (std::size_t i = 0; i < count; ++i) {
      made[i] = std::make_unique<blocks::block>(static_cast<BlockType>(i % 3));
    }
    peak = usage();
#ifdef CHUNKMODEL_TEST_PROCESS_MEMORY
    pages_of(made, pages);
#endif
    std::vector<std::unique_ptr<blocks::block>>().swap(made);
  }).join();
  const blocks::detail::pool_usage after = usage();

  // While they lived: every block counted once, in slabs that hold little beside them.
  EXPECT_EQ(peak.cells_in_use, before.cells_in_use + count);
  const std::size_t cells = count * sizeof(blocks::block);
  EXPECT_GE(peak.held_bytes, before.held_bytes + cells);
  EXPECT_LE(peak.held_bytes, before.held_bytes + cells + cells / 64 + slab);
  EXPECT_GE(peak.mapped_bytes, peak.held_bytes);
  // Freed: none counted, no heap holding more than a slab of them, and the segments unmapped.
  EXPECT_EQ(after.cells_in_use, before.cells_in_use);
  EXPECT_LE(after.held_bytes, before.held_bytes + slab);
  EXPECT_LE(after.mapped_bytes, before.mapped_bytes + 2 * segment);
#ifdef CHUNKMODEL_TEST_PROCESS_MEMORY
  // The process's view: of the pages that held blocks, at most what the pool says it maps is
  // still resident, and the whole process holds no more than that beyond where it started.
  const std::size_t still = resident_pages(pages) * page_size();
  EXPECT_GE(pages.size() * page_size(), cells);
  EXPECT_LE(still, 2 * segment) << "of " << pages.size() * page_size() << " bytes of blocks";
  EXPECT_LE(still, after.mapped_bytes);
  std::vector<std::uintptr_t>().swap(pages);  // the test's own, not the pool's
  const std::size_t resident_after = resident_bytes();
  if (resident_is_the_programs) {
    EXPECT_LE(resident_after, resident_before + (after.mapped_bytes - before.mapped_bytes) + slab)
        << "resident before " << resident_before << ", mapped before " << before.mapped_bytes
        << ", after " << after.mapped_bytes;
  }
#endif
}
#endif

// A thread_local object of the test's, made before the thread's first block, so that it is
// destroyed after the pool's own end of the thread: its destructor frees the block the thread
// kept and makes and frees another, and says what it saw. It reads none of its own storage,
// which MinGW-w64's emulated thread_local may have freed by then.
std::atomic<blocks::block*> late_kept{nullptr};
std::atomic<int> late_made{-1};
std::atomic<bool> late_freed{false};
struct late_destructor {
  late_destructor() = default;
  late_destructor(const late_destructor&) = delete;
  late_destructor& operator=(const late_destructor&) = delete;
  ~late_destructor() {
    delete late_kept.exchange(nullptr);
    late_freed = true;
    auto made = std::make_unique<blocks::block>(BlockType::PATH);
    late_made = static_cast<int>(made->getType());
  }
  void touch() {}
};
thread_local late_destructor late;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// A block freed and one made in a thread_local destructor that runs after the pool has seen the
// thread end: both work, none is left counted, and the memory such threads take comes back.
TEST(BlockMemoryTest, ABlockMadeAndFreedAfterTheThreadsEnd) {
  const bool pooled = usage().pooled;
  const std::size_t in_use = usage().cells_in_use;
  const std::size_t held = usage().held_bytes;
  constexpr int threads = 64;
  for (int t = 0; t < threads; ++t) {
    late_made = -1;
    late_freed = false;
    std::thread([] {
      late.touch();  // made now, before the pool's end of the thread
      late_kept = new blocks::block(BlockType::STONE);
      // A block freed on its thread before the end, too.
      (void)std::make_unique<blocks::block>(BlockType::GRASS);
    }).join();
    ASSERT_TRUE(late_freed) << "thread " << t;
    ASSERT_EQ(late_made, static_cast<int>(BlockType::PATH)) << "thread " << t;
  }
  if (pooled) {
    EXPECT_EQ(usage().cells_in_use, in_use);
    // The threads ran one after another: each took up the heap the one before it left.
    EXPECT_LE(usage().held_bytes, held + 2 * slab);
  }
}

// Four threads, each holding a segment of blocks, end together; one new thread takes up one of
// their heaps and keeps it. The blocks are freed after their threads' ends. The slabs of the
// heaps nobody took up are gathered for the next thread that fills: it maps at most a segment
// more than the pool held at its peak, where the four segments of blocks were.
TEST(BlockMemoryTest, HeapsOfEndedThreadsAreGatheredWhenOnlySomeAreTakenUp) {
  constexpr std::size_t threads = 4;
  constexpr std::size_t per_thread = segment / sizeof(blocks::block);
  const bool pooled = usage().pooled;
  const std::size_t in_use = usage().cells_in_use;
  std::vector<std::unique_ptr<blocks::block>> kept(threads * per_thread);
  {
    meeting all_made(threads);
    std::vector<std::thread> makers;
    for (std::size_t t = 0; t < threads; ++t) {
      makers.emplace_back([&, t] {
        for (std::size_t i = 0; i < per_thread; ++i) {
          kept[t * per_thread + i] = std::make_unique<blocks::block>(BlockType::STONE);
        }
        all_made.arrive_and_wait();  // so that all four end at once, each with a heap
      });
    }
    for (std::thread& t : makers) {
      t.join();
    }
  }
  // The filler's vector is made now, so that the process's memory at the peak has it already.
  std::vector<std::unique_ptr<blocks::block>> refill(threads * per_thread);
  const std::size_t mapped_at_peak = usage().mapped_bytes;
#ifdef CHUNKMODEL_TEST_PROCESS_MEMORY
  const std::size_t resident_at_peak = resident_bytes();
#endif
  gate done;
  std::atomic<bool> taken_up{false};
  std::thread keeper([&] {
    auto b = std::make_unique<blocks::block>(BlockType::GRASS);
    taken_up = true;
    done.wait();
  });
  while (!taken_up) {
    std::this_thread::yield();
  }
  kept.clear();
  std::thread([&] {
    for (auto& b : refill) {
      b = std::make_unique<blocks::block>(BlockType::PATH);
    }
  }).join();
  const std::size_t mapped_filled = usage().mapped_bytes;
#ifdef CHUNKMODEL_TEST_PROCESS_MEMORY
  // The filler's blocks lie in memory already resident, all but a segment (the keeper's heap
  // holds one that nobody gathers while it lives), with a slab's worth for the pool's own and
  // another for what starting the keeper and the filler costs the process (their stacks).
  if (resident_is_the_programs) {
    EXPECT_LE(resident_bytes(), resident_at_peak + segment + 2 * slab);
  }
#endif
  refill.clear();
  done.open();
  keeper.join();
  if (pooled) {
    EXPECT_EQ(usage().cells_in_use, in_use);
    EXPECT_LE(mapped_filled, mapped_at_peak + segment)
        << "at the peak " << mapped_at_peak << " bytes were mapped";
  }
}

// 32 threads, alive at once so that each has a heap of its own, make a block, free it, and end
// together. Their slabs, wholly free, come back when the next thread needs slabs: while it holds
// three slabs of blocks, the heaps hold at most those and one more.
TEST(BlockMemoryTest, WhollyFreeSlabsOfEndedThreadsComeBack) {
  const blocks::detail::pool_usage before = usage();
  if (!before.pooled) {
    return;  // nothing of the pool's to count
  }
  constexpr std::size_t threads = 32;
  {
    meeting all_made(threads);
    std::vector<std::thread> enders;
    for (std::size_t t = 0; t < threads; ++t) {
      enders.emplace_back([&] {
        (void)std::make_unique<blocks::block>(BlockType::STONE);
        all_made.arrive_and_wait();
      });
    }
    for (std::thread& t : enders) {
      t.join();
    }
  }
  constexpr std::size_t count = 3 * slab / sizeof(blocks::block) - 64;
  std::size_t held = 0;
  std::thread([&] {
    std::vector<std::unique_ptr<blocks::block>> made(count);
    for (auto& b : made) {
      b = std::make_unique<blocks::block>(BlockType::PATH);
    }
    held = usage().held_bytes;
  }).join();
  EXPECT_LE(held, before.held_bytes + 4 * slab) << threads << " threads ended";
  EXPECT_EQ(usage().cells_in_use, before.cells_in_use);
}

// A thread that frees the blocks of another, still running, makes its next blocks from at most
// 32 of their cells and sends the rest back: what it keeps of the other's memory is at most the
// slabs of those 32 cells, with the few it has gathered to send, and those come back with its end.
TEST(BlockMemoryTest, AThreadKeepsAtMost32CellsOfOthersItFreed) {
  const blocks::detail::pool_usage before = usage();
  if (!before.pooled) {
    return;  // nothing of the pool's to count
  }
  constexpr std::size_t slabs = 128;
  std::vector<std::unique_ptr<blocks::block>> made(slabs * (slab / sizeof(blocks::block)));
  gate all_made;
  gate all_freed;
  gate maker_ended;
  gate measured;
  gate freer_may_end;
  std::thread maker([&] {
    for (auto& b : made) {
      b = std::make_unique<blocks::block>(BlockType::STONE);
    }
    all_made.open();
    all_freed.wait();  // holds its heap until then
  });
  std::size_t kept_by_freer = 0;
  std::thread freer([&] {
    (void)std::make_unique<blocks::block>(BlockType::GRASS);  // a heap of its own
    all_made.wait();
    // One block of each slab first, so that every cell it keeps pins a slab of its own.
    std::uintptr_t last_slab = 0;
    for (auto& b : made) {
      if (const auto at = reinterpret_cast<std::uintptr_t>(b.get()) / slab; at != last_slab) {
        last_slab = at;
        b.reset();
      }
    }
    for (auto& b : made) {
      b.reset();
    }
    all_freed.open();
    maker_ended.wait();
    kept_by_freer = usage().held_bytes;
    measured.open();
    freer_may_end.wait();
  });
  all_freed.wait();
  maker.join();
  maker_ended.open();
  measured.wait();
  // 32 slabs, those of the cells gathered to send (the last ones freed, on at most 3), and its
  // own.
  EXPECT_LE(kept_by_freer, before.held_bytes + 36 * slab);
  freer_may_end.open();
  freer.join();
  EXPECT_LE(usage().held_bytes, before.held_bytes + slab);
  EXPECT_EQ(usage().cells_in_use, before.cells_in_use);
}

// Derived blocks of other sizes and alignments, which come from the global heap.
struct larger_block : blocks::block {
  explicit larger_block(BlockType kind) noexcept : block(kind) {}
  std::array<std::int64_t, 3> extra{1, 2, 3};
};
struct aligned_block : blocks::block {
  explicit aligned_block(BlockType kind) noexcept : block(kind) {}
  alignas(64) std::int32_t extra = 7;
};
// The same with a constructor that throws, and room enough that a leak of theirs shows.
template <class Base>
struct throwing : Base {
  explicit throwing(bool fail) : Base(BlockType::STONE) {
    if (fail) {
      throw std::runtime_error("refused");
    }
  }
  std::array<std::byte, std::size_t{64} << 10U> room{};
};
static_assert(sizeof(larger_block) > sizeof(blocks::block));
static_assert(alignof(aligned_block) == 64);

template <class T>
void every_form_of_new_aligns_and_keeps_fields() {
  const std::size_t in_use = usage().cells_in_use;
  std::vector<std::unique_ptr<blocks::block>> made;
  std::size_t misaligned = 0;
  for (int i = 0; i < 100; ++i) {
    T* plain = new T(BlockType::STONE);
    made.emplace_back(plain);
    T* nothrow = new (std::nothrow) T(BlockType::PATH);
    ASSERT_NE(nothrow, nullptr);
    made.emplace_back(nothrow);
    misaligned += reinterpret_cast<std::uintptr_t>(plain) % alignof(T) != 0 ? 1U : 0U;
    misaligned += reinterpret_cast<std::uintptr_t>(nothrow) % alignof(T) != 0 ? 1U : 0U;
  }
  EXPECT_EQ(misaligned, 0U) << "of 200 aligned to " << alignof(T);
  for (std::size_t i = 0; i < made.size(); ++i) {
    ASSERT_EQ(made[i]->getType(), i % 2 == 0 ? BlockType::STONE : BlockType::PATH);
    ASSERT_EQ(static_cast<T*>(made[i].get())->extra, T(BlockType::GRASS).extra);
  }
  // None of them is the pool's.
  EXPECT_EQ(usage().cells_in_use, in_use);
}

TEST(BlockMemoryTest, ALargerBlockThroughEveryFormOfNew) {
  every_form_of_new_aligns_and_keeps_fields<larger_block>();
}

TEST(BlockMemoryTest, AnAlignedBlockThroughEveryFormOfNew) {
  every_form_of_new_aligns_and_keeps_fields<aligned_block>();
}

// A constructor that throws, under new and new (std::nothrow): the exception reaches the caller
// and the memory goes back where it came from, a thousand times over without the process
// growing by what they took.
template <class T>
void a_throwing_constructor_gives_the_memory_back() {
  const std::size_t in_use = usage().cells_in_use;
#ifdef CHUNKMODEL_TEST_PROCESS_MEMORY
  const std::size_t resident_before = resident_bytes();
#endif
  constexpr int rounds = 1000;
  for (int i = 0; i < rounds; ++i) {
    ASSERT_THROW((void)new T(true), std::runtime_error);
    ASSERT_THROW((void)new (std::nothrow) T(true), std::runtime_error);
  }
  EXPECT_EQ(usage().cells_in_use, in_use);
#ifdef CHUNKMODEL_TEST_PROCESS_MEMORY
  // 2000 of them would take 125 MiB.
  EXPECT_LE(resident_bytes(), resident_before + 8 * sizeof(T) + segment);
#endif
  std::unique_ptr<blocks::block> made(new (std::nothrow) T(false));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getType(), BlockType::STONE);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(made.get()) % alignof(T), 0U);
}

TEST(BlockMemoryTest, ALargerBlockWhoseConstructorThrows) {
  a_throwing_constructor_gives_the_memory_back<throwing<larger_block>>();
}

TEST(BlockMemoryTest, AnAlignedBlockWhoseConstructorThrows) {
  a_throwing_constructor_gives_the_memory_back<throwing<aligned_block>>();
}

}  // namespace
