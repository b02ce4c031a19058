#include "automaton.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "level_file.h"
#include "match.h"

namespace {

/// Checks the automaton against std::regex alone, phrase by phrase. An
/// automaton built for short titles reads counts as those titles tell them
/// apart: a count of 3 or more is read otherwise than written for titles of
/// at most 2 bytes.
class Differential {
 public:
  explicit Differential(std::string phrase, std::size_t longest_title = LEVEL_TITLE_SIZE)
      : phrase_(std::move(phrase)),
        oracle_(phrase_.c_str(), MATCH_REGEX, RegexEngine::kStandardOnly),
        automaton_(phrase_, bracket_members, longest_title) {}

  /// Whether the automaton agrees on `title`; a title it gave up on, or
  /// longer than it answers for, agrees.
  bool agrees(const std::string& title) {
    std::optional<bool> answer = automaton_.matches(title);
    if (!answer)
      return true;
    ++answered_;
    if (*answer == oracle_.matches(title.c_str()))
      return true;
    ADD_FAILURE() << "phrase \"" << phrase_ << "\" title \"" << title << "\": automaton says "
                  << *answer << " for titles up to " << automaton_.longest_title();
    return false;
  }

  Automaton& automaton() { return automaton_; }
  long answered() const { return answered_; }

 private:
  std::string phrase_;
  NameMatcher oracle_;
  Automaton automaton_;
  long answered_ = 0;
};

/// Whether std::regex accepts `phrase`.
bool accepted(const std::string& phrase) {
  try {
    NameMatcher(phrase.c_str(), MATCH_REGEX, RegexEngine::kStandardOnly).matches("");
    return true;
  } catch (const InvalidExpression&) {
    return false;
  }
}

// The end of each bracket, checked against std::regex: a ")" put just after
// it closes a group, and one put just before its end falls inside it.
TEST(BracketEnd, FindsTheEndStdRegexFinds) {
  constexpr std::size_t kNoEnd = std::string_view::npos;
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
      {"[", kNoEnd},
      {"[a", kNoEnd},
      {"[]", kNoEnd},
      {"[^]", kNoEnd},
      {"[[:alpha:]", kNoEnd},
      // The first ":" after "[:" ends the class name, and "]" must follow it.
      {"[[:a:b:]]", kNoEnd},
      {"[[:alpha:", kNoEnd},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bracket_end(c.expression, 0), c.end) << c.expression;
    if (c.end == kNoEnd) {
      EXPECT_FALSE(accepted(c.expression)) << c.expression;
    } else {
      EXPECT_TRUE(accepted("(" + c.expression.substr(0, c.end) + ")")) << c.expression;
      EXPECT_FALSE(accepted("(" + c.expression.substr(0, c.end - 1) + ")")) << c.expression;
    }
  }
  // Inside a longer expression, from where the bracket opens.
  EXPECT_EQ(bracket_end("x*[]a]y", 2), 6U);
}

/// Every string over `alphabet` of up to `longest` bytes.
std::vector<std::string> every_title(const std::string& alphabet, std::size_t longest) {
  std::vector<std::string> titles{""};
  for (std::size_t from = 0; titles.back().size() < longest;) {
    std::size_t to = titles.size();
    for (; from < to; ++from)
      for (char c : alphabet)
        titles.push_back(titles[from] + c);
  }
  return titles;
}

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
  static const char* const kPieces[] = {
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
    phrase += kPieces[random() % std::size(kPieces)];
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

// Counts read as titles of at most 3 bytes tell them apart: at the bound and
// past it, for parts that can match empty, only at an assertion or anywhere,
// nested, unbounded and bounded, with a least count past the bound, groups
// of one term, runs of one set, alternatives of single bytes, and sequences
// longer than a title.
TEST(Automaton, ReadsCountsAsShortTitlesTellThemApart) {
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

/// `unit` written `times` times.
std::string repeated(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += unit;
  return out;
}

TEST(Automaton, DecidesTheLongRepeatedLoops) {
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

/// A title of 51 bytes drawn from `alphabet`.
std::string random_title(std::mt19937& generator, const std::string& alphabet) {
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string title;
  while (title.size() < LEVEL_TITLE_SIZE)
    title += alphabet[pick(generator)];
  return title;
}

// A byte 14 from the end has more states than the cache holds, but titles of
// "a" and "b" meet many of them again: the cache starts afresh, again and
// again, and the automaton answers every title.
TEST(Automaton, StartsAfreshWhenItsCacheFills) {
  Differential check("(a|b)*a(a|b){13}");
  std::mt19937 random(14);
  for (int i = 0; i < 400; ++i)
    ASSERT_TRUE(check.agrees(random_title(random, "ab")));
  EXPECT_FALSE(check.automaton().gave_up());
  EXPECT_EQ(check.answered(), 400);
}

// Counts far above a title's length, on a part that can match empty, built
// a state for nearly every byte read and gave up to std::regex, which takes
// milliseconds a title on them: read as a title tells them apart, they
// leave the automaton answering.
TEST(Automaton, AnswersCountsPastTheTitlesLength) {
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
TEST(Automaton, FoldsStackedRepetitions) {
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

// A bracket expression written again is read once: more of them than the
// automaton would read, written alike, still leave it answering.
TEST(Automaton, ReadsEachBracketOnce) {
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

// Where the automaton gives up, for a phrase or from a title on, std::regex
// answers alike.
TEST(Automaton, GivesUpToStdRegex) {
  // More bracket expressions than the automaton reads.
  std::string distinct_brackets;
  for (int i = 0; i <= 1000; ++i)
    distinct_brackets += "[" + std::to_string(i) + "]";
  struct Case {
    std::string phrase;
    std::string alphabet;
  };
  const Case cases[] = {
      // Nearly every byte of a title builds a state: the cache saves nothing.
      {".*(a.{12}|b.{13}|c.{14}|d.{15}|e.{16}|f.{17}|g.{18}|h.{19})", "abcdefgh"},
      {distinct_brackets, "ab"},
  };
  std::mt19937 random(7);
  for (const Case& c : cases) {
    NameMatcher plain(c.phrase.c_str(), MATCH_REGEX, RegexEngine::kStandardOnly);
    NameMatcher matcher(c.phrase.c_str(), MATCH_REGEX);
    Automaton automaton(c.phrase, bracket_members);
    for (int i = 0; i < 300; ++i) {
      std::string title = random_title(random, c.alphabet);
      automaton.matches(title);
      ASSERT_EQ(matcher.matches(title.c_str()), plain.matches(title.c_str())) << c.phrase;
    }
    EXPECT_TRUE(automaton.gave_up()) << c.phrase;
    EXPECT_EQ(automaton.matches("a"), std::nullopt);
  }
}

}  // namespace
