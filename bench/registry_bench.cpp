#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <chunkmodel/block.hpp>
#include <chunkmodel/fatal.hpp>
#include <chunkmodel/world.hpp>

#include "resident_memory.hpp"
#include "spiral.hpp"

namespace {

worldutils::c_coords position(std::int32_t i) {
  return {i / 64, i % 64};
}

// Adds n distinct chunks to a fresh world: n lookups in the index and n chunk allocations.
// The freed chunks of one iteration are kept mapped for the next (no trimming of the heap), so
// the time is the lookups and the making of each chunk, not the kernel's page faults.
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
  state.counters["per_chunk"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}
BENCHMARK(BM_AddDistinct)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(4000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);
// The world of an engine's loaded area, 64,000 chunks.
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
// the world: n lookups and n chunks made.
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
// once.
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

// A duplicate of the newest chunk on a full world: one lookup, nothing allocated.
void BM_DuplicateOfNewest(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  worldutils::world& w = *world_of(n).w;
  const worldutils::c_coords newest = position(n - 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.add_chunk(newest));
  }
}
BENCHMARK(BM_DuplicateOfNewest)->Arg(100)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000);

// ---- A missing position, the lookup that used to walk the whole world ----

// A position that no world here holds.
constexpr worldutils::c_coords missing{std::numeric_limits<std::int32_t>::max(),
                                       std::numeric_limits<std::int32_t>::min()};

// The lookup sizes: a small world, the 16,384 chunks of an engine's view, a large loaded area.
void lookup_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(16000)->Arg(64000);
}

// find of a position that no chunk holds, through a const world.
void BM_FindMissing(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const worldutils::world& w = *world_of(n).w;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.find(missing));
  }
}
BENCHMARK(BM_FindMissing)->Apply(lookup_sizes);

// ---- The registry side by side: the world, std::unordered_map and a plain table ----
//
// Each size is filled as a player loads a world, a square spiral out from {0, 0}. Beside the
// world, the floor: what an engine writes for itself, a std::unordered_map and a plain
// open-addressing table (linear probing over {key, pointer}, at most half full), both with the
// same 64-bit mix, indexing the world's own chunks. Every row gives ns_per_lookup (or
// ns_per_chunk for a fill), so rows of one size compare directly.

// A line of positions 2^16 apart along x, centred on 0 (at most 65,536 of them), and then the
// same line again at z = 2^16: `count` positions of each.
std::vector<worldutils::c_coords> line_2_16(std::size_t count) {
  std::vector<worldutils::c_coords> out;
  const auto first = -static_cast<std::int32_t>(count / 2);
  for (const std::int32_t z : {0, 1 << 16}) {
    for (std::size_t i = 0; i < count; ++i) {
      out.push_back({(first + static_cast<std::int32_t>(i)) * (1 << 16), z});
    }
  }
  return out;
}

std::uint64_t packed_key(worldutils::c_coords c) {
  return std::uint64_t{static_cast<std::uint32_t>(c.x)} << 32U | static_cast<std::uint32_t>(c.z);
}

// The engine's mix: MurmurHash3's 64-bit finaliser.
std::uint64_t engine_mix(std::uint64_t h) {
  h = (h ^ (h >> 33U)) * 0xFF51AFD7ED558CCDU;
  h = (h ^ (h >> 33U)) * 0xC4CEB9FE1A85EC53U;
  return h ^ (h >> 33U);
}

struct engine_hash {
  std::size_t operator()(worldutils::c_coords c) const noexcept {
    return static_cast<std::size_t>(engine_mix(packed_key(c)));
  }
};

// The plain open-addressing table an engine writes in an afternoon.
class open_table {
 public:
  open_table() { grow(); }
  [[nodiscard]] worldutils::chunk* find(worldutils::c_coords c) const {
    const std::uint64_t key = packed_key(c);
    for (std::size_t i = static_cast<std::size_t>(engine_mix(key)) & mask;; i = (i + 1) & mask) {
      const slot& s = slots[i];
      if (s.value == nullptr || s.key == key) {
        return s.value;
      }
    }
  }
  // Enters `value` unless `c` is held; answers whether it entered it.
  bool insert(worldutils::c_coords c, worldutils::chunk* value) {
    if (2 * (count + 1) > slots.size()) {
      grow();
    }
    const std::uint64_t key = packed_key(c);
    std::size_t i = static_cast<std::size_t>(engine_mix(key)) & mask;
    for (; slots[i].value != nullptr; i = (i + 1) & mask) {
      if (slots[i].key == key) {
        return false;
      }
    }
    slots[i] = {key, value};
    ++count;
    return true;
  }
  // Whether `c` is held: the duplicate test before making a chunk.
  [[nodiscard]] bool holds(worldutils::c_coords c) const { return find(c) != nullptr; }

