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

/// Levels titled in the code page, in UTF-8 and in ASCII.
void add_forests(Game& game) {
  game.level("cp1252", kCodePageTitle).level("utf8", kUtf8Title).level("plain", kPlainTitle);
}

TEST(TypedPhrase, FindsTheCodePagesTitleInEveryMode) {
  if (windows_build())
    GTEST_SKIP() << "a Windows phrase arrives in the ANSI code page";
  ScopedVariable locale("LC_ALL", "C.UTF-8");
  ScopedVariable code_page("TINDRAFEL_CODEPAGE", "1252");
  Game game;
  add_forests(game);
  struct Case {
    std::vector<std::string> args;
    Lines matches;
  };
  const Case cases[] = {
      {{"for\xc3\xaat"}, {match_line("cp1252", kCodePageTitle), match_line("utf8", kUtf8Title)}},
      {{"-c", "For\xc3\xaat"}, {match_line("cp1252", kCodePageTitle)}},
      {{"-r",
        ".*for[\xc3\xaa"
        "e]t.*"},
       {match_line("cp1252", kCodePageTitle), match_line("plain", kPlainTitle)}},
      {{"-d", "*for\xc3\xaa?"}, {match_line("utf8", kUtf8Title)}},
      {{"-d", "for\xc3\xaa?*"}, {match_line("cp1252", kCodePageTitle)}},
      // Letter case is A to Z alone: "Ê" does not find "ê".
      {{"FOR\xc3\x8aT"}, {}},
      // A phrase of ASCII alone, or one the code page cannot spell, finds
      // what it always did.
      {{"foret"}, {match_line("plain", kPlainTitle)}},
      {{"for\xc3\xaat\xe6\x97\xa5"}, {}},
  };
  for (const Case& c : cases) {
    RunResult result = game.run(c.args);
    EXPECT_EQ(sorted_lines(result.out), c.matches) << c.args.back();
    EXPECT_EQ(result.err, "") << c.args.back();
    EXPECT_EQ(result.status, 0) << c.args.back();
  }
}

// Outside a UTF-8 locale the phrase's bytes are its only spelling.
TEST(TypedPhrase, IsOnlyItselfOutsideUtf8) {
  if (windows_build())
    GTEST_SKIP() << "a Windows phrase arrives in the ANSI code page";
  ScopedVariable locale("LC_ALL", "C");
  ScopedVariable code_page("TINDRAFEL_CODEPAGE", "1252");
  Game game;
  add_forests(game);
  EXPECT_EQ(sorted_lines(game.run({"for\xc3\xaat"}).out), (Lines{match_line("utf8", kUtf8Title)}));
}

}  // namespace
