// libstdc++ compiles an expression, and runs it, by recursion as deep as its
// automaton has states: bounding the states by the stack the process has keeps
// both within it. Must come before <regex>, which is included by this file
// alone.
#include <cstddef>
namespace {
std::size_t regex_state_limit();
}  // namespace
// NOLINTNEXTLINE(bugprone-reserved-identifier): libstdc++'s own setting
#define _GLIBCXX_REGEX_STATE_LIMIT (::regex_state_limit())

#include "match.h"

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>

#include "platform.h"
#include "regex_dfa.h"
#include "regex_limits.h"

namespace {

/// The most stack one state takes, measured, with room to spare, while the
/// expression is compiled or run.
constexpr std::size_t kStackPerState = 128;
/// Stack kept for the frames below and around that recursion.
constexpr std::size_t kStackReserve = std::size_t{64} * 1024;
/// What the arguments and the environment may take of the stack at least:
/// Linux lets them have a quarter of it, but never less than this.
constexpr std::size_t kArgumentStack = std::size_t{128} * 1024;

std::size_t regex_state_limit() {
  static const std::size_t limit = [] {
    std::size_t stack = platform::stack_size();
    std::size_t taken = std::max(stack / 4, kArgumentStack) + kStackReserve;
    return stack > taken ? std::min(kEngineMaxStates, (stack - taken) / kStackPerState) : 0;
  }();
  return limit;
}

constexpr char kTooLarge[] = "expression is too large";
constexpr char kStackTooSmall[] = "stack too small for regular expressions";

bool rest_is_empty_or_one_star(const char* pattern) {
  return pattern[0] == '\0' || (pattern[0] == '*' && pattern[1] == '\0');
}

bool stands_for(char pattern_byte, char text_byte) {
  if (pattern_byte == '\0')
    return false;
  return pattern_byte == '?' ? text_byte != '.' : pattern_byte == text_byte;
}

/// Whether the interval that starts at `at` ("{") holds a count above
/// kMaxRepetition.
bool has_huge_count(const char* phrase, std::size_t at) {
  long count = 0;
  for (std::size_t i = at + 1; phrase[i] != '\0' && phrase[i] != '}'; ++i) {
    if (phrase[i] == ',') {
      count = 0;
    } else if (phrase[i] >= '0' && phrase[i] <= '9') {
      count = count * 10 + (phrase[i] - '0');
      if (count > kMaxRepetition)
        return true;
    } else {
      return false;
    }
  }
  return false;
}

/// Refuses, before compiling, what libstdc++ cannot compile safely: groups
/// nested deeper than its recursive compiler can go, and repetition counts
/// that overflow as it reads them.
void refuse_unsafe(const char* phrase) {
  const std::string_view text(phrase);
  int depth = 0;
  std::size_t i = 0;
  while (phrase[i] != '\0') {
    switch (phrase[i]) {
      case '\\':
        i += phrase[i + 1] == '\0' ? 1 : 2;
        continue;
      case '[':
        i = bracket_end(text, i);
        if (i == std::string_view::npos)
          return;  // std::regex refuses the bracket before it reads further
        continue;
      case '(':
        if (++depth > kMaxGroupNesting)
          throw InvalidExpression("groups nested deeper than " + std::to_string(kMaxGroupNesting) +
                                  " levels");
        break;
      case ')':
        depth = std::max(0, depth - 1);
        break;
      case '{':
        if (has_huge_count(phrase, i))
          throw InvalidExpression(kTooLarge);
        break;
      default:
        break;
    }
    ++i;
  }
}

std::regex::flag_type expression_flags() {
  // libstdc++'s default executor backtracks, in time exponential in the
  // title's length for phrases like (a|a)*b; this one runs in polynomial time.
  // Another library's std::regex may backtrack likewise, and hang the run.
#if !defined(__GLIBCXX__)
#error "tindrafel needs libstdc++, whose std::regex can run in polynomial time"
#endif
  // A match needs only a yes or a no: without submatches no live state of it
  // carries a copy of them all. Extended expressions have no back-references,
  // so the answers stay the same.
  return std::regex::extended | std::regex::nosubs | std::regex_constants::__polynomial;
}

}  // namespace

bool wild_match(const char* pattern, const char* text) {
  if (text[0] == '\0')
    return rest_is_empty_or_one_star(pattern);
  std::size_t p = 0;
  std::size_t t = 0;
  // Where to resume after a mismatch: just after the most recent "*".
  bool has_resume = false;
  std::size_t resume_p = 0;
  std::size_t resume_t = 0;
  for (;;) {
    if (pattern[p] == '*') {
      if (pattern[p + 1] == '\0')
        return true;
      has_resume = true;
      resume_p = ++p;
      resume_t = t;
      continue;
    }
    if (stands_for(pattern[p], text[t])) {
      ++p;
      ++t;
    } else {
      if (!has_resume)
        return false;
      p = resume_p;
      t = ++resume_t;
    }
    if (text[t] == '\0')
      return rest_is_empty_or_one_star(pattern + p);
  }
}

std::optional<ByteSet> bracket_members(std::string_view bracket) {
  try {
    std::regex alone(bracket.begin(), bracket.end(), expression_flags());
    ByteSet members;
    for (int byte = 1; byte < 256; ++byte) {
      const char one = static_cast<char>(byte);
      members[byte] = std::regex_match(&one, &one + 1, alone);
    }
    return members;
  } catch (const std::regex_error&) {
    return std::nullopt;
  }
}

/// std::regex, compiled first, accepts or refuses the phrase; the automaton,
/// built from an accepted one, answers where it can.
class NameMatcher::Expression {
 public:
  Expression(const char* phrase, RegexEngine engine) : regex_(compile(phrase)) {
    if (engine == RegexEngine::kAutomatonFirst)
      automaton_.emplace(phrase, bracket_members);
  }

  bool matches(const char* title) {
    if (automaton_) {
      if (std::optional<bool> answer = automaton_->matches(title))
        return *answer;
    }
    try {
      return std::regex_match(title, regex_);
    } catch (const std::regex_error& error) {
      throw InvalidExpression(error.what());
    }
  }

 private:
  static std::regex compile(const char* phrase) {
    // With no room for a single state, every phrase would be too large.
    if (regex_state_limit() == 0)
      throw InvalidExpression(kStackTooSmall);
    refuse_unsafe(phrase);
    try {
      return std::regex(phrase, expression_flags());
    } catch (const std::regex_error& error) {
      // The state limit's own text names a compiler setting; say what it means.
      if (error.code() == std::regex_constants::error_space)
        throw InvalidExpression(kTooLarge);
      throw InvalidExpression(error.what());
    }
  }

  std::regex regex_;
  std::optional<Automaton> automaton_;
};

NameMatcher::NameMatcher(const char* phrase, MatchMode mode, RegexEngine engine)
    : phrase_(phrase), mode_(mode), engine_(engine) {}

NameMatcher::~NameMatcher() = default;

bool NameMatcher::matches(const char* title) {
  switch (mode_) {
    case MATCH_WILDCARD:
      return wild_match(phrase_, title);
    case MATCH_REGEX:
      if (!expression_)
        expression_ = std::make_unique<Expression>(phrase_, engine_);
      return expression_->matches(title);
    case MATCH_SUBSTRING:
    default:
      return std::strstr(title, phrase_) != nullptr;
  }
}

bool match_name(const char* phrase, const char* title, MatchMode mode) {
  return NameMatcher(phrase, mode).matches(title);
}
