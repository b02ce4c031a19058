#include "automaton.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>

#include "regex_limits.h"

namespace {

/// Bytes of the index and state record per state, besides its kernel and
/// transitions: roughly, for the cache's bound.
constexpr std::size_t kStateOverhead = 64;
/// A transition not yet followed.
constexpr std::uint32_t kUnknown = std::numeric_limits<std::uint32_t>::max();

/// The bytes that a backslash makes ordinary outside brackets; libstdc++
/// refuses a backslash before any other byte in -std=c++17.
constexpr char kEscapable[] = ".[\\()*+?{|^$";

/// An expression as read: a tree whose leaves are byte sets and assertions.
struct Term {
  enum Kind { kBytes, kAtBegin, kAtEnd, kSequence, kAlternatives, kRepeat };
  Kind kind = kSequence;
  std::uint32_t bytes = 0;  // kBytes: index of the set
  long min = 0;             // kRepeat
  long max = 0;             // kRepeat; -1: no upper bound
  /// The fewest bytes a match takes; past the longest title, one more than
  /// it, which says the same: no title holds it.
  long shortest = 0;
  /// Whether it matches the empty string wherever it is, without assertions.
  bool empty_anywhere = false;
  std::vector<Term> parts;  // kSequence, kAlternatives; kRepeat: the one repeated
};

/// Reads an expression that std::regex accepted, the way libstdc++'s
/// extended grammar does; fails on anything it is not sure of. What it reads
/// matches, on titles of at most `longest_title` bytes, exactly what the
/// expression matches, in states that grow with the title, not with the
/// expression's counts.
class Reader {
 public:
  Reader(std::string_view text, const BracketReader& read_bracket, std::size_t longest_title,
         std::vector<ByteSet>& sets)
      : text_(text),
        longest_(static_cast<long>(std::min<std::size_t>(longest_title, kMaxRepetition))),
        read_bracket_(read_bracket),
        sets_(sets) {}

  bool read(Term& out) { return alternatives(out, 0) && at_ == text_.size(); }

 private:
  bool more() const { return at_ < text_.size(); }
  char peek() const { return text_[at_]; }

  bool alternatives(Term& out, int depth) {
    out.kind = Term::kAlternatives;
    out.parts.emplace_back();
    if (!sequence(out.parts.back(), depth))
      return false;
    while (more() && peek() == '|') {
      ++at_;
      out.parts.emplace_back();
      if (!sequence(out.parts.back(), depth))
        return false;
    }
    finish_alternatives(out);
    return true;
  }

  /// Describes alternatives read; alternatives that are each one set are
  /// one set.
  void finish_alternatives(Term& out) {
    if (out.parts.size() > 1 && std::all_of(out.parts.begin(), out.parts.end(), is_one_set)) {
      const ByteSet either = union_of(out.parts);
      out.parts.clear();
      add_bytes(out, either);
      return;
    }
    out.empty_anywhere = std::any_of(out.parts.begin(), out.parts.end(),
                                     [](const Term& part) { return part.empty_anywhere; });
    out.shortest =
        std::min_element(out.parts.begin(), out.parts.end(), [](const Term& a, const Term& b) {
          return a.shortest < b.shortest;
        })->shortest;
  }

  bool sequence(Term& out, int depth) {
    out.kind = Term::kSequence;
    out.empty_anywhere = true;
    while (more() && peek() != '|' && peek() != ')') {
      Term term;
      if (peek() == '^' || peek() == '$') {
        term.kind = peek() == '^' ? Term::kAtBegin : Term::kAtEnd;
        ++at_;
      } else if (!atom(term, depth) || !repetitions(term, depth)) {
        return false;
      }
      out.shortest = std::min(out.shortest + term.shortest, longest_ + 1);
      out.empty_anywhere = out.empty_anywhere && term.empty_anywhere;
      if (out.parts.empty() || !join_runs(out.parts.back(), term))
        out.parts.push_back(std::move(term));
    }
    finish_sequence(out);
    return true;
  }

