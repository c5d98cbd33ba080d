#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>

#include <chunkmodel/world.hpp>

namespace {

std::int64_t comparisons_to_add(std::int64_t n) {
  return n * (n - 1) / 2;
}

worldutils::c_coords position(std::int32_t i) {
  return {i / 64, i % 64};
}

// The process's resident memory in bytes, from /proc/self/statm.
double resident_bytes() {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  long total = 0;
  long resident = 0;
  if (statm == nullptr || std::fscanf(statm, "%ld %ld", &total, &resident) != 2) {
    std::perror("/proc/self/statm");
    std::abort();
  }
  std::fclose(statm);
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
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
  const double before = resident_bytes();
  held_world made{std::make_unique<worldutils::world>(12930), 0};
  for (std::int32_t i = 0; i < n; ++i) {
    benchmark::DoNotOptimize(made.w->add_chunk(position(i)));
  }
  made.empty_resident_per_chunk = (resident_bytes() - before) / n;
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
    const double before = resident_bytes();
    for (const auto& c : held.w->getChunks()) {
      c->blockAt(7, 7, 7) = std::make_unique<blocks::block>(blocks::BlockType::STONE);
    }
    added = resident_bytes() - before;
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

}  // namespace
