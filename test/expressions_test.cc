// Regular-expression mode from end to end: phrases refused, and phrases
// that would take too long or too much stack.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "main.h"
#include "tool_runner.h"

namespace {

TEST(Expressions, RejectedExpressionIsAnError) {
  Game game;
  game.level("one", "title");
  RunResult result = game.run({"-r", "(unclosed"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("tindrafel: invalid regular expression: ", 0), 0u) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  EXPECT_EQ(result.status, 2);

  RunResult deep = game.run({"-r", std::string(15000, '(') + "a" + std::string(15000, ')')});
  EXPECT_EQ(deep.err,
            "tindrafel: invalid regular expression: groups nested deeper than 256 levels\n");
  EXPECT_EQ(deep.status, 2);
}

TEST(Expressions, CompiledOnlyWhenThereIsATitle) {
  TestFolder folder;
  folder.make_dir("lev");
  RunResult result = run(folder.path(), {"-r", "(unclosed"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST(Expressions, CatastrophicBacktrackingIsAvoided) {
  Game game;
  const std::string most(LEVEL_TITLE_SIZE - 1, 'a');
  game.level("as", most + "a").level("asb", most + "b");
  RunResult result = game.run({"-r", "(a|a)*b"});
  EXPECT_EQ(result.out, "asb             \"" + most + "b\"\n");
  EXPECT_EQ(result.status, 0);
}

TEST(Expressions, TooLargeForTheStackIsRefusedNotCrashed) {
  if (const char* reason = why_limits_cannot_be_lowered())
    GTEST_SKIP() << reason;
  Game game;
  game.level("one", "title");
  // libstdc++ takes about 100 bytes of stack per letter to compile a phrase,
  // and as much per state to run a repeated group.
  const std::string cases[] = {std::string(3000, 'a'), "(){1150}", "(a?){1150}"};
  for (const std::string& phrase : cases) {
    RunResult result = run_limited(game.folder().path(), "-s", 256, {"-r", phrase});
    EXPECT_EQ(result.err, "tindrafel: invalid regular expression: expression is too large\n")
        << phrase.substr(0, 10);
    EXPECT_EQ(result.status, 2) << phrase.substr(0, 10);
  }
  // A phrase the stack can hold still runs.
  EXPECT_EQ(run_limited(game.folder().path(), "-s", 256, {"-r", "t.*"}).out,
            "one             \"title\"\n");
  // A stack that leaves no room for any expression says so.
  RunResult tiny = run_limited(game.folder().path(), "-s", 192, {"-r", "ice.*"});
  EXPECT_EQ(tiny.err,
            "tindrafel: invalid regular expression: stack too small for regular expressions\n");
  EXPECT_EQ(tiny.status, 2);
  // The default stack holds the largest automaton.
  EXPECT_EQ(run_limited(game.folder().path(), "-s", 8192, {"-r", std::string(3000, 'a')}).status,
            0);
}

}  // namespace