  /// A sequence longer than any title is the set of no byte, in one state.
  void finish_sequence(Term& out) {
    if (out.shortest > longest_) {
      out = Term{};
      add_bytes(out, ByteSet{});
      out.shortest = longest_ + 1;
    }
  }

  static bool is_one_set(const Term& alternative) {
    return alternative.parts.size() == 1 && alternative.parts.front().kind == Term::kBytes;
  }

  /// The bytes of alternatives that are each one set: `a|b` is `[ab]`.
  ByteSet union_of(const std::vector<Term>& alternatives) const {
    ByteSet either;
    for (const Term& alternative : alternatives)
      either |= sets_[alternative.parts.front().bytes];
    return either;
  }

  /// One set, repeated from `min` to `max` times: the run that `term` is.
  static bool run_of(const Term& term, std::uint32_t& set, long& min, long& max) {
    if (term.kind == Term::kBytes) {
      set = term.bytes;
      min = max = 1;
      return true;
    }
    if (term.kind != Term::kRepeat || term.parts.front().kind != Term::kBytes)
      return false;
    set = term.parts.front().bytes;
    min = term.min;
    max = term.max;
    return true;
  }

  /// Makes `last` one run with `term` where both are runs of one set: `.?.?`
  /// is `.{0,2}`, `a*a` is `a{1,}`; every sum of the two counts is a count.
  bool join_runs(Term& last, const Term& term) const {
    std::uint32_t set = 0;
    std::uint32_t other = 0;
    long min = 0;
    long max = 0;
    long more_min = 0;
    long more_max = 0;
    if (!run_of(last, set, min, max) || !run_of(term, other, more_min, more_max) || set != other)
      return false;
    Term part = last.kind == Term::kBytes ? last : last.parts.front();
    last = repeated(std::move(part), min + more_min, max < 0 || more_max < 0 ? -1 : max + more_max);
    return true;
  }

  bool atom(Term& out, int depth) {
    char c = text_[at_++];
    switch (c) {
      case '.': {
        ByteSet any;
        any.set();
        any.reset(0);
        return add_bytes(out, any);
      }
      case '\\':
        if (!more() || std::strchr(kEscapable, peek()) == nullptr)
          return false;
        return add_byte(out, text_[at_++]);
      case '(':
        if (depth + 1 > kAutomatonMaxDepth || !alternatives(out, depth + 1) || !more() ||
            peek() != ')')
          return false;
        ++at_;
        unwrap_group(out);
        return true;
      case '[':
        return bracket(out);
      case '*':
      case '+':
      case '?':
      case '{':
      case ')':
      case '|':
      case '^':
      case '$':
        return false;
      default:
        return add_byte(out, c);
    }
  }

  /// A group of one term is that term: without submatches a group only
  /// binds, and a repetition of the term itself can fold into one
  /// (`(a?){3}` is `a{0,3}`).
  static void unwrap_group(Term& group) {
    if (group.parts.size() != 1 || group.parts.front().parts.size() != 1)
      return;
    Term only = std::move(group.parts.front().parts.front());
    group = std::move(only);
  }

  /// A bracket expression from just after its "[": the text up to the "]"
  /// that ends it, as libstdc++'s scanner finds it; its members come from
  /// the reader, once for each text.
  bool bracket(Term& out) {
    std::size_t begin = at_ - 1;
    std::size_t end = bracket_end(text_, begin);
    if (end == std::string_view::npos)
      return false;
    at_ = end;
    const std::string_view written = text_.substr(begin, end - begin);
    if (auto known = brackets_.find(written); known != brackets_.end()) {
      out.kind = Term::kBytes;
      out.bytes = known->second;
      out.shortest = 1;
      return true;
    }
    if (brackets_.size() >= kAutomatonMaxBrackets)
      return false;
    std::optional<ByteSet> members = read_bracket_(written);
    if (!members)
      return false;
    add_bytes(out, *members);
    brackets_.emplace(written, out.bytes);
    return true;
  }

