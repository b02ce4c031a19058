/*
 * Checks the code page functions by tables: a row holds an input and its expected result, and a
 * loop passes it to the function under test. Locale names and code pages come from the rows, so
 * choosing and converting here do not depend on the environment's variables. The conversions
 * themselves are the platform's, so the code pages named must be ones it has.
 */
#include "code_page.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct ChoiceCase {
  const char* setting;
  const char* locale_name;
  const char* chosen;
};

TEST(CodePage, IsTheSettingsElseTheLanguagesAnsiCodePage) {
  // A null and an empty setting both leave the choice to the locale. For "sr_RS@latin" the
  // territory is dropped and "sr@latin" is looked up before "sr", which gives CP1250 rather than
  // CP1251.
  const ChoiceCase cases[] = {
      {nullptr, "en_US.UTF-8", "CP1252"},    {nullptr, "C", "CP1252"},
      {nullptr, "C.UTF-8", "CP1252"},        {"", "de_DE.UTF-8", "CP1252"},
      {nullptr, "ru_RU.UTF-8", "CP1251"},    {nullptr, "uk_UA", "CP1251"},
      {nullptr, "pl_PL.UTF-8", "CP1250"},    {nullptr, "sr_RS", "CP1251"},
      {nullptr, "sr_RS@latin", "CP1250"},    {nullptr, "uz_UZ.UTF-8", "CP1254"},
      {nullptr, "uz_UZ@cyrillic", "CP1251"}, {nullptr, "el_GR.UTF-8", "CP1253"},
      {nullptr, "ja_JP.UTF-8", "CP932"},     {nullptr, "zh_CN.UTF-8", "CP936"},
      {nullptr, "zh_TW.UTF-8", "CP950"},     {nullptr, "zh", "CP936"},
      {"1251", "en_US.UTF-8", "CP1251"},     {"KOI8-R", "en_US.UTF-8", "KOI8-R"},
  };
  for (const ChoiceCase& c : cases) {
    EXPECT_EQ(code_page::choose_code_page(c.setting, c.locale_name), c.chosen)
        << (c.setting ? c.setting : "(unset)") << ", " << c.locale_name;
  }
}

struct SpellingCase {
  const char* utf8;
  const char* code_page;
  std::optional<std::string> spelled;
};

TEST(CodePage, SpellsOnlyWhatItHasEveryLetter) {
  // Literals are split after some escapes because a hex escape takes in every hex digit that
  // follows: "\xAA" joined to "e]" would read as \xAAe.
  const SpellingCase cases[] = {
      {"plain", "CP1252", "plain"},
      {"for\xC3\xAAt", "CP1252", "for\xEAt"},
      {"[\xC3\xAA"
       "e]",
       "CP1252",
       "[\xEA"
       "e]"},
      {"\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "CP1252", std::nullopt},  // Łódź
      {"\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "CP1250",
       "\xA3\xF3"
       "d\x9F"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "CP1252", std::nullopt},  // 日本
      {"\xD0\x9A", "CP1251", "\xCA"},                        // К
      {"\xC3", "CP1252", std::nullopt},                      // no whole character
      {"plain", "NO-SUCH-CODE-PAGE", std::nullopt},
  };
  for (const SpellingCase& c : cases)
    EXPECT_EQ(code_page::to_code_page(c.utf8, c.code_page), c.spelled)
        << c.utf8 << " in " << c.code_page;
}

struct CharactersCase {
  // A std::string rather than a pointer, so that a row can hold a zero byte: "a\0b" is built with
  // its length, 3.
  std::string bytes;
  const char* code_page;
  std::u32string characters;
};

TEST(CodePage, ReadsEachByteAsTheCodePageMeansIt) {
  const CharactersCase cases[] = {
      {"For\xEAt Noire", "CP1252", U"For\u00EAt Noire"},
      {"\xCA\xE8\xF0", "CP1251", U"\u041A\u0438\u0440"},
      {"\x93\xFA"
       "a",
       "CP932", U"\u65E5a"},
      {"a\x93", "CP932", U"a?"},  // a lead byte without its second
      // Code pages whose letters may take marks after them: the last letter
      // is read too.
      {"Viet Nam", "CP1258", U"Viet Nam"},
      {"\xF9\xEC\xE5\xED", "CP1255", U"\u05E9\u05DC\u05D5\u05DD"},
      {"ab\xE9", "NO-SUCH-CODE-PAGE", U"ab?"},
      {std::string("a\0b", 3), "CP1252", std::u32string(U"a\0b", 3)},
#ifndef _WIN32
      // Windows reads such a byte as a control character, which no output
      // shows either.
      {"a\x81"
       "b",
       "CP1252", U"a?b"},
#endif
  };
  // Under iconv the two CP932 rows share one kept conversion, so state left over from the first
  // would show in the second.
  for (const CharactersCase& c : cases)
    EXPECT_EQ(code_page::from_code_page(c.bytes, c.code_page), c.characters) << c.bytes;
}

TEST(CodePage, GivesControlsNoWidth) {
  // Controls are refused before any locale is asked, so these hold in every environment.
  for (const char32_t control : {U'\0', U'\n', U'\x1b', U'\x7f', U'\x9b'})
    EXPECT_EQ(code_page::display_width(control), -1) << static_cast<unsigned>(control);
  EXPECT_EQ(code_page::display_width(U'a'), 1);
}

}  // namespace
