/*
 * Parses an expression by recursive descent: alternatives() calls sequence(), which calls atom()
 * and repetitions(), and atom() returns to alternatives() through group(). They share the cursor
 * at_, and a false from one of them ends the whole parse, with error_ left empty where the parser
 * gave up rather than found a fault. Byte sets go to the caller's ByteSets, and leaves hold their
 * numbers. Intervals are recorded on the way, so that with_counts_lowered() can rewrite the text
 * afterwards.
 */
#include "regex_parse.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "regex_limits.h"

namespace {

/// The bytes that a backslash makes ordinary outside brackets; libstdc++
/// refuses a backslash before any other byte in -std=c++17.
constexpr char ESCAPABLE[] = ".[\\()*+?{|^$";

/// Reads the count that starts at `at` of `text`, if any, moving `at` past
/// it; a count too long for a long reads as the largest.
bool read_count(std::string_view text, std::size_t& at, long& count) {
  const std::size_t begin = at;
  constexpr long LARGEST = std::numeric_limits<long>::max();
  count = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const int digit = text[at] - '0';
    // The test comes before the multiplication, since a signed overflow is undefined. Once at
    // LARGEST, the count stays there for the digits that follow.
    count = count > (LARGEST - digit) / 10 ? LARGEST : count * 10 + digit;
  }
  return at > begin;
}

/// Reads the interval that opens at `open` ("{") of `text`.
Interval read_interval(std::string_view text, std::size_t open) {
  Interval interval;
  interval.open = open;
  std::size_t at = open + 1;
  const bool has_min = read_count(text, at, interval.count.min);
  interval.largest = interval.count.min;
  interval.count.max = interval.count.min;
  if (at < text.size() && text[at] == ',') {
    ++at;
    long max = 0;
    interval.count.max = read_count(text, at, max) ? max : -1;
    interval.largest = std::max(interval.largest, max);
  }
  const bool closed = at < text.size() && text[at] == '}';
  // "{2,}" gives 2 and -1 and is valid; "{,3}" lacks its minimum and "{2,1}" runs backwards, so
  // neither is. The end is still found for these, so that an error can quote the whole interval.
  interval.valid =
      has_min && closed && (interval.count.max < 0 || interval.count.max >= interval.count.min);
  const std::size_t close = text.find('}', open);
  interval.end = close != std::string_view::npos ? close + 1 : at;
  return interval;
}

/// Writes `count`, as an interval does, with each bound at most `most`.
void append_lowered(std::string& out, const Count& count, long most) {
  // With `most` 3, "{5}" becomes "{3}", "{5,}" becomes "{3,}" and "{5,9}" becomes "{3,3}". An open
  // upper bound, -1, differs from the minimum but is not above it, so it gets the comma alone.
  out += '{' + std::to_string(std::min(count.min, most));
  if (count.max != count.min)
    out += ',';
  if (count.max > count.min)
    out += std::to_string(std::min(count.max, most));
  out += '}';
}

}  // namespace

std::size_t bracket_end(std::string_view expression, std::size_t open) {
  std::size_t at = open + 1;
  if (at < expression.size() && expression[at] == '^')
    ++at;
  if (at < expression.size() && expression[at] == ']')
    ++at;
  while (at < expression.size() && expression[at] != ']') {
    char kind = at + 1 < expression.size() ? expression[at + 1] : '\0';
    if (expression[at] == '[' && (kind == ':' || kind == '.' || kind == '=')) {
      // The "]" of a class does not end the bracket. In "[[:alpha:]]" the second ":" is at 8 and
      // its "]" at 9, so the scan goes on at 10, finds the closing "]" and returns 11.
      std::size_t close = expression.find(kind, at + 2);
      if (close == std::string_view::npos || close + 1 >= expression.size() ||
          expression[close + 1] != ']')
        return std::string_view::npos;
      at = close + 2;
    } else {
      ++at;
    }
  }
  return at < expression.size() ? at + 1 : std::string_view::npos;
}

std::string fault_at(std::string_view written, std::size_t where, std::string_view cause) {
  return "'" + std::string(written) + "' at " + std::to_string(where + 1) + " " +
         std::string(cause);
}

std::uint32_t ByteSets::add(const ByteSet& bytes) {
  // The next free number is used only where the set is new, so a number is also the set's index in
  // sets_. After take() that no longer holds, and nothing may be added.
  auto added = ids_.emplace(bytes, static_cast<std::uint32_t>(sets_.size()));
  if (added.second)
    sets_.push_back(bytes);
  return added.first->second;
}

Term Term::of_bytes(std::uint32_t id) {
  Term term;
  term.kind = kBytes;
  term.bytes = id;
  term.shortest = 1;
  return term;
}

std::optional<Term> Parser::parse() {
  Term root;
  // Nothing puts at_ back to 0, so a Parser parses once.
  if (!alternatives(root, 0))
    return std::nullopt;
  if (more()) {  // only a ")" stops the alternatives early
    fail(at_, "unmatched ')'");
    return std::nullopt;
  }
  // The tree then holds a placeholder set and must not get out.
  if (unsure_)
    return std::nullopt;
  return root;
}

std::string Parser::with_counts_lowered(long most) const {
  std::string lowered;
  lowered.reserve(text_.size());
  std::size_t copied = 0;
  // The intervals are in text order, so each pass copies the gap since the last one. With `most`
  // 3, "a{5}b{2,9}" becomes "a{3}b{2,3}"; an invalid interval is copied along with the text around
  // it.
  for (const Interval& read : intervals_) {
    if (!read.valid)
      continue;
    lowered.append(text_.substr(copied, read.open - copied));
    append_lowered(lowered, read.count, most);
    copied = read.end;
  }
  lowered.append(text_.substr(copied));
  return lowered;
}

