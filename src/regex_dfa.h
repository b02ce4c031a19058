// The last stage of the automaton, and its entry: a deterministic automaton
// over bytes, built lazily while titles are read from the nondeterministic
// one that the expression is parsed, simplified and compiled into, that
// decides whether a whole title matches a POSIX extended regular
// expression as libstdc++'s std::regex reads it. Where its cache of states
// fills, it starts the cache afresh and goes on. Where it is not sure of the
// expression, it gives up and says so: the caller then asks std::regex.

#ifndef TINDRAFEL_REGEX_DFA_H_
#define TINDRAFEL_REGEX_DFA_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "level_file.h"
#include "regex_compile.h"
#include "regex_parse.h"

class Automaton {
 public:
  /// Reads `expression`, one that std::regex has accepted with the extended
  /// grammar; `read_bracket` gives the members of each bracket expression.
  /// It answers for titles of up to `longest_title` bytes: its states grow
  /// with that length where the expression's counts are larger.
  Automaton(std::string_view expression, const BracketReader& read_bracket,
            std::size_t longest_title = LEVEL_TITLE_SIZE);

  /// Builds from `root`, which Parser::parse() gave of such an expression
  /// with the sets in `sets`.
  Automaton(Term root, ByteSets sets, std::size_t longest_title = LEVEL_TITLE_SIZE);

  /// Whether the whole of `title` (no NUL bytes) matches; nothing for a
  /// title longer than the automaton answers for, and nothing for any
  /// title where it gave up on the expression.
  std::optional<bool> matches(std::string_view title);

  /// The longest title it answers for.
  std::size_t longest_title() const { return longest_title_; }

  /// Whether the automaton gave up on its expression, which it could not
  /// read.
  bool gave_up() const { return gave_up_; }

 private:
  /// What a deterministic state stands for: the nondeterministic states that
  /// the bytes so far lead to, before their empty moves, and whether no byte
  /// has been read yet, where "^" holds.
  struct Kernel {
    std::vector<std::uint32_t> nodes;
    bool at_begin = false;

    bool operator==(const Kernel& other) const {
      return at_begin == other.at_begin && nodes == other.nodes;
    }
  };
  struct KernelHash {
    std::size_t operator()(const Kernel& kernel) const;
  };
  struct State {
    const Kernel* kernel;
    bool accepts_at_end;
  };

  /// Simplifies and compiles `root`, or gives up where it cannot.
  void build(std::optional<Term> root, ByteSets& sets);
  /// Starts a new mark in seen_.
  void next_generation();
  void build_byte_classes();
  /// Whether the closure under way has reached `id`'s place in a wider copy,
  /// which matches all that `id` does and leaves `id` nothing to add; marks
  /// the place reached at `id` otherwise.
  bool wider_reached(std::uint32_t id);
  /// The kBytes states and whether kAccept is reached from `kernel` by
  /// empty moves, at the title's end or not.
  bool close(const Kernel& kernel, bool at_end);
  /// Empties the cache but for the states every title may need.
  void start_cache();
  /// What the cache is charged for a state of `kernel`, roughly.
  std::size_t state_bytes(const Kernel& kernel) const;
  /// Adds the state for `kernel`, taking the kernel.
  std::int32_t add_state(Kernel& kernel);
  /// Follows the transition from `from` on byte class `byte_class`, building
  /// its state when new. A full cache starts afresh first, and `from` goes
  /// with it.
  std::int32_t step(std::int32_t from, std::uint8_t byte_class);
  /// Drops from the kernel `sorted` each state whose widest it holds in a
  /// wider copy: that copy matches all that the narrower one does, and more.
  void keep_widest(std::vector<std::uint32_t>& sorted);
  /// Where the row of `state` begins in transitions_.
  std::uint32_t row_of(std::int32_t state) const;

  bool gave_up_ = false;
  std::size_t longest_title_;
  std::vector<Node> nodes_;
  /// Per state of nodes_: the state of the widest copy at its place.
  std::vector<std::uint32_t> widest_;
  /// Whether some state has a wider copy: else nothing needs dropping.
  bool has_copies_ = false;
  std::vector<ByteSet> sets_;
  std::uint8_t byte_class_[256] = {};
  std::vector<std::uint8_t> class_byte_;  // one byte of each class
  std::uint32_t start_ = 0;

  /// The first states of every cache: the title's beginning, and the state
  /// of no way on.
  static constexpr std::int32_t INITIAL_STATE = 0;
  static constexpr std::int32_t DEAD_STATE = 1;
  static constexpr std::size_t FIXED_STATES = 2;

  std::unordered_map<Kernel, std::int32_t, KernelHash> index_;
  std::vector<State> states_;
  /// Per state, per byte class: where the state's row of transitions begins
  /// (its number times the classes); UNKNOWN where not yet followed.
  std::vector<std::uint32_t> transitions_;
  std::size_t cache_bytes_ = 0;

  // Scratch space of close() and step().
  std::vector<std::uint32_t> seen_;
  std::uint32_t generation_ = 0;
  /// Per widest state: the widest copy of its place reached, by generation.
  struct Reach {
    std::uint32_t generation = 0;
    std::uint32_t id = 0;
  };
  std::vector<Reach> widest_reached_;
  std::vector<std::uint32_t> pending_;
  std::vector<std::uint32_t> reached_;
  Kernel next_kernel_;
};

#endif  // TINDRAFEL_REGEX_DFA_H_
