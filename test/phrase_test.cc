// The phrase a user types in a UTF-8 terminal finds the titles that the game
// wrote in its Windows code page, in every mode.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

/// Sets an environment variable, which the tool run inherits, for as long as
/// it lives.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* before = std::getenv(name))
      before_ = before;
    setenv(name, value, 1);
  }
  ~ScopedVariable() {
    if (before_.empty())
      unsetenv(name_);
    else
      setenv(name_, before_.c_str(), 1);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::string before_;
};

const char kCodePageTitle[] = "For\xeat Noire";  // CP1252
const char kUtf8Title[] = "La for\xc3\xaat";     // written on Linux
const char kPlainTitle[] = "Foret Claire";

// The phrase is matched as typed and as the code page spells it where the
// locale is UTF-8; outside UTF-8 its bytes are its only spelling.
TEST(TypedPhrase, FindsTheCodePagesTitleInEveryMode) {
  if (windows_build())
    GTEST_SKIP() << "a Windows phrase arrives in the ANSI code page";
  ScopedVariable code_page("TINDRAFEL_CODEPAGE", "1252");
  Game game;
  game.level("cp1252", kCodePageTitle).level("utf8", kUtf8Title).level("plain", kPlainTitle);
  struct Case {
    const char* locale;
    std::vector<std::string> args;
    Lines matches;
  };
  const Case cases[] = {
      {"C.UTF-8",
       {"for\xc3\xaat"},
       {match_line("cp1252", kCodePageTitle), match_line("utf8", kUtf8Title)}},
      {"C.UTF-8", {"-c", "For\xc3\xaat"}, {match_line("cp1252", kCodePageTitle)}},
      {"C.UTF-8",
       {"-r",
        ".*for[\xc3\xaa"
        "e]t.*"},
       {match_line("cp1252", kCodePageTitle), match_line("plain", kPlainTitle)}},
      {"C.UTF-8", {"-d", "*for\xc3\xaa?"}, {match_line("utf8", kUtf8Title)}},
      {"C.UTF-8", {"-d", "for\xc3\xaa?*"}, {match_line("cp1252", kCodePageTitle)}},
      // Letter case is A to Z alone: "Ê" does not find "ê".
      {"C.UTF-8", {"FOR\xc3\x8aT"}, {}},
      // A phrase of ASCII alone, or one the code page cannot spell, finds
      // what it always did.
      {"C.UTF-8", {"foret"}, {match_line("plain", kPlainTitle)}},
      {"C.UTF-8", {"for\xc3\xaat\xe6\x97\xa5"}, {}},
      {"C", {"for\xc3\xaat"}, {match_line("utf8", kUtf8Title)}},
  };
  for (const Case& c : cases) {
    ScopedVariable locale("LC_ALL", c.locale);
    RunResult result = game.run(c.args);
    EXPECT_EQ(sorted_lines(result.out), c.matches) << c.locale << ": " << c.args.back();
    EXPECT_EQ(result.err, "") << c.args.back();
    EXPECT_EQ(result.status, 0) << c.args.back();
  }
}

// A double-byte code page may write a letter's second byte as "A" to "Z",
// which folding changes in the title: the phrase's spelling is folded alike.
TEST(TypedPhrase, FindsADoubleByteTitleWhoseSecondByteIsALetter) {
  if (windows_build())
    GTEST_SKIP() << "a Windows phrase arrives in the ANSI code page";
  ScopedVariable code_page("TINDRAFEL_CODEPAGE", "932");
  ScopedVariable locale("LC_ALL", "C.UTF-8");
  const char kKatakanaA[] = "Level \x83\x41";  // "Level \u30a2" in Shift JIS
  Game game;
  game.level("katakana", kKatakanaA).level("plain", "Level A");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"\xe3\x82\xa2"}, std::vector<std::string>{"-c", "\xe3\x82\xa2"}}) {
    RunResult result = game.run(args);
    EXPECT_EQ(sorted_lines(result.out), Lines{match_line("katakana", kKatakanaA)}) << args.front();
    EXPECT_EQ(result.status, 0);
  }
}

}  // namespace