bool Parser::fail(std::size_t where, const std::string& cause) {
  // Past a bracket expression left unread, the first fault may lie in it.
  if (!unsure_)
    error_ = cause + " at " + std::to_string(where + 1);
  return false;
}

bool Parser::fail_at(std::size_t where, std::string_view written, const char* cause) {
  if (!unsure_)
    error_ = fault_at(written, where, cause);
  return false;
}

bool Parser::alternatives(Term& out, int depth) {
  out.kind = Term::kAlternatives;
  // An empty alternative still gets its part: "a||b" has three, the middle one a sequence of
  // nothing.
  out.parts.emplace_back();
  if (!sequence(out.parts.back(), depth))
    return false;
  while (more() && peek() == '|') {
    ++at_;
    out.parts.emplace_back();
    if (!sequence(out.parts.back(), depth))
      return false;
  }
  return true;
}

bool Parser::sequence(Term& out, int depth) {
  out.kind = Term::kSequence;
  while (more() && peek() != '|' && peek() != ')') {
    Term term;
    // Assertions skip repetitions(), so in "^*" the "*" reaches atom() and fails as repeating
    // nothing, whereas "(^)*" is a group and may repeat.
    if (peek() == '^' || peek() == '$') {
      term.kind = peek() == '^' ? Term::kAtBegin : Term::kAtEnd;
      ++at_;
    } else if (!atom(term, depth) || !repetitions(term)) {
      return false;
    }
    out.parts.push_back(std::move(term));
  }
  return true;
}

bool Parser::atom(Term& out, int depth) {
  const std::size_t begin = at_;
  char c = text_[at_++];
  switch (c) {
    case '.': {
      ByteSet any;
      any.set();
      any.reset(0);
      out = Term::of_bytes(sets_.add(any));
      return true;
    }
    case '\\':
      if (!more())
        return fail_at(begin, "\\", "ends the phrase");
      if (std::strchr(ESCAPABLE, peek()) == nullptr)
        return fail_at(begin, text_.substr(begin, 2), "is not a valid escape");
      c = text_[at_++];
      break;
    case '(':
      return group(out, depth);
    case '[':
      return bracket(out);
    case '*':
    case '+':
    case '?':
    case '{':
      return fail_at(begin, std::string_view(&c, 1), "repeats nothing");
    default:
      break;
  }
  ByteSet one;
  // Where char is signed, a byte such as 0xe9 is negative and, without the cast, would be a
  // position outside the set.
  one.set(static_cast<unsigned char>(c));
  out = Term::of_bytes(sets_.add(one));
  return true;
}

bool Parser::group(Term& out, int depth) {
  const std::size_t open = at_ - 1;
  depth_ = std::max(depth_, depth + 1);
  // Bounds the recursion. The depth is stored first, so depth() can show 257, and no error is set,
  // as the phrase may be sound.
  if (depth_ > MAX_GROUP_NESTING)
    return false;
  if (!alternatives(out, depth + 1))
    return false;
  if (!more())
    return fail(open, "unmatched '('");
  ++at_;  // the ")" that stopped the alternatives
  return true;
}

bool Parser::bracket(Term& out) {
  std::size_t begin = at_ - 1;
  std::size_t end = bracket_end(text_, begin);
  if (end == std::string_view::npos)
    return fail(begin, "unmatched '['");
  at_ = end;
  const std::string_view written = text_.substr(begin, end - begin);
  // Repeated brackets are read once. The keys are views into the expression, whose text must
  // outlive them.
  if (auto known = brackets_.find(written); known != brackets_.end()) {
    out = Term::of_bytes(known->second);
    return true;
  }
  if (brackets_.size() >= AUTOMATON_MAX_BRACKETS) {
    // Read on for the counts and the nesting, without a tree.
    unsure_ = true;
    out = Term::of_bytes(0);
    return true;
  }
  std::optional<ByteSet> members = read_bracket_(written);
  if (!members)
    return fail_at(begin, written, "is not a valid bracket expression");
  out = Term::of_bytes(sets_.add(*members));
  brackets_.emplace(written, out.bytes);
  return true;
}

bool Parser::repetitions(Term& term) {
  if (!more() || std::strchr("*+?{", peek()) == nullptr)
    return true;
  Term quantified;
  quantified.kind = Term::kQuantified;
  quantified.parts.push_back(std::move(term));
  // Stacked repetitions stay apart, in order: "a{2}?" gives the counts 2 to 2 and 0 to 1 over one
  // atom.
  while (more() && std::strchr("*+?{", peek()) != nullptr) {
    Count count;
    char c = text_[at_++];
    if (c == '{') {
      if (!interval(count))
        return false;
    } else {
      count.min = c == '+' ? 1 : 0;
      count.max = c == '?' ? 1 : -1;
    }
    quantified.counts.push_back(count);
  }
  term = std::move(quantified);
  return true;
}

bool Parser::interval(Count& count) {
  const std::size_t open = at_ - 1;
  // Recorded before it is checked, so intervals() also holds the faulty interval that ends the
  // parse.
  intervals_.push_back(read_interval(text_, open));
  const Interval& read = intervals_.back();
  if (text_.find('}', open) == std::string_view::npos)
    return fail(open, "unmatched '{'");
  if (!read.valid)
    return fail_at(open, text_.substr(open, read.end - open), "is not a valid count");
  count = read.count;
  at_ = read.end;
  return true;
}
