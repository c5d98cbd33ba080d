#pragma once

/// \file
/// The world's memory for its lists: from std::malloc, with exhaustion ending the program.
/// Internals: a user never names them.

#include <cstddef>

#include <chunkmodel/export.hpp>

namespace worldutils::detail {

/// Ends the program with "Memory allocation failed".
[[noreturn]] CHUNKMODEL_EXPORT void out_of_memory() noexcept;

/// `size` bytes from std::malloc; exhausted memory ends the program with "Memory allocation
/// failed". Exported, as is release(), because fatal_allocator's inline members call them.
[[nodiscard]] CHUNKMODEL_EXPORT void* allocate_or_fail(std::size_t size) noexcept;
/// Gives memory from allocate_or_fail back to std::free.
CHUNKMODEL_EXPORT void release(void* p) noexcept;

/// Memory for the world's lists, from std::malloc. Exhausted memory ends the program with
/// "Memory allocation failed" rather than throwing, so it is reported even where no exception
/// can be thrown any more.
template <class T>
struct fatal_allocator {
  using value_type = T;

  fatal_allocator() noexcept = default;
  template <class U>
  fatal_allocator(const fatal_allocator<U>& /*other*/) noexcept {}

  [[nodiscard]] T* allocate(std::size_t n) noexcept {
    // std::vector asks for at most max_size() elements, so the product cannot wrap. T may be a
    // pointer, whose size is meant.
    // NOLINTNEXTLINE(bugprone-sizeof-expression)
    return static_cast<T*>(allocate_or_fail(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t /*n*/) noexcept { release(p); }

  friend bool operator==(const fatal_allocator&, const fatal_allocator&) noexcept = default;
};

}  // namespace worldutils::detail
