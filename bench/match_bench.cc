// Microbenchmarks of the matchers on 51-byte titles: the substring test,
// wild_match and the compiled expression.

#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
