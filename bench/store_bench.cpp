// The cost of storing a block, side by side with the floor, in one process and without Google
// Benchmark, so that it builds and runs wherever the library does (Windows under wine included,
// for which Debian has no Google Benchmark):
//   floor   blocks placement-constructed in one pre-touched array
//   store   `slot = std::make_unique<blocks::block>(kind)`: the library's pool
// Each thread stores into every slot of chunks of its own, through blockAt, once for each of the
// two in every round, in an order that alternates; the slots are emptied between the two,
// untimed. The time of each is the wall time (steady_clock) summed over the threads.
//   block-store-bench [ROUNDS [THREADS...]]      9 rounds; 1 and 8 threads by default
// For each number of threads, one line: the median per block of the floor and of the store, and
// the median, lowest and highest of the rounds' ratios of the store to the floor.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include <chunkmodel/block.hpp>
#include <chunkmodel/world.hpp>

#include "every_slot.hpp"
#include "round_barrier.hpp"

namespace {

using blocks::BlockType;
using clock_type = std::chrono::steady_clock;

// 262,144 blocks for one thread; 65,536 for each of more (16 chunks).
constexpr std::size_t chunks_alone = 64;
constexpr std::size_t chunks_each = 16;

BlockType kind_for(std::size_t i) {
  return static_cast<BlockType>(i % 3);
}

// One thread's chunks and the floor's array, both touched before the first round.
class slots {
 public:
  explicit slots(std::size_t chunks) : w(1), arena(chunks * worldutils::chunk::slot_count) {
    for (std::size_t c = 0; c < chunks; ++c) {
      (void)w.add_chunk({static_cast<std::int32_t>(c), 0});
    }
  }
  slots(const slots&) = delete;
  slots& operator=(const slots&) = delete;
  ~slots() { empty(); }

  [[nodiscard]] std::size_t count() const { return arena.size(); }

  // A block in every slot: placement-constructed in the array, or made by the pool.
  void fill(bool on_floor) {
    floor_blocks = on_floor;
    if (on_floor) {
      cell* base = arena.data();
      each([base](worldutils::block_slot& slot, std::size_t i) {
        slot.reset(::new (static_cast<void*>(base + i)) blocks::block(kind_for(i)));
      });
    } else {
      each([](worldutils::block_slot& slot, std::size_t i) {
        slot = std::make_unique<blocks::block>(kind_for(i));
      });
    }
  }

  // Every slot emptied; the floor's blocks only end, their memory is the array's.
  void empty() {
    if (floor_blocks) {
      each([](worldutils::block_slot& slot, std::size_t /*i*/) {
        if (blocks::block* b = slot.release(); b != nullptr) {
          b->~block();
        }
      });
    } else {
      each([](worldutils::block_slot& slot, std::size_t /*i*/) { slot = nullptr; });
    }
  }

 private:
  struct alignas(blocks::block) cell {
    std::byte bytes[sizeof(blocks::block)];
  };

  template <class F>
  void each(F f) {
    chunk_bench::for_each_slot(w, f);
  }

  worldutils::world w;
  std::vector<cell> arena;  // zeroed, so touched
  bool floor_blocks = false;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct round_times {
  double floor_seconds = 0;
  double store_seconds = 0;
};

void measure(std::size_t threads, int rounds) {
  const std::size_t chunks = threads == 1 ? chunks_alone : chunks_each;
  std::vector<std::vector<round_times>> times(
      threads, std::vector<round_times>(static_cast<std::size_t>(rounds)));
  chunk_test::round_barrier sync(threads);
  std::size_t per_thread = 0;
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      slots s(chunks);
      per_thread = s.count();
      // Warm: each has stored once, so the pool's memory has been used.
      for (const bool on_floor : {true, false}) {
        s.fill(on_floor);
        s.empty();
      }
      for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k) {
          const bool on_floor = (k == 0) == (r % 2 == 0);
          sync.arrive_and_wait();
          const auto start = clock_type::now();
          s.fill(on_floor);
          const std::chrono::duration<double> took = clock_type::now() - start;
          auto& at = times[t][static_cast<std::size_t>(r)];
          (on_floor ? at.floor_seconds : at.store_seconds) = took.count();
          s.empty();
        }
      }
    });
  }
  for (std::thread& w : workers) {
    w.join();
  }
  std::vector<double> floor_ns;
  std::vector<double> store_ns;
  std::vector<double> ratios;
  const auto blocks = static_cast<double>(per_thread * threads);
  for (std::size_t r = 0; r < static_cast<std::size_t>(rounds); ++r) {
    double floor_sum = 0;
    double store_sum = 0;
    for (std::size_t t = 0; t < threads; ++t) {
      floor_sum += times[t][r].floor_seconds;
      store_sum += times[t][r].store_seconds;
    }
    floor_ns.push_back(floor_sum * 1e9 / blocks);
    store_ns.push_back(store_sum * 1e9 / blocks);
    ratios.push_back(store_sum / floor_sum);
  }
  std::printf(
      "threads %zu, %zu blocks each: floor %.2f ns, store %.2f ns, ratio %.2f "
      "(median of %d rounds; %.2f to %.2f)\n",
      threads, per_thread, median(floor_ns), median(store_ns), median(ratios), rounds,
      *std::min_element(ratios.begin(), ratios.end()),
      *std::max_element(ratios.begin(), ratios.end()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: block-store-bench [ROUNDS [THREADS...]]\n");
    return 2;
  }
  std::vector<std::size_t> counts;
  for (int i = 2; i < argc; ++i) {
    const int n = std::atoi(argv[i]);
    if (n < 1) {
      std::fprintf(stderr, "usage: block-store-bench [ROUNDS [THREADS...]]\n");
      return 2;
    }
    counts.push_back(static_cast<std::size_t>(n));
  }
  if (counts.empty()) {
    counts = {1, 8};
  }
  for (const std::size_t threads : counts) {
    measure(threads, rounds);
  }
  return 0;
}
