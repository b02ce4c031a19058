#include "regex_simplify.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "regex_parse.h"
#include "regex_test_support.h"

namespace {

using namespace regex_test;

// Counts read as titles of at most 3 bytes tell them apart: at the bound and
// past it, for parts that can match empty, only at an assertion or anywhere,
// nested, unbounded and bounded, with a least count past the bound, groups
// of one term, runs of one set, alternatives of single bytes, and sequences
// longer than a title.
TEST(Simplify, ReadsCountsAsShortTitlesTellThemApart) {
  const char* phrases[] = {
      // Parts that take a byte or more: at the bound, past it, unbounded, a
      // least count past it.
      "a{3}", "a{4}", "a{4,}", "a{2,9}", "a{4,9}", "(ab){2,}", "(ab){1,5}", "b(ab){2}",
      // Longer than any title, alone, as an alternative, and repeated.
      "b(a|b){3}", "b(a|b){3}|a", "(a(b|c){3})*c", "((ab){2})?a",
      // Parts that can match empty anywhere.
      "(a?){9}", "(a*){9}b", "(a?b?){9}", "(|a){9}", "(a|b|){4,}", "((a|b)?){8}b", "(.?){1500}",
      // Parts that can match empty only at an assertion.
      "(a|$){9}", "(a|$){2}b", "a(^|b){2}", "(^|a){9}b", "(a$|b){9}", "($){9}", "(^a|b){4,}",
      "a(b|$){4}", "(a|^){5}", "(a|b$){2,}c?", "(ab|a|$){2,}", "(a|$|$$){3}", "(a|^|^^){2}b",
      "(a|$|^){2}", "b(a|$|^){2}", "(a|$|^){2}b", "(a|b|$)*", "(a|b|$){0,2}", "(a|$){1}",
      "b(a|^){2}", "(a|$){2}{2}", "((a|$){2})?", "(ab|ba|a|b|$){400}", "($|$$){3}a?", "(^|^^){2}a",
      // Nested counts.
      "((a?){4}){4}", "((ab?){2}){3}", "(a{2}){2}", "((a|b){2,}){2}", "(a{2,3}){0,4}b",
      "((a|b)?(a|b)?){400}", "(a?b?|c){5}",
      // Runs of one set and alternatives of single bytes.
      ".?.?.?.?", "aa?a?a?a", "a*a{4}", "a?a*a?", "(a|b)(a|b)(a|b)(a|b)", "(a|b|c){4}",
      "(a|b)*a(a|b){2}(.?){50}"};
  const std::vector<std::string> titles = every_title("abc", 3);
  for (const char* phrase : phrases) {
    ASSERT_TRUE(accepted(phrase)) << phrase;
    Differential check(phrase, 3);
    for (const std::string& title : titles)
      ASSERT_TRUE(check.agrees(title));
    EXPECT_EQ(check.answered(), static_cast<long>(titles.size())) << phrase;
    // A longer title is std::regex's to answer.
    EXPECT_EQ(check.automaton().matches("aaaa"), std::nullopt) << phrase;
  }
}

TEST(Simplify, DecidesTheLongRepeatedLoops) {
  for (const std::string& phrase : {repeated("(.*)", 1990), repeated(".*", 2400)}) {
    Automaton automaton(phrase, bracket_members);
    NameMatcher matcher(phrase.c_str(), MATCH_REGEX);
    for (const std::string& title :
         {std::string(), std::string("abc"), std::string(LEVEL_TITLE_SIZE, 'x')}) {
      EXPECT_EQ(automaton.matches(title), std::optional<bool>(true));
      EXPECT_TRUE(matcher.matches(title.c_str()));
    }
  }
}

// Counts far above a title's length, on a part that can match empty, built
// a state for nearly every byte read and gave up to std::regex, which takes
// milliseconds a title on them: read as a title tells them apart, they
// leave the automaton answering.
TEST(Simplify, AnswersCountsPastTheTitlesLength) {
  const std::string phrases[] = {
      "(a|b)*a(a|b){12}(.?){1500}", "(a|b)*a(a|b){12}((a|b)?){800}", "(a|b)*a(a|b){12}(.?.?){700}",
      "(a|b)*a(a|b){12}(a?b?){700}",
      "(a|b)*a(a|b){12}((a|bb)?(a|b)?(ab)?(a|b)?(a|bb)?(a|b)?(ba)?(a|b)?){50}"};
  for (const std::string& phrase : phrases) {
    Differential check(phrase);
    std::mt19937 random(12);
    for (int i = 0; i < 30; ++i)
      ASSERT_TRUE(check.agrees(random_title(random, "ab"))) << phrase;
    for (const std::string& title : every_title("ab", 4))
      ASSERT_TRUE(check.agrees(title)) << phrase;
    EXPECT_FALSE(check.automaton().gave_up()) << phrase;
    EXPECT_EQ(check.answered(), 30 + 31) << phrase;
  }
}

// Repetitions stacked far deeper than the automaton nests them fold into
// one: it answers them, as std::regex does.
TEST(Simplify, FoldsStackedRepetitions) {
  const std::string mixed = repeated("+*?", 400);
  const std::string phrases[] = {"a" + std::string(1001, '*'), "a" + std::string(1001, '?'),
                                 "a" + mixed, "b" + mixed + "a{2}" + mixed,
                                 repeated("(.*)", 1500) + "a" + std::string(1001, '*')};
  for (const std::string& phrase : phrases) {
    Differential check(phrase);
    EXPECT_FALSE(check.automaton().gave_up()) << phrase.substr(0, 10);
    for (const std::string& title : every_title("ab", 4))
      ASSERT_TRUE(check.agrees(title)) << phrase.substr(0, 10);
    EXPECT_TRUE(check.agrees(std::string(LEVEL_TITLE_SIZE, 'a')));
    EXPECT_EQ(check.answered(), 32);
  }
}

/// The one term of the one alternative that `phrase` simplifies to, for
/// titles of 51 bytes; a sequence that no title holds is itself one set.
Term only_term(const std::string& phrase, ByteSets& sets) {
  std::optional<Term> root = Parser(phrase, bracket_members, sets).parse();
  EXPECT_TRUE(root && simplify(*root, LEVEL_TITLE_SIZE, sets)) << phrase;
  EXPECT_EQ(root->parts.size(), 1U) << phrase;
  const Term& alternative = root->parts.front();
  if (alternative.kind != Term::kSequence)
    return alternative;
  EXPECT_EQ(alternative.parts.size(), 1U) << phrase;
  return alternative.parts.front();
}

// Counts past a title's length bounded, stacked repetitions folded, runs of
// one set joined and groups of one term unwrapped: each phrase becomes one
// repetition of one set, in as few states as its counts need.
TEST(Simplify, MakesOneRunOfOneSet) {
  struct Case {
    std::string phrase;
    long min;
    long max;
  };
  const Case cases[] = {{"(.?){1200}", 0, 52},    {".?.?.?", 0, 3},     {"a*a", 1, -1},
                        {"a{2}{3}", 6, 6},        {"(a?){3}", 0, 3},    {"a{2,}{3}", 6, -1},
                        {"((a|b)?){800}", 0, 52}, {"a{0,9999}", 0, 52}, {"a+?*", 0, -1},
                        {"(a{1,2}){1,30}", 1, 52}};
  for (const Case& c : cases) {
    ByteSets sets;
    const Term run = only_term(c.phrase, sets);
    ASSERT_EQ(run.kind, Term::kRepeat) << c.phrase;
    EXPECT_EQ(run.parts.front().kind, Term::kBytes) << c.phrase;
    EXPECT_EQ(run.min, c.min) << c.phrase;
    EXPECT_EQ(run.max, c.max) << c.phrase;
  }
}

// What no title of 51 bytes holds is the set of no byte, however it is
// written: too long a sequence, or a count that fills more than a title.
TEST(Simplify, MakesWhatNoTitleHoldsTheEmptySet) {
  for (const std::string& phrase : {std::string("a{52}"), std::string("a{9999}"),
                                    std::string("(ab){26}"), std::string(52, 'x')}) {
    ByteSets sets;
    const Term none = only_term(phrase, sets);
    ASSERT_EQ(none.kind, Term::kBytes) << phrase;
    EXPECT_TRUE(sets[none.bytes].none()) << phrase;
  }
}

}  // namespace
