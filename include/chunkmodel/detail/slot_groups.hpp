#pragma once

/// \file
/// How a chunk makes its slots: in groups, at the first use of any slot of a group. Internals:
/// a user never names them.

#include <cstddef>

namespace worldutils::detail {

/// Slots made together at the first use of any of them: 64 neighbouring slots in storage order,
/// 512 bytes, so that a chunk's 64 groups fit the bits of one word.
inline constexpr std::size_t slots_per_group = 64;

}  // namespace worldutils::detail
