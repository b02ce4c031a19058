#include "match.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "level_file.h"
#include "regex_test_support.h"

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

const std::string kFiftyOneA(LEVEL_TITLE_SIZE, 'a');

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
      // Counts past what a title of 51 bytes tells apart.
      {MATCH_REGEX, {"(a?){60}", kFiftyOneA, true}},
      {MATCH_REGEX, {"a{52,}", kFiftyOneA, false}},
      {MATCH_REGEX, {"a{51,}", kFiftyOneA, true}},
      {MATCH_REGEX, {"(a|$){60}", kFiftyOneA, true}},
      // What every other mode finds, or refuses, this one leaves alone.
      {MATCH_NOTHING, {"", "", false}},
      {MATCH_NOTHING, {"??", "ab", false}},
      {MATCH_NOTHING, {"(", "(", false}},
  };
  for (const ModeCase& m : cases) {
    EXPECT_EQ(match_name(m.c.phrase, m.c.title.c_str(), m.mode), m.c.expected)
        << "mode " << m.mode << ", phrase '" << m.c.phrase << "', title '" << m.c.title << "'";
    // std::regex on its own is the automaton's oracle: it must pass the same table.
    NameMatcher standard_only(m.c.phrase, m.mode, RegexEngine::kStandardOnly);
    EXPECT_EQ(standard_only.matches(m.c.title.c_str()), m.c.expected)
        << "std::regex only, mode " << m.mode << ", phrase '" << m.c.phrase << "', title '"
        << m.c.title << "'";
  }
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

// More bracket expressions than the parser reads leave it no fault to name:
// the cause std::regex gives is worded without a place.
TEST(MatchName, WordsTheCauseWhereTheParserGivesUp) {
  std::string brackets;
  for (int i = 0; i <= 1000; ++i)
    brackets += "[" + std::to_string(i) + "]";
  EXPECT_EQ(expression_error(brackets + "("), "unmatched parenthesis");
  EXPECT_EQ(expression_error(brackets + "a{2,1}"), "invalid count");
  EXPECT_EQ(expression_error(brackets + "[b-a]"), "invalid range");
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
  // std::regex refuses a bracket that does not end before it reads on: the
  // groups after it are never compiled.
  const std::string after_bad_bracket =
      expression_error("[[:a:b:]]" + repeated("(", 30000) + "a" + repeated(")", 30000));
  EXPECT_NE(after_bad_bracket, "");
  EXPECT_NE(after_bad_bracket, too_deep);
  EXPECT_EQ(expression_error(repeated("(", 256) + "title" + repeated(")", 256)), "");
}

TEST(MatchName, HugeExpressionsAreRefusedNotCrashed) {
  for (const char* unit : {"()", "a?", "a|", "(a|b)", "a*"})
    EXPECT_EQ(expression_error(repeated(unit, 60000)), "expression is too large") << unit;
  // Counts bounded by a title's length, and still too many states.
  EXPECT_EQ(expression_error("((a{50}){50}){50}"), "expression is too large");
  // A count past a title's length says what one past it does, however it is
  // written.
  for (const char* phrase : {"(a{100}){100}", "a{10001}", "a{9999}", "a{1,32767}"})
    EXPECT_EQ(expression_error(phrase), "") << phrase;
  // Just under the size bound, an expression still runs.
  EXPECT_EQ(expression_error(repeated("a?", 3000) + "title"), "");
}

/// A random extended expression over the letters a and b, nested up to
/// `depth` groups deep.
std::string random_expression(std::mt19937& random, int depth) {
  static const char* const atoms[] = {"a", "b", ".", "[ab]", "[^a]", "^", "$"};
  static const char* const quantifiers[] = {"", "", "", "*", "+", "?", "{2}", "{0,2}", "{1,}"};
  auto pick = [&random](int count) {
    return std::uniform_int_distribution<int>(0, count - 1)(random);
  };
  std::string expression;
  const int alternatives = 1 + pick(3);
  for (int alternative = 0; alternative < alternatives; ++alternative) {
    if (alternative > 0)
      expression += '|';
    for (int terms = pick(4); terms > 0; --terms) {
      if (depth > 0 && pick(4) == 0) {
        expression += "(" + random_expression(random, depth - 1) + ")";
      } else {
        const char* atom = atoms[pick(7)];
        expression += atom;
        if (atom[0] == '^' || atom[0] == '$')
          continue;  // an anchor takes no quantifier
      }
      expression += quantifiers[pick(9)];
    }
  }
  return expression;
}

