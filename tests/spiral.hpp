#pragma once

// The square spiral out from {0, 0} in which a player's world loads, for the world's tests and
// the registry benchmark.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <chunkmodel/world.hpp>

namespace patterns {

// The spiral's first `count` cells: {0, 0}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, ...
inline std::vector<worldutils::c_coords> spiral(std::size_t count) {
  std::vector<worldutils::c_coords> out;
  out.reserve(count);
  out.push_back({0, 0});
  worldutils::c_coords at{0, 0};
  for (std::int32_t leg = 1; out.size() < count; ++leg) {
    const std::int32_t sign = leg % 2 == 1 ? 1 : -1;
    for (std::int32_t i = 0; i < leg && out.size() < count; ++i) {
      at.x += sign;
      out.push_back(at);
    }
    for (std::int32_t i = 0; i < leg && out.size() < count; ++i) {
      at.z += sign;
      out.push_back(at);
    }
  }
  out.resize(count);
  return out;
}

}  // namespace patterns
