// Decides whether a title matches a search phrase.

#ifndef TINDRAFEL_MATCH_H_
#define TINDRAFEL_MATCH_H_

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "regex_parse.h"

enum MatchMode {
  MATCH_SUBSTRING = 0,  // the phrase occurs in the title
  MATCH_WILDCARD = 1,   // the phrase is a DOS-style pattern for the title
  MATCH_REGEX = 2,      // the phrase is a POSIX extended regular expression
  MATCH_NOTHING = 3,    // no title: the phrase holds a letter that no title can
};

/// A phrase that cannot be used as a regular expression.
class InvalidExpression : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Whether the DOS-style `pattern` accounts for the whole of `text`: "*" is
/// any run of bytes, "?" one byte other than ".", every other byte itself.
/// A run of two or more "*" that ends the pattern needs at least one byte.
bool wild_match(const char* pattern, const char* text);

/// What answers in regular-expression mode: the automaton, with std::regex
/// deciding where it gives up, or std::regex alone (the plain way, kept as
/// the oracle that the automaton is tested against).
enum class RegexEngine { kAutomatonFirst, kStandardOnly };

/// The bytes 1 to 255 that the bracket expression `bracket` matches on its
/// own, as std::regex reads it when compiled as a phrase is.
std::optional<ByteSet> bracket_members(std::string_view bracket);

/// `phrase` with each count of a repetition, where it is valid, lowered to
/// one past `longest_title`: more copies than that say no more to a title of
/// at most `longest_title` bytes, since all but the copies that take a byte
/// are empty and an empty copy repeats where it holds. Escapes, brackets and
/// invalid intervals stay as written.
std::string bound_counts(std::string_view phrase, std::size_t longest_title);

/// How many titles in regular-expression mode each engine answered.
struct RegexAnswers {
  long by_automaton = 0;
  long by_standard = 0;
};

/// Matches titles against one phrase in one mode. A regular expression is
/// compiled at the first title, its counts bounded by a level title's
/// length, and reused for the rest; compiled again for a longer title.
class NameMatcher {
 public:
  NameMatcher(const char* phrase, MatchMode mode,
              RegexEngine engine = RegexEngine::kAutomatonFirst);
  ~NameMatcher();
  NameMatcher(const NameMatcher&) = delete;
  NameMatcher& operator=(const NameMatcher&) = delete;

  /// Throws InvalidExpression when the phrase is not a usable expression.
  bool matches(const char* title);

  /// The answers given so far in regular-expression mode, by engine.
  const RegexAnswers& regex_answers() const { return regex_answers_; }

 private:
  class Expression;
  const char* phrase_;
  MatchMode mode_;
  RegexEngine engine_;
  std::unique_ptr<Expression> expression_;
  RegexAnswers regex_answers_;
};

/// Whether `title` matches `phrase` in `mode`, byte for byte. Throws
/// InvalidExpression as NameMatcher::matches does.
bool match_name(const char* phrase, const char* title, MatchMode mode);

#endif  // TINDRAFEL_MATCH_H_
