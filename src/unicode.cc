#include "unicode.h"

#include <cstddef>

namespace {

/// How many bytes a sequence that begins with `lead` holds; 1 for a byte
/// that begins none.
std::size_t sequence_size(unsigned char lead) {
  if (lead >= 0xC0 && lead < 0xE0)
    return 2;
  if (lead >= 0xE0 && lead < 0xF0)
    return 3;
  return lead >= 0xF0 && lead < 0xF8 ? 4 : 1;
}

}  // namespace

char32_t decode_utf8(const unsigned char*& in) {
  if (in[0] < 0x80)
    return *in++;
  static constexpr char32_t LEAST[] = {0, 0, 0x80, 0x800, BEYOND_PLANE0};
  const std::size_t size = sequence_size(in[0]);
  char32_t point = in[0] & (0x7F >> size);
  // A NUL is no continuation byte: no sequence reaches past the text's end.
  bool whole = size > 1;
  for (std::size_t i = 1; whole && i < size; ++i) {
    whole = (in[i] & 0xC0) == 0x80;
    point = (point << 6) | (in[i] & 0x3F);
  }
  if (!whole || point < LEAST[size] || point >= 0x110000) {
    ++in;
    return NO_CODE_POINT;
  }
  in += size;
  return point;
}

void append_utf8(std::string& out, char32_t point) {
  auto byte = [](char32_t bits) { return static_cast<char>(bits); };
  if (point < 0x80) {
    out += byte(point);
  } else if (point < 0x800) {
    out += byte(0xC0 | (point >> 6));
    out += byte(0x80 | (point & 0x3F));
  } else if (point < BEYOND_PLANE0) {
    out += byte(0xE0 | (point >> 12));
    out += byte(0x80 | ((point >> 6) & 0x3F));
    out += byte(0x80 | (point & 0x3F));
  } else {
    out += byte(0xF0 | (point >> 18));
    out += byte(0x80 | ((point >> 12) & 0x3F));
    out += byte(0x80 | ((point >> 6) & 0x3F));
    out += byte(0x80 | (point & 0x3F));
  }
}
