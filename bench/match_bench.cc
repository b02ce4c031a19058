// Microbenchmarks of the matchers on 51-byte titles: the substring test,
// wild_match and the compiled expression; regular-expression mode per title
// over many folded titles like the benchmark folder's, answered by the
// automaton or by std::regex alone; and the worst phrases known, each from a
// fresh matcher over 20000 titles of "a" and "b", as a run pays for them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "match.h"

namespace {

const char TITLE[] = "the long climb of the deep ice cave tunnel, level 42";
const char ALL_A[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

void BM_Match(benchmark::State& state, const char* phrase, MatchMode mode, const char* title) {
  NameMatcher matcher(phrase, mode);
  for (auto _ : state)
    benchmark::DoNotOptimize(matcher.matches(title));
}

BENCHMARK_CAPTURE(BM_Match, substring, "forest", MATCH_SUBSTRING, TITLE);
BENCHMARK_CAPTURE(BM_Match, wildcard, "*forest*", MATCH_WILDCARD, TITLE);
BENCHMARK_CAPTURE(BM_Match, wildcard_backtracking, "*a*a*a*a*a*b", MATCH_WILDCARD, ALL_A);
BENCHMARK_CAPTURE(BM_Match, expression, ".*forest.*", MATCH_REGEX, TITLE);
BENCHMARK_CAPTURE(BM_Match, expression_anchored, "forest.*", MATCH_REGEX, TITLE);
BENCHMARK_CAPTURE(BM_Match, expression_backtracking, "(a|a)*b", MATCH_REGEX, ALL_A);

/// Folded titles of 1 to 51 bytes made of the benchmark folder's words.
const std::vector<std::string>& folded_titles() {
  static const std::vector<std::string> titles = [] {
    std::istringstream words_in("forest forest ice cave run climb tunnel glass deep x of the 1 42");
    std::vector<std::string> words{std::istream_iterator<std::string>(words_in), {}};
    std::mt19937 random(42);
    std::vector<std::string> made(4096);
    for (std::string& title : made) {
      std::size_t wanted = 1 + random() % 51;
      while (title.size() < wanted)
        title += words[random() % words.size()] + " ";
      title.resize(wanted);
    }
    return made;
  }();
  return titles;
}

/// Titles of 51 random bytes "a" and "b": where an expression over the two
/// letters meets a new deterministic state at almost every byte.
const std::vector<std::string>& two_letter_titles() {
  static const std::vector<std::string> titles = [] {
    std::mt19937 random(51);
    std::vector<std::string> made(20000);
    for (std::string& title : made) {
      while (title.size() < 51)
        title += "ab"[random() % 2];
    }
    return made;
  }();
  return titles;
}

/// Titles of 51 random bytes "a" to "j".
const std::vector<std::string>& ten_letter_titles() {
  static const std::vector<std::string> titles = [] {
    std::mt19937 random(10);
    std::vector<std::string> made(2000);
    for (std::string& title : made) {
      while (title.size() < 51)
        title += "abcdefghij"[random() % 10];
    }
    return made;
  }();
  return titles;
}

/// Titles of 51 bytes made of capitalised syllables, like "Ri Shi Lodo Lover
/// Ma Icefoma An Ne Om Tu Sto Omne N".
const std::vector<std::string>& syllable_titles() {
  static const std::vector<std::string> titles = [] {
    const char* const syllables[] = {"Ri",    "Shi ", "Lo",  "do ", "Lover", "Ma ", "Ice",
                                     "foma ", "An",   "Ne ", "Om",  "Tu ",   "Sto"};
    std::mt19937 random(29);
    std::vector<std::string> made(2000);
    for (std::string& title : made) {
      while (title.size() < 51)
        title += syllables[random() % std::size(syllables)];
      title.resize(51);
    }
    return made;
  }();
  return titles;
}

/// Time per title of `phrase` over `titles`.
void BM_PerTitle(benchmark::State& state, const std::string& phrase, RegexEngine engine,
                 const std::vector<std::string>& titles) {
  NameMatcher matcher(phrase.c_str(), MATCH_REGEX, engine);
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(matcher.matches(titles[next].c_str()));
    next = (next + 1) % titles.size();
  }
}

/// Time per title of `phrase` from a fresh matcher over every one of
/// `titles`: compiling, building the automaton and giving up to std::regex
/// included. Each phrase should take at most 100 µs a title.
void BM_FreshPerTitle(benchmark::State& state, const std::string& phrase,
                      const std::vector<std::string>& titles) {
  for (auto _ : state) {
    NameMatcher matcher(phrase.c_str(), MATCH_REGEX);
    for (const std::string& title : titles)
      benchmark::DoNotOptimize(matcher.matches(title.c_str()));
  }
  state.counters["per_title"] =
      benchmark::Counter(static_cast<double>(state.iterations() * titles.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::string repeated(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += unit;
  return out;
}

void register_per_title() {
  struct Phrase {
    std::string name;
    std::string text;
    const std::vector<std::string>* titles;
  };
  const char* const written_out[] = {
      ".*forest.*", ".*ring.*", "(ice|deep).*", "level [0-9]+", ".*(castle|tower).*",
      "[a-z]+",     ".*"};
  std::vector<Phrase> phrases;
  std::transform(std::begin(written_out), std::end(written_out), std::back_inserter(phrases),
                 [](const char* text) {
                   return Phrase{text, text, &folded_titles()};
                 });
  phrases.push_back({"(.*) x1990", repeated("(.*)", 1990), &folded_titles()});
  phrases.push_back({".* x2400", repeated(".*", 2400), &folded_titles()});
  // More deterministic states than the cache holds, on titles of "a" and "b".
  const std::string byte_21_from_the_end = "(a|b)*a(a|b){20}";
  phrases.push_back({byte_21_from_the_end, byte_21_from_the_end, &folded_titles()});
  phrases.push_back({byte_21_from_the_end + " on ab", byte_21_from_the_end, &two_letter_titles()});
  // A count far past a title's length before alternatives that fill the
  // cache: 3.6 ms a title when the automaton gave up to std::regex compiled
  // on the count as written.
  const std::string far_count = "(.?){1200}(e.{9}|t.{10}|a.{11}|o.{12}|i.{13}|n.{14})";
  phrases.push_back({far_count + " on syllables", far_count, &syllable_titles()});
  // Stacked repetitions and many brackets.
  phrases.push_back({"a*...* 1001 stars", "a" + repeated("*", 1001), &folded_titles()});
  phrases.push_back({"[a-z0-9 ]* x1001", repeated("[a-z0-9 ]*", 1001), &folded_titles()});
  phrases.push_back({"(.*) x1500 a*...* 1001 stars",
                     repeated("(.*)", 1500) + "a" + repeated("*", 1001), &folded_titles()});
  for (const Phrase& phrase : phrases) {
    benchmark::RegisterBenchmark(("per_title/automaton/" + phrase.name).c_str(), BM_PerTitle,
                                 phrase.text, RegexEngine::kAutomatonFirst, *phrase.titles);
    benchmark::RegisterBenchmark(("per_title/std_regex/" + phrase.name).c_str(), BM_PerTitle,
                                 phrase.text, RegexEngine::kStandardOnly, *phrase.titles);
  }
}

/// Phrases that std::regex accepts and that cost most a title: counts far
/// above a title's length on parts that can match empty, and the phrases
/// that fill the automaton's cache or make it give up. Before the automaton
/// read counts as a title tells them apart, the first six took 3.8, 2.7,
/// 3.9, 2.3, 1.4 and 0.45 ms a title, and the 15th 185 µs; after, 20 to
/// 45 µs, and the 15th nothing. The rest took about what they take now.
/// The last two still take more than 100 µs a title: a part of alternatives
/// of different lengths, repeated within a title's length (about 190 µs),
/// and more bracket expressions than the automaton reads, which leave the
/// title to std::regex (about 0.7 ms).
void register_worst() {
  std::string distinct_brackets;
  std::string optional_brackets = "(a|b|";
  for (int i = 0; i <= 1000; ++i) {
    distinct_brackets += "[" + std::to_string(i) + "]";
    optional_brackets += "[" + std::to_string(i) + "]?";
  }
  optional_brackets += ")*";
  const std::string phrases[] = {
      "(a|b)*a(a|b){12}(.?){1500}",
      "(a|b)*a(a|b){12}((a|b)?){800}",
      "(a|b)*a(a|b){12}(.?.?){700}",
      "(a|b)*a(a|b){12}(a?b?){700}",
      "(a|b)*a(a|b){12}((a|bb)?(a|b)?(ab)?(a|b)?(a|bb)?(a|b)?(ba)?(a|b)?){50}",
      "(a|b)*a(a|b){12}(a|b|$){700}",
      "((a|b)?){800}",
      "(a|b)*a(a|b){12}.{0,1500}",
      "(a|b)*a(a|b){13}",
      "(a|b)*a(a|b){20}",
      ".*(a.{12}|b.{13}|c.{14}|d.{15}|e.{16}|f.{17}|g.{18}|h.{19})",
      distinct_brackets,
      repeated("(a|b)*", 1000),
      "(a|b)*a(a|b){12}(ab|ba|a|b|$){400}",
      "(a|b)*a(a|b){12}(ab|ba|a|b|aba|bab|aa|bb){40}",
      "(a|b)*a(a|b){12}(ab|ba|a|b|aba|bab|aa|bb){30}",
      optional_brackets};
  for (const std::string& phrase : phrases)
    benchmark::RegisterBenchmark(("fresh_per_title/" + phrase.substr(0, 60)).c_str(),
                                 BM_FreshPerTitle, phrase, two_letter_titles())
        ->Unit(benchmark::kMillisecond);
}

/// Alternatives of a letter, then a long optional run, then a run of a
/// length of its own: on titles of ten letters, nearly every byte builds a
/// state, whatever the cache holds. `optional_run` is written after each
/// letter, then `length_format` with each branch's length, counting down
/// from `longest`; `tail` follows the alternatives.
std::string letter_branches(int branches, const std::string& optional_run, int longest,
                            const std::string& tail, const char* length_format) {
  std::string phrase = "(";
  for (int branch = 0; branch < branches; ++branch) {
    if (branch > 0)
      phrase += '|';
    char length[32];
    std::snprintf(length, sizeof length, length_format, longest - branch);
    phrase += std::string(".*") + "abcdefghij"[branch % 10] + optional_run + length;
  }
  return phrase + ")" + tail;
}

/// Phrases whose automaton flushes its cache at nearly every title: 0.6,
/// 1.8 and 1.0 ms a title while the automaton gave up to std::regex at 0.95
/// states a byte; 34, 90 and 39 µs since it goes on.
void register_flushing() {
  const std::string phrases[] = {
      letter_branches(10, "(.?){100}", 49, "", ".{%d}"),
      letter_branches(30, "(.?){100}", 49, "", ".{%d}"),
      letter_branches(20, "", 49, "$", "((.)?){%d,1000}"),
  };
  for (const std::string& phrase : phrases)
    benchmark::RegisterBenchmark(("fresh_per_title/a-j/" + phrase.substr(0, 50)).c_str(),
                                 BM_FreshPerTitle, phrase, ten_letter_titles())
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  register_per_title();
  register_worst();
  register_flushing();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