 private:
  struct slot {
    std::uint64_t key = 0;
    worldutils::chunk* value = nullptr;
  };
  void grow() {
    std::vector<slot> old(slots.empty() ? 16 : 2 * slots.size());
    old.swap(slots);
    mask = slots.size() - 1;
    count = 0;
    for (const slot& s : old) {
      if (s.value != nullptr) {
        std::size_t i = static_cast<std::size_t>(engine_mix(s.key)) & mask;
        while (slots[i].value != nullptr) {
          i = (i + 1) & mask;
        }
        slots[i] = s;
        ++count;
      }
    }
  }
  std::vector<slot> slots;
  std::size_t mask = 0;
  std::size_t count = 0;
};

using engine_map = std::unordered_map<worldutils::c_coords, worldutils::chunk*, engine_hash>;

// The registries under test, each as an engine would call it.
enum class registry { world, world_virtual, unordered_map, open_table };

// A world of the given positions, and both floors over its chunks, with the positions looked
// up: held ones in random order, and as many missing ones (the next cells of the same pattern,
// in random order).
struct side_by_side {
  side_by_side(const std::vector<worldutils::c_coords>& pattern, std::size_t n);

  // The world as an engine holds it, an object of its own: its calls go straight to the
  // library's functions, not through the vtable.
  worldutils::world w{12930};
  // The same world as code that holds a pointer or reference to a world of any type calls it:
  // through the vtable.
  const worldutils::world* any_world = &w;
  engine_map map;
  open_table table;
  std::vector<worldutils::c_coords> held;
  std::vector<worldutils::c_coords> missing;
};

// The lookups of one pass: enough to leave the timer's overhead behind, few enough to stay in
// the first level of cache as a sequence.
constexpr std::size_t lookups_per_pass = 4096;

side_by_side::side_by_side(const std::vector<worldutils::c_coords>& pattern, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    w.add_chunk(pattern[i]);
  }
  map.reserve(n);
  for (worldutils::chunk* c : w.getChunks()) {
    map.emplace(c->getCoords(), c);
    table.insert(c->getCoords(), c);
  }
  std::mt19937_64 random(n);
  std::uniform_int_distribution<std::size_t> any_held(0, n - 1);
  std::uniform_int_distribution<std::size_t> any_missing(n, pattern.size() - 1);
  for (std::size_t i = 0; i < lookups_per_pass; ++i) {
    held.push_back(pattern[any_held(random)]);
    missing.push_back(pattern[any_missing(random)]);
  }
}

// The side-by-side worlds, built once per pattern and size and kept for every row after.
side_by_side& kept(bool line, std::size_t n) {
  static std::map<std::pair<bool, std::size_t>, side_by_side> held;
  auto found = held.find({line, n});
  if (found == held.end()) {
    const std::vector<worldutils::c_coords> pattern = line ? line_2_16(n) : patterns::spiral(2 * n);
    found = held.emplace(std::piecewise_construct, std::forward_as_tuple(line, n),
                         std::forward_as_tuple(pattern, n))
                .first;
  }
  return found->second;
}

benchmark::Counter per(double count, const char* /*unit*/ = nullptr) {
  return {count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert};
}

// One lookup of `at` in the registry.
template <registry R>
const worldutils::chunk* look_up(const side_by_side& s, worldutils::c_coords at) {
  if constexpr (R == registry::world) {
    return s.w.find(at);
  } else if constexpr (R == registry::world_virtual) {
    return s.any_world->find(at);
  } else if constexpr (R == registry::unordered_map) {
    const auto found = s.map.find(at);
    return found == s.map.end() ? nullptr : found->second;
  } else {
    return s.table.find(at);
  }
}

// find of held positions (argument 1) or missing ones (0), in random order.
template <registry R>
void BM_Find(benchmark::State& state) {
  const bool line = state.range(0) != 0;
  const bool of_held = state.range(1) != 0;
  const auto n = static_cast<std::size_t>(state.range(2));
  const side_by_side& s = kept(line, n);
  const std::vector<worldutils::c_coords>& positions = of_held ? s.held : s.missing;
  for (auto _ : state) {
    for (const worldutils::c_coords at : positions) {
      benchmark::DoNotOptimize(look_up<R>(s, at));
    }
  }
  state.counters["ns_per_lookup"] = per(static_cast<double>(positions.size()));
}