  bool repetitions(Term& term, int depth) {
    while (more() && std::strchr("*+?{", peek()) != nullptr) {
      Term repeat;  // its counts
      char c = text_[at_++];
      if (c == '{') {
        if (!interval(repeat))
          return false;
      } else {
        repeat.min = c == '+' ? 1 : 0;
        repeat.max = c == '?' ? 1 : -1;
      }
      bound(repeat.min, repeat.max, term);
      if (term.kind == Term::kRepeat && fold(term, repeat.min, repeat.max)) {
        bound(term.min, term.max, term.parts.front());
        describe_repeat(term, term.parts.front());
        continue;
      }
      if (++depth > kAutomatonMaxDepth)
        return false;
      if (split_empty_copies(term, repeat.min, repeat.max))
        continue;
      term = repeated(std::move(term), repeat.min, repeat.max);
    }
    return true;
  }

  /// The assertion of an alternative that is nothing but assertions of one
  /// kind (`$`, `^^`); kSequence where it is not.
  static Term::Kind assertion_of(const Term& alternative) {
    if (alternative.kind != Term::kSequence || alternative.parts.empty())
      return Term::kSequence;
    const Term::Kind kind = alternative.parts.front().kind;
    const bool alike = std::all_of(alternative.parts.begin(), alternative.parts.end(),
                                   [kind](const Term& part) { return part.kind == kind; });
    return alike && (kind == Term::kAtBegin || kind == Term::kAtEnd) ? kind : Term::kSequence;
  }

  /// Rewrites `group`, alternatives that are each either assertions of one
  /// kind or at least a byte long, repeated from `min` to `max` times, where
  /// it can: (A|$){m,n} is A{m,n}|A{0,n-1}$, for an empty copy holds only at
  /// the title's end, after every copy that takes a byte; (A|^){m,n} is
  /// A{m,n}|^A{0,n-1} likewise. The copies of A{0,n-1} are optional, which
  /// keeps the automaton's states few.
  bool split_empty_copies(Term& group, long min, long max) {
    if (group.kind != Term::kAlternatives || max == 0)
      return false;
    Term nonempty;
    nonempty.kind = Term::kAlternatives;
    Term::Kind assertion = Term::kSequence;
    for (const Term& alternative : group.parts) {
      const Term::Kind kind = assertion_of(alternative);
      if (kind == Term::kSequence && alternative.shortest > 0)
        continue;
      if (kind == Term::kSequence || (assertion != Term::kSequence && kind != assertion))
        return false;
      assertion = kind;
    }
    const bool takes_a_byte = std::any_of(group.parts.begin(), group.parts.end(),
                                          [](const Term& part) { return part.shortest > 0; });
    if (assertion == Term::kSequence || !takes_a_byte)
      return false;
    for (Term& alternative : group.parts)
      if (alternative.shortest > 0)
        nonempty.parts.push_back(std::move(alternative));
    finish_alternatives(nonempty);
    Term padded;
    padded.kind = Term::kSequence;
    padded.parts.emplace_back();
    padded.parts.back().kind = assertion;
    padded.parts.push_back(repeated(nonempty, 0, max < 0 ? -1 : max - 1));
    if (assertion == Term::kAtEnd)
      std::swap(padded.parts.front(), padded.parts.back());
    padded.shortest = padded.parts.front().shortest + padded.parts.back().shortest;
    finish_sequence(padded);
    Term whole;
    whole.kind = Term::kSequence;
    whole.parts.push_back(repeated(std::move(nonempty), min, max));
    whole.shortest = whole.parts.front().shortest;
    whole.empty_anywhere = whole.parts.front().empty_anywhere;
    finish_sequence(whole);
    group = Term{};
    group.kind = Term::kAlternatives;
    group.parts.push_back(std::move(whole));
    group.parts.push_back(std::move(padded));
    finish_alternatives(group);
    return true;
  }

  /// `part` repeated from `min` to `max` times, its counts bounded.
  Term repeated(Term part, long min, long max) const {
    Term repeat;
    repeat.kind = Term::kRepeat;
    repeat.min = min;
    repeat.max = max;
    bound(repeat.min, repeat.max, part);
    describe_repeat(repeat, part);
    repeat.parts.push_back(std::move(part));
    return repeat;
  }

