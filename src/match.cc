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
#include <iterator>
#include <regex>
#include <string>

#include "platform.h"
#include "regex_dfa.h"
#include "regex_limits.h"

namespace {

/// The most stack one state takes, measured, with room to spare, while the
/// expression is compiled or run.
constexpr std::size_t STACK_PER_STATE = 128;
/// Stack kept for the frames below and around that recursion.
constexpr std::size_t STACK_RESERVE = std::size_t{64} * 1024;
/// What the arguments and the environment may take of the stack at least:
/// Linux lets them have a quarter of it, but never less than this.
constexpr std::size_t ARGUMENT_STACK = std::size_t{128} * 1024;

std::size_t regex_state_limit() {
  static const std::size_t limit = [] {
    std::size_t stack = platform::stack_size();
    std::size_t taken = std::max(stack / 4, ARGUMENT_STACK) + STACK_RESERVE;
    return stack > taken ? std::min(ENGINE_MAX_STATES, (stack - taken) / STACK_PER_STATE) : 0;
  }();
  return limit;
}

constexpr char TOO_LARGE[] = "expression is too large";
constexpr char STACK_TOO_SMALL[] = "stack too small for regular expressions";

bool rest_is_empty_or_one_star(const char* pattern) {
  return pattern[0] == '\0' || (pattern[0] == '*' && pattern[1] == '\0');
}

bool stands_for(char pattern_byte, char text_byte) {
  if (pattern_byte == '\0')
    return false;
  return pattern_byte == '?' ? text_byte != '.' : pattern_byte == text_byte;
}

/// Whether the interval that starts at `open` ("{") of `text` holds a count
/// above MAX_REPETITION.
bool has_huge_count(std::string_view text, std::size_t open) {
  std::size_t at = open + 1;
  long count = 0;
  if (read_count(text, at, count) && count > MAX_REPETITION)
    return true;
  if (at >= text.size() || text[at] != ',')
    return false;
  ++at;
  return read_count(text, at, count) && count > MAX_REPETITION;
}

/// What std::regex's refusals mean, where the parser finds no fault.
struct Cause {
  std::regex_constants::error_type code;
  const char* words;
};
constexpr Cause CAUSES[] = {
    {std::regex_constants::error_collate, "unknown collating element"},
    {std::regex_constants::error_ctype, "unknown character class"},
    {std::regex_constants::error_escape, "invalid escape"},
    {std::regex_constants::error_brack, "unmatched '['"},
    {std::regex_constants::error_paren, "unmatched parenthesis"},
    {std::regex_constants::error_brace, "unmatched '{'"},
    {std::regex_constants::error_badbrace, "invalid count"},
    {std::regex_constants::error_range, "invalid range"},
    {std::regex_constants::error_badrepeat, "a repetition repeats nothing"},
};

/// What is wrong with `phrase`, which std::regex refused with `code`: the
/// cause and place the parser finds, else the cause alone.
std::string describe_invalid(std::string_view phrase, std::regex_constants::error_type code) {
  ByteSets sets;
  Parser parser(phrase, bracket_members, sets);
  if (!parser.parse() && !parser.error().empty())
    return parser.error();
  const Cause* cause = std::find_if(std::begin(CAUSES), std::end(CAUSES),
                                    [code](const Cause& each) { return each.code == code; });
  return cause != std::end(CAUSES) ? cause->words : "not a valid expression";
}

/// Refuses, before compiling, what libstdc++ cannot compile safely: groups
/// nested deeper than its recursive compiler can go, and repetition counts
/// that overflow as it reads them. `text` is `phrase` with its counts
/// bounded: a count left that large is in no valid interval.
void refuse_unsafe(std::string_view text, std::string_view phrase) {
  int depth = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    switch (text[i]) {
      case '\\':
        i += 2;
        continue;
      case '[':
        i = bracket_end(text, i);
        if (i == std::string_view::npos)
          return;  // std::regex refuses the bracket before it reads further
        continue;
      case '(':
        if (++depth > MAX_GROUP_NESTING)
          throw InvalidExpression("groups nested deeper than " + std::to_string(MAX_GROUP_NESTING) +
                                  " levels");
        break;
      case ')':
        depth = std::max(0, depth - 1);
        break;
      case '{':
        if (has_huge_count(text, i))
          throw InvalidExpression(describe_invalid(phrase, std::regex_constants::error_badbrace));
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

std::string bound_counts(std::string_view phrase, std::size_t longest_title) {
  const long most = static_cast<long>(std::min<std::size_t>(longest_title, MAX_REPETITION)) + 1;
  std::string bounded;
  bounded.reserve(phrase.size());
  std::size_t at = 0;
  while (at < phrase.size()) {
    std::size_t next = at + 1;
    Count count;
    if (phrase[at] == '\\') {
      next = std::min(at + 2, phrase.size());
    } else if (phrase[at] == '[') {
      next = std::min(bracket_end(phrase, at), phrase.size());
    } else if (phrase[at] == '{' && read_interval(phrase, at, count, next)) {
      bounded += '{' + std::to_string(std::min(count.min, most));
      if (count.max != count.min)
        bounded += ',';
      if (count.max > count.min)
        bounded += std::to_string(std::min(count.max, most));
      bounded += '}';
      at = next;
      continue;
    }
    bounded.append(phrase.substr(at, next - at));
    at = next;
  }
  return bounded;
}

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
  Expression(const char* phrase, RegexEngine engine)
      : phrase_(phrase), regex_(compile(phrase_, bounded_for_)) {
    if (engine == RegexEngine::kAutomatonFirst)
      automaton_.emplace(phrase_, bracket_members);
  }

  bool matches(const char* title, RegexAnswers& answers) {
    if (automaton_) {
      if (std::optional<bool> answer = automaton_->matches(title)) {
        ++answers.by_automaton;
        return *answer;
      }
    }
    ++answers.by_standard;
    // Its counts say what they do to titles of up to bounded_for_ bytes.
    const std::size_t length = std::strlen(title);
    if (length > bounded_for_) {
      bounded_for_ = length;
      regex_ = compile(phrase_, bounded_for_);
    }
    try {
      return std::regex_match(title, regex_);
    } catch (const std::regex_error& error) {
      throw InvalidExpression(describe_invalid(phrase_, error.code()));
    }
  }

 private:
  static std::regex compile(std::string_view phrase, std::size_t longest_title) {
    // With no room for a single state, every phrase would be too large.
    if (regex_state_limit() == 0)
      throw InvalidExpression(STACK_TOO_SMALL);
    const std::string bounded = bound_counts(phrase, longest_title);
    refuse_unsafe(bounded, phrase);
    try {
      return std::regex(bounded, expression_flags());
    } catch (const std::regex_error& error) {
      // The state limit's own text names a compiler setting; say what it means.
      if (error.code() == std::regex_constants::error_space)
        throw InvalidExpression(TOO_LARGE);
      throw InvalidExpression(describe_invalid(phrase, error.code()));
    }
  }

  std::string_view phrase_;
  std::size_t bounded_for_ = LEVEL_TITLE_SIZE;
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
      return expression_->matches(title, regex_answers_);
    case MATCH_NOTHING:
      return false;
    case MATCH_SUBSTRING:
    default:
      return std::strstr(title, phrase_) != nullptr;
  }
}

bool match_name(const char* phrase, const char* title, MatchMode mode) {
  return NameMatcher(phrase, mode).matches(title);
}