// add_chunk of a position held: the duplicate refused, nothing made.
template <registry R>
void BM_AddDuplicate(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  side_by_side& s = kept(false, n);
  for (auto _ : state) {
    for (const worldutils::c_coords at : s.held) {
      if constexpr (R == registry::world) {
        benchmark::DoNotOptimize(s.w.add_chunk(at));
      } else if constexpr (R == registry::unordered_map) {
        benchmark::DoNotOptimize(s.map.try_emplace(at, nullptr).second);
      } else {
        benchmark::DoNotOptimize(s.table.holds(at));
      }
    }
  }
  state.counters["ns_per_lookup"] = per(static_cast<double>(s.held.size()));
}

// A meshing pass: each chunk looks up its 4 neighbours across its faces, chunks in the world's
// order.
template <registry R>
void BM_Meshing(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const side_by_side& s = kept(false, n);
  constexpr worldutils::c_coords faces[] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (auto _ : state) {
    std::size_t neighbours = 0;
    for (const worldutils::chunk* c : s.w.getChunks()) {
      const worldutils::c_coords at = c->getCoords();
      for (const worldutils::c_coords face : faces) {
        neighbours += look_up<R>(s, {at.x + face.x, at.z + face.z}) != nullptr ? 1U : 0U;
      }
    }
    benchmark::DoNotOptimize(neighbours);
  }
  state.counters["ns_per_lookup"] = per(4.0 * static_cast<double>(n));
}

// A registry that makes its chunks: the world, or a floor that makes the same chunks and owns
// them in a list, as the world does, entering each in its index.
template <registry R>
class registry_of_chunks {
 public:
  bool add(worldutils::c_coords at) {
    if constexpr (R == registry::world) {
      return w.add_chunk(at);
    } else {
      bool is_new = false;
      if constexpr (R == registry::unordered_map) {
        is_new = index.find(at) == index.end();
      } else {
        is_new = !index.holds(at);
      }
      if (is_new) {
        chunks.push_back(std::make_unique<worldutils::chunk>(at));
        if constexpr (R == registry::unordered_map) {
          index.emplace(at, chunks.back().get());
        } else {
          index.insert(at, chunks.back().get());
        }
      }
      return is_new;
    }
  }
  [[nodiscard]] const worldutils::world& world() const { return w; }

 private:
  worldutils::world w{12930};
  std::vector<std::unique_ptr<worldutils::chunk>> chunks;
  std::conditional_t<R == registry::unordered_map, engine_map, open_table> index;
};

// The heap in use, the blocks that malloc maps on their own (the large lists) included.
double heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

// Chunks freed stay mapped for the next iteration's (the heap is never trimmed), so that no
// fill pays page faults that another does not.
void keep_freed_memory() {
  mallopt(M_TRIM_THRESHOLD, -1);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
}

// Where the chunks of a timed fill or add come from: memory that the process has used before,
// still mapped (pages::used), or pages the kernel has not yet given it (Pages::fresh), as for an
// engine's world that grows: the first write to a chunk's first page pays a page fault, 4 KiB
// zeroed, whatever the registry.
enum class pages { used, fresh };

// Untimed, before a timed fill or add: with pages::fresh, the heap's free memory (the chunks of
// the iteration before) is given back to the kernel, so the chunks made next fault their pages.
template <pages Pages>
void ready_pages() {
  if constexpr (Pages == pages::fresh) {
    malloc_trim(0);
  }
}

// A whole fill of n chunks along the spiral: each position checked, a chunk made and entered.
template <registry R, pages Pages>
void BM_Fill(benchmark::State& state) {
  keep_freed_memory();
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<worldutils::c_coords> pattern = patterns::spiral(n);
  // On used pages, once untimed first, so that every timed fill takes memory the process has
  // used before. Fresh pages need none: each fill's are given back before it.
  if constexpr (Pages == pages::used) {
    registry_of_chunks<R> warm_up;
    for (const worldutils::c_coords at : pattern) {
      warm_up.add(at);
    }
  }
  double beyond_chunks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ready_pages<Pages>();
    const double before = heap_in_use();
    auto filled = std::make_unique<registry_of_chunks<R>>();
    state.ResumeTiming();
    for (const worldutils::c_coords at : pattern) {
      benchmark::DoNotOptimize(filled->add(at));
    }
    state.PauseTiming();
    if constexpr (R == registry::world) {
      // The heap that the world holds beyond its chunks: its list and its index.
      const worldutils::chunk* first = filled->world().getChunks()[0];
      beyond_chunks =
          (heap_in_use() - before) / static_cast<double>(n) -
          static_cast<double>(malloc_usable_size(const_cast<worldutils::chunk*>(first)) +
                              sizeof(std::size_t));
    }
    filled.reset();
    state.ResumeTiming();
  }
  state.counters["ns_per_chunk"] = per(static_cast<double>(n));
  if (R == registry::world) {
    state.counters["heap_beyond_chunks_per_chunk"] = beyond_chunks;
  }
}

