// The cost of making, replacing and freeing blocks, and their memory, side by side for three
// sources of memory:
//   floor   blocks placement-constructed in one pre-touched array: an allocator that costs
//           nothing, freeing only running the destructor
//   pool    blocks::block's own allocation functions, the library's pool
//   heap    a derived block of 24 bytes, which the allocation functions send to the global heap:
//           what every block cost before the pool (std::malloc, or whatever LD_PRELOAD puts in
//           its place)
// Each thread stores into 65,536 made slots of chunks of its own, through blockAt. Times are CPU
// time per iteration of 65,536 blocks, for each thread.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <chunkmodel/block.hpp>
#include <chunkmodel/world.hpp>

#include "every_slot.hpp"
#include "resident_memory.hpp"
#include "round_barrier.hpp"

namespace {

using blocks::BlockType;

constexpr std::size_t chunks_per_thread = 16;
constexpr std::size_t blocks_per_thread = chunks_per_thread * worldutils::chunk::slot_count;

struct heap_block : blocks::block {
  using block::block;
  std::int64_t extra = 0;
};
static_assert(sizeof(heap_block) == 24 || sizeof(void*) != 8);

enum source { floor_source, pool_source, heap_source };

BlockType kind_for(std::size_t i) {
  return static_cast<BlockType>(i % 3);
}

// One thread's chunks, every slot made, and the floor's array of cells, touched. Every store
// and every emptying goes through blockAt, as an engine's would.
class slots {
 public:
  explicit slots(std::size_t count = blocks_per_thread) : w(1) {
    for (std::size_t c = 0; c * worldutils::chunk::slot_count < count; ++c) {
      (void)w.add_chunk({static_cast<std::int32_t>(c), 0});
    }
    each([](worldutils::block_slot& /*slot*/, std::size_t /*i*/) {});
  }
  slots(const slots&) = delete;
  slots& operator=(const slots&) = delete;
  ~slots() { empty(); }

  // A new block in every slot, from `from`; `round` picks the floor's half of its array.
  void fill(source from, std::size_t round = 0) {
    switch (from) {
      case floor_source: {
        cell* base = arena.data() + (round % 2) * size();
        each([base](worldutils::block_slot& slot, std::size_t i) {
          // The floor's blocks are the array's: freeing one only ends it.
          if (blocks::block* old = slot.release(); old != nullptr) {
            old->~block();
          }
          slot.reset(::new (static_cast<void*>(base + i)) blocks::block(kind_for(i)));
        });
        break;
      }
      case pool_source:
        each([](worldutils::block_slot& slot, std::size_t i) {
          slot = std::make_unique<blocks::block>(kind_for(i));
        });
        break;
      case heap_source:
        each([](worldutils::block_slot& slot, std::size_t i) {
          slot = std::make_unique<heap_block>(kind_for(i));
        });
        break;
    }
    benchmark::ClobberMemory();
  }

  // Frees every block; the floor's only end.
  void empty() {
    if (on_floor) {
      each([](worldutils::block_slot& slot, std::size_t /*i*/) {
        if (blocks::block* b = slot.release(); b != nullptr) {
          b->~block();
        }
      });
    } else {
      each([](worldutils::block_slot& slot, std::size_t /*i*/) { slot = nullptr; });
    }
    benchmark::ClobberMemory();
  }

  // Blocks from `from` from now on; the floor's array has room for `halves` fills of every slot.
  void use(source from, std::size_t halves = 2) {
    on_floor = from == floor_source;
    if (on_floor && arena.empty()) {
      arena.resize(halves * size());  // zeroed, so touched
    }
  }

 private:
  struct alignas(blocks::block) cell {
    std::byte bytes[sizeof(blocks::block)];
  };

  [[nodiscard]] std::size_t size() const {
    return w.getChunks().size() * worldutils::chunk::slot_count;
  }

  template <class F>
  void each(F f) {
    chunk_bench::for_each_slot(w, f);
  }

  worldutils::world w;
  std::vector<cell> arena;
  bool on_floor = false;
};

// The calling thread's CPU time.
std::int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double thread_cpu_seconds() {
  return static_cast<double>(thread_cpu_ns()) * 1e-9;
}

void per_block(benchmark::State& state, std::size_t blocks = blocks_per_thread) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(blocks));
}

// A new block stored in every empty slot.
void BM_Store(benchmark::State& state) {
  const auto from = static_cast<source>(state.range(0));
  slots s;
  s.use(from);
  s.fill(from);  // warm: the memory has been used once
  s.empty();
  for (auto _ : state) {
    s.fill(from);
    state.PauseTiming();
    s.empty();
    state.ResumeTiming();
  }
  per_block(state);
}

