#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace chunkmodel {

// Text built in place, without allocating, for messages that must be written when memory is
// exhausted. Whatever does not fit in `Capacity` bytes is cut off.
template <std::size_t Capacity>
class text_buffer {
 public:
  text_buffer& operator<<(std::string_view text) noexcept {
    for (const char c : text) {
      if (size_ == Capacity) {
        break;
      }
      bytes_[size_++] = c;
    }
    return *this;
  }

  text_buffer& operator<<(char c) noexcept { return *this << std::string_view(&c, 1); }

  // An unsigned number in decimal.
  text_buffer& decimal(std::uint64_t value) noexcept { return digits<10>(value, 1); }

  // A signed number in decimal, with a minus sign when it is negative.
  text_buffer& signed_decimal(std::int32_t value) noexcept {
    const auto wide = static_cast<std::int64_t>(value);
    if (wide < 0) {
      *this << '-';
    }
    return decimal(static_cast<std::uint64_t>(wide < 0 ? -wide : wide));
  }

  // An unsigned number in lower-case hexadecimal, with at least `min_digits` digits.
  text_buffer& hex(std::uint64_t value, std::size_t min_digits) noexcept {
    return digits<16>(value, min_digits);
  }

  [[nodiscard]] std::string_view view() const noexcept { return {bytes_.data(), size_}; }

 private:
  template <std::uint64_t Base>
  text_buffer& digits(std::uint64_t value, std::size_t min_digits) noexcept {
    std::array<char, 20> reversed{};
    std::size_t count = 0;
    do {
      reversed[count++] = "0123456789abcdef"[value % Base];
      value /= Base;
    } while (value != 0 || count < min_digits);
    while (count > 0) {
      *this << reversed[--count];
    }
    return *this;
  }

  std::array<char, Capacity> bytes_{};
  std::size_t size_ = 0;
};

}  // namespace chunkmodel
