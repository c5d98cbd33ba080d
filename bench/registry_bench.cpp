#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <chunkmodel/block.hpp>
#include <chunkmodel/fatal.hpp>
#include <chunkmodel/world.hpp>

#include "resident_memory.hpp"

namespace {

std::int64_t comparisons_to_add(std::int64_t n) {
  return n * (n - 1) / 2;
}

worldutils::c_coords position(std::int32_t i) {
  return {i / 64, i % 64};
}

// Adds n distinct chunks to a fresh world: n·(n-1)/2 comparisons and n chunk allocations.
// The freed chunks of one iteration are kept mapped for the next (no trimming of the heap), so
// the time is the walk and the making of each chunk, not the kernel's page faults.
void BM_AddDistinct(benchmark::State& state) {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const auto n = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    auto w = std::make_unique<worldutils::world>(12930);
    for (std::int32_t i = 0; i < n; ++i) {
      benchmark::DoNotOptimize(w->add_chunk(position(i)));
    }
    state.PauseTiming();
    w.reset();
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
  state.counters["comparisons"] = static_cast<double>(comparisons_to_add(n));
  state.counters["per_comparison"] = benchmark::Counter(
      static_cast<double>(comparisons_to_add(n)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AddDistinct)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(4000)
    ->Complexity(benchmark::oNSquared)
    ->Unit(benchmark::kMicrosecond);
// The world of an engine's loaded area, 64,000 chunks: two thousand million comparisons.
BENCHMARK(BM_AddDistinct)
    ->Name("BM_AddDistinctEngine")
    ->Arg(64000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The worlds an engine would hold, one per size, each with the resident memory per chunk that
// building it cost. Built once, by the first benchmark that asks, and kept for those after it.
struct held_world {
  std::unique_ptr<worldutils::world> w;
  double empty_resident_per_chunk = 0;
};

std::map<std::int32_t, held_world>& worlds() {
  static std::map<std::int32_t, held_world> held;
  return held;
}

// Builds a world of n chunks with no blocks, measuring the resident memory it adds. The heap's
// free pages are given back to the kernel first, so memory that earlier benchmarks freed
// counts again when it is reused.
held_world build_world(std::int32_t n) {
  malloc_trim(0);
  const double before = bench::resident_bytes();
  held_world made{std::make_unique<worldutils::world>(12930), 0};
  for (std::int32_t i = 0; i < n; ++i) {
    benchmark::DoNotOptimize(made.w->add_chunk(position(i)));
  }
  made.empty_resident_per_chunk = (bench::resident_bytes() - before) / n;
  return made;
}

held_world& world_of(std::int32_t n) {
  auto found = worlds().find(n);
  if (found == worlds().end()) {
    found = worlds().emplace(n, build_world(n)).first;
  }
  return found->second;
}

benchmark::Counter bytes(double value) {
  return {value, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024};
}

// Resident memory per chunk of a world of n chunks with no blocks. The time is the building of
// the world: n·(n-1)/2 comparisons and n chunks made.
void BM_EmptyWorldResident(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    worlds().erase(n);
    world_of(n);
  }
  state.counters["resident_per_chunk"] = bytes(world_of(n).empty_resident_per_chunk);
}

// Resident memory per chunk of the same world after one block is stored in every chunk: the
// chunk and its block. The time is the storing.
void BM_OneBlockPerChunkResident(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  held_world& held = world_of(n);
  double added = 0;
  for (auto _ : state) {
    const double before = bench::resident_bytes();
    for (const auto& c : held.w->getChunks()) {
      c->blockAt(7, 7, 7) = std::make_unique<blocks::block>(blocks::BlockType::STONE);
    }
    added = bench::resident_bytes() - before;
  }
  state.counters["resident_per_chunk"] = bytes(held.empty_resident_per_chunk + added / n);
}

// The sizes an engine reaches, from the test's square to a large loaded area. Each is built
// once: at 64,000 chunks that is two thousand million comparisons.
void engine_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(100)->Arg(4000)->Arg(16000)->Arg(64000)->Iterations(1)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_EmptyWorldResident)->Apply(engine_sizes);
BENCHMARK(BM_OneBlockPerChunkResident)->Apply(engine_sizes);

// ---- Slots: first use, later use, const reads, a fill, and a plain array beside them ----

// Every slot benchmark walks all slots of this many chunks, x outermost, as an engine would.
constexpr std::int32_t slot_bench_chunks = 200;
constexpr double slots_walked =
    static_cast<double>(slot_bench_chunks) * worldutils::chunk::slot_count;

// Time per slot walked.
benchmark::Counter per_slot() {
  return {slots_walked,
          benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert};
}

// A world of slot_bench_chunks chunks. With `fresh_pages`, the heap's free pages are given back
// to the kernel first, so the first write to each page of slots pays its page fault, as in a new
// process; without, the chunks take the memory of the world freed before, still mapped.
std::unique_ptr<worldutils::world> world_for_slots(bool fresh_pages = true) {
  if (fresh_pages) {
    malloc_trim(0);
  }
  auto w = std::make_unique<worldutils::world>(12930);
  for (std::int32_t i = 0; i < slot_bench_chunks; ++i) {
    benchmark::DoNotOptimize(w->add_chunk(position(i)));
  }
  return w;
}

// Calls use(chunk, x, y, z) for every slot of every chunk of `w`.
template <class Chunks, class Use>
void every_slot(const Chunks& chunks, Use use) {
  for (const auto& c : chunks) {
    for (std::int32_t x = 0; x < worldutils::chunk::side; ++x) {
      for (std::int32_t y = 0; y < worldutils::chunk::side; ++y) {
        for (std::int32_t z = 0; z < worldutils::chunk::side; ++z) {
          use(*c, x, y, z);
        }
      }
    }
  }
}

// The block that a blockAt answer names: the slot's, or the const read's answer itself.
const blocks::block* block_of(const worldutils::block_slot& slot) {
  return slot.get();
}
const blocks::block* block_of(const blocks::block* answer) {
  return answer;
}

// Reads blockAt's answer at (x, y, z), through whatever kind of chunk `c` is.
constexpr auto read_slot = [](auto& c, std::int32_t x, std::int32_t y, std::int32_t z) {
  benchmark::DoNotOptimize(block_of(c.blockAt(x, y, z)));
};

// The first use of every slot of fresh chunks through blockAt: each answer is read. On fresh
// pages (argument 1), page faults included; on memory the process has used before (0), the
// model's own work alone.
void BM_SlotFirstUse(benchmark::State& state) {
  const bool fresh_pages = state.range(0) != 0;
  // Freed memory stays mapped unless given back on purpose.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  world_for_slots(fresh_pages).reset();
  for (auto _ : state) {
    state.PauseTiming();
    auto w = world_for_slots(fresh_pages);
    state.ResumeTiming();
    every_slot(w->getChunks(), read_slot);
    state.PauseTiming();
    w.reset();
    state.ResumeTiming();
  }
  state.counters["per_slot"] = per_slot();
}
BENCHMARK(BM_SlotFirstUse)->ArgName("fresh_pages")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The same slots again, every one of them made.
void BM_SlotMadeUse(benchmark::State& state) {
  auto w = world_for_slots();
  every_slot(w->getChunks(), read_slot);
  for (auto _ : state) {
    every_slot(w->getChunks(), read_slot);
  }
  state.counters["per_slot"] = per_slot();
}
BENCHMARK(BM_SlotMadeUse)->Unit(benchmark::kMillisecond);

// Every slot of fresh chunks read through a const chunk: none is made, every answer is empty.
void BM_SlotConstReadUnmade(benchmark::State& state) {
  auto w = world_for_slots();
  for (auto _ : state) {
    every_slot(w->getChunks(), [](const worldutils::chunk& c, std::int32_t x, std::int32_t y,
                                  std::int32_t z) { read_slot(c, x, y, z); });
  }
  state.counters["per_slot"] = per_slot();
}
BENCHMARK(BM_SlotConstReadUnmade)->Unit(benchmark::kMillisecond);

// A new block stored in every slot of fresh chunks: the first use, the block's allocation and
// the store.
void BM_SlotFill(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto w = world_for_slots();
    state.ResumeTiming();
    every_slot(w->getChunks(),
               [](worldutils::chunk& c, std::int32_t x, std::int32_t y, std::int32_t z) {
                 c.blockAt(x, y, z) = std::make_unique<blocks::block>(blocks::BlockType::STONE);
               });
    state.PauseTiming();
    w.reset();
    state.ResumeTiming();
  }
  state.counters["per_slot"] = per_slot();
}
BENCHMARK(BM_SlotFill)->Unit(benchmark::kMillisecond);

}  // namespace