// A new block stored in every full slot: the old one freed.
void BM_Replace(benchmark::State& state) {
  const auto from = static_cast<source>(state.range(0));
  slots s;
  s.use(from);
  s.fill(from);
  std::size_t round = 1;
  for (auto _ : state) {
    s.fill(from, round++);
  }
  per_block(state);
}

// Who makes the blocks that a free benchmark frees: the calling thread,
struct maker_here {
  static constexpr bool runs_on = false;
  void fill(slots& s, source from) { s.fill(from); }
};

// a thread that ends once they are made,
struct maker_ended {
  static constexpr bool runs_on = false;
  void fill(slots& s, source from) {
    std::thread([&] { s.fill(from); }).join();
  }
};

// or a thread that runs on until they are freed, as the workers of an engine free what others
// made.
struct maker_running {
  static constexpr bool runs_on = true;
  void fill(slots& s, source from) {
    thread = std::thread([&s, from, this, done = emptied.get_future()] {
      s.fill(from);
      filled.set_value();
      done.wait();
    });
    filled.get_future().wait();
  }
  void finish() {
    emptied.set_value();
    thread.join();
  }
  std::promise<void> filled;
  std::promise<void> emptied;
  std::thread thread;
};

// Every slot of the second argument's chunks emptied, timed, its block made by a `Maker`
// beforehand, untimed.
template <class Maker>
void time_the_frees(benchmark::State& state) {
  const auto from = static_cast<source>(state.range(0));
  const auto blocks = static_cast<std::size_t>(state.range(1)) * worldutils::chunk::slot_count;
  slots s(blocks);
  s.use(from);
  for (auto _ : state) {
    state.PauseTiming();
    Maker maker;
    maker.fill(s, from);
    state.ResumeTiming();
    s.empty();
    if constexpr (Maker::runs_on) {
      state.PauseTiming();
      maker.finish();
      state.ResumeTiming();
    }
  }
  per_block(state, blocks);
}

void BM_FreeLocal(benchmark::State& state) {
  time_the_frees<maker_here>(state);
}

void BM_FreeRemote(benchmark::State& state) {
  time_the_frees<maker_ended>(state);
}

void BM_FreeRemoteLive(benchmark::State& state) {
  time_the_frees<maker_running>(state);
}

// Fills each of `sets` from its source in turn within each iteration, timed by the thread's CPU
// clock, and empties it untimed, after one fill and emptying of each beforehand; then the
// counters: the time per block of each (`blocks` a fill), and of each over the floor, the first.
template <std::size_t N>
void stores_in_turn(benchmark::State& state, std::array<slots, N>& sets,
                    const std::array<source, N>& from, double blocks) {
  static_assert(N >= 2);
  std::array<double, N> seconds{};
  for (std::size_t k = 0; k < N; ++k) {
    sets.at(k).use(from.at(k));
    sets.at(k).fill(from.at(k));
    sets.at(k).empty();
  }
  for (auto _ : state) {
    for (std::size_t k = 0; k < N; ++k) {
      const double start = thread_cpu_seconds();
      sets.at(k).fill(from.at(k));
      seconds.at(k) += thread_cpu_seconds() - start;
      state.PauseTiming();
      sets.at(k).empty();
      state.ResumeTiming();
    }
  }
  constexpr std::array<const char*, 3> names{"floor", "pool", "heap"};
  const double filled = static_cast<double>(state.iterations()) * blocks;
  const auto average = benchmark::Counter::kAvgThreads;
  for (std::size_t k = 0; k < N; ++k) {
    const std::string name = names.at(from.at(k));
    state.counters[name + "_ns"] = benchmark::Counter(seconds.at(k) * 1e9 / filled, average);
    if (k != 0) {
      state.counters[name + "_over_floor"] =
          benchmark::Counter(seconds.at(k) / seconds.at(0), average);
    }
  }
}

// The store of BM_Store for the three sources in turn within each iteration, each timed by
// the thread's CPU clock, so that the three share the machine's load of the same moment: the
// median per block of each, and the ratios of the sums.
void BM_StoreSideBySide(benchmark::State& state) {
  std::array<slots, 3> sets{slots(blocks_per_thread), slots(blocks_per_thread),
                            slots(blocks_per_thread)};
  stores_in_turn(state, sets, {floor_source, pool_source, heap_source},
                 static_cast<double>(blocks_per_thread));
}

constexpr auto rows = {floor_source, pool_source, heap_source};

void sources(benchmark::internal::Benchmark* b) {
  b->ArgName("source");
  for (source from : rows) {
    b->Arg(from);
  }
  b->Threads(1)->Threads(8)->Unit(benchmark::kMicrosecond);
}

