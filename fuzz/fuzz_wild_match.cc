// wild_match against a second matcher, written straight from the meaning of
// a DOS-style pattern: recursive, slow, and plain enough to trust.
//
// input: PATTERN NUL TEXT

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "match.h"

namespace {

class PlainMatcher {
 public:
  PlainMatcher(const std::string& pattern, const std::string& text)
      : pattern_(pattern), text_(text), known_((pattern.size() + 1) * (text.size() + 1), -1) {}

  bool matches() { return matches_from(0, 0); }

 private:
  /// Whether the pattern from `p` is a run of two or more "*" and nothing else.
  bool is_final_star_run(std::size_t p) const {
    return pattern_.size() - p >= 2 && pattern_.find_first_not_of('*', p) == std::string::npos;
  }

  bool matches_from(std::size_t p, std::size_t t) {
    signed char& known = known_[p * (text_.size() + 1) + t];
    if (known < 0)
      known = decide(p, t) ? 1 : 0;
    return known == 1;
  }

  bool decide(std::size_t p, std::size_t t) {
    const bool text_left = t < text_.size();
    if (p == pattern_.size())
      return !text_left;
    // At the very end, a run of two or more "*" needs at least one byte.
    if (is_final_star_run(p))
      return text_left;
    if (pattern_[p] == '*')  // any run of bytes, "." included
      return matches_from(p + 1, t) || (text_left && matches_from(p, t + 1));
    if (!text_left)
      return false;
    if (pattern_[p] == '?')  // one byte, but never "."
      return text_[t] != '.' && matches_from(p + 1, t + 1);
    return pattern_[p] == text_[t] && matches_from(p + 1, t + 1);
  }

  const std::string& pattern_;
  const std::string& text_;
  std::vector<signed char> known_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto [pattern, text] = split_at_nul(data, size);
  if (wild_match(pattern.c_str(), text.c_str()) != PlainMatcher(pattern, text).matches())
    std::abort();
  return 0;
}
