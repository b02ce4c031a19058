// The limits of regular-expression mode, for std::regex (the engine) and for
// the automaton that answers before it: they are set against one another.

#ifndef TINDRAFEL_REGEX_LIMITS_H_
#define TINDRAFEL_REGEX_LIMITS_H_

#include <cstddef>

/// Most states the engine compiles, on any stack: a title of 51 bytes needs
/// far fewer. A smaller stack holds fewer.
constexpr std::size_t ENGINE_MAX_STATES = 10000;
/// Deepest nesting of groups compiled: libstdc++ compiles groups by recursion.
constexpr int MAX_GROUP_NESTING = 256;
/// Largest count of a repetition accepted, glibc's RE_DUP_MAX: POSIX calls a
/// larger one invalid, and libstdc++ reads it modulo 2^32, or overflows.
constexpr long MAX_COUNT = 32767;
/// Largest count of a repetition that the automaton folds stacked
/// repetitions into.
constexpr long MAX_REPETITION = static_cast<long>(ENGINE_MAX_STATES);

/// Most nondeterministic states the automaton builds from an expression: a
/// few per engine state.
constexpr std::size_t AUTOMATON_MAX_NODES = 4 * ENGINE_MAX_STATES;
/// Deepest nesting of stacked repetitions that cannot be folded into one
/// that the automaton reads, so that simplifying never recurses far.
constexpr int AUTOMATON_MAX_DEPTH = 1000;
/// Most bracket expressions of different text that the automaton reads,
/// each by asking the engine about every byte.
constexpr std::size_t AUTOMATON_MAX_BRACKETS = 1000;
/// The automaton's cache of deterministic states: when either bound is
/// reached, the cache starts afresh and the automaton goes on. It never gives
/// up for a full cache: building a state costs less than std::regex's step
/// over a byte, even where nearly every byte builds one (34 µs a title
/// against 630, and 970 against 1720 where each state holds thousands of
/// positions), so the cache saving nothing still leaves the automaton
/// faster.
constexpr std::size_t AUTOMATON_MAX_STATES = 4000;
constexpr std::size_t AUTOMATON_MAX_CACHE_BYTES = std::size_t{1} << 20;

#endif  // TINDRAFEL_REGEX_LIMITS_H_
