// The cost of storing a block, side by side with the floor, in one process and without Google
// Benchmark, so that it builds and runs wherever the library does (Windows under wine included,
// for which Debian has no Google Benchmark):
//   floor   blocks placement-constructed in one pre-touched array
//   store   `slot = std::make_unique<blocks::block>(kind)`: the library's pool
// Each thread stores into every slot of chunks of its own, through blockAt, once for each of the
// two in every round, in an order that alternates; the slots are emptied between the two,
// untimed. The time of each is the wall time (steady_clock) summed over the threads.
// Then a chunk found by its position, on one thread, in worlds of 1,000 and 16,000 chunks:
//   floor   the engine's own index beside the world, a std::unordered_map from position to chunk
//   find    `world.find(position)`
// every chunk's position in one shuffled order, at least 100,000 finds a round, alternating as
// above.
//   block-store-bench [ROUNDS [THREADS...]]      9 rounds; 1 and 8 threads by default
// For each number of threads, and each world's size, one line: the median per block (or find)
// of the floor and of the library, and the median, lowest and highest of the rounds' ratios of
// the library's time to the floor's.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <thread>
#include <unordered_map>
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

// The engine's index: position to chunk, hashed as an engine would.
struct position_hash {
  std::size_t operator()(worldutils::c_coords c) const noexcept {
    const auto key = static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.x)) << 32U |
                     static_cast<std::uint32_t>(c.z);
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15U) >> 16U);
  }
};

void measure_find(std::int32_t chunks, int rounds) {
  worldutils::world w(1);
  std::unordered_map<worldutils::c_coords, worldutils::chunk*, position_hash> index;
  std::vector<worldutils::c_coords> order;
  // A square as near as whole rows make it, positions centred on the origin.
  const std::int32_t side = static_cast<std::int32_t>(std::sqrt(static_cast<double>(chunks))) + 1;
  for (std::int32_t i = 0; i < chunks; ++i) {
    const worldutils::c_coords at{i % side - side / 2, i / side - side / 2};
    (void)w.add_chunk(at);
    index.emplace(at, w.find(at));
    order.push_back(at);
  }
  std::shuffle(order.begin(), order.end(), std::mt19937(12930));
  // At least 100,000 finds a round, so that a round outlasts the clock's steps.
  const int passes = std::max(1, 100000 / chunks);
  const double finds = static_cast<double>(chunks) * passes;
  std::vector<double> floor_ns;
  std::vector<double> find_ns;
  std::vector<double> ratios;
  std::uintptr_t seen = 0;  // every chunk found is used, so no lookup is left out
  for (int r = 0; r < rounds; ++r) {
    std::array<double, 2> took{};
    for (int k = 0; k < 2; ++k) {
      const bool on_floor = (k == 0) == (r % 2 == 0);
      const auto start = clock_type::now();
      for (int pass = 0; pass < passes; ++pass) {
        for (const worldutils::c_coords& at : order) {
          const worldutils::chunk* c = on_floor ? index.find(at)->second : w.find(at);
          seen += reinterpret_cast<std::uintptr_t>(c);
        }
      }
      const std::chrono::duration<double> t = clock_type::now() - start;
      took.at(on_floor ? 0 : 1) = t.count();
    }
    floor_ns.push_back(took[0] * 1e9 / finds);
    find_ns.push_back(took[1] * 1e9 / finds);
    ratios.push_back(took[1] / took[0]);
  }
  std::printf(
      "find, %d chunks: floor %.2f ns, find %.2f ns, ratio %.2f "
      "(median of %d rounds; %.2f to %.2f)%s\n",
      chunks, median(floor_ns), median(find_ns), median(ratios), rounds,
      *std::min_element(ratios.begin(), ratios.end()),
      *std::max_element(ratios.begin(), ratios.end()), seen == 0 ? " (none found)" : "");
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
  for (const std::int32_t chunks : {1000, 16000}) {
    measure_find(chunks, rounds);
  }
  return 0;
}
