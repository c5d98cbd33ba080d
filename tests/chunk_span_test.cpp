// The iterator of worldutils::chunk_span, operator by operator, against std::vector's iterator
// over the same chunks: each answer, each place it moves to, and each order it reports is the
// vector's. The concepts that world_test.cpp checks say only that the operators exist.
#include <chunkmodel/world.hpp>

#include <gtest/gtest.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using worldutils::chunk;
using worldutils::world;

constexpr std::int32_t chunk_count = 6;

// A world of chunk_count chunks, its span of chunks to write or to read (Span), and the same
// chunks in a vector, taken by index.
template <class Span>
class ChunkSpanIteratorTest : public ::testing::Test {
 protected:
  using iterator = typename Span::iterator;
  using element = decltype(*std::declval<iterator>());
  using vector_iterator = typename std::vector<element>::const_iterator;

  ChunkSpanIteratorTest() {
    for (std::int32_t c = 0; c < chunk_count; ++c) {
      EXPECT_TRUE(w.add_chunk({c, -c}));
    }
    span = w.getChunks();
    for (std::size_t i = 0; i < span.size(); ++i) {
      chunks.push_back(span[i]);
    }
  }

  // The place of `it`, counted from begin() by ++ and ==: -1 where no place up to end() is it.
  std::ptrdiff_t place(iterator it) const {
    iterator walk = span.begin();
    for (std::ptrdiff_t i = 0;; ++i, ++walk) {
      if (walk == it) {
        return i;
      }
      if (i == chunk_count) {
        return -1;
      }
    }
  }
  // The iterator at place `i`, reached from begin() one ++ at a time.
  iterator at(std::ptrdiff_t i) const {
    iterator it = span.begin();
    for (std::ptrdiff_t k = 0; k < i; ++k) {
      ++it;
    }
    return it;
  }
  vector_iterator vector_at(std::ptrdiff_t i) const { return chunks.begin() + i; }
  std::ptrdiff_t vector_place(vector_iterator it) const { return it - chunks.begin(); }

  world w{7};
  Span span;
  std::vector<element> chunks;
};

using Spans = ::testing::Types<worldutils::chunk_span<chunk>, worldutils::chunk_span<const chunk>>;
// The rows' names; given, too, because the macro without them warns under clang's -Wpedantic.
struct SpanNames {
  template <class Span>
  static std::string GetName(int /*index*/) {
    return std::is_same_v<Span, worldutils::chunk_span<const chunk>> ? "Const" : "Writable";
  }
};
TYPED_TEST_SUITE(ChunkSpanIteratorTest, Spans, SpanNames);

// ++ and -- both ways, one place at a time over the whole span: the element at each place, what
// the postfix forms answer and where each form leaves the iterator.
TYPED_TEST(ChunkSpanIteratorTest, StepsVisitWhatTheVectorsVisit) {
  auto it = this->span.begin();
  auto v = this->chunks.cbegin();
  ASSERT_EQ(this->span.size(), this->chunks.size());
  for (std::ptrdiff_t i = 0; i < chunk_count; ++i) {
    SCOPED_TRACE("place " + std::to_string(i));
    EXPECT_EQ(*it, *v);
    const auto old = it++;
    const auto vector_old = v++;
    EXPECT_EQ(*old, *vector_old);
    EXPECT_EQ(this->place(old), this->vector_place(vector_old));
    EXPECT_EQ(this->place(it), this->vector_place(v));
  }
  EXPECT_TRUE(it == this->span.end());
  for (std::ptrdiff_t i = chunk_count; i > 0; --i) {
    SCOPED_TRACE("place " + std::to_string(i));
    const auto old = it--;
    const auto vector_old = v--;
    EXPECT_EQ(this->place(old), this->vector_place(vector_old));
    EXPECT_EQ(this->place(it), this->vector_place(v));
    EXPECT_EQ(*it, *v);
    auto pre = it;
    auto vector_pre = v;
    EXPECT_EQ(this->place(++pre), this->vector_place(++vector_pre));
    EXPECT_EQ(this->place(--pre), this->vector_place(--vector_pre));
    EXPECT_EQ(*pre, *vector_pre);
  }
  // The loops a program writes: by < and by !=, forward and back.
  std::vector<typename TestFixture::element> by_less;
  for (auto i = this->span.begin(); i < this->span.end(); ++i) {
    by_less.push_back(*i);
  }
  EXPECT_EQ(by_less, this->chunks);
  std::vector<typename TestFixture::element> backwards;
  for (auto i = this->span.end(); i != this->span.begin();) {
    backwards.push_back(*--i);
  }
  EXPECT_EQ(backwards,
            std::vector<typename TestFixture::element>(this->chunks.rbegin(), this->chunks.rend()));
}

