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

// Each refused phrase is named by its cause and where it lies, from 1.
TEST(Expressions, RefusedPhrasesNameTheirCause) {
  Game game;
  game.level("one", "title");
  struct Case {
    std::string phrase;
    std::string cause;
  };
  const Case cases[] = {
      {"*abc", "'*' at 1 repeats nothing"},
      {"+a", "'+' at 1 repeats nothing"},
      {"a|?b", "'?' at 3 repeats nothing"},
      {"(", "unmatched '(' at 1"},
      {"a(b(c)", "unmatched '(' at 2"},
      {"ab)", "unmatched ')' at 3"},
      {"[a", "unmatched '[' at 1"},
      {"a{2,1}", "'{2,1}' at 2 is not a valid count"},
      {"a{2", "unmatched '{' at 2"},
      {"a{9876543210}", "'{9876543210}' at 2 is larger than 32767"},
      {"\\", "'\\' at 1 ends the phrase"},
      {"a\\d", "'\\d' at 2 is not a valid escape"},
      {"x[[:nothing:]]", "'[[:nothing:]]' at 2 is not a valid bracket expression"},
      // The phrase's control bytes are shown as "?": the failure stays one
      // line, and a phrase cannot drive the terminal.
      {"a{1\n}", "'{1?}' at 2 is not a valid count"},
      {"\\\n", "'\\?' at 1 is not a valid escape"},
      {"[[:\x1b[2:]]", "'[[:?[2:]]' at 1 is not a valid bracket expression"},
  };
  for (const Case& c : cases) {
    RunResult result = game.run({"-r", c.phrase});
    EXPECT_EQ(result.err, "tindrafel: invalid regular expression: " + c.cause + "\n") << c.phrase;
    EXPECT_EQ(result.out, "") << c.phrase;
    EXPECT_EQ(result.status, 2) << c.phrase;
  }
}

// A count past a title's length says no more than one past it: the phrase
// is accepted with any count up to the largest.
TEST(Expressions, CountsPastTheTitlesLengthAreAccepted) {
  Game game;
  game.level("one", "title").level("two", std::string(LEVEL_TITLE_SIZE, 'a'));
  for (const char* phrase : {"a{9999}", "a{51,32767}", "(a?){32767}", "(t|i|l|e)?{5000}"}) {
    RunResult result = game.run({"-r", phrase});
    EXPECT_EQ(result.err, "") << phrase;
    EXPECT_EQ(result.status, 0) << phrase;
  }
  EXPECT_EQ(game.run({"-r", "a{9999}"}).out, "");
  EXPECT_EQ(game.run({"-r", "a{51,32767}"}).out,
            "two             \"" + std::string(LEVEL_TITLE_SIZE, 'a') + "\"\n");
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
  // and as much per state to run a repeated group; counts within a title's
  // length, nested, make as many.
  const std::string cases[] = {std::string(3000, 'a'), "((){50}){23}", "((a?){50}){23}"};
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
