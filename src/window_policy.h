// How many files a reading thread keeps in flight at once. A plain class with
// no system call in it: it is told after each round of submissions how many
// requests wait, and decides the window and whether to read the cold way.

#ifndef TINDRAFEL_WINDOW_POLICY_H_
#define TINDRAFEL_WINDOW_POLICY_H_

#include <cstddef>

namespace platform {

/// What a reading thread saw once it had submitted what it queued and
/// handled the completions that came: the opens and the reads submitted
/// that have not completed yet.
struct RoundOutcome {
  std::size_t opens_waiting = 0;
  std::size_t reads_waiting = 0;
};

/// From a warm cache every request completes as it is submitted, and the
/// small window keeps the kernel's structures in the processor's caches.
/// When a real share of the window waits (for the disk), the window grows
/// round by round up to the largest, and the thread reads the cold way:
/// each open goes to a worker thread at once and each read is advised as
/// random. When the reads stop waiting, it shrinks back to the warm window.
class WindowPolicy {
 public:
  /// The warm window is `smallest`, the cold one `largest`; `largest` is at
  /// least `smallest`, and both at least one.
  WindowPolicy(std::size_t smallest, std::size_t largest);

  /// Files in flight at most, now.
  std::size_t window() const { return window_; }
  /// Whether the thread reads the cold way.
  bool cold() const { return window_ > smallest_; }
  /// Whether it read the cold way at any time since the last forget_cold().
  bool was_cold() const { return was_cold_; }
  void forget_cold() { was_cold_ = cold(); }

  /// Bounds the cold window anew (while no file is in flight), at least the
  /// warm one.
  void set_largest(std::size_t largest);

  /// Decides the window for the next round.
  void after_round(const RoundOutcome& outcome);

 private:
  std::size_t smallest_;
  std::size_t largest_;
  std::size_t window_;
  bool was_cold_ = false;
};

}  // namespace platform

#endif  // TINDRAFEL_WINDOW_POLICY_H_