  /// Lowers the counts of a repetition of `part` to what a title can tell
  /// apart. Copies of a part that takes at least `s` bytes fill a title of
  /// at most L bytes L / s times at most, so L / s + 1 copies match nothing
  /// more than a count above that does. A part that can match empty (s = 0)
  /// takes a byte in at most L of its copies, and L + 1 copies or more match
  /// the same, the rest of the copies being empty where one is. A part empty
  /// anywhere needs no copy: any count up to the largest is one.
  void bound(long& min, long& max, const Term& part) const {
    const long most = (part.shortest == 0 ? longest_ : longest_ / part.shortest) + 1;
    min = part.empty_anywhere ? 0 : std::min(min, most);
    if (max >= 0)
      max = std::min(max, most);
  }

  void describe_repeat(Term& repeat, const Term& part) const {
    repeat.shortest = std::min(repeat.min * part.shortest, longest_ + 1);
    repeat.empty_anywhere = repeat.min == 0 || part.empty_anywhere;
  }

  /// Folds the repetition {min,max} of `inner`, which repeats a term r from
  /// a to b times, into one repetition of r where both mean the same: the
  /// sums of min to max counts from a to b leave no gap, and are every count
  /// from a*min to b*max. The range for k counts, [ka, kb], meets the range
  /// for k + 1 when (k+1)a <= kb + 1, which holds for every k from min on
  /// once it holds for min. Unbounded, b or max is -1. Counts stay within
  /// kMaxRepetition, as those read do.
  static bool fold(Term& inner, long min, long max) {
    const long a = inner.min;
    const long b = inner.max;
    const bool one_range = max == min || (b < 0 ? min > 0 || a <= 1 : (min + 1) * a <= min * b + 1);
    long folded_max = b < 0 || max < 0 ? -1 : b * max;
    if (b == 0 || max == 0)
      folded_max = 0;
    if (!one_range || a * min > kMaxRepetition || folded_max > kMaxRepetition)
      return false;
    inner.min = a * min;
    inner.max = folded_max;
    return true;
  }

  /// "{m}", "{m,}" or "{m,n}", from just after the "{".
  bool interval(Term& repeat) {
    if (!count(repeat.min))
      return false;
    repeat.max = repeat.min;
    if (more() && peek() == ',') {
      ++at_;
      repeat.max = -1;
      if (more() && peek() != '}' && (!count(repeat.max) || repeat.max < repeat.min))
        return false;
    }
    if (!more() || peek() != '}')
      return false;
    ++at_;
    return true;
  }

  bool count(long& value) {
    std::size_t begin = at_;
    value = 0;
    while (more() && peek() >= '0' && peek() <= '9') {
      value = value * 10 + (peek() - '0');
      if (value > kMaxRepetition)
        return false;
      ++at_;
    }
    return at_ > begin;
  }

  bool add_byte(Term& out, char c) {
    ByteSet one;
    one.set(static_cast<unsigned char>(c));
    return add_bytes(out, one);
  }

  bool add_bytes(Term& out, const ByteSet& bytes) {
    out.kind = Term::kBytes;
    out.shortest = 1;
    auto added = set_ids_.emplace(bytes, static_cast<std::uint32_t>(sets_.size()));
    out.bytes = added.first->second;
    if (added.second)
      sets_.push_back(bytes);
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  long longest_;
  /// The set of each bracket expression read, by its text.
  std::unordered_map<std::string_view, std::uint32_t> brackets_;
  /// Where each set is in sets_.
  std::unordered_map<ByteSet, std::uint32_t> set_ids_;
  const BracketReader& read_bracket_;
  std::vector<ByteSet>& sets_;
};

/// Builds the nondeterministic states of a term backwards, from the state
/// that follows it; fails when they grow past kAutomatonMaxNodes. Each state
/// gets its widest: itself, or within optional copies of a part, the state
/// at its place in the copy with the most copies left after it.
class Builder {
 public:
  Builder(std::vector<Automaton::Node>& nodes, std::vector<std::uint32_t>& widest)
      : nodes_(nodes), widest_(widest) {}

