// The second stage of the automaton: rewriting a parsed expression into one
// that matches, on titles of at most a given length, exactly what it did, in
// fewer states: counts bounded by what a title can tell apart, stacked
// repetitions folded, runs of one set joined, groups of one term unwrapped.

#ifndef TINDRAFEL_REGEX_SIMPLIFY_H_
#define TINDRAFEL_REGEX_SIMPLIFY_H_

#include <cstddef>

#include "regex_parse.h"

/// Rewrites `root`, as Parser::parse() gave it, for titles of at most
/// `longest_title` bytes, adding the sets it makes to `sets`. After it no
/// term is kQuantified. False where repetitions that cannot be folded are
/// stacked deeper than the automaton reads.
bool simplify(Term& root, std::size_t longest_title, ByteSets& sets);

#endif  // TINDRAFEL_REGEX_SIMPLIFY_H_
