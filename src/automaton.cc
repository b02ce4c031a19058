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
  std::vector<Term> parts;  // kSequence, kAlternatives; kRepeat: the one repeated
};

/// Reads an expression that std::regex accepted, the way libstdc++'s
/// extended grammar does; fails on anything it is not sure of.
class Reader {
 public:
  Reader(std::string_view text, const BracketReader& read_bracket, std::vector<ByteSet>& sets)
      : text_(text), read_bracket_(read_bracket), sets_(sets) {}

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
    return true;
  }

  bool sequence(Term& out, int depth) {
    out.kind = Term::kSequence;
    while (more() && peek() != '|' && peek() != ')') {
      Term term;
      if (peek() == '^' || peek() == '$') {
        term.kind = peek() == '^' ? Term::kAtBegin : Term::kAtEnd;
        ++at_;
      } else if (!atom(term, depth) || !repetitions(term, depth)) {
        return false;
      }
      out.parts.push_back(std::move(term));
    }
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
      Term repeat;
      repeat.kind = Term::kRepeat;
      char c = text_[at_++];
      if (c == '{') {
        if (!interval(repeat))
          return false;
      } else {
        repeat.min = c == '+' ? 1 : 0;
        repeat.max = c == '?' ? 1 : -1;
      }
      if (term.kind == Term::kRepeat && fold(term, repeat.min, repeat.max))
        continue;
      if (++depth > kAutomatonMaxDepth)
        return false;
      repeat.parts.push_back(std::move(term));
      term = std::move(repeat);
    }
    return true;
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
    auto added = set_ids_.emplace(bytes, static_cast<std::uint32_t>(sets_.size()));
    out.bytes = added.first->second;
    if (added.second)
      sets_.push_back(bytes);
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  /// The set of each bracket expression read, by its text.
  std::unordered_map<std::string_view, std::uint32_t> brackets_;
  /// Where each set is in sets_.
  std::unordered_map<ByteSet, std::uint32_t> set_ids_;
  const BracketReader& read_bracket_;
  std::vector<ByteSet>& sets_;
};

/// Builds the nondeterministic states of a term backwards, from the state
/// that follows it; fails when they grow past kAutomatonMaxNodes.
class Builder {
 public:
  explicit Builder(std::vector<Automaton::Node>& nodes) : nodes_(nodes) {}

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
    return true;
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
      for (long i = term.min; i < term.max; ++i) {
        std::uint32_t taken = 0;
        if (!build(part, rest, taken) || !add({Automaton::Node::kSplit, 0, taken, next}, rest))
          return false;
      }
    }
    for (long i = 0; i < copies; ++i)
      if (!build(part, rest, rest))
        return false;
    entry = rest;
    return true;
  }

  std::vector<Automaton::Node>& nodes_;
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

Automaton::Automaton(std::string_view expression, const BracketReader& read_bracket) {
  Term root;
  if (expression.find('\0') != std::string_view::npos ||
      !Reader(expression, read_bracket, sets_).read(root)) {
    give_up();
    return;
  }
  nodes_.push_back({Node::kAccept, 0, 0, 0});
  if (!Builder(nodes_).build(root, 0, start_)) {
    give_up();
    return;
  }
  build_byte_classes();
  seen_.assign(nodes_.size(), 0);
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
  sets_ = {};
  class_byte_ = {};
  index_ = {};
  states_ = {};
  transitions_ = {};
  seen_ = {};
  pending_ = {};
  reached_ = {};
  next_kernel_ = {};
}

void Automaton::next_generation() {
  if (generation_ == std::numeric_limits<std::uint32_t>::max()) {
    std::fill(seen_.begin(), seen_.end(), 0);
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

std::uint32_t Automaton::row_of(std::int32_t state) const {
  return static_cast<std::uint32_t>(state) * static_cast<std::uint32_t>(class_byte_.size());
}

std::optional<bool> Automaton::matches(std::string_view title) {
  if (gave_up_)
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