  /// The entry state of `term`, followed by `next`.
  bool build(const Term& term, std::uint32_t next, std::uint32_t& entry) {
    switch (term.kind) {
      case Term::kBytes:
        return add({Automaton::Node::kBytes, term.bytes, next, 0}, entry);
      case Term::kAtBegin:
        return add({Automaton::Node::kAtBegin, 0, next, 0}, entry);
      case Term::kAtEnd:
        return add({Automaton::Node::kAtEnd, 0, next, 0}, entry);
      case Term::kSequence:
        entry = next;
        return std::all_of(term.parts.rbegin(), term.parts.rend(),
                           [&](const Term& part) { return build(part, entry, entry); });
      case Term::kAlternatives:
        return alternatives(term.parts, next, entry);
      case Term::kRepeat:
      default:
        return repeat(term, next, entry);
    }
  }

 private:
  bool add(const Automaton::Node& node, std::uint32_t& id) {
    if (nodes_.size() >= kAutomatonMaxNodes)
      return false;
    id = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(node);
    widest_.push_back(id);
    return true;
  }

  /// Gives the states of `copies` optional copies, built from `first` on,
  /// their widest. Each copy, with its split state, takes as many states as
  /// the others, in the same order; the last one built has the most copies
  /// after it. An outer repetition's copies, marked later, take the place
  /// of an inner one's.
  void mark_copies(std::uint32_t first, long copies) {
    const auto end = static_cast<std::uint32_t>(nodes_.size());
    const auto stride = static_cast<std::uint32_t>((end - first) / copies);
    for (std::uint32_t id = first; id < end; ++id)
      widest_[id] = end - stride + (id - first) % stride;
  }

  bool alternatives(const std::vector<Term>& parts, std::uint32_t next, std::uint32_t& entry) {
    if (!build(parts.back(), next, entry))
      return false;
    for (auto part = parts.rbegin() + 1; part != parts.rend(); ++part) {
      std::uint32_t first = 0;
      if (!build(*part, next, first) || !add({Automaton::Node::kSplit, 0, first, entry}, entry))
        return false;
    }
    return true;
  }

  bool repeat(const Term& term, std::uint32_t next, std::uint32_t& entry) {
    const Term& part = term.parts.front();
    long copies = term.min;
    std::uint32_t rest = next;  // the entry of what follows the copies left to build
    if (term.max < 0) {
      // A loop: a split state that enters the part or leaves, entered again
      // after the part; the last required copy, if any, is the loop's body.
      std::uint32_t loop = 0;
      std::uint32_t body = 0;
      if (!add({Automaton::Node::kSplit, 0, 0, next}, loop) || !build(part, loop, body))
        return false;
      nodes_[loop].next = body;
      rest = copies > 0 ? body : loop;
      copies = std::max(copies - 1, 0L);
    } else {
      // Optional copies, each either taken or leaving for `next`.
      const auto first = static_cast<std::uint32_t>(nodes_.size());
      for (long i = term.min; i < term.max; ++i) {
        std::uint32_t taken = 0;
        if (!build(part, rest, taken) || !add({Automaton::Node::kSplit, 0, taken, next}, rest))
          return false;
      }
      if (term.max > term.min)
        mark_copies(first, term.max - term.min);
    }
    for (long i = 0; i < copies; ++i)
      if (!build(part, rest, rest))
        return false;
    entry = rest;
    return true;
  }

