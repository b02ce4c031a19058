#include "regex_parse.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "regex_test_support.h"

namespace {

using namespace regex_test;

// The end of each bracket, checked against std::regex: a ")" put just after
// it closes a group, and one put just before its end falls inside it.
TEST(BracketEnd, FindsTheEndStdRegexFinds) {
  constexpr std::size_t NO_END = std::string_view::npos;
  struct Case {
    std::string expression;
    std::size_t end;
  };
  const Case cases[] = {
      {"[a]", 3},
      {"[a]]", 3},
      {"[]a]", 4},
      {"[^]a]", 5},
      {"[]]", 3},
      {"[^]]", 4},
      {"[\\]]", 3},
      {"[[a]", 4},
      {"[a[]", 4},
      {"[[:alpha:]]", 11},
      {"[[:alpha:]x]", 12},
      {"[^[:alpha:]]", 12},
      {"[[.a.]]", 7},
      {"[[=a=]]", 7},
      {"[[.hyphen.]]", 12},
      {"[[.a.]-b]", 9},
      {"[", NO_END},
      {"[a", NO_END},
      {"[]", NO_END},
      {"[^]", NO_END},
      {"[[:alpha:]", NO_END},
      // The first ":" after "[:" ends the class name, and "]" must follow it.
      {"[[:a:b:]]", NO_END},
      {"[[:alpha:", NO_END},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bracket_end(c.expression, 0), c.end) << c.expression;
    if (c.end == NO_END) {
      EXPECT_FALSE(accepted(c.expression)) << c.expression;
    } else {
      EXPECT_TRUE(accepted("(" + c.expression.substr(0, c.end) + ")")) << c.expression;
      EXPECT_FALSE(accepted("(" + c.expression.substr(0, c.end - 1) + ")")) << c.expression;
    }
  }
  // Inside a longer expression, from where the bracket opens.
  EXPECT_EQ(bracket_end("x*[]a]y", 2), 6U);
}

// A bracket expression written again is read once: more of them than the
// automaton would read, written alike, still leave it answering.
TEST(Parser, ReadsEachBracketOnce) {
  int reads = 0;
  const BracketReader counting = [&reads](std::string_view bracket) {
    ++reads;
    return bracket_members(bracket);
  };
  Automaton automaton("[ab]*x[ba][ab]|[ab]", counting);
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(automaton.matches("abxba"), std::optional<bool>(true));

  Differential check(repeated("[a-z0-9 ]*", 1001) + repeated("[ab]", 2));
  EXPECT_FALSE(check.automaton().gave_up());
  for (const std::string& title : every_title("ab ", 4))
    ASSERT_TRUE(check.agrees(title));
  EXPECT_EQ(check.answered(), 121);
}

// Each phrase std::regex refuses is named by the parser's first fault in it,
// from the left, with its place counted from 1.
TEST(Parser, NamesWhatBreaksTheGrammar) {
  struct Case {
    std::string phrase;
    std::string error;
  };
  const Case cases[] = {
      {"*a", "'*' at 1 repeats nothing"},
      {"a|{2}", "'{' at 3 repeats nothing"},
      {"(+a)", "'+' at 2 repeats nothing"},
      {"^?", "'?' at 2 repeats nothing"},
      {"a$*", "'*' at 3 repeats nothing"},
      {"((a)", "unmatched '(' at 1"},
      {"(a)(b", "unmatched '(' at 4"},
      {"(a))", "unmatched ')' at 4"},
      {"a[b", "unmatched '[' at 2"},
      {"[[:alpha:]", "unmatched '[' at 1"},
      {"a{2", "unmatched '{' at 2"},
      {"a{3,2}", "'{3,2}' at 2 is not a valid count"},
      {"a{,2}", "'{,2}' at 2 is not a valid count"},
      {"a{2,x}b}", "'{2,x}' at 2 is not a valid count"},
      {"a{99999999999999999999,1}", "'{99999999999999999999,1}' at 2 is not a valid count"},
      {"ab\\", "'\\' at 3 ends the phrase"},
      {"\\n", "'\\n' at 1 is not a valid escape"},
      {"[b-a]", "'[b-a]' at 1 is not a valid bracket expression"},
      {"x[[:nothing:]]", "'[[:nothing:]]' at 2 is not a valid bracket expression"},
      // The first fault counts.
      {"(*a", "'*' at 2 repeats nothing"},
      {"a{2,1}(", "'{2,1}' at 2 is not a valid count"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(accepted(c.phrase)) << c.phrase;
    ByteSets sets;
    Parser parser(c.phrase, bracket_members, sets);
    EXPECT_FALSE(parser.parse()) << c.phrase;
    EXPECT_EQ(parser.error(), c.error) << c.phrase;
  }
}

// Nested deeper than std::regex may compile, the parser stops reading
// without a fault to name, and reports the depth it reached.
TEST(Parser, StopsReadingPastTheDeepestNesting) {
  struct Case {
    std::string phrase;
    int depth;
    bool parsed;
  };
  const Case cases[] = {
      {"", 0, true},
      {"(a)(b(c))", 2, true},
      {"\\(([(])", 1, true},
      {repeated("(", 256) + "a" + repeated(")", 256), 256, true},
      {repeated("(", 257) + "a" + repeated(")", 257), 257, false},
      {repeated("(", 30000), 257, false},
  };
  for (const Case& c : cases) {
    ByteSets sets;
    Parser parser(c.phrase, bracket_members, sets);
    EXPECT_EQ(parser.parse().has_value(), c.parsed) << c.phrase.substr(0, 12);
    EXPECT_EQ(parser.error(), "") << c.phrase.substr(0, 12);
    EXPECT_EQ(parser.depth(), c.depth) << c.phrase.substr(0, 12);
  }
}

}  // namespace