// The baseline: a chunk whose slots are a plain array of 4096 pointers, zeroed when it is made,
// behind the same checks and the same virtual call as chunk's blockAt. Outside the anonymous
// namespace, and not inlined, so that the compiler calls it through the vtable as it must call
// the library's chunk.
namespace plain {

class plain_chunk {
 public:
  plain_chunk() = default;
  plain_chunk(const plain_chunk&) = delete;
  plain_chunk& operator=(const plain_chunk&) = delete;
  virtual ~plain_chunk() = default;
  [[nodiscard]] virtual worldutils::block_slot& blockAt(std::int32_t x, std::int32_t y,
                                                        std::int32_t z);

 private:
  worldutils::c_coords coords;
  std::array<worldutils::block_slot, worldutils::chunk::slot_count> slots{};
};

[[gnu::noinline]] worldutils::block_slot& plain_chunk::blockAt(std::int32_t x, std::int32_t y,
                                                               std::int32_t z) {
  chunkmodel::fatal::require(x >= 0 && x < worldutils::chunk::side);
  chunkmodel::fatal::require(y >= 0 && y < worldutils::chunk::side);
  chunkmodel::fatal::require(z >= 0 && z < worldutils::chunk::side);
  return slots[worldutils::chunk::slot_index(x, y, z)];
}

}  // namespace plain

