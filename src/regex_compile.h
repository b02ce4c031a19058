// The third stage of the automaton: building, from a simplified expression,
// the states of the nondeterministic automaton that it reads as.

#ifndef TINDRAFEL_REGEX_COMPILE_H_
#define TINDRAFEL_REGEX_COMPILE_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "regex_parse.h"

/// One state of the nondeterministic automaton.
struct Node {
  enum Kind : std::uint8_t { kBytes, kSplit, kAtBegin, kAtEnd, kAccept };
  Kind kind;
  std::uint32_t bytes;  // kBytes: number of its set
  std::uint32_t next;   // the state after it (after its byte, for kBytes)
  std::uint32_t other;  // kSplit: the second way on
};

/// The nondeterministic automaton of one expression.
struct Program {
  /// State 0 accepts; `start` is where a title begins.
  std::vector<Node> nodes;
  /// Per state: itself, or within optional copies of a part, the state at
  /// its place in the copy with the most copies left after it, which
  /// matches all that it does and more.
  std::vector<std::uint32_t> widest;
  std::uint32_t start = 0;
};

/// The automaton of `root`, a term that simplify() rewrote; nothing where
/// it would take more than AUTOMATON_MAX_NODES states.
std::optional<Program> compile(const Term& root);

#endif  // TINDRAFEL_REGEX_COMPILE_H_
