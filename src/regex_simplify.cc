#include "regex_simplify.h"

#include <algorithm>

#include "regex_limits.h"

namespace {

/// Rewrites the terms of one expression; what it rewrites matches, on titles
/// of at most `longest_title` bytes, exactly what the expression matches, in
/// states that grow with the title, not with the expression's counts.
class Simplifier {
 public:
  Simplifier(std::size_t longest_title, ByteSets& sets)
      : longest_(static_cast<long>(std::min<std::size_t>(longest_title, MAX_REPETITION))),
        sets_(sets) {}

  bool alternatives(Term& out, int depth) {
    for (Term& part : out.parts)
      if (!sequence(part, depth))
        return false;
    finish_alternatives(out);
    return true;
  }

 private:
  /// Describes alternatives read; alternatives that are each one set are
  /// one set.
  void finish_alternatives(Term& out) {
    if (out.parts.size() > 1 && std::all_of(out.parts.begin(), out.parts.end(), is_one_set)) {
      const ByteSet either = union_of(out.parts);
      out = Term::of_bytes(sets_.add(either));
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
    std::vector<Term> written = std::move(out.parts);
    out.parts.clear();
    out.shortest = 0;
    out.empty_anywhere = true;
    for (Term& term : written) {
      if (!simplify_term(term, depth))
        return false;
      out.shortest = std::min(out.shortest + term.shortest, longest_ + 1);
      out.empty_anywhere = out.empty_anywhere && term.empty_anywhere;
      if (out.parts.empty() || !join_runs(out.parts.back(), term))
        out.parts.push_back(std::move(term));
    }
    finish_sequence(out);
    return true;
  }

  /// One term of a sequence: an assertion, an atom or a quantified atom.
  bool simplify_term(Term& term, int depth) {
    if (term.kind == Term::kQuantified) {
      std::vector<Count> counts = std::move(term.counts);
      Term atom = std::move(term.parts.front());
      term = std::move(atom);
      return simplify_atom(term, depth) && repetitions(term, counts, depth);
    }
    return simplify_atom(term, depth);
  }

  bool simplify_atom(Term& atom, int depth) {
    if (atom.kind != Term::kAlternatives)
      return true;
    if (!alternatives(atom, depth + 1))
      return false;
    unwrap_group(atom);
    return true;
  }

  /// A sequence longer than any title is the set of no byte, in one state.
  void finish_sequence(Term& out) {
    if (out.shortest > longest_) {
      out = Term::of_bytes(sets_.add(ByteSet{}));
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

  /// A group of one term is that term: without submatches a group only
  /// binds, and a repetition of the term itself can fold into one
  /// (`(a?){3}` is `a{0,3}`).
  static void unwrap_group(Term& group) {
    if (group.parts.size() != 1 || group.parts.front().parts.size() != 1)
      return;
    Term only = std::move(group.parts.front().parts.front());
    group = std::move(only);
  }

  /// `term` repeated by each of `counts` in turn.
  bool repetitions(Term& term, const std::vector<Count>& counts, int depth) {
    for (Count repeat : counts) {
      bound(repeat.min, repeat.max, term);
      if (term.kind == Term::kRepeat && fold(term, repeat.min, repeat.max)) {
        bound(term.min, term.max, term.parts.front());
        describe_repeat(term, term.parts.front());
        continue;
      }
      if (++depth > AUTOMATON_MAX_DEPTH)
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
  /// MAX_REPETITION.
  static bool fold(Term& inner, long min, long max) {
    const long a = inner.min;
    const long b = inner.max;
    const bool one_range = max == min || (b < 0 ? min > 0 || a <= 1 : (min + 1) * a <= min * b + 1);
    long folded_max = b < 0 || max < 0 ? -1 : b * max;
    if (b == 0 || max == 0)
      folded_max = 0;
    if (!one_range || a * min > MAX_REPETITION || folded_max > MAX_REPETITION)
      return false;
    inner.min = a * min;
    inner.max = folded_max;
    return true;
  }

  long longest_;
  ByteSets& sets_;
};

}  // namespace

bool simplify(Term& root, std::size_t longest_title, ByteSets& sets) {
  return Simplifier(longest_title, sets).alternatives(root, 0);
}
