// What the tests of the automaton's stages share: the automaton checked
// against std::regex alone, and the titles to check it on.

#ifndef TINDRAFEL_REGEX_TEST_SUPPORT_H_
#define TINDRAFEL_REGEX_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "level_file.h"
#include "match.h"
#include "regex_dfa.h"

namespace regex_test {

/// Checks the automaton against std::regex alone, phrase by phrase. An
/// automaton built for short titles reads counts as those titles tell them
/// apart: a count of 3 or more is read otherwise than written for titles of
/// at most 2 bytes.
class Differential {
 public:
  explicit Differential(std::string phrase, std::size_t longest_title = LEVEL_TITLE_SIZE)
      : phrase_(std::move(phrase)),
        oracle_(phrase_.c_str(), MATCH_REGEX, RegexEngine::kStandardOnly),
        automaton_(phrase_, bracket_members, longest_title) {}

  /// Whether the automaton agrees on `title`; a title it gave up on, or
  /// longer than it answers for, agrees.
  bool agrees(const std::string& title) {
    std::optional<bool> answer = automaton_.matches(title);
    if (!answer)
      return true;
    ++answered_;
    if (*answer == oracle_.matches(title.c_str()))
      return true;
    ADD_FAILURE() << "phrase \"" << phrase_ << "\" title \"" << title << "\": automaton says "
                  << *answer << " for titles up to " << automaton_.longest_title();
    return false;
  }

  Automaton& automaton() { return automaton_; }
  long answered() const { return answered_; }

 private:
  std::string phrase_;
  NameMatcher oracle_;
  Automaton automaton_;
  long answered_ = 0;
};

/// Whether std::regex accepts `phrase`.
inline bool accepted(const std::string& phrase) {
  try {
    NameMatcher(phrase.c_str(), MATCH_REGEX, RegexEngine::kStandardOnly).matches("");
    return true;
  } catch (const InvalidExpression&) {
    return false;
  }
}

/// Every string over `alphabet` of up to `longest` bytes.
inline std::vector<std::string> every_title(const std::string& alphabet, std::size_t longest) {
  std::vector<std::string> titles{""};
  for (std::size_t from = 0; titles.back().size() < longest;) {
    std::size_t to = titles.size();
    for (; from < to; ++from)
      for (char c : alphabet)
        // cppcheck-suppress useStlAlgorithm
        titles.push_back(titles[from] + c);
  }
  return titles;
}

/// `unit` written `times` times.
inline std::string repeated(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += unit;
  return out;
}

/// A title of 51 bytes drawn from `alphabet`.
inline std::string random_title(std::mt19937& generator, const std::string& alphabet) {
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string title;
  while (title.size() < LEVEL_TITLE_SIZE)
    title += alphabet[pick(generator)];
  return title;
}

}  // namespace regex_test

#endif  // TINDRAFEL_REGEX_TEST_SUPPORT_H_
