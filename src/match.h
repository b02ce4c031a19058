// Decides whether a title matches a search phrase.

#ifndef TINDRAFEL_MATCH_H_
#define TINDRAFEL_MATCH_H_

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

/// Matches titles of at most LEVEL_TITLE_SIZE bytes against one phrase in
/// one mode. A regular expression is compiled at the first title and reused
/// for the rest.
class NameMatcher {
 public:
  NameMatcher(const char* phrase, MatchMode mode,
              RegexEngine engine = RegexEngine::kAutomatonFirst);
  ~NameMatcher();
  NameMatcher(const NameMatcher&) = delete;
  NameMatcher& operator=(const NameMatcher&) = delete;

  /// Throws InvalidExpression when the phrase is not a usable expression.
  bool matches(const char* title);

 private:
  class Expression;
  const char* phrase_;
  MatchMode mode_;
  RegexEngine engine_;
  std::unique_ptr<Expression> expression_;
};

/// Matches titles of at most LEVEL_TITLE_SIZE bytes against any of several
/// phrases in one mode: a title matches when it matches one of them. A
/// phrase that is no usable expression is left out, unless none is usable.
class AnyPhraseMatcher {
 public:
  AnyPhraseMatcher(std::vector<std::string> phrases, MatchMode mode);

  /// Throws InvalidExpression, for the first phrase, when no phrase is a
  /// usable expression.
  bool matches(const char* title);

 private:
  /// Leaves out the matchers of phrases that are no usable expression.
  void keep_usable();

  std::vector<std::string> phrases_;
  std::vector<std::unique_ptr<NameMatcher>> matchers_;
  bool checked_ = false;
};

/// Whether `title` matches `phrase` in `mode`, byte for byte. Throws
/// InvalidExpression as NameMatcher::matches does.
bool match_name(const char* phrase, const char* title, MatchMode mode);

#endif  // TINDRAFEL_MATCH_H_
