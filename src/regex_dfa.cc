/*
 * Matches a title by walking a table of states, building a state only when a title first needs it.
 * matches() follows the rows of transitions_ and calls step() where an entry is UNKNOWN; step()
 * expands the state's kernel through close(), moves over the byte and finds or adds the kernel it
 * arrives at. build() fills the tables that all this reads, or sets gave_up_. Matching changes the
 * cache and the scratch vectors, so calls on one object must not overlap.
 */
#include "regex_dfa.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "regex_limits.h"
#include "regex_simplify.h"

namespace {

/// Bytes of the index and state record per state, besides its kernel and
/// transitions: roughly, for the cache's bound.
constexpr std::size_t STATE_OVERHEAD = 64;
/// A transition not yet followed.
constexpr std::uint32_t UNKNOWN = std::numeric_limits<std::uint32_t>::max();

}  // namespace

std::size_t Automaton::KernelHash::operator()(const Kernel& kernel) const {
  return std::accumulate(
      kernel.nodes.begin(), kernel.nodes.end(), kernel.nodes.size() * 2 + (kernel.at_begin ? 1 : 0),
      [](std::size_t hash, std::uint32_t id) { return (hash ^ id) * 0x100000001b3ULL; });
}

Automaton::Automaton(std::string_view expression, const BracketReader& read_bracket,
                     std::size_t longest_title)
    : longest_title_(longest_title) {
  // The parser looks for quantifiers and escapable bytes with strchr(), which also finds a
  // string's terminating NUL, so a NUL must not get that far.
  if (expression.find('\0') != std::string_view::npos) {
    gave_up_ = true;
    return;
  }
  ByteSets sets;
  build(Parser(expression, read_bracket, sets).parse(), sets);
}

Automaton::Automaton(Term root, ByteSets sets, std::size_t longest_title)
    : longest_title_(longest_title) {
  build(std::move(root), sets);
}

void Automaton::build(std::optional<Term> root, ByteSets& sets) {
  std::optional<Program> program;
  if (root && simplify(*root, longest_title_, sets))
    program = compile(*root);
  if (!program) {
    gave_up_ = true;
    return;
  }
  nodes_ = std::move(program->nodes);
  widest_ = std::move(program->widest);
  start_ = program->start;
  sets_ = sets.take();
  // The order matters: start_cache() adds states, which sizes their rows by the byte classes and
  // runs close() on seen_ and, with copies, widest_reached_.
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
  // States are numbered by their count, so adding in this order makes the title's beginning 0,
  // INITIAL_STATE, and the empty kernel 1, DEAD_STATE.
  Kernel first{{start_}, true};
  add_state(first);
  Kernel none;
  add_state(none);
}

void Automaton::next_generation() {
  // A higher number makes all marks stale without touching the arrays. Before it would wrap round,
  // the marks are zeroed, as an old one could pass for current.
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
    // A set splits each class in two at most. With the sets {a} and {a,b}, the first puts "a" in
    // class 1 and the rest in 0; the second finds "b" in slot 0*2+1 and makes it class 2, while
    // "a", in slot 3, stays 1. At most 256 classes result, so an id fits a byte.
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
  // Relies on the wider of two copies having the higher id. Where the narrower comes first, both
  // are followed, which only costs time.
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
         STATE_OVERHEAD;
}

std::int32_t Automaton::add_state(Kernel& kernel) {
  cache_bytes_ += state_bytes(kernel);
  auto id = static_cast<std::int32_t>(states_.size());
  auto added = index_.emplace(std::move(kernel), id).first;
  // The state points at the key inside index_, which an unordered_map leaves in place as it grows.
  // The kernel must be new to index_, or the number stored there would not be `id`.
  states_.push_back({&added->first, close(added->first, true)});
  transitions_.resize(transitions_.size() + class_byte_.size(), UNKNOWN);
  return id;
}

std::int32_t Automaton::step(std::int32_t from, std::uint8_t byte_class) {
  // A byte follows, so "$" does not hold, and whether the state accepts is not asked.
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
  // Sorting gives each set of nodes one spelling for the lookup, and keep_widest() needs ascending
  // ids.
  std::sort(next_kernel_.nodes.begin(), next_kernel_.nodes.end());
  if (has_copies_)
    keep_widest(next_kernel_.nodes);
  auto found = index_.find(next_kernel_);
  if (found != index_.end()) {
    transitions_[row_of(from) + byte_class] = row_of(found->second);
    return found->second;
  }
  if (states_.size() >= AUTOMATON_MAX_STATES ||
      cache_bytes_ + state_bytes(next_kernel_) > AUTOMATON_MAX_CACHE_BYTES) {
    // `from` goes with the cache: the title goes on from the new state alone.
    start_cache();
    // The lookup above failed, so this kernel is neither of the two fixed states just added again;
    // it becomes state 2.
    return add_state(next_kernel_);
  }
  std::int32_t to = add_state(next_kernel_);
  transitions_[row_of(from) + byte_class] = row_of(to);
  return to;
}

void Automaton::keep_widest(std::vector<std::uint32_t>& sorted) {
  next_generation();
  auto kept = sorted.end();
  // Goes from the highest id down and packs what it keeps at the back, still sorted. Where 3 and 8
  // share the widest 8 and 5 is its own, 3, 5, 8 becomes 5, 8.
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
  const std::uint32_t dead = row_of(DEAD_STATE);
  std::uint32_t row = row_of(INITIAL_STATE);
  for (const char byte : title) {
    if (row == dead)
      return false;
    std::uint8_t byte_class = byte_class_[static_cast<unsigned char>(byte)];
    std::uint32_t next = transitions_[row + byte_class];
    if (next == UNKNOWN)
      next = row_of(step(static_cast<std::int32_t>(row / class_byte_.size()), byte_class));
    row = next;
  }
  return states_[row / class_byte_.size()].accepts_at_end;
}
