// Microbenchmarks of the matchers on 51-byte titles: the substring test,
// wild_match and the compiled expression; and regular-expression mode per
// title over many folded titles like the benchmark folder's, answered by the
// automaton or by std::regex alone.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "match.h"

namespace {

const char kTitle[] = "the long climb of the deep ice cave tunnel, level 42";
const char kAllA[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

void BM_Match(benchmark::State& state, const char* phrase, MatchMode mode, const char* title) {
  NameMatcher matcher(phrase, mode);
  for (auto _ : state)
    benchmark::DoNotOptimize(matcher.matches(title));
}

BENCHMARK_CAPTURE(BM_Match, substring, "forest", MATCH_SUBSTRING, kTitle);
BENCHMARK_CAPTURE(BM_Match, wildcard, "*forest*", MATCH_WILDCARD, kTitle);
BENCHMARK_CAPTURE(BM_Match, wildcard_backtracking, "*a*a*a*a*a*b", MATCH_WILDCARD, kAllA);
BENCHMARK_CAPTURE(BM_Match, expression, ".*forest.*", MATCH_REGEX, kTitle);
BENCHMARK_CAPTURE(BM_Match, expression_anchored, "forest.*", MATCH_REGEX, kTitle);
BENCHMARK_CAPTURE(BM_Match, expression_backtracking, "(a|a)*b", MATCH_REGEX, kAllA);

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

/// Time per title of `phrase` over folded_titles().
void BM_PerTitle(benchmark::State& state, const std::string& phrase, RegexEngine engine) {
  const std::vector<std::string>& titles = folded_titles();
  NameMatcher matcher(phrase.c_str(), MATCH_REGEX, engine);
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(matcher.matches(titles[next].c_str()));
    next = (next + 1) % titles.size();
  }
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
  };
  const char* const written_out[] = {
      ".*forest.*", ".*ring.*", "(ice|deep).*", "level [0-9]+", ".*(castle|tower).*",
      "[a-z]+",     ".*"};
  std::vector<Phrase> phrases(std::size(written_out));
  std::transform(std::begin(written_out), std::end(written_out), phrases.begin(),
                 [](const char* text) {
                   return Phrase{text, text};
                 });
  phrases.push_back({"(.*) x1990", repeated("(.*)", 1990)});
  phrases.push_back({".* x2400", repeated(".*", 2400)});
  for (const Phrase& phrase : phrases) {
    benchmark::RegisterBenchmark(("per_title/automaton/" + phrase.name).c_str(), BM_PerTitle,
                                 phrase.text, RegexEngine::kAutomatonFirst);
    benchmark::RegisterBenchmark(("per_title/std_regex/" + phrase.name).c_str(), BM_PerTitle,
                                 phrase.text, RegexEngine::kStandardOnly);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_per_title();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
