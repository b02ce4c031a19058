// Any phrase against any title in regular-expression mode: an answer, or the
// phrase refused as an invalid expression; never a crash, and never slow
// (the fuzzer's time-out catches that).
//
// input: PHRASE NUL TITLE

#include <string>

#include "fuzz_input.h"
#include "match.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto [phrase, title] = split_at_nul(data, size);
  // Titles are at most 51 bytes long.
  title.resize(std::min<std::size_t>(title.size(), 51));
  NameMatcher matcher(phrase.c_str(), MATCH_REGEX);
  try {
    matcher.matches(title.c_str());
    matcher.matches("");
  } catch (const InvalidExpression&) {
  }
  return 0;
}
