#include "window_policy.h"

#include <algorithm>

namespace platform {

namespace {

/// The window grows once at least a quarter of it waits, and shrinks once
/// less than a sixteenth does: one slow read among a warm window's files
/// does not make the window grow, and a cold window whose reads keep the
/// disk busy does not shrink.
constexpr std::size_t GROW_SHARE = 4;
constexpr std::size_t SHRINK_SHARE = 16;

}  // namespace

WindowPolicy::WindowPolicy(std::size_t smallest, std::size_t largest)
    : smallest_(std::max<std::size_t>(smallest, 1)),
      largest_(std::max(largest, smallest_)),
      window_(smallest_) {}

void WindowPolicy::set_largest(std::size_t largest) {
  largest_ = std::max(largest, smallest_);
  window_ = std::min(window_, largest_);
}

void WindowPolicy::after_round(const RoundOutcome& outcome) {
  // Read the cold way, every open is sent to a worker thread and so looks
  // like one that waits, whether its name was cached or not: only the reads
  // tell whether the disk is still waited for.
  const std::size_t waiting =
      cold() ? outcome.reads_waiting : outcome.opens_waiting + outcome.reads_waiting;
  if (waiting * GROW_SHARE >= window_)
    window_ = std::min(2 * window_, largest_);
  else if (waiting * SHRINK_SHARE < window_)
    window_ = std::max(window_ / 2, smallest_);
  was_cold_ = was_cold_ || cold();
}

}  // namespace platform
