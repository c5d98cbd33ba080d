#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace worldutils {

// A chunk's position on the horizontal grid. Any pair of 32-bit values is a valid position.
struct c_coords {
  std::int32_t x = 0;
  std::int32_t z = 0;

  friend constexpr bool operator==(const c_coords&, const c_coords&) = default;
};

class chunk {
 public:
  explicit chunk(c_coords position) noexcept;
  chunk(const chunk&) = delete;
  chunk& operator=(const chunk&) = delete;

  // The position given at construction.
  [[nodiscard]] virtual c_coords getCoords() const;

  virtual ~chunk();

 private:
  c_coords coords;
};

// The chunks of a world, at most one for each position, oldest first. The world owns them and
// keeps them for as long as it lives: none is ever removed, replaced or reordered.
class world {
 public:
  explicit world(std::int32_t world_seed) noexcept;
  world(const world&) = delete;
  world& operator=(const world&) = delete;

  // Answers false, creating nothing, when a chunk at `coords` exists; otherwise appends a new
  // chunk there and answers true. Asks each chunk for its position, oldest first, and stops at
  // the first match: a call costs one comparison per chunk present. Running out of memory ends
  // the program with "Memory allocation failed".
  virtual bool add_chunk(c_coords coords);

  virtual ~world();

  [[nodiscard]] std::span<const std::unique_ptr<chunk>> getChunks() const noexcept {
    return chunks;
  }
  [[nodiscard]] std::int32_t getSeed() const noexcept { return seed; }

 protected:
  // Makes the chunk that add_chunk appends at `coords`. A derived world may make a derived
  // chunk, which must answer `coords` from getCoords.
  [[nodiscard]] virtual std::unique_ptr<chunk> makeChunk(c_coords coords);

 private:
  std::vector<std::unique_ptr<chunk>> chunks;
  std::int32_t seed;
};

}  // namespace worldutils
