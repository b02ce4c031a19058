// UTF-8 read a code point at a time, and written back.

#include "unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// The code points decode_utf8() reads from `text`, one after the other.
std::u32string decoded(const std::string& text) {
  std::u32string points;
  const auto* in = reinterpret_cast<const unsigned char*>(text.c_str());
  while (*in != '\0')
    points += decode_utf8(in);
  return points;
}

TEST(Utf8, EachSequenceOrEachByteThatBeginsNone) {
  constexpr char32_t NONE = NO_CODE_POINT;
  struct Case {
    std::string text;
    std::u32string points;
  };
  const std::vector<Case> cases = {
      {"a\x7f", U"a\x7f"},
      {"\xc3\xaa", U"\u00ea"},
      {"\xd0\x9a\xe6\x97\xa5\xf0\x9f\x98\x80", U"\u041a\u65e5\U0001F600"},
      // A surrogate is a code point of its own, as Windows names need.
      {"\xed\xa0\x80", {0xD800}},
      // Spelled longer than needed, or beyond U+10FFFF.
      {"\xc0\xaf", {NONE, NONE}},
      {"\xe0\x80\xaf", {NONE, NONE, NONE}},
      {"\xf4\x90\x80\x80", {NONE, NONE, NONE, NONE}},
      // A continuation byte missing, also where the text ends.
      {"\xc3"
       "a",
       {NONE, U'a'}},
      {"\xe6\x97", {NONE, NONE}},
      {"\x80\xff", {NONE, NONE}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decoded(c.text), c.points) << c.text;
}

TEST(Utf8, EveryKindOfCodePointComesBackAsItWas) {
  for (const char32_t point :
       {U'\x01', U'\u00ff', U'\u0800', U'\uffff', U'\U00010000', U'\U0010FFFF'}) {
    std::string text;
    append_utf8(text, point);
    EXPECT_EQ(decoded(text), std::u32string(1, point));
  }
}

TEST(Utf16, APointBeyondTheFirstPlaneIsASurrogatePair) {
  std::u16string units;
  append_utf16(units, U'\u00ea');
  append_utf16(units, U'\U0001F600');
  EXPECT_EQ(units, u"\u00ea\U0001F600");
}

}  // namespace
