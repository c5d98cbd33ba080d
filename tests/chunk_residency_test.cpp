// What reading a chunk costs in memory, measured by the kernel: a chunk on pages of its own,
// fresh from mmap, and mincore(2) for which of them are resident.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <chunkmodel/block.hpp>
#include <chunkmodel/world.hpp>

#include "target_skip.hpp"

namespace {

using worldutils::chunk;

std::size_t page_size() {
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::size_t mapped_size() {
  return (sizeof(chunk) + page_size() - 1) / page_size() * page_size();
}

// A chunk on anonymous pages that nothing has touched before it is made.
class mapped_chunk final : public chunk {
 public:
  using chunk::chunk;
  static void* operator new(std::size_t /*size*/) {
    void* p =
        mmap(nullptr, mapped_size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      throw std::bad_alloc();
    }
    return p;
  }
  static void operator delete(void* p) { munmap(p, mapped_size()); }
};

// Which pages of the chunk's memory are resident, one flag per page.
std::vector<bool> resident_pages(const chunk& c) {
  std::vector<unsigned char> flags(mapped_size() / page_size());
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): mincore only reads the range
  void* start = const_cast<chunk*>(&c);
  if (mincore(start, mapped_size(), flags.data()) != 0) {
    ADD_FAILURE() << "mincore failed";
  }
  std::vector<bool> out;
  for (const unsigned char f : flags) {
    out.push_back((f & 1U) != 0);
  }
  return out;
}

std::size_t count(const std::vector<bool>& pages) {
  std::size_t n = 0;
  for (const bool p : pages) {
    n += p ? 1U : 0U;
  }
  return n;
}

void read_every_slot(const chunk& c, std::size_t& filled) {
  for (std::int32_t x = 0; x < chunk::side; ++x) {
    for (std::int32_t y = 0; y < chunk::side; ++y) {
      for (std::int32_t z = 0; z < chunk::side; ++z) {
        filled += c.blockAt(x, y, z) != nullptr ? 1U : 0U;
      }
    }
  }
}

TEST(ChunkResidencyTest, ReadingEverySlotThroughAConstChunkCommitsNoPage) {
  CHUNK_TEST_SKIP_IF(testing_target::no_mincore);
  const auto c = std::make_unique<mapped_chunk>(worldutils::c_coords{1, 2});
  const std::vector<bool> made = resident_pages(*c);
  ASSERT_GT(made.size(), 2U) << "the slots span several pages";
  // The header, written by the constructor, is all that a new chunk holds.
  EXPECT_EQ(count(made), 1U);
  std::size_t filled = 0;
  read_every_slot(*c, filled);
  EXPECT_EQ(filled, 0U);
  EXPECT_EQ(resident_pages(*c), made);
  // The measure sees a write: storing in the last slot commits the chunk's last page, and the
  // page before it where the slot's group begins there, but no other.
  c->blockAt(15, 15, 15) = std::make_unique<blocks::block>(blocks::BlockType::PATH);
  const std::vector<bool> written = resident_pages(*c);
  EXPECT_TRUE(written.back());
  EXPECT_GE(count(written), 2U);
  EXPECT_LE(count(written), 3U);
}

TEST(ChunkResidencyTest, ASlotFirstWrittenAfterConstReadsHoldsWhatWasStored) {
  const auto c = std::make_unique<mapped_chunk>(worldutils::c_coords{0, 0});
  const chunk& reader = *c;
  std::size_t filled = 0;
  read_every_slot(reader, filled);
  EXPECT_EQ(reader.blockAt(3, 4, 5), nullptr);
  c->blockAt(3, 4, 5) = std::make_unique<blocks::block>(blocks::BlockType::STONE);
  const blocks::block* after = reader.blockAt(3, 4, 5);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->getType(), blocks::BlockType::STONE);
  // The block in the chunk's own slot, the one that the non-const blockAt answers.
  EXPECT_EQ(after, c->blockAt(3, 4, 5).get());
  // Its neighbours, made with it, are empty.
  EXPECT_EQ(reader.blockAt(3, 4, 4), nullptr);
  EXPECT_EQ(reader.blockAt(3, 4, 6), nullptr);
  filled = 0;
  read_every_slot(reader, filled);
  EXPECT_EQ(filled, 1U);
}

}  // namespace