// A chunk added to a registry of n chunks: 256 new positions (the spiral's next cells), each
// iteration on a registry filled anew to n, untimed.
template <registry R, pages Pages>
void BM_AddNew(benchmark::State& state) {
  keep_freed_memory();
  constexpr std::size_t added = 256;
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<worldutils::c_coords> pattern = patterns::spiral(n + added);
  for (auto _ : state) {
    state.PauseTiming();
    auto filled = std::make_unique<registry_of_chunks<R>>();
    for (std::size_t i = 0; i < n; ++i) {
      filled->add(pattern[i]);
    }
    ready_pages<Pages>();
    state.ResumeTiming();
    for (std::size_t i = n; i < n + added; ++i) {
      benchmark::DoNotOptimize(filled->add(pattern[i]));
    }
    state.PauseTiming();
    filled.reset();
    state.ResumeTiming();
  }
  state.counters["ns_per_chunk"] = per(static_cast<double>(added));
}

// The sizes: a small world, the 16,384 chunks of an engine's view, a large loaded area, a
// server's world, and a million chunks where the machine has the memory for them (about 4 GiB
// resident for their first pages, 32 GiB of address space): REGISTRY_BENCH_MILLION=1.
void registry_sizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t n : {1000, 16000, 64000, 256000}) {
    b->Arg(n);
  }
  const char* million = std::getenv("REGISTRY_BENCH_MILLION");
  if (million != nullptr && std::string_view(million) == "1") {
    b->Arg(1000000);
  }
}

// The same for find, the pattern first (0 the spiral, 1 the line 2^16 apart, which holds at
// most 65,536 positions: up to 64,000), then held (1) or missing (0).
void find_sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"line", "held", "n"});
  for (const std::int64_t held : {1, 0}) {
    for (const std::int64_t n : {1000, 16000, 64000, 256000}) {
      b->Args({0, held, n});
    }
    const char* million = std::getenv("REGISTRY_BENCH_MILLION");
    if (million != nullptr && std::string_view(million) == "1") {
      b->Args({0, held, 1000000});
    }
    for (const std::int64_t n : {1000, 16000, 64000}) {
      b->Args({1, held, n});
    }
  }
}

BENCHMARK(BM_Find<registry::world>)->Name("find/world")->Apply(find_sizes);
BENCHMARK(BM_Find<registry::world_virtual>)->Name("find/world_virtual")->Apply(find_sizes);
BENCHMARK(BM_Find<registry::unordered_map>)->Name("find/unordered_map")->Apply(find_sizes);
BENCHMARK(BM_Find<registry::open_table>)->Name("find/open_table")->Apply(find_sizes);
BENCHMARK(BM_AddDuplicate<registry::world>)->Name("add_duplicate/world")->Apply(registry_sizes);
BENCHMARK(BM_AddDuplicate<registry::unordered_map>)
    ->Name("add_duplicate/unordered_map")
    ->Apply(registry_sizes);
BENCHMARK(BM_AddDuplicate<registry::open_table>)
    ->Name("add_duplicate/open_table")
    ->Apply(registry_sizes);
BENCHMARK(BM_Meshing<registry::world>)->Name("meshing/world")->Apply(registry_sizes);
BENCHMARK(BM_Meshing<registry::world_virtual>)
    ->Name("meshing/world_virtual")
    ->Apply(registry_sizes);
BENCHMARK(BM_Meshing<registry::unordered_map>)
    ->Name("meshing/unordered_map")
    ->Apply(registry_sizes);
BENCHMARK(BM_Meshing<registry::open_table>)->Name("meshing/open_table")->Apply(registry_sizes);
// The adds and fills of one registry, on memory used before and on fresh pages: add_new/R,
// fill/R, add_new_fresh/R and fill_fresh/R.
template <registry R>
void register_adds(const std::string& name) {
  for (const auto& [suffix, add, fill] :
       {std::tuple{"", &BM_AddNew<R, pages::used>, &BM_Fill<R, pages::used>},
        std::tuple{"_fresh", &BM_AddNew<R, pages::fresh>, &BM_Fill<R, pages::fresh>}}) {
    benchmark::RegisterBenchmark(("add_new" + std::string(suffix) + "/" + name).c_str(), add)
        ->Apply(registry_sizes)
        ->Iterations(20)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("fill" + std::string(suffix) + "/" + name).c_str(), fill)
        ->Apply(registry_sizes)
        ->Unit(benchmark::kMillisecond);
  }
}

// Registered before main runs, as BENCHMARK does.
const bool adds_registered = [] {
  register_adds<registry::world>("world");
  register_adds<registry::unordered_map>("unordered_map");
  register_adds<registry::open_table>("open_table");
  return true;
}();

}  // namespace
