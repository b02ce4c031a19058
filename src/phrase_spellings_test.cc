#include "phrase_spellings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Spellings = std::vector<std::string>;

TEST(PhraseSpellings, AddTheCodePagesOnlyForNonAsciiUtf8ItSpells) {
  struct Case {
    const char* typed;
    MatchMode mode;
    bool typed_in_utf8;
    const char* code_page;
    Spellings spellings;
  };
  const Case cases[] = {
      {"for\xc3\xaat", MATCH_SUBSTRING, true, "CP1252", {"for\xc3\xaat", "for\xeat"}},
      {".*for[\xc3\xaa"
       "e]t.*",
       MATCH_REGEX,
       true,
       "CP1252",
       {".*for[\xc3\xaa"
        "e]t.*",
        ".*for[\xea"
        "e]t.*"}},
      {"*\xc3\xa9t\xc3\xa9?",
       MATCH_WILDCARD,
       true,
       "CP1252",
       {"*\xc3\xa9t\xc3\xa9?", "*\xe9t\xe9?"}},
      {"\xd0\x9a\xd0\xb8", MATCH_SUBSTRING, true, "CP1251", {"\xd0\x9a\xd0\xb8", "\xca\xe8"}},
      // Typed otherwise than in UTF-8, or ASCII alone: the phrase as typed.
      {"for\xc3\xaat", MATCH_SUBSTRING, false, "CP1252", {"for\xc3\xaat"}},
      {"forest[a-z]", MATCH_REGEX, true, "CP1252", {"forest[a-z]"}},
      {"", MATCH_SUBSTRING, true, "CP1252", {""}},
      // What the code page cannot spell, or no UTF-8 at all.
      {"\xe6\x97\xa5", MATCH_SUBSTRING, true, "CP1252", {"\xe6\x97\xa5"}},
      {"\xd0\x9a\xc3\xaa", MATCH_SUBSTRING, true, "CP1251", {"\xd0\x9a\xc3\xaa"}},
      {"for\xeat", MATCH_SUBSTRING, true, "CP1252", {"for\xeat"}},
      // Shift JIS writes the second byte of this letter as "\": a phrase of
      // bytes only, where no byte is a wildcard or an operator.
      {"\xe8\xa1\xa8", MATCH_SUBSTRING, true, "CP932", {"\xe8\xa1\xa8", "\x95\\"}},
      {"\xe8\xa1\xa8", MATCH_REGEX, true, "CP932", {"\xe8\xa1\xa8"}},
      {"\xe8\xa1\xa8", MATCH_WILDCARD, true, "CP932", {"\xe8\xa1\xa8"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(phrase_spellings(c.typed, c.mode, c.typed_in_utf8, c.code_page), c.spellings)
        << c.typed << " in " << c.code_page;
}

}  // namespace
