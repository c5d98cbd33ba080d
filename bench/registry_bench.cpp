#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <memory>

#include <chunkmodel/world.hpp>

namespace {

std::int64_t comparisons_to_add(std::int64_t n) {
  return n * (n - 1) / 2;
}

// Adds n distinct chunks to a fresh world: n·(n-1)/2 comparisons and n chunk allocations.
// The freed chunks of one iteration are kept mapped for the next (no trimming of the heap), so
// the time is the walk and the zeroing of each chunk, not the kernel's page faults.
void BM_AddDistinct(benchmark::State& state) {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const auto n = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    auto w = std::make_unique<worldutils::world>(12930);
    for (std::int32_t i = 0; i < n; ++i) {
      benchmark::DoNotOptimize(w->add_chunk({i / 64, i % 64}));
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

// A duplicate of the newest chunk on a full world: n comparisons, nothing allocated.
void BM_DuplicateOfNewest(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  worldutils::world w(12930);
  for (std::int32_t i = 0; i < n; ++i) {
    w.add_chunk({i / 64, i % 64});
  }
  const worldutils::c_coords newest{(n - 1) / 64, (n - 1) % 64};
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.add_chunk(newest));
  }
  state.counters["per_comparison"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}
BENCHMARK(BM_DuplicateOfNewest)->Arg(100)->Arg(1000)->Arg(4000);

}  // namespace