// The rows of `sources` at two sizes a thread: 16 chunks (65,536 blocks, 1 MiB of cells, within
// each core's cache) and 400, a region (1,638,400 blocks, 26 MB of cells, beyond the last
// level's 32 MiB with 8 threads).
void sources_and_sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"source", "chunks"});
  for (std::int64_t chunks : {std::int64_t{chunks_per_thread}, std::int64_t{400}}) {
    for (source from : rows) {
      b->Args({from, chunks});
    }
  }
  b->Threads(1)->Threads(8)->Unit(benchmark::kMicrosecond);
}

// The stores in turn of BM_StoreSideBySide, floor and pool, at the sizes an engine fills: the
// first argument is the number of chunks per thread (25 to 400, 102,400 to 1,638,400 blocks,
// 1.6 to 26 MB of cells), filled, emptied and filled again.
void BM_StoreAtScale(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0)) * worldutils::chunk::slot_count;
  std::array<slots, 2> sets{slots(count), slots(count)};
  stores_in_turn(state, sets, {floor_source, pool_source}, static_cast<double>(count));
}

// The larson benchmark's churn, in the form an engine meets it: threads replace blocks at
// random in 200,000 shared slots, each freeing the block it displaces, whichever thread made
// it. Pool and global heap take turns, 5 rounds of each in the same process: each round is
// new threads (the argument), 400,000 replacements each, with the slots filled beforehand
// from the same source. Throughput in millions of replacements a second of the threads' CPU
// time (on cores shared with other work, wall time measures the others' load); the median of
// each, and the median ratio of the pool's to the heap's of the same round.
void BM_Larson(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t slot_count = 200000;
  constexpr std::size_t replacements = 400000;
  constexpr int rounds = 5;
  std::vector<std::atomic<blocks::block*>> shared(slot_count);
  const auto make = [](source from, std::size_t i) -> blocks::block* {
    if (from == pool_source) {
      return new blocks::block(kind_for(i));
    }
    return new heap_block(kind_for(i));
  };
  std::array<std::vector<double>, 3> rates;
  std::vector<double> ratios;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      for (source from : {pool_source, heap_source}) {
        for (std::size_t i = 0; i < slot_count; ++i) {
          shared[i].store(make(from, i), std::memory_order_relaxed);
        }
        chunk_test::round_barrier start(threads + 1);
        std::atomic<std::int64_t> nanoseconds{0};
        std::vector<std::thread> workers;
        for (std::size_t t = 0; t < threads; ++t) {
          workers.emplace_back([&, t] {
            std::uint64_t x = 0x9E3779B97F4A7C15ULL * (t + 1 + static_cast<std::size_t>(r));
            start.arrive_and_wait();
            const std::int64_t began = thread_cpu_ns();
            for (std::size_t n = 0; n < replacements; ++n) {
              x ^= x << 13U;
              x ^= x >> 7U;
              x ^= x << 17U;
              const std::size_t i = static_cast<std::size_t>(x % slot_count);
              delete shared[i].exchange(make(from, n), std::memory_order_acq_rel);
            }
            nanoseconds += thread_cpu_ns() - began;
          });
        }
        start.arrive_and_wait();
        for (std::thread& w : workers) {
          w.join();
        }
        rates.at(from).push_back(static_cast<double>(threads * replacements) /
                                 static_cast<double>(nanoseconds.load()) * 1e3);
        for (std::atomic<blocks::block*>& slot : shared) {
          delete slot.exchange(nullptr, std::memory_order_relaxed);
        }
      }
      ratios.push_back(rates[pool_source].back() / rates[heap_source].back());
    }
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["pool_mops"] = median(rates[pool_source]);
  state.counters["heap_mops"] = median(rates[heap_source]);
  state.counters["pool_over_heap"] = median(ratios);
}

// Resident memory per block beyond its slot, for 1,048,576 blocks made on a fresh thread into
// made slots, in memory not used before.
void BM_BytesPerBlock(benchmark::State& state) {
  const auto from = static_cast<source>(state.range(0));
  constexpr std::size_t count = std::size_t{1} << 20U;
  double per = 0;
  for (auto _ : state) {
    slots s(count);
    malloc_trim(0);
    std::thread([&] {
      // Cells that earlier benchmarks freed are resident already: taken first, until the pool
      // maps more, so that the blocks measured are made in fresh memory.
      std::vector<std::unique_ptr<blocks::block>> leftovers;
      const std::size_t mapped = blocks::detail::usage().mapped_bytes;
      while (from == pool_source && blocks::detail::usage().mapped_bytes == mapped) {
        for (int i = 0; i < 4096; ++i) {
          leftovers.push_back(std::make_unique<blocks::block>(BlockType::GRASS));
        }
      }
      const double before = bench::resident_bytes();
      s.use(from, 1);  // the floor's array is its blocks' memory
      s.fill(from);
      per = (bench::resident_bytes() - before) / static_cast<double>(count);
    }).join();
  }
  state.counters["bytes_per_block"] = per;
}