// Every n that keeps the iterator within the span, from every place: +, - and their compound
// forms, n + it, it[n] and the distance between the two.
TYPED_TEST(ChunkSpanIteratorTest, ArithmeticLandsOnTheVectorsPlaces) {
  for (std::ptrdiff_t i = 0; i <= chunk_count; ++i) {
    for (std::ptrdiff_t n = -i; n <= chunk_count - i; ++n) {
      SCOPED_TRACE("place " + std::to_string(i) + ", n " + std::to_string(n));
      const auto it = this->at(i);
      const auto v = this->vector_at(i);
      EXPECT_EQ(this->place(it + n), this->vector_place(v + n));
      EXPECT_EQ(this->place(n + it), this->vector_place(n + v));
      EXPECT_EQ(this->place(it - -n), this->vector_place(v - -n));
      auto moved = it;
      auto vector_moved = v;
      EXPECT_EQ(this->place(moved += n), this->vector_place(vector_moved += n));
      EXPECT_EQ(this->place(moved), this->vector_place(vector_moved));
      EXPECT_EQ(this->place(moved -= n), this->vector_place(vector_moved -= n));
      EXPECT_EQ(this->place(moved), this->vector_place(vector_moved));
      EXPECT_EQ((it + n) - it, (v + n) - v);
      EXPECT_EQ(it - (it + n), v - (v + n));
      if (i + n < chunk_count) {
        EXPECT_EQ(it[n], v[n]);
        EXPECT_EQ(*(it + n), *(v + n));
        EXPECT_EQ(*(n + it), *(n + v));
      }
    }
  }
}

// Every pair of places, the end included: equality and each order, as the vector's iterators
// answer them.
TYPED_TEST(ChunkSpanIteratorTest, ComparisonsOrderAsTheVectorsDo) {
  for (std::ptrdiff_t i = 0; i <= chunk_count; ++i) {
    for (std::ptrdiff_t j = 0; j <= chunk_count; ++j) {
      SCOPED_TRACE("places " + std::to_string(i) + " and " + std::to_string(j));
      const auto a = this->at(i);
      const auto b = this->at(j);
      const auto va = this->vector_at(i);
      const auto vb = this->vector_at(j);
      EXPECT_EQ(a == b, va == vb);
      EXPECT_EQ(a != b, va != vb);
      EXPECT_EQ(a < b, va < vb);
      EXPECT_EQ(a <= b, va <= vb);
      EXPECT_EQ(a > b, va > vb);
      EXPECT_EQ(a >= b, va >= vb);
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 15000
      // libc++ 14's vector iterator has no <=>: its order is that of the difference.
      EXPECT_EQ(a <=> b, (va - vb) <=> 0);
#else
      EXPECT_EQ(a <=> b, va <=> vb);
#endif
      EXPECT_EQ(a - b, va - vb);
    }
  }
  // Iterators that point nowhere are equal, as value-initialized ones of the vector are.
  EXPECT_EQ(typename TestFixture::iterator() == typename TestFixture::iterator(),
            typename TestFixture::vector_iterator() == typename TestFixture::vector_iterator());
}

}  // namespace