/// The traits of the plain expressions the matcher is checked against: a
/// type of their own keeps their automaton's code apart from the matcher's,
/// which is built with a state limit of its own.
struct PlainTraits : std::regex_traits<char> {};
using PlainExpression = std::basic_regex<char, PlainTraits>;

TEST(NameMatcher, AnswersAsAnExpressionWithSubmatchesWould) {
  // The matcher compiles without submatches, for speed; extended expressions
  // have no back-references, so compiled with them it must answer the same.
  std::mt19937 random(20261220);
  const std::string titles[] = {"", "a", "b", "ab", "ba", "aab", "abab", "bbba", "aaaa", "ababba"};
  for (int round = 0; round < 3000; ++round) {
    const std::string phrase = random_expression(random, 3);
    PlainExpression plain;
    try {
      plain.assign(phrase, std::regex::extended | std::regex_constants::__polynomial);
    } catch (const std::regex_error&) {
      EXPECT_NE(expression_error(phrase), "") << phrase;
      continue;
    }
    for (RegexEngine engine : {RegexEngine::kStandardOnly, RegexEngine::kAutomatonFirst}) {
      NameMatcher matcher(phrase.c_str(), MATCH_REGEX, engine);
      for (const std::string& title : titles)
        EXPECT_EQ(matcher.matches(title.c_str()), std::regex_match(title, plain))
            << "phrase '" << phrase << "', title '" << title << "', engine "
            << static_cast<int>(engine);
    }
  }
}

// Counts from past a title's length up to the largest accepted answer every
// title as std::regex answers the phrase as written, with its own state
// limit.
TEST(NameMatcher, AnswersLargeCountsAsWritten) {
  const char* const phrases[] = {
      "a{53}",        "a{0,53}",      "a{51,32767}",     "a{32767}",
      "(a?){100}",    "(a?){60}a",    "(ab|a){30,1000}", "(a|$){1000}",
      "(^|a){2000,}", "(a*b?){999}b", "a{1,32767}b",     "((a?){60}){3}",
  };
  const std::string titles[] = {"",
                                "a",
                                "b",
                                std::string(50, 'a'),
                                kFiftyOneA,
                                std::string(50, 'a') + "b",
                                repeated("ab", 25) + "a",
                                repeated("aab", 17)};
  for (const char* phrase : phrases) {
    const PlainExpression plain(phrase, std::regex::extended | std::regex_constants::__polynomial);
    for (RegexEngine engine : {RegexEngine::kStandardOnly, RegexEngine::kAutomatonFirst}) {
      NameMatcher matcher(phrase, MATCH_REGEX, engine);
      for (const std::string& title : titles)
        EXPECT_EQ(matcher.matches(title.c_str()), std::regex_match(title, plain))
            << "phrase '" << phrase << "', title '" << title << "', engine "
            << static_cast<int>(engine);
    }
  }
}

