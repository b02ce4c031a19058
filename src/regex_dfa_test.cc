#include "regex_dfa.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "regex_test_support.h"

namespace {

using namespace regex_test;

// Each phrase std::regex accepts and the automaton reads, checked against
// std::regex on every single byte and on short titles of the bytes that the
// phrases treat specially.
TEST(Automaton, AgreesOnTheDialectsEdges) {
  const char* phrases[] = {
      // Ordinary outside brackets, and what a backslash makes ordinary.
      "]", "}", "a]}", "\\.", "\\[", "\\\\", "\\(\\)", R"(\*\+\?)", "\\{", "\\|", "\\^\\$",
      "a\nb|c",
      // Brackets: no escapes, a leading "]", ranges of signed bytes.
      "[\\]", "[]a]", "[^]a]", "[]-a]", "[a-]", "[-a]", "[^-]", "[\x80-\xff]", "[^a-z]",
      // Classes, equivalence classes and collating elements.
      "[[:alpha:]]", "[[:ALPHA:]]", "[[:d:]]", "[[:w:]]", "[[:s:]]", "[[:punct:]]", "[^[:upper:]]",
      "[[=a=]]", "[[.hyphen.]]", "[[.a.]]", "[[:alpha:]-]",
      // Any byte but NUL; assertions anywhere.
      ".", "a^b", "(^)*a", "(^a|b)*", "a$b", "(a$)*", "^$", "$", "^", "x*^a", "a$$", "(^|a)b",
      // Stacked quantifiers, empty groups and alternatives.
      "a**", "a+?", "a?*", "a{2}{3}", "()", "(|)", "a||b", "(|a)+", "a{0}", "a{0,0}b", "a{1,3}",
      "a{2,}", "(a*)*", "(a|)*b", "(()|a)*", "(a|b){0,2}a",
      // Stacked repetitions, folded where no count is left out, kept apart
      // where one is (a{2}? has no "a", a{3,4}+ no run of five).
      "a*+", "a+*", "a?+", "a+?*", "a??", "a++", "a{2}*", "a{2}?", "a{2}+", "a{2,}*", "a{2,}+",
      "a{2,}?", "a{2,3}*", "a{2,3}{2}", "a{2,3}{2,}", "a{3,4}+", "a{3,4}{2,}", "a{2}{0,3}",
      "a{0,1}{3}", "a{1,2}{0}", "a{0}{3,}", "a{2}{3}{2}", "(^a)*+", "(a$)?*", "(|a)+?", "b{2}?a*+"};
  std::vector<std::string> titles = every_title("aAb-]}\\.^$x\xe9", 2);
  for (int byte = 1; byte < 256; ++byte)
    titles.emplace_back(1, static_cast<char>(byte));
  for (std::size_t run = 3; run <= 13; ++run)
    titles.emplace_back(run, 'a');
  titles.emplace_back("a\nb");
  for (const char* phrase : phrases) {
    ASSERT_TRUE(accepted(phrase)) << phrase;
    for (std::size_t longest : {LEVEL_TITLE_SIZE, std::size_t{1}, std::size_t{2}}) {
      Differential check(phrase, longest);
      EXPECT_FALSE(check.automaton().gave_up()) << phrase;
      for (const std::string& title : titles)
        if (!check.agrees(title))
          break;
    }
  }
}

TEST(Automaton, RefusesWhatStdRegexRefuses) {
  // The automaton is never asked: std::regex refuses these first.
  for (const char* phrase : {"\\d", "\\w", "\\1", "\\n", "[a-z-0]", "[a-\xe9]", "^*", "a{2,1}"}) {
    for (RegexEngine engine : {RegexEngine::kAutomatonFirst, RegexEngine::kStandardOnly}) {
      NameMatcher matcher(phrase, MATCH_REGEX, engine);
      EXPECT_THROW(matcher.matches("a"), InvalidExpression) << phrase;
    }
  }
}

/// A phrase of up to `tokens` pieces drawn from ones that meet the dialect's
/// edges; many are refused by std::regex and left out by the caller.
std::string random_phrase(std::mt19937& random, int tokens) {
  static const char* const PIECES[] = {
      "a",           "b",           "a",      "b",    "a",           ".",     "[ab]",  "[^a]",
      "[]a]",        "[[:alpha:]]", "-",      "]",    "}",           "\\.",   "(",     "(",
      ")",           ")",           "|",      "*",    "*",           "+",     "?",     "{2}",
      "{0,2}",       "{1,}",        "^",      "$",    "()",          "(|",    "[",     "{",
      "\\",          "[a-b]",       "(^",     "$)",   "(a|b)",       "(a*)*", "b?",    "{0}",
      "[[:upper:]]", "[[=a=]]",     "[^]-b]", "\xe9", "[\x80-\xff]", "A",     "{1,3}", "\\$",
      "[\\]",        "(a|)",        "{3}",    "{4,}", "{2,5}",       "(.?)",  "(a|b)?"};
  std::string phrase;
  int count = 1 + static_cast<int>(random() % static_cast<unsigned>(tokens));
  for (int i = 0; i < count; ++i)
    phrase += PIECES[random() % std::size(PIECES)];
  return phrase;
}

// A fixed corpus of random phrases, each against every title of up to six
// bytes over "ab" (where nullable loops and anchors meet) and random ones.
TEST(Automaton, AgreesWithStdRegexOnARandomCorpus) {
  std::mt19937 random(20261220);
  std::vector<std::string> titles = every_title("ab", 6);
  long phrases = 0;
  long pairs = 0;
  while (phrases < 400) {
    std::string phrase = random_phrase(random, 10);
    if (!accepted(phrase))
      continue;
    ++phrases;
    // Titles up to 2 or 3 bytes read the counts of 3 and 4 otherwise.
    for (std::size_t longest : {LEVEL_TITLE_SIZE, std::size_t{2}, std::size_t{3}}) {
      Differential check(phrase, longest);
      EXPECT_FALSE(check.automaton().gave_up()) << phrase;
      bool agreed = true;
      for (const std::string& title : titles)
        agreed = agreed && check.agrees(title);
      for (int i = 0; i < 20 && agreed; ++i) {
        std::string title;
        for (unsigned length = random() % 16; length > 0; --length)
          title += "ab-]cA\xe9"[random() % 7];
        agreed = check.agrees(title);
      }
      pairs += check.answered();
    }
  }
  RecordProperty("pairs", static_cast<int>(pairs));
}

// More states than the cache holds, met again and again or nearly all new
// at every byte: the cache starts afresh, again and again, and the automaton
// answers every title.
TEST(Automaton, StartsAfreshWhenItsCacheFills) {
  std::string branches;
  for (int branch = 0; branch < 10; ++branch)
    branches += std::string(branch > 0 ? "|" : "") + ".*" + "abcdefghij"[branch] + "(.?){100}.{" +
                std::to_string(49 - branch) + "}";
  struct Case {
    std::string phrase;
    std::string alphabet;
  };
  const Case cases[] = {
      {"(a|b)*a(a|b){13}", "ab"},
      {".*(a.{12}|b.{13}|c.{14}|d.{15}|e.{16}|f.{17}|g.{18}|h.{19})", "abcdefgh"},
      {"(" + branches + ")", "abcdefghij"},
  };
  std::mt19937 random(14);
  for (const Case& c : cases) {
    Differential check(c.phrase);
    for (int i = 0; i < 400; ++i)
      ASSERT_TRUE(check.agrees(random_title(random, c.alphabet))) << c.phrase;
    EXPECT_FALSE(check.automaton().gave_up()) << c.phrase;
    EXPECT_EQ(check.answered(), 400) << c.phrase;
  }
}

// More bracket expressions than the automaton reads: it gives up on the
// phrase, and std::regex answers alike.
TEST(Automaton, GivesUpToStdRegex) {
  std::string distinct_brackets;
  for (int i = 0; i <= 1000; ++i)
    distinct_brackets += "[" + std::to_string(i) + "ab]*";
  NameMatcher plain(distinct_brackets.c_str(), MATCH_REGEX, RegexEngine::kStandardOnly);
  NameMatcher matcher(distinct_brackets.c_str(), MATCH_REGEX);
  Automaton automaton(distinct_brackets, bracket_members);
  EXPECT_TRUE(automaton.gave_up());
  EXPECT_EQ(automaton.matches("a"), std::nullopt);
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    std::string title = random_title(random, "ab01ab");
    ASSERT_EQ(matcher.matches(title.c_str()), plain.matches(title.c_str()));
  }
}

}  // namespace
