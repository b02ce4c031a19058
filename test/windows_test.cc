// What only the Windows build does: its start-up code splits and expands the
// command line, and device names are no files.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

TEST(WindowsStartUp, QuotedWildcardArrivesAsTypedUnquotedIsExpanded) {
  if (!windows_build())
    GTEST_SKIP() << "only the Windows start-up code expands arguments";
  Game game;
  game.level("star", "*.txt").level("beta", "beta.txt").level("other", "other");
  game.folder().write_file("alpha.txt", "");
  game.folder().write_file("beta.txt", "");
  RunResult quoted = run_command_line(game.folder().path(), "-d \"*.txt\"");
  EXPECT_EQ(sorted_lines(quoted.out),
            (Lines{"beta            \"beta.txt\"", "star            \"*.txt\""}));
  EXPECT_EQ(quoted.status, 0);
  // Unquoted, the pattern becomes alpha.txt beta.txt: the phrase is beta.txt.
  RunResult expanded = run_command_line(game.folder().path(), "-d *.txt");
  EXPECT_EQ(expanded.out, "beta            \"beta.txt\"\n");
  // A pattern that finds nothing arrives as typed.
  RunResult unfound = run_command_line(game.folder().path(), "-d *.none");
  EXPECT_EQ(unfound.out, "");
  EXPECT_EQ(unfound.status, 0);
}

TEST(WindowsStartUp, QuotesAndBackslashes) {
  if (!windows_build())
    GTEST_SKIP() << "only Windows splits its own command line";
  Game game;
  game.level("space", "x y").level("quote", "a\"b").level("one", "a\\b").level("two", "a\\\\b");
  struct Case {
    std::string arguments;
    std::string name;
  };
  const Case cases[] = {
      {R"(-c "x y")", "space"},
      {R"(-c a\"b)", "quote"},  // an odd backslash makes the quote ordinary
      {R"(-c "a\\"b)", "one"},  // a pair before a quote gives one backslash
      {R"(-c a\\b)", "two"},    // elsewhere backslashes are ordinary
  };
  for (const Case& c : cases) {
    RunResult result = run_command_line(game.folder().path(), c.arguments);
    EXPECT_EQ(sorted_lines(result.out).size(), 1u) << c.arguments;
    EXPECT_EQ(result.out.substr(0, c.name.size() + 1), c.name + " ") << c.arguments;
  }
}

TEST(WindowsDevices, DeviceNamesAreNotRead) {
  if (!windows_build())
    GTEST_SKIP() << "only Windows opens a device for these names";
  Game game;
  game.level("good", "Good level").level("con", "Console").level("aux", "Auxiliary");
  RunResult result = game.run({""});
  EXPECT_EQ(result.out, "good            \"Good level\"\n");
  // Opening CON fails where there is no console, or gives a device; either
  // way nothing is read from it.
  Lines warnings = sorted_lines(result.err);
  ASSERT_EQ(warnings.size(), 2u) << result.err;
  EXPECT_EQ(warnings[0], "tindrafel: lev/aux: Not a regular file");
  EXPECT_EQ(warnings[1].rfind("tindrafel: lev/con: ", 0), 0u) << warnings[1];
  EXPECT_EQ(result.status, 0);
}

}  // namespace