// A count above RE_DUP_MAX is refused by its place, wherever std::regex would
// read it modulo 2^32 or overflow; inside brackets or escaped it is no count,
// and a fault std::regex meets first is std::regex's.
TEST(NameMatcher, RefusesCountsAboveTheLargest) {
  struct Case {
    const char* phrase;
    const char* error;
  };
  const Case cases[] = {
      {"a{9876543210}", "'{9876543210}' at 2 is larger than 32767"},
      {"a{32768}", "'{32768}' at 2 is larger than 32767"},
      {"xa{1,32768}", "'{1,32768}' at 3 is larger than 32767"},
      {"(a){32768,}", "'{32768,}' at 4 is larger than 32767"},
      {"a{2147483648}", "'{2147483648}' at 2 is larger than 32767"},
      {"a{4294967297}", "'{4294967297}' at 2 is larger than 32767"},
      {"a{1,4294967297}", "'{1,4294967297}' at 2 is larger than 32767"},
      {"a{4294967297,2}", "'{4294967297,2}' at 2 is larger than 32767"},
      {"A{0044444444444444444444440,0}",
       "'{0044444444444444444444440,0}' at 2 is larger than 32767"},
      {"a{99999999999999999999", "'{99999999999999999999' at 2 is larger than 32767"},
      {"a{2,99999999999999999999x}", "'{2,99999999999999999999x}' at 2 is larger than 32767"},
      {"a{40000}(", "'{40000}' at 2 is larger than 32767"},
      {"a{32767}{32767}", ""},
      {"a{0032767}", ""},
      {"[{99999999999}]", ""},
      {R"(\\{9}\{99999999999})", ""},
      {"*a{40000}", "'*' at 1 repeats nothing"},
      {"[b-a]a{40000}", "'[b-a]' at 1 is not a valid bracket expression"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(expression_error(c.phrase), c.error) << c.phrase;
}

/// `phrase` as the parser gives it with its counts lowered to 4.
std::string lowered_to_four(const std::string& phrase) {
  ByteSets sets;
  Parser parser(phrase, bracket_members, sets);
  parser.parse();
  return parser.with_counts_lowered(4);
}

// Counts past what a title tells apart, and invalid intervals beside them:
// each phrase with its counts lowered answers every title of at most 3 bytes
// as the phrase as written does.
TEST(LoweredCounts, AnswerAsTheCountsWritten) {
  struct Case {
    const char* phrase;
    const char* lowered;
  };
  const Case cases[] = {
      {"a{4}", "a{4}"},
      {"a{5}", "a{4}"},
      {"a{9,}", "a{4,}"},
      {"a{2,9}", "a{2,4}"},
      {"a{5,9}", "a{4,4}"},
      {"a{0005}", "a{4}"},
      {"(a?){9}b", "(a?){4}b"},
      {"(a|$){9}", "(a|$){4}"},
      {"(^|a){6,}b", "(^|a){4,}b"},
      {"((a?){7}){7}", "((a?){4}){4}"},
      {"(ab|a|b|){5,6}", "(ab|a|b|){4,4}"},
      {"(a{2}|b){0,7}", "(a{2}|b){0,4}"},
      {"a{32767}", "a{4}"},
      // Escaped, bracketed and invalid intervals stay as written, and so
      // does the text past where reading stopped.
      {"\\\\{9}", "\\\\{4}"},
      {"a\\{9}", "a\\{9}"},
      {"[{9}]", "[{9}]"},
      {"[]{9}]{9}", "[]{9}]{4}"},
      {"a{9,2}", "a{9,2}"},
      {"a{9", "a{9"},
      {"a{,9}", "a{,9}"},
      {"a{9}*{9}(", "a{4}*{4}("},
      {"*a{9}", "*a{9}"},
  };
  const std::vector<std::string> titles = regex_test::every_title("ab{9}", 3);
  for (const Case& c : cases) {
    const std::string lowered = lowered_to_four(c.phrase);
    EXPECT_EQ(lowered, c.lowered) << c.phrase;
    PlainExpression as_written;
    PlainExpression as_lowered;
    try {
      as_written.assign(c.phrase, std::regex::extended | std::regex_constants::__polynomial);
    } catch (const std::regex_error&) {
      EXPECT_THROW(as_lowered.assign(lowered, std::regex::extended), std::regex_error) << c.phrase;
      continue;
    }
    as_lowered.assign(lowered, std::regex::extended | std::regex_constants::__polynomial);
    for (const std::string& title : titles)
      EXPECT_EQ(std::regex_match(title, as_lowered), std::regex_match(title, as_written))
          << c.phrase << " on '" << title << "'";
  }
}

// Random phrases with counts past what titles of at most 3 bytes tell apart,
// on parts that take bytes, can match empty, or match empty only at an
// assertion: lowered, each answers every such title as written.
TEST(LoweredCounts, AnswerAsTheCountsWrittenOnRandomPhrases) {
  const std::pair<std::string, std::string> larger[] = {
      {"{2}", "{5}"}, {"{0,2}", "{2,7}"}, {"{1,}", "{6,}"}};
  const std::vector<std::string> titles = regex_test::every_title("ab", 3);
  std::mt19937 random(51);
  for (int round = 0; round < 1500; ++round) {
    std::string phrase = random_expression(random, 3);
    for (const auto& [written, count] : larger)
      for (std::size_t at = phrase.find(written); at != std::string::npos;
           at = phrase.find(written, at + count.size()))
        phrase.replace(at, written.size(), count);
    PlainExpression as_written;
    try {
      as_written.assign(phrase, std::regex::extended | std::regex_constants::__polynomial);
    } catch (const std::regex_error&) {
      continue;
    }
    const PlainExpression as_lowered(lowered_to_four(phrase),
                                     std::regex::extended | std::regex_constants::__polynomial);
    for (const std::string& title : titles)
      ASSERT_EQ(std::regex_match(title, as_lowered), std::regex_match(title, as_written))
          << phrase << " on '" << title << "'";
  }
}

// The automaton answers the titles it reads, however large the counts.
TEST(NameMatcher, TheAutomatonAnswersTheTitlesItReads) {
  const char* titles[] = {"ice cave", "deep ice", "forest 12", "", "ice"};
  for (const char* phrase : {"(ice|deep).*", "[a-z]+ [0-9]{2}", "a{9999}", "(.?){32767}ice"}) {
    regex_test::Differential check(phrase);
    for (const char* title : titles)
      EXPECT_TRUE(check.agrees(title)) << phrase;
    EXPECT_EQ(check.answered(), 5) << phrase;
  }
}

// A count far past a title's length on a part that can match empty, before
// alternatives that fill the automaton's cache at every title: the automaton
// answers each title, as std::regex answers it with that count lowered.
TEST(NameMatcher, LowersTheCountsOfTheSlowPhrase) {
  const char slow[] = "(.?){1200}(e.{9}|t.{10}|a.{11}|o.{12}|i.{13}|n.{14})";
  const std::string syllables[] = {"Ri",    "Shi ", "Lo",  "do ", "Lover", "Ma ", "Ice",
                                   "foma ", "An",   "Ne ", "Om",  "Tu ",   "Sto"};
  std::mt19937 random(29);
  regex_test::Differential check(slow);
  NameMatcher matcher(slow, MATCH_REGEX);
  NameMatcher lowered("(.?){52}(e.{9}|t.{10}|a.{11}|o.{12}|i.{13}|n.{14})", MATCH_REGEX,
                      RegexEngine::kStandardOnly);
  for (int i = 0; i < 2000; ++i) {
    std::string title;
    while (title.size() < LEVEL_TITLE_SIZE)
      title += syllables[random() % std::size(syllables)];
    title.resize(LEVEL_TITLE_SIZE);
    ASSERT_TRUE(check.agrees(title));
    ASSERT_EQ(matcher.matches(title.c_str()), lowered.matches(title.c_str())) << title;
  }
  EXPECT_EQ(check.answered(), 2000);
}

// A title matches when it matches any of the phrases; a phrase that is no
// expression is left out while another is one.
TEST(AnyPhraseMatcher, MatchesWhereAnyPhraseMatches) {
  const std::string kTypedBracket =
      ".*for[\xc3\xaa"
      "e]t.*";
  const std::string kSpelledBracket =
      ".*for[\xea"
      "e]t.*";
  struct Case {
    std::vector<std::string> phrases;
    MatchMode mode;
    const char* title;
    bool expected;
  };
  const Case cases[] = {
      {{"for\xc3\xaat", "for\xeat"}, MATCH_SUBSTRING, "la for\xeat noire", true},
      {{"for\xc3\xaat", "for\xeat"}, MATCH_SUBSTRING, "la for\xc3\xaat noire", true},
      {{"for\xc3\xaat", "for\xeat"}, MATCH_SUBSTRING, "la foret noire", false},
      {{"*\xc3\xa9t\xc3\xa9", "*\xe9t\xe9"}, MATCH_WILDCARD, "un \xe9t\xe9", true},
      {{kTypedBracket, kSpelledBracket}, MATCH_REGEX, "foret", true},
      {{kTypedBracket, kSpelledBracket}, MATCH_REGEX, "for\xeat", true},
      {{kTypedBracket, kSpelledBracket}, MATCH_REGEX, "for\xaat", true},
      {{kTypedBracket, kSpelledBracket}, MATCH_REGEX, "for\xc3\xaat", false},
      {{"(", "a"}, MATCH_REGEX, "a", true},
      {{"a", "("}, MATCH_REGEX, "a", true},
      {{"a", "("}, MATCH_REGEX, "b", false},
      {{"abc"}, MATCH_REGEX, "abc", true},
  };
  for (const Case& c : cases) {
    AnyPhraseMatcher matcher(c.phrases, c.mode);
    EXPECT_EQ(matcher.matches(c.title), c.expected) << c.phrases.front() << " on " << c.title;
    EXPECT_EQ(matcher.matches(c.title), c.expected) << c.phrases.front() << " on " << c.title;
  }
  AnyPhraseMatcher none({"a(", "["}, MATCH_REGEX);
  try {
    none.matches("a");
    ADD_FAILURE() << "no phrase is an expression";
  } catch (const InvalidExpression& error) {
    EXPECT_STREQ(error.what(), "unmatched '(' at 2");
  }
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
