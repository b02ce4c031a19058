#include "regex_compile.h"

#include <algorithm>

#include "regex_limits.h"

namespace {

/// Builds the states of a term backwards, from the state that follows it;
/// fails when they grow past AUTOMATON_MAX_NODES. Each state gets its widest.
class Builder {
 public:
  explicit Builder(Program& program) : nodes_(program.nodes), widest_(program.widest) {}

  /// The entry state of `term`, followed by `next`.
  bool build(const Term& term, std::uint32_t next, std::uint32_t& entry) {
    switch (term.kind) {
      case Term::kBytes:
        return add({Node::kBytes, term.bytes, next, 0}, entry);
      case Term::kAtBegin:
        return add({Node::kAtBegin, 0, next, 0}, entry);
      case Term::kAtEnd:
        return add({Node::kAtEnd, 0, next, 0}, entry);
      case Term::kSequence:
        entry = next;
        return std::all_of(term.parts.rbegin(), term.parts.rend(),
                           [&](const Term& part) { return build(part, entry, entry); });
      case Term::kAlternatives:
        return alternatives(term.parts, next, entry);
      case Term::kRepeat:
        return repeat(term, next, entry);
      case Term::kQuantified:
      default:
        return false;  // not simplified
    }
  }

  bool add(const Node& node, std::uint32_t& id) {
    if (nodes_.size() >= AUTOMATON_MAX_NODES)
      return false;
    id = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(node);
    widest_.push_back(id);
    return true;
  }

 private:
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
      if (!build(*part, next, first) || !add({Node::kSplit, 0, first, entry}, entry))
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
      if (!add({Node::kSplit, 0, 0, next}, loop) || !build(part, loop, body))
        return false;
      nodes_[loop].next = body;
      rest = copies > 0 ? body : loop;
      copies = std::max(copies - 1, 0L);
    } else {
      // Optional copies, each either taken or leaving for `next`.
      const auto first = static_cast<std::uint32_t>(nodes_.size());
      for (long i = term.min; i < term.max; ++i) {
        std::uint32_t taken = 0;
        if (!build(part, rest, taken) || !add({Node::kSplit, 0, taken, next}, rest))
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

  std::vector<Node>& nodes_;
  std::vector<std::uint32_t>& widest_;
};

}  // namespace

std::optional<Program> compile(const Term& root) {
  Program program;
  Builder builder(program);
  std::uint32_t accept = 0;
  if (!builder.add({Node::kAccept, 0, 0, 0}, accept) || !builder.build(root, accept, program.start))
    return std::nullopt;
  return program;
}
