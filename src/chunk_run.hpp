#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "chunkmodel/world.hpp"

// The chunk test: a world with a fixed seed, a square of chunks registered in it, each
// announced on its own line, and the line that closes every completed run.
namespace chunk_run {

inline constexpr std::int32_t seed = 12930;
inline constexpr std::int32_t square_side = 10;  // chunks along x and along z

inline constexpr std::string_view generating = "[CONSOLE] generating chunk";
// The harness closes every completed run with this line, blank at the end included.
inline constexpr std::string_view report =
    "[CONSOLE] [ERROR] Chunk building failed. Please report the following: "
    "\"C FAILURE AT 44:33\" ";
static_assert(report.size() == 91);

using line_writer = void (*)(std::string_view line) noexcept;

// The world of a test run, with the test's seed. Exhausted memory ends the program with
// "Memory allocation failed".
[[nodiscard]] std::unique_ptr<worldutils::world> make_world() noexcept;

// Registers the square in `world`: for x from 0 and, inside it, z from 0, each below
// square_side, writes the progress line and then adds the chunk at {x, z}, whatever the world
// answers. Then writes the closing report line.
void generate_square(worldutils::world& world, line_writer write_line) noexcept;

}  // namespace chunk_run