// Memory while 4 threads fill slots and 4 others empty them at the same time, each emptier the
// slots its filler filled the round before: the resident memory after round 12 over that after
// round 2.
void BM_FillEmptyRounds(benchmark::State& state) {
  const auto from = static_cast<source>(state.range(0));
  constexpr std::size_t pairs = 4;
  constexpr int rounds = 12;
  double ratio = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<slots>> work;  // two sets for each pair
    for (std::size_t t = 0; t < 2 * pairs; ++t) {
      work.push_back(std::make_unique<slots>());
      work.back()->use(from);
    }
    malloc_trim(0);
    chunk_test::round_barrier sync(2 * pairs + 1);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < pairs; ++t) {
      threads.emplace_back([&, t] {
        for (int r = 0; r < rounds; ++r) {
          work[2 * t + static_cast<std::size_t>(r % 2)]->fill(from, static_cast<std::size_t>(r));
          sync.arrive_and_wait();
        }
      });
      threads.emplace_back([&, t] {
        for (int r = 0; r < rounds; ++r) {
          if (r > 0) {
            work[2 * t + static_cast<std::size_t>((r + 1) % 2)]->empty();
          }
          sync.arrive_and_wait();
        }
      });
    }
    double after_second = 0;
    for (int r = 0; r < rounds; ++r) {
      sync.arrive_and_wait();
      if (r == 1) {
        after_second = bench::resident_bytes();
      }
    }
    for (std::thread& t : threads) {
      t.join();
    }
    ratio = bench::resident_bytes() / after_second;
  }
  state.counters["round12_over_round2"] = ratio;
}

// Memory when every round has threads of its own: 4 new threads fill slots and end, then 4 new
// others empty them and end. The resident memory after round 12 over that after round 2.
void BM_FillEmptyNewThreads(benchmark::State& state) {
  const auto from = static_cast<source>(state.range(0));
  constexpr std::size_t pairs = 4;
  constexpr int rounds = 12;
  double ratio = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<slots>> work;
    for (std::size_t t = 0; t < pairs; ++t) {
      work.push_back(std::make_unique<slots>());
      work.back()->use(from);
    }
    malloc_trim(0);
    double after_second = 0;
    for (int r = 0; r < rounds; ++r) {
      for (int phase = 0; phase < 2; ++phase) {
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < pairs; ++t) {
          threads.emplace_back([&, t] {
            if (phase == 0) {
              work[t]->fill(from, static_cast<std::size_t>(r));
            } else {
              work[t]->empty();
            }
          });
        }
        for (std::thread& t : threads) {
          t.join();
        }
        // Measured while the blocks are held.
        if (r == 1 && phase == 0) {
          after_second = bench::resident_bytes();
        }
        if (r == rounds - 1 && phase == 0) {
          ratio = bench::resident_bytes() / after_second;
        }
      }
    }
  }
  state.counters["round12_over_round2"] = ratio;
}

void once(benchmark::internal::Benchmark* b) {
  b->ArgName("source");
  for (source from : rows) {
    b->Arg(from);
  }
  b->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace

// Memory first, on a fresh pool.
BENCHMARK(BM_BytesPerBlock)->Apply(once);
BENCHMARK(BM_Store)->Apply(sources);
BENCHMARK(BM_StoreSideBySide)->Threads(1)->Threads(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreAtScale)
    ->ArgName("chunks")
    ->Arg(25)
    ->Arg(50)
    ->Arg(100)
    ->Arg(150)
    ->Arg(200)
    ->Arg(400)
    ->Threads(1)
    ->Threads(8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Replace)->Apply(sources);
BENCHMARK(BM_FreeLocal)->Apply(sources_and_sizes);
BENCHMARK(BM_FreeRemote)->Apply(sources_and_sizes);
BENCHMARK(BM_FreeRemoteLive)->Apply(sources_and_sizes);
BENCHMARK(BM_FillEmptyRounds)->Apply(once);
BENCHMARK(BM_FillEmptyNewThreads)->Apply(once);
BENCHMARK(BM_Larson)->ArgName("threads")->Arg(2)->Arg(8)->Iterations(1)->Unit(
    benchmark::kMillisecond);
