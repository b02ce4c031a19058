// The first stage of the automaton: reading a POSIX extended regular
// expression, the way libstdc++'s std::regex reads it, into a tree of terms.
// Where the phrase breaks the grammar, the parser says what and where, in
// words a user of grep knows.

#ifndef TINDRAFEL_REGEX_PARSE_H_
#define TINDRAFEL_REGEX_PARSE_H_

#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

/// A set of byte values.
using ByteSet = std::bitset<256>;

/// The bytes that one bracket expression, "[" to "]" as written in the
/// expression, matches on its own; nothing when it cannot tell.
using BracketReader = std::function<std::optional<ByteSet>(std::string_view bracket)>;

/// Where the bracket expression that opens at `open` ("[") of `expression`
/// ends, just after its "]", as libstdc++'s scanner finds it: a "]" first
/// (after any "^") is a member, and "[:", "[." or "[=" runs to the first
/// ":", "." or "=" after it, which "]" must follow. npos where the bracket
/// does not end so, which std::regex refuses.
std::size_t bracket_end(std::string_view expression, std::size_t open);

/// Says that `written`, which starts at `where` of an expression, is
/// `cause`, with its place counted from 1: "'*' at 1 repeats nothing".
std::string fault_at(std::string_view written, std::size_t where, std::string_view cause);

/// The byte sets of an expression, each kept once, by number.
class ByteSets {
 public:
  /// The number of `bytes`, added where new.
  std::uint32_t add(const ByteSet& bytes);
  const ByteSet& operator[](std::uint32_t id) const { return sets_[id]; }
  /// The sets by number, taken from this.
  std::vector<ByteSet> take() { return std::move(sets_); }

 private:
  std::vector<ByteSet> sets_;
  std::unordered_map<ByteSet, std::uint32_t> ids_;
};

/// How often a repetition repeats: from `min` to `max` times, `max` -1
/// without an upper bound.
struct Count {
  long min = 0;
  long max = 0;
};

/// A count written in braces after an atom, as read.
struct Interval {
  /// Where its "{" is, and where its text ends: just after the first "}"
  /// from there, or after the last digit read where no "}" follows.
  std::size_t open = 0;
  std::size_t end = 0;
  /// The largest count written in it; one too long for a long reads as the
  /// largest long.
  long largest = 0;
  /// Whether it is "{m}", "{m,}" or "{m,n}" with m <= n, and then its count.
  bool valid = false;
  Count count;
};

/// An expression as a tree whose leaves are byte sets and assertions.
struct Term {
  enum Kind {
    kBytes,
    kAtBegin,
    kAtEnd,
    kSequence,
    kAlternatives,
    /// As parsed: one atom with the repetitions written after it, in order.
    kQuantified,
    /// As simplified: one part repeated from min to max times.
    kRepeat
  };
  Kind kind = kSequence;
  std::uint32_t bytes = 0;    // kBytes: number of the set
  long min = 0;               // kRepeat
  long max = 0;               // kRepeat; -1: no upper bound
  std::vector<Count> counts;  // kQuantified
  /// The fewest bytes a match takes; past the longest title, one more than
  /// it, which says the same: no title holds it.
  long shortest = 0;
  /// Whether it matches the empty string wherever it is, without assertions.
  bool empty_anywhere = false;
  std::vector<Term> parts;  // kSequence, kAlternatives; kRepeat, kQuantified: the one repeated

  /// The term of one byte set.
  static Term of_bytes(std::uint32_t id);
};

/// Reads an expression as libstdc++'s extended grammar does: alternatives
/// of sequences, groups, brackets, escapes and repetitions. It reads as far
/// as the grammar holds, and reports what it read there: how deep the groups
/// nest and the counts written.
class Parser {
 public:
  /// `read_bracket` gives the members of each bracket expression; the sets
  /// read go to `sets`.
  Parser(std::string_view text, BracketReader read_bracket, ByteSets& sets)
      : text_(text), read_bracket_(std::move(read_bracket)), sets_(sets) {}

  /// The tree of the whole text: alternatives of sequences. Nothing where
  /// the text breaks the grammar, or where the parser is not sure of it.
  std::optional<Term> parse();

  /// After parse() gave nothing: what breaks the grammar and where, from
  /// 1, such as "'*' at 1 repeats nothing"; empty where the text may be
  /// sound and the parser only gave up on it (nested too deep, too many
  /// bracket expressions).
  const std::string& error() const { return error_; }

  /// After parse(): the deepest nesting of groups read. Reading stops one
  /// level past MAX_GROUP_NESTING.
  int depth() const { return depth_; }

  /// After parse(): the intervals read, in order.
  const std::vector<Interval>& intervals() const { return intervals_; }

  /// After parse(): the text with each count of a valid interval lowered to
  /// at most `most`. The rest stays as written, past where reading stopped
  /// too.
  std::string with_counts_lowered(long most) const;

 private:
  bool more() const { return at_ < text_.size(); }
  char peek() const { return text_[at_]; }
  /// Fails the parse, saying `cause` of the byte at `where`.
  bool fail(std::size_t where, const std::string& cause);
  /// Fails the parse, saying that `written`, which starts at `where`, is
  /// `cause`.
  bool fail_at(std::size_t where, std::string_view written, const char* cause);

  bool alternatives(Term& out, int depth);
  bool sequence(Term& out, int depth);
  bool atom(Term& out, int depth);
  bool group(Term& out, int depth);
  bool bracket(Term& out);
  bool repetitions(Term& term);
  bool interval(Count& count);

  std::string_view text_;
  std::size_t at_ = 0;
  std::string error_;
  int depth_ = 0;
  std::vector<Interval> intervals_;
  /// Whether a bracket expression was left unread, past the most read.
  bool unsure_ = false;
  /// The set of each bracket expression read, by its text.
  std::unordered_map<std::string_view, std::uint32_t> brackets_;
  BracketReader read_bracket_;
  ByteSets& sets_;
};

#endif  // TINDRAFEL_REGEX_PARSE_H_
