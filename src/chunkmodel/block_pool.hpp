#pragma once

// The memory of blocks: the pool of sizeof(blocks::block) cells, and the global heap for blocks
// of other sizes and for every block while a leak checker watches.

#include <cstddef>

#include <chunkmodel/detail/thread_cells.hpp>

namespace blocks::detail {

// A cell of sizeof(block) bytes from the calling thread's cells or heap, or, under a leak
// checker, from std::malloc. When memory is exhausted: with `or_fail`, ends the program with
// "Memory allocation failed"; without, answers nullptr.
[[nodiscard]] void* pool_allocate(bool or_fail) noexcept;
// Gives back a cell from pool_allocate, on any thread.
void pool_free(void* p) noexcept;
// Whether `p` lies in the pool's memory. Takes the pool's lock: for rare paths only.
[[nodiscard]] bool pool_owns(const void* p) noexcept;

// `size` bytes from std::malloc; exhaustion as for pool_allocate.
[[nodiscard]] void* heap_allocate(std::size_t size, bool or_fail) noexcept;
// Gives back memory from heap_allocate.
void heap_free(void* p) noexcept;

}  // namespace blocks::detail
