// Microbenchmarks of the matchers on 51-byte titles.

#include <benchmark/benchmark.h>

#include <cstring>

#include "match.h"

namespace {

const char kTitle[] = "the long climb of the deep ice cave tunnel, level 42";
const char kMissTitle[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

void BM_Substring(benchmark::State& state) {
  NameMatcher matcher("forest", MATCH_SUBSTRING);
  for (auto _ : state)
    benchmark::DoNotOptimize(matcher.matches(kTitle));
}
BENCHMARK(BM_Substring);

void BM_WildMatch(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(wild_match("*forest*", kTitle));
}
BENCHMARK(BM_WildMatch);

void BM_WildMatchBacktracking(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(wild_match("*a*a*a*a*a*b", kMissTitle));
}
BENCHMARK(BM_WildMatchBacktracking);

void BM_CompiledExpression(benchmark::State& state) {
  NameMatcher matcher(".*fo(r|x)est.*", MATCH_REGEX);
  for (auto _ : state)
    benchmark::DoNotOptimize(matcher.matches(kTitle));
}
BENCHMARK(BM_CompiledExpression);

void BM_CompiledExpressionPathological(benchmark::State& state) {
  NameMatcher matcher("(a|a)*b", MATCH_REGEX);
  for (auto _ : state)
    benchmark::DoNotOptimize(matcher.matches(kMissTitle));
}
BENCHMARK(BM_CompiledExpressionPathological);

}  // namespace

BENCHMARK_MAIN();
