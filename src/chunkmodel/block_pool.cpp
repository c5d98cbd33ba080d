// The pool's entry points other than the make and the free (which are in pool/heap.cpp, beside
// what they inline): whether an address is the pool's, what the pool holds, the global heap's
// blocks, the choice between the pool and the heap, and the report of exhausted memory. The
// pool itself, its overview and its parts by concern are in pool/.
//
// pool_owns and usage take `lock`. The mode is written once, by whichever thread asks first.
#include "chunkmodel/block_pool.hpp"

#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "chunkmodel/detail/thread_cells.hpp"
#include "chunkmodel/fatal.hpp"
#include "chunkmodel/platform/os.hpp"
#include "chunkmodel/pool/internal.hpp"

// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast,cppcoreguidelines-pro-bounds-pointer-arithmetic,cppcoreguidelines-owning-memory,cppcoreguidelines-no-malloc)
namespace blocks::detail::pool {

namespace {

// Whether valgrind runs the program with a tool that watches the heap (memcheck, and the others
// that put a malloc of their own in place). Valgrind loads that malloc into the program through
// LD_PRELOAD, as vgpreload_TOOL-PLATFORM.so after vgpreload_core-PLATFORM.so, which every tool
// loads. Read from the environment, with neither valgrind's header, which a build machine may
// lack, nor a system call: its client request is an instruction sequence of each processor's
// own, true under every tool, the profilers too, where the pool is what is to be measured; a
// program that valgrind cannot preload into, statically linked, has no checked malloc either.
bool valgrind_watches_heap() noexcept {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload == nullptr) {
    return false;
  }
  const std::string_view list(preload);
  constexpr std::string_view tool = "vgpreload_";
  for (auto at = list.find(tool); at != std::string_view::npos; at = list.find(tool, at + 1)) {
    if (!list.substr(at + tool.size()).starts_with("core-")) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool leak_checker_present() noexcept {
  return os::leak_checker_linked() || valgrind_watches_heap();
}

void exhausted() noexcept {
  chunkmodel::fatal::fail(chunkmodel::fatal::out_of_memory);
}

}  // namespace blocks::detail::pool

namespace blocks::detail {

void* heap_allocate(std::size_t size, bool or_fail) noexcept {
  void* p = std::malloc(size);
  if (p == nullptr && or_fail) {
    pool::exhausted();
  }
  return p;
}

void heap_free(void* p) noexcept {
  std::free(p);
}

bool pool_owns(const void* p) noexcept {
  using namespace pool;
  if (chosen.value.load(std::memory_order_relaxed) != mode::pool) {
    return false;
  }
  const lock_guard held(lock);
  const auto* b = static_cast<const std::byte*>(p);
  for (const segment* g = segments; g != nullptr; g = g->next) {
    const auto* start = reinterpret_cast<const std::byte*>(g);
    if (b >= start && b < start + segment_size) {
      return true;
    }
  }
  return false;
}

pool_usage usage() noexcept {
  using namespace pool;
  pool_usage u;
  u.pooled = current_mode() == mode::pool;
  const lock_guard held(lock);
  for (const segment* g = segments; g != nullptr; g = g->next) {
    u.mapped_bytes += segment_size;
    u.held_bytes += (g->carved - g->free) * slab_size;
    const auto* first = reinterpret_cast<const std::byte*>(g) + slab_size;
    for (std::size_t i = 0; i < g->carved; ++i) {
      const auto* s = reinterpret_cast<const slab*>(first + i * slab_size);
      u.cells_in_use += used(s);
      if (const std::uint64_t r = s->returned.load(std::memory_order_relaxed); r != closed) {
        u.cells_in_use -= static_cast<std::size_t>(returned_count(r));
      }
    }
  }
  for (const heap* h = all_heaps; h != nullptr; h = h->next_heap) {
    for (const cell* c = h->remote.load(std::memory_order_acquire); c != nullptr; c = c->next) {
      --u.cells_in_use;
    }
    for (const outgoing& o : h->out) {
      u.cells_in_use -= o.count;
    }
    // The cells of a current slab that its thread holds free.
    if (const thread_cells* t = h->cache; t != nullptr) {
      for (const cell* c = t->free; c != nullptr; c = c->next) {
        --u.cells_in_use;
      }
      u.cells_in_use -= static_cast<std::size_t>(t->end - t->next) / cell_size;
    }
  }
  return u;
}

}  // namespace blocks::detail
// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast,cppcoreguidelines-pro-bounds-pointer-arithmetic,cppcoreguidelines-owning-memory,cppcoreguidelines-no-malloc)