namespace {

// Every slot of fresh plain arrays, once each, the arrays made on fresh pages: argument 0, their
// use alone, the zeroing and its page faults done when they were made, untimed; argument 1, the
// making too, as a chunk's first use pays for its page faults.
void BM_PlainArrayUse(benchmark::State& state) {
  const bool with_making = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    std::vector<std::unique_ptr<plain::plain_chunk>> chunks;
    chunks.reserve(slot_bench_chunks);
    if (with_making) {
      state.ResumeTiming();
    }
    for (std::int32_t i = 0; i < slot_bench_chunks; ++i) {
      chunks.push_back(std::make_unique<plain::plain_chunk>());
    }
    if (!with_making) {
      state.ResumeTiming();
    }
    every_slot(chunks, read_slot);
    state.PauseTiming();
    chunks.clear();
    state.ResumeTiming();
  }
  state.counters["per_slot"] = per_slot();
}
BENCHMARK(BM_PlainArrayUse)->ArgName("with_making")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Resident memory per chunk of a world of n empty chunks, and after every slot of every chunk
// has been read through a const chunk. The time is the reading.
void BM_ConstReadResident(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  malloc_trim(0);
  const double before = bench::resident_bytes();
  auto w = std::make_unique<worldutils::world>(12930);
  for (std::int32_t i = 0; i < n; ++i) {
    benchmark::DoNotOptimize(w->add_chunk(position(i)));
  }
  const double empty = bench::resident_bytes();
  for (auto _ : state) {
    every_slot(w->getChunks(), [](const worldutils::chunk& c, std::int32_t x, std::int32_t y,
                                  std::int32_t z) { read_slot(c, x, y, z); });
  }
  const double after = bench::resident_bytes();
  state.counters["empty_per_chunk"] = bytes((empty - before) / n);
  state.counters["after_reads_per_chunk"] = bytes((after - before) / n);
  state.counters["committed_by_reads_per_chunk"] = bytes((after - empty) / n);
}
BENCHMARK(BM_ConstReadResident)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A duplicate of the newest chunk on a full world: n comparisons, nothing allocated.
void BM_DuplicateOfNewest(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  worldutils::world& w = *world_of(n).w;
  const worldutils::c_coords newest = position(n - 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.add_chunk(newest));
  }
  state.counters["per_comparison"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}
BENCHMARK(BM_DuplicateOfNewest)->Arg(100)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000);

// ---- Lookups at engine scale, side by side: the walk, the plain loop, a hash map ----

// A position that no world here holds: every lookup of it looks at every chunk.
constexpr worldutils::c_coords missing{std::numeric_limits<std::int32_t>::max(),
                                       std::numeric_limits<std::int32_t>::min()};

// Time per chunk of a world of n chunks, for a lookup that looks at each once.
benchmark::Counter per_chunk(std::int32_t n) {
  return {static_cast<double>(n),
          benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert};
}

// The lookup sizes: a small world, the 16,384 chunks of an engine's view, a large loaded area.
void lookup_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(16000)->Arg(64000);
}

// find of a position that no chunk holds, through a const world: the whole walk.
void BM_FindMissing(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const worldutils::world& w = *world_of(n).w;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.find(missing));
  }
  state.counters["per_chunk"] = per_chunk(n);
}
BENCHMARK(BM_FindMissing)->Apply(lookup_sizes);

// The floor of any walk: a plain loop over the same positions packed in an array, as a caller
// would write it, stopping at the first equal one.
[[gnu::noinline]] const worldutils::c_coords* plain_find(
    const std::vector<worldutils::c_coords>& positions, worldutils::c_coords coords) {
  for (const worldutils::c_coords& p : positions) {
    if (p == coords) {
      return &p;
    }
  }
  return nullptr;
}

void BM_PackedLoopMissing(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  std::vector<worldutils::c_coords> positions;
  for (const auto& c : world_of(n).w->getChunks()) {
    positions.push_back(c->getCoords());
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(plain_find(positions, missing));
  }
  state.counters["per_chunk"] = per_chunk(n);
}
BENCHMARK(BM_PackedLoopMissing)->Apply(lookup_sizes);

// What an engine keeps instead, beside the world: a hash map from position to chunk. The time
// is one lookup of a missing position, whatever n; per_chunk divides it by n like the rows above.
struct position_hash {
  std::size_t operator()(worldutils::c_coords c) const noexcept {
    const auto key = static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.x)) << 32 |
                     static_cast<std::uint32_t>(c.z);
    return std::hash<std::uint64_t>{}(key * 0x9E3779B97F4A7C15U);
  }
};
using chunk_index = std::unordered_map<worldutils::c_coords, worldutils::chunk*, position_hash>;

void BM_HashMapMissing(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  chunk_index index;
  index.reserve(static_cast<std::size_t>(n));
  for (const auto& c : world_of(n).w->getChunks()) {
    index.emplace(c->getCoords(), c);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(index.find(missing));
  }
  state.counters["per_chunk"] = per_chunk(n);
}
BENCHMARK(BM_HashMapMissing)->Apply(lookup_sizes);

}  // namespace