  std::vector<Automaton::Node>& nodes_;
  std::vector<std::uint32_t>& widest_;
};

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

std::size_t Automaton::KernelHash::operator()(const Kernel& kernel) const {
  return std::accumulate(
      kernel.nodes.begin(), kernel.nodes.end(), kernel.nodes.size() * 2 + (kernel.at_begin ? 1 : 0),
      [](std::size_t hash, std::uint32_t id) { return (hash ^ id) * 0x100000001b3ULL; });
}

Automaton::Automaton(std::string_view expression, const BracketReader& read_bracket,
                     std::size_t longest_title)
    : longest_title_(longest_title) {
  Term root;
  if (expression.find('\0') != std::string_view::npos ||
      !Reader(expression, read_bracket, longest_title, sets_).read(root)) {
    give_up();
    return;
  }
  nodes_.push_back({Node::kAccept, 0, 0, 0});
  widest_.push_back(0);
  if (!Builder(nodes_, widest_).build(root, 0, start_)) {
    give_up();
    return;
  }
  build_byte_classes();
  seen_.assign(nodes_.size(), 0);
  has_copies_ = false;
  for (std::uint32_t id = 0; id < widest_.size(); ++id)
    has_copies_ = has_copies_ || widest_[id] != id;
  if (has_copies_)
    widest_reached_.assign(nodes_.size(), Reach{});
  start_cache();
}

void Automaton::start_cache() {
  index_.clear();
  states_.clear();
  transitions_.clear();
  cache_bytes_ = 0;
  Kernel first{{start_}, true};
  add_state(first);
  Kernel none;
  add_state(none);
}

bool Automaton::start_afresh(std::size_t read_in_title) {
  const std::size_t read = bytes_read_ + read_in_title - read_at_cache_start_;
  const std::size_t built = states_.size() - kFixedStates;
  if (static_cast<double>(built) > kAutomatonMaxStatesPerByte * static_cast<double>(read)) {
    give_up();
    return false;
  }
  read_at_cache_start_ = bytes_read_ + read_in_title;
  start_cache();
  return true;
}

void Automaton::give_up() {
  gave_up_ = true;
  // Release everything: std::regex decides from now on.
  nodes_ = {};
  widest_ = {};
  sets_ = {};
  class_byte_ = {};
  index_ = {};
  states_ = {};
  transitions_ = {};
  seen_ = {};
  widest_reached_ = {};
  pending_ = {};
  reached_ = {};
  next_kernel_ = {};
}

void Automaton::next_generation() {
  if (generation_ == std::numeric_limits<std::uint32_t>::max()) {
    std::fill(seen_.begin(), seen_.end(), 0);
    std::fill(widest_reached_.begin(), widest_reached_.end(), Reach{});
    generation_ = 0;
  }
  ++generation_;
}

/// Splits the bytes into classes that no set tells apart, so that a state
/// needs one transition per class instead of per byte.
void Automaton::build_byte_classes() {
  std::size_t classes = 1;
  for (const ByteSet& set : sets_) {
    std::vector<int> renumbered(classes * 2, -1);
    std::size_t count = 0;
    for (std::size_t byte = 0; byte < 256; ++byte) {
      int& id = renumbered[byte_class_[byte] * 2 + (set[byte] ? 1 : 0)];
      if (id < 0)
        id = static_cast<int>(count++);
      byte_class_[byte] = static_cast<std::uint8_t>(id);
    }
    classes = count;
  }
  class_byte_.assign(classes, 0);
  for (std::size_t byte = 256; byte-- > 0;)
    class_byte_[byte_class_[byte]] = static_cast<std::uint8_t>(byte);
}

bool Automaton::wider_reached(std::uint32_t id) {
  Reach& widest = widest_reached_[widest_[id]];
  if (widest.generation == generation_ && widest.id > id)
    return true;
  widest = {generation_, id};
  return false;
}

bool Automaton::close(const Kernel& kernel, bool at_end) {
  next_generation();
  bool accepts = false;
  reached_.clear();
  pending_.assign(kernel.nodes.begin(), kernel.nodes.end());
  while (!pending_.empty()) {
    std::uint32_t id = pending_.back();
    pending_.pop_back();
    if (seen_[id] == generation_)
      continue;
    seen_[id] = generation_;
    if (has_copies_ && wider_reached(id))
      continue;
    const Node& node = nodes_[id];
    switch (node.kind) {
      case Node::kBytes:
        reached_.push_back(id);
        break;
      case Node::kSplit:
        pending_.push_back(node.other);
        pending_.push_back(node.next);
        break;
      case Node::kAtBegin:
        if (kernel.at_begin)
          pending_.push_back(node.next);
        break;
      case Node::kAtEnd:
        if (at_end)
          pending_.push_back(node.next);
        break;
      case Node::kAccept:
      default:
        accepts = true;
        break;
    }
  }
  return accepts;
}

std::size_t Automaton::state_bytes(const Kernel& kernel) const {
  return kernel.nodes.size() * sizeof(std::uint32_t) + class_byte_.size() * sizeof(std::uint32_t) +
         kStateOverhead;
}

std::int32_t Automaton::add_state(Kernel& kernel) {
  cache_bytes_ += state_bytes(kernel);
  auto id = static_cast<std::int32_t>(states_.size());
  auto added = index_.emplace(std::move(kernel), id).first;
  states_.push_back({&added->first, close(added->first, true)});
  transitions_.resize(transitions_.size() + class_byte_.size(), kUnknown);
  return id;
}

std::int32_t Automaton::step(std::int32_t from, std::uint8_t byte_class,
                             std::size_t read_in_title) {
  close(*states_[from].kernel, false);
  std::uint8_t byte = class_byte_[byte_class];
  next_generation();  // marks the kernel's members, so that each comes once
  next_kernel_.nodes.clear();
  for (std::uint32_t id : reached_) {
    const Node& node = nodes_[id];
    if (sets_[node.bytes][byte] && seen_[node.next] != generation_) {
      seen_[node.next] = generation_;
      next_kernel_.nodes.push_back(node.next);
    }
  }
  std::sort(next_kernel_.nodes.begin(), next_kernel_.nodes.end());
  if (has_copies_)
    keep_widest(next_kernel_.nodes);
  auto found = index_.find(next_kernel_);
  if (found != index_.end()) {
    transitions_[row_of(from) + byte_class] = row_of(found->second);
    return found->second;
  }
  if (states_.size() >= kAutomatonMaxStates ||
      cache_bytes_ + state_bytes(next_kernel_) > kAutomatonMaxCacheBytes) {
    // `from` goes with the cache: the title goes on from the new state alone.
    return start_afresh(read_in_title) ? add_state(next_kernel_) : -1;
  }
  std::int32_t to = add_state(next_kernel_);
  transitions_[row_of(from) + byte_class] = row_of(to);
  return to;
}

void Automaton::keep_widest(std::vector<std::uint32_t>& sorted) {
  next_generation();
  auto kept = sorted.end();
  for (auto at = sorted.end(); at != sorted.begin();) {
    const std::uint32_t widest = widest_[*--at];
    if (seen_[widest] != generation_) {
      seen_[widest] = generation_;
      *--kept = *at;
    }
  }
  sorted.erase(sorted.begin(), kept);
}

std::uint32_t Automaton::row_of(std::int32_t state) const {
  return static_cast<std::uint32_t>(state) * static_cast<std::uint32_t>(class_byte_.size());
}

std::optional<bool> Automaton::matches(std::string_view title) {
  if (gave_up_ || title.size() > longest_title_)
    return std::nullopt;
  const std::uint32_t dead = row_of(kDeadState);
  std::uint32_t row = row_of(kInitialState);
  for (std::size_t at = 0; at < title.size(); ++at) {
    if (row == dead) {
      bytes_read_ += at;
      return false;
    }
    std::uint8_t byte_class = byte_class_[static_cast<unsigned char>(title[at])];
    std::uint32_t next = transitions_[row + byte_class];
    if (next == kUnknown) {
      std::int32_t to = step(static_cast<std::int32_t>(row / class_byte_.size()), byte_class, at);
      if (to < 0)
        return std::nullopt;
      next = row_of(to);
    }
    row = next;
  }
  bytes_read_ += title.size();
  return states_[row / class_byte_.size()].accepts_at_end;
}
