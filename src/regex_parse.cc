/*
 * Reads a phrase by recursive descent, one character ahead, into a tree of terms whose byte sets
 * are kept once each and named by number. Control runs from parse() through alternatives, sequence
 * and atom, and back into alternatives for each group, all of them moving one shared position.
 * Each step returns false to stop the whole parse, so the first fault found is the one reported. A
 * false that leaves the error empty means the parser gave up at a limit, not that the phrase is
 * wrong.
 */
#include "regex_parse.h"

#include <cstring>
#include <limits>

#include "regex_limits.h"

namespace {

/// The bytes that a backslash makes ordinary outside brackets; libstdc++
/// refuses a backslash before any other byte in -std=c++17.
constexpr char ESCAPABLE[] = ".[\\()*+?{|^$";

}  // namespace

std::size_t bracket_end(std::string_view expression, std::size_t open) {
  std::size_t at = open + 1;
  if (at < expression.size() && expression[at] == '^')
    ++at;
  if (at < expression.size() && expression[at] == ']')
    ++at;
  while (at < expression.size() && expression[at] != ']') {
    char kind = at + 1 < expression.size() ? expression[at + 1] : '\0';
    // In "[[:alpha:]x]" the inner "[" is at 1 and the search from 3 finds ":" at 8, so reading
    // goes on at 10 and the bracket ends at 12. Without this step the "]" at 9 would end it.
    if (expression[at] == '[' && (kind == ':' || kind == '.' || kind == '=')) {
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

bool read_count(std::string_view text, std::size_t& at, long& count) {
  const std::size_t begin = at;
  constexpr long LARGEST = std::numeric_limits<long>::max();
  count = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const int digit = text[at] - '0';
    // Tests before multiplying, so the sum cannot overflow; once at the largest value, the count
    // stays there through the remaining digits.
    count = count > (LARGEST - digit) / 10 ? LARGEST : count * 10 + digit;
  }
  return at > begin;
}

bool read_interval(std::string_view text, std::size_t open, Count& count, std::size_t& end) {
  std::size_t at = open + 1;
  if (!read_count(text, at, count.min))
    return false;
  count.max = count.min;
  if (at < text.size() && text[at] == ',') {
    ++at;
    count.max = -1;
    // A "}" right after the comma keeps the -1 of "{m,}".
    if (at < text.size() && text[at] != '}' &&
        (!read_count(text, at, count.max) || count.max < count.min))
      return false;
  }
  if (at >= text.size() || text[at] != '}')
    return false;
  // Set on success alone: Parser::interval passes its own position here, which a refused interval
  // must not move.
  end = at + 1;
  return true;
}

std::uint32_t ByteSets::add(const ByteSet& bytes) {
  // The number offered is the index the set would get in sets_; for a set already known, emplace
  // keeps the old number and nothing is appended.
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
  if (!alternatives(root, 0))
    return std::nullopt;
  if (more()) {  // only a ")" stops the alternatives early
    fail(at_, "unmatched ')'");
    return std::nullopt;
  }
  return root;
}

bool Parser::fail(std::size_t where, const std::string& cause) {
  error_ = cause + " at " + std::to_string(where + 1);
  return false;
}

bool Parser::fail_at(std::size_t where, std::string_view written, const char* cause) {
  error_ = "'" + std::string(written) + "' at " + std::to_string(where + 1) + " " + cause;
  return false;
}

bool Parser::alternatives(Term& out, int depth) {
  out.kind = Term::kAlternatives;
  // Added before anything is read, so an empty alternative still counts: "a|" has two parts, the
  // second an empty sequence. The simplifier relies on there being at least one.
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
    // Assertions skip repetitions(), so the "*" of "a$*" reaches atom() and is refused as
    // repeating nothing.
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
      // "." takes any byte but zero.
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
  one.set(static_cast<unsigned char>(c));
  out = Term::of_bytes(sets_.add(one));
  return true;
}

bool Parser::group(Term& out, int depth) {
  const std::size_t open = at_ - 1;
  // Gives up with no error set, leaving the phrase undecided.
  if (depth + 1 > AUTOMATON_MAX_DEPTH)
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
  // Looked up before the limit is checked, so repeats of a known text cost nothing. The keys are
  // views into the phrase, which must outlive the parser.
  if (auto known = brackets_.find(written); known != brackets_.end()) {
    out = Term::of_bytes(known->second);
    return true;
  }
  if (brackets_.size() >= AUTOMATON_MAX_BRACKETS)
    return false;
  std::optional<ByteSet> members = read_bracket_(written);
  if (!members)
    return fail_at(begin, written, "is not a valid bracket expression");
  out = Term::of_bytes(sets_.add(*members));
  brackets_.emplace(written, out.bytes);
  return true;
}

// Stacked repetitions share one term: "a{2}{3}" holds the counts {2,2} and {3,3} in order, so a
// long stack does not deepen the tree.
bool Parser::repetitions(Term& term) {
  if (!more() || std::strchr("*+?{", peek()) == nullptr)
    return true;
  Term quantified;
  quantified.kind = Term::kQuantified;
  quantified.parts.push_back(std::move(term));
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
  // The first "}" tells an interval never closed from one closed but malformed, and ends the text
  // quoted in the error.
  const std::size_t close = text_.find('}', open);
  if (close == std::string_view::npos)
    return fail(open, "unmatched '{'");
  if (!read_interval(text_, open, count, at_))
    return fail_at(open, text_.substr(open, close + 1 - open), "is not a valid count");
  return true;
}
