// The substring search with letter case folded, against a plain search of
// folded copies.
//
// input: PHRASE NUL TITLE

#include <algorithm>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "main.h"
#include "match.h"

namespace {

std::string folded(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return s;
}

// An empty phrase occurs in every title, even an empty one, since the comparison at 0 succeeds.
// Adding the sizes, rather than subtracting them, keeps a phrase longer than the title from
// wrapping around: the loop just never runs.
bool occurs_in(const std::string& phrase, const std::string& title) {
  for (std::size_t start = 0; start + phrase.size() <= title.size(); ++start) {
    if (title.compare(start, phrase.size(), phrase) == 0)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto [phrase, title] = split_at_nul(data, size);
  // Folding works in place, so it gets copies; the unfolded strings are still needed to compute
  // the expected results.
  std::string phrase_copy = phrase;
  std::string title_copy = title;
  fold_ascii_lower(phrase_copy.data());
  fold_ascii_lower(title_copy.data());
  if (phrase_copy != folded(phrase) || title_copy != folded(title))
    std::abort();
  bool found = match_name(phrase_copy.c_str(), title_copy.c_str(), MATCH_SUBSTRING);
  if (found != occurs_in(folded(phrase), folded(title)))
    std::abort();
  return 0;
}
