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
#include <exception>
#include <iterator>
#include <optional>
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

/// What std::regex's refusal with `code` means.
std::string cause_of(std::regex_constants::error_type code) {
  const Cause* cause = std::find_if(std::begin(CAUSES), std::end(CAUSES),
                                    [code](const Cause& each) { return each.code == code; });
  return cause != std::end(CAUSES) ? cause->words : "not a valid expression";
}

/// What is wrong with the phrase `parser` read, which std::regex refused
/// with `code`: the cause and place the parser finds, else the cause alone.
std::string describe_invalid(const Parser& parser, std::regex_constants::error_type code) {
  return parser.error().empty() ? cause_of(code) : parser.error();
}

/// Refuses, before compiling, what libstdc++ cannot compile safely or reads
/// otherwise than POSIX: groups nested deeper than its recursive compiler
/// can go, and counts above MAX_COUNT.
void refuse_past_limits(const Parser& parser, std::string_view phrase) {
  const std::vector<Interval>& intervals = parser.intervals();
  const auto too_large = std::find_if(intervals.begin(), intervals.end(), [](const Interval& read) {
    return read.largest > MAX_COUNT;
  });
  if (too_large != intervals.end())
    throw InvalidExpression(
        fault_at(phrase.substr(too_large->open, too_large->end - too_large->open), too_large->open,
                 "is larger than " + std::to_string(MAX_COUNT)));
  if (parser.depth() > MAX_GROUP_NESTING)
    throw InvalidExpression("groups nested deeper than " + std::to_string(MAX_GROUP_NESTING) +
                            " levels");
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
  Expression(std::string_view phrase, RegexEngine engine) {
    // With no room for a single state, every phrase would be too large.
    if (regex_state_limit() == 0)
      throw InvalidExpression(STACK_TOO_SMALL);
    ByteSets sets;
    Parser parser(phrase, bracket_members, sets);
    std::optional<Term> root = parser.parse();
    refuse_past_limits(parser, phrase);
    regex_ = compile(parser);
    if (engine == RegexEngine::kAutomatonFirst && root)
      automaton_.emplace(std::move(*root), std::move(sets));
  }

  bool matches(const char* title) {
    if (automaton_) {
      if (std::optional<bool> answer = automaton_->matches(title))
        return *answer;
    }
    try {
      return std::regex_match(title, regex_);
    } catch (const std::regex_error& error) {
      throw InvalidExpression(cause_of(error.code()));
    }
  }

 private:
  /// The phrase `parser` read, its counts lowered to one past a title's
  /// length: more copies than that say no more to a title, since all but the
  /// copies that take a byte are empty and an empty copy repeats where it
  /// holds.
  static std::regex compile(const Parser& parser) {
    const std::string lowered = parser.with_counts_lowered(static_cast<long>(LEVEL_TITLE_SIZE) + 1);
    try {
      return std::regex(lowered, expression_flags());
    } catch (const std::regex_error& error) {
      // The state limit's own text names a compiler setting; say what it means.
      if (error.code() == std::regex_constants::error_space)
        throw InvalidExpression(TOO_LARGE);
      throw InvalidExpression(describe_invalid(parser, error.code()));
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
    case MATCH_NOTHING:
      return false;
    case MATCH_SUBSTRING:
    default:
      return std::strstr(title, phrase_) != nullptr;
  }
}

AnyPhraseMatcher::AnyPhraseMatcher(std::vector<std::string> phrases, MatchMode mode)
    : phrases_(std::move(phrases)) {
  std::transform(phrases_.begin(), phrases_.end(), std::back_inserter(matchers_),
                 [mode](const std::string& phrase) {
                   return std::make_unique<NameMatcher>(phrase.c_str(), mode);
                 });
}

bool AnyPhraseMatcher::matches(const char* title) {
  if (!checked_)
    keep_usable();
  return std::any_of(
      matchers_.begin(), matchers_.end(),
      [title](const std::unique_ptr<NameMatcher>& matcher) { return matcher->matches(title); });
}

void AnyPhraseMatcher::keep_usable() {
  checked_ = true;
  std::exception_ptr first_fault;
  std::vector<std::unique_ptr<NameMatcher>> usable;
  for (std::unique_ptr<NameMatcher>& matcher : matchers_) {
    try {
      matcher->matches("");  // compiles an expression
      usable.push_back(std::move(matcher));
    } catch (const InvalidExpression&) {
      if (!first_fault)
        first_fault = std::current_exception();
    }
  }
  if (usable.empty())
    std::rethrow_exception(first_fault);
  matchers_ = std::move(usable);
}

bool match_name(const char* phrase, const char* title, MatchMode mode) {
  return NameMatcher(phrase, mode).matches(title);
}
