#pragma once

#include <cstdint>

namespace utf8 {

// Strict UTF-8 decoding, one byte at a time, as Unicode defines well-formed sequences: no
// overlong forms, no surrogates, nothing above U+10FFFF. An ill-formed sequence is rejected at
// the first byte that cannot continue it, so a reader never waits for bytes it does not need.
class decoder {
 public:
  enum class step {
    more,     // the byte continues a sequence that needs more bytes
    done,     // the byte completes a character: see code_point()
    invalid,  // the byte cannot start or continue a well-formed sequence
  };

  // Takes the next byte. After `done` or `invalid` the decoder starts a new character.
  step feed(std::uint8_t byte) noexcept;

  // The character completed by the last `done`.
  [[nodiscard]] char32_t code_point() const noexcept { return code_point_; }

  // True between the first and the last byte of a multi-byte sequence.
  [[nodiscard]] bool in_sequence() const noexcept { return remaining_ != 0; }

 private:
  char32_t code_point_ = 0;
  int remaining_ = 0;
  std::uint8_t lower_ = 0x80;  // bounds of the next continuation byte
  std::uint8_t upper_ = 0xBF;
};

}  // namespace utf8
