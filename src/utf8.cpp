/*
 * Decodes by tracking how many continuation bytes are due and the range allowed for the next one,
 * which some lead bytes narrow.
 */
#include "utf8.hpp"

namespace utf8 {

decoder::step decoder::feed(std::uint8_t byte) noexcept {
  if (remaining_ == 0) {
    lower_ = 0x80;
    upper_ = 0xBF;
    if (byte < 0x80) {
      code_point_ = byte;
      return step::done;
    }
    if (byte >= 0xC2 && byte <= 0xDF) {
      remaining_ = 1;
      code_point_ = byte & 0x1FU;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      remaining_ = 2;
      code_point_ = byte & 0x0FU;
      if (byte == 0xE0) {
        lower_ = 0xA0;  // below: overlong
      } else if (byte == 0xED) {
        upper_ = 0x9F;  // above: surrogates
      }
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      remaining_ = 3;
      code_point_ = byte & 0x07U;
      if (byte == 0xF0) {
        lower_ = 0x90;  // below: overlong
      } else if (byte == 0xF4) {
        upper_ = 0x8F;  // above: beyond U+10FFFF
      }
    } else {
      return step::invalid;  // a continuation byte, C0, C1 or F5 to FF
    }
    return step::more;
  }
  // The rejected byte is consumed, not retried as a lead: E2 then 41 answers invalid, and the 41
  // starts nothing unless fed again.
  if (byte < lower_ || byte > upper_) {
    remaining_ = 0;
    return step::invalid;
  }
  // Each continuation byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
  code_point_ = (code_point_ << 6U) | (byte & 0x3FU);
  // Only the second byte can have a narrowed range.
  lower_ = 0x80;
  upper_ = 0xBF;
  return --remaining_ == 0 ? step::done : step::more;
}

}  // namespace utf8
