// Fuzzes the choice reader on exact-size buffers, against two oracles: the C library's
// sscanf(" %d%n") wherever it is defined (ASCII input whose number fits in 32 bits), and a
// second, deliberately plain model of the reading rules written here.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "choice_reader.hpp"

namespace {

enum class outcome_kind { value, overflow, invalid_character, end_after_sign, invalid_utf8 };

struct outcome {
  outcome_kind kind = outcome_kind::value;
  std::int64_t value = 0;
  std::size_t consumed = 0;  // bytes taken: blanks, sign, digits, but not the one in error
  char32_t character = 0;
  bool number = false;  // digits were read (not only blanks)
};

// The next character at `pos`, or nothing when the bytes there are not well-formed UTF-8
// (including a sequence cut short by the end). Decodes by the bit patterns, then rejects
// overlong forms, surrogates and values above U+10FFFF.
std::optional<char32_t> model_decode(std::span<const std::uint8_t> in, std::size_t pos,
                                     std::size_t& length) {
  const std::uint8_t lead = in[pos];
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
  } else {
    return std::nullopt;
  }
  if (pos + length > in.size()) {
    return std::nullopt;
  }
  char32_t cp = lead & (0xFFU >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if ((in[pos + i] & 0xC0) != 0x80) {
      return std::nullopt;
    }
    cp = (cp << 6U) | (in[pos + i] & 0x3FU);
  }
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < smallest[length] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    return std::nullopt;
  }
  return cp;
}

outcome model(std::span<const std::uint8_t> in) {
  const std::string blanks = " \t\n\v\f\r";
  std::size_t pos = 0;
  while (pos < in.size() && blanks.find(static_cast<char>(in[pos])) != std::string::npos) {
    ++pos;
  }
  if (pos == in.size()) {
    return {.consumed = pos};
  }
  std::size_t length = 0;
  bool negative = false;
  if (in[pos] == '+' || in[pos] == '-') {
    negative = in[pos] == '-';
    ++pos;
    if (pos == in.size()) {
      return {.kind = outcome_kind::end_after_sign, .consumed = pos};
    }
  }
  const std::optional<char32_t> first = model_decode(in, pos, length);
  if (!first) {
    return {.kind = outcome_kind::invalid_utf8, .consumed = pos};
  }
  if (*first < '0' || *first > '9') {
    return {.kind = outcome_kind::invalid_character, .consumed = pos, .character = *first};
  }
  const std::size_t digits_start = pos;
  // The digits as text, compared with the limit as text.
  std::string digits;
  while (pos < in.size() && in[pos] >= '0' && in[pos] <= '9') {
    digits += static_cast<char>(in[pos++]);
  }
  const std::string significant =
      digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
  const std::string limit = negative ? "2147483648" : "2147483647";
  if (significant.size() > limit.size() ||
      (significant.size() == limit.size() && significant > limit)) {
    // The digit that overflows is the limit's length in, or one further when the prefix of
    // that length still fits.
    const std::size_t zeros = digits.size() - significant.size();
    const std::size_t taken =
        significant.compare(0, limit.size(), limit) > 0 ? limit.size() - 1 : limit.size();
    return {.kind = outcome_kind::overflow, .consumed = digits_start + zeros + taken};
  }
  if (pos < in.size() && !model_decode(in, pos, length)) {
    return {.kind = outcome_kind::invalid_utf8, .consumed = pos};
  }
  const std::int64_t magnitude = significant.empty() ? 0 : std::stoll(significant);
  return {.value = negative ? -magnitude : magnitude, .consumed = pos, .number = true};
}

// The reader's result in the model's terms; `number` is left to the caller.
outcome from_reader(const choice_reader::result& r) {
  if (!r.failure) {
    return {.value = r.value, .consumed = r.consumed};
  }
  switch (r.failure->what) {
    case choice_reader::error::kind::overflow:
      return {.kind = outcome_kind::overflow, .consumed = r.consumed};
    case choice_reader::error::kind::invalid_character:
      return {.kind = outcome_kind::invalid_character,
              .consumed = r.consumed,
              .character = r.failure->character};
    case choice_reader::error::kind::end_after_sign:
      return {.kind = outcome_kind::end_after_sign, .consumed = r.consumed};
    case choice_reader::error::kind::invalid_utf8:
      return {.kind = outcome_kind::invalid_utf8, .consumed = r.consumed};
    case choice_reader::error::kind::read_failed:
      break;
  }
  std::fputs("a buffer cannot fail to read\n", stderr);
  std::abort();
}

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "mismatch: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  choice_reader::span_source source(in);
  const choice_reader::result r = choice_reader::read(source);
  const outcome got = from_reader(r);
  const outcome want = model(in);

  require(got.kind == want.kind, "outcome");
  require(got.value == want.value, "value");
  require(got.consumed == want.consumed, "bytes consumed");
  require(got.character == want.character, "invalid character");
  if (r.failure) {
    require(!choice_reader::message(*r.failure).view().empty(), "message");
  }

  bool ascii = true;
  for (const std::uint8_t b : in) {
    ascii = ascii && b < 0x80;
  }
  if (ascii) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated
    int value = 0;
    int consumed = -1;
    const int matched = std::sscanf(text.c_str(), " %d%n", &value, &consumed);
    if (want.number) {
      require(matched == 1, "sscanf read no number");
      require(value == got.value, "sscanf value");
      require(static_cast<std::size_t>(consumed) == got.consumed, "sscanf bytes consumed");
    } else if (matched == 1) {
      // The C library reads a number where the reader does not: only when it wraps one.
      require(got.kind == outcome_kind::overflow, "sscanf read a number the reader rejects");
    }
  }
  return 0;
}
