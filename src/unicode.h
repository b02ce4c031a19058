// Code points and their UTF-8 and UTF-16 forms, for the names and the
// lines that the program shows as characters.

#ifndef TINDRAFEL_UNICODE_H_
#define TINDRAFEL_UNICODE_H_

#include <cstddef>
#include <string>

/// What decode_utf8() gives for a byte that begins no sequence.
constexpr char32_t NO_CODE_POINT = 0xFFFFFFFF;

constexpr char32_t SURROGATES = 0xD800;
constexpr char32_t LOW_SURROGATES = 0xDC00;
constexpr char32_t PAST_SURROGATES = 0xE000;
constexpr char32_t BEYOND_PLANE0 = 0x10000;

inline bool is_surrogate(char32_t point) { return point >= SURROGATES && point < PAST_SURROGATES; }

/// The code point of the UTF-8 sequence at `in`, which ends at a NUL, and
/// moves `in` past it. A surrogate is a code point of its own, as the
/// generalized UTF-8 of Windows names (WTF-8) spells it. A byte that begins
/// no sequence (a continuation byte missing, a code point spelled longer
/// than it needs or beyond U+10FFFF) gives NO_CODE_POINT, `in` moved past
/// that byte alone.
char32_t decode_utf8(const unsigned char*& in);

void append_utf8(std::string& out, char32_t point);

/// Appends `point` as UTF-16 units to `out`, whose characters hold 16 bits.
template <typename String>
void append_utf16(String& out, char32_t point) {
  using Unit = typename String::value_type;
  if (point < BEYOND_PLANE0) {
    out += static_cast<Unit>(point);
    return;
  }
  point -= BEYOND_PLANE0;
  out += static_cast<Unit>(SURROGATES + (point >> 10));
  out += static_cast<Unit>(LOW_SURROGATES + (point & 0x3FF));
}

/// The code point of the UTF-16 units from `units[at]`, of `size` in all, a
/// surrogate pair as one, and moves `at` past them. An unpaired surrogate is
/// a code point of its own, as Windows names may hold one.
template <typename Unit>
char32_t decode_utf16(const Unit* units, std::size_t size, std::size_t& at) {
  auto unit = [units](std::size_t i) {
    return static_cast<char32_t>(static_cast<char16_t>(units[i]));
  };
  const char32_t first = unit(at++);
  if (first < SURROGATES || first >= LOW_SURROGATES || at == size)
    return first;
  const char32_t second = unit(at);
  if (second < LOW_SURROGATES || second >= PAST_SURROGATES)
    return first;
  ++at;
  return BEYOND_PLANE0 + ((first - SURROGATES) << 10) + (second - LOW_SURROGATES);
}

#endif  // TINDRAFEL_UNICODE_H_
