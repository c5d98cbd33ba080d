#pragma once

// The library's system calls, one implementation per platform: os_posix.cpp and os_windows.cpp.
// Private to the library.

#include <cstdint>

namespace chunkmodel::detail::os {

// 64 bits from the system's source of randomness. Never fails and never blocks for long: where
// the system gives nothing (no such call, no entropy yet, a sandbox that refuses it), the bits
// come from what differs between processes and runs instead (addresses under address-space
// randomisation, the clocks, the process id), mixed. Callers use it as the key of a hash that a
// caller of the library must not be able to predict, not as a secret for cryptography.
[[nodiscard]] std::uint64_t random_key() noexcept;

// SplitMix64's step, by which both implementations mix what they gather when the system gives
// nothing: spreads every bit of `value` over the whole word.
constexpr std::uint64_t spread(std::uint64_t value) noexcept {
  value += 0x9E3779B97F4A7C15U;
  value = (value ^ (value >> 30U)) * 0xBF58476D1CE4E5B9U;
  value = (value ^ (value >> 27U)) * 0x94D049BB133111EBU;
  return value ^ (value >> 31U);
}

// What a process's addresses hold of randomness, where the system randomises its address space:
// `on_stack` (an object on the caller's stack), a global's and a function's addresses, mixed.
// The start of both implementations' key when the system gives no randomness.
// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the addresses as numbers.
inline std::uint64_t from_addresses(const void* on_stack) noexcept {
  static const int global = 0;
  std::uint64_t key = spread(reinterpret_cast<std::uintptr_t>(on_stack));
  key = spread(key ^ reinterpret_cast<std::uintptr_t>(&global));
  return spread(key ^ reinterpret_cast<std::uintptr_t>(&from_addresses));
}
// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)

}  // namespace chunkmodel::detail::os
