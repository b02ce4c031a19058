#include "match.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* phrase;
  std::string title;
  bool expected;
};

std::string repeated(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += unit;
  return out;
}

const std::string kFiftyOneA(51, 'a');

TEST(WildMatch, Table) {
  const Case cases[] = {
      {"*", "", true},
      {"*", "any title.", true},
      {"", "", true},
      {"", "a", false},
      {"abc", "abc", true},
      {"abc", "abcd", false},
      {"abc", "ab", false},
      {"a?c", "abc", true},
      {"a?c", "a.c", false},
      {"a*c", "abc", true},
      {"a*c", "a.c", true},
      {"?", "", false},
      {"*.*", "abc", false},
      {"*.*", "a.b", true},
      {"*.*", ".", true},
      {"*?", "ab", true},
      {"*?", "a.", false},
      {"a*b*c", "aXbYc", true},
      {"*ab*cd", "xxabyycd", true},
      {"*ab*cd", "xxabyycdz", false},
      {"*aab", "aaab", true},
      {"a*", "a", true},
      {"a**", "a", false},
      {"a**", "ab", true},
      {"**", "", false},
      {"**", "x", true},
      {"a**b", "ab", true},
      {"a\\b", "a\\b", true},
      {"[a]", "a", false},
      {"[a]", "[a]", true},
      {"abc", "ABC", false},
      {"\xe9*", "\xe9t\xe9", true},
      {"?", "\xff", true},
      {"*a*a*a*a*a*a*a*a*b", kFiftyOneA, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wild_match(c.phrase, c.title.c_str()), c.expected)
        << "pattern '" << c.phrase << "', text '" << c.title << "'";
}

TEST(MatchName, SubstringAndExpressionTable) {
  struct ModeCase {
    MatchMode mode;
    Case c;
  };
  const ModeCase cases[] = {
      {MATCH_SUBSTRING, {"", "", true}},
      {MATCH_SUBSTRING, {"", "abc", true}},
      {MATCH_SUBSTRING, {"bc", "abcd", true}},
      {MATCH_SUBSTRING, {"abcd", "abc", false}},
      {MATCH_SUBSTRING, {"B", "abc", false}},
      {MATCH_SUBSTRING, {"*", "a*b", true}},
      {MATCH_WILDCARD, {"a*", "abc", true}},
      {MATCH_WILDCARD, {"A*", "abc", false}},
      {MATCH_REGEX, {"abc", "abc", true}},
      {MATCH_REGEX, {"abc", "xabcx", false}},
      {MATCH_REGEX, {".*abc.*", "xabcx", true}},
      {MATCH_REGEX, {".*abc.*", "xabx", false}},
      {MATCH_REGEX, {"ABC", "abc", false}},
      {MATCH_REGEX, {"[a-z]+ [0-9]{2}", "level 07", true}},
      {MATCH_REGEX, {"[[:digit:]]+|none", "none", true}},
      {MATCH_REGEX, {"a\\.b", "axb", false}},
      {MATCH_REGEX, {"", "", true}},
      // Exponential for a backtracking matcher; must be decided at once.
      {MATCH_REGEX, {"(a|a)*b", kFiftyOneA, false}},
      {MATCH_REGEX, {"(a*)*(b|a*)*c", kFiftyOneA, false}},
  };
  for (const ModeCase& m : cases)
    EXPECT_EQ(match_name(m.c.phrase, m.c.title.c_str(), m.mode), m.c.expected)
        << "mode " << m.mode << ", phrase '" << m.c.phrase << "', title '" << m.c.title << "'";
}

std::string expression_error(const std::string& phrase) {
  try {
    match_name(phrase.c_str(), "title", MATCH_REGEX);
  } catch (const InvalidExpression& error) {
    return error.what();
  }
  return "";
}

TEST(MatchName, RejectedExpressions) {
  for (const char* phrase : {"(", "a)", "[b", "a{2", "*a", "a{3,1}", "\\"})
    EXPECT_NE(expression_error(phrase), "") << phrase;
}

TEST(MatchName, RefusesDeepNestingBeforeCompiling) {
  const std::string too_deep = "groups nested deeper than 256 levels";
  EXPECT_EQ(expression_error(repeated("(", 30000) + "a" + repeated(")", 30000)), too_deep);
  EXPECT_EQ(expression_error(repeated("(", 257) + repeated(")", 257)), too_deep);
  // A ")" inside brackets closes nothing, so it cannot hide the depth.
  EXPECT_EQ(expression_error(repeated("([)]", 300)), too_deep);
  // Escaped and bracketed parentheses open nothing.
  EXPECT_EQ(expression_error(repeated("\\(", 300) + repeated("[(]", 300)), "");
  EXPECT_EQ(expression_error(repeated("[[:alpha:](]", 300)), "");
  EXPECT_EQ(expression_error(repeated("(", 256) + "title" + repeated(")", 256)), "");
}

TEST(MatchName, HugeExpressionsAreRefusedNotCrashed) {
  for (const char* unit : {"()", "a?", "a|", "(a|b)", "a*"})
    EXPECT_EQ(expression_error(repeated(unit, 60000)), "expression is too large") << unit;
  EXPECT_EQ(expression_error("(a{100}){100}"), "expression is too large");
  // libstdc++ overflows reading a count this long.
  EXPECT_EQ(expression_error("A{0044444444444444444444440,0}"), "expression is too large");
  EXPECT_EQ(expression_error("a{1,99999999999999999999}"), "expression is too large");
  EXPECT_EQ(expression_error("a{10001}"), "expression is too large");
  // Braces inside brackets or escaped hold no count.
  EXPECT_EQ(expression_error("[{99999999999}]"), "");
  EXPECT_EQ(expression_error("\\{99999999999}"), "");
  // Just under the size bound, an expression still runs.
  EXPECT_EQ(expression_error(repeated("a?", 3000) + "title"), "");
}

TEST(NameMatcher, CompilesAtTheFirstTitle) {
  NameMatcher matcher("(", MATCH_REGEX);
  EXPECT_THROW(matcher.matches("title"), InvalidExpression);

  NameMatcher valid("t.*", MATCH_REGEX);
  EXPECT_TRUE(valid.matches("title"));
  EXPECT_FALSE(valid.matches("no"));
  EXPECT_TRUE(valid.matches("t"));
}

}  // namespace
