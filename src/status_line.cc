#include "status_line.h"

#include <atomic>
#include <cstddef>
#include <cstdio>

namespace {

/// The terminal that standard error writes to, while a status line may be
/// shown on it.
struct Terminal {
  std::recursive_mutex mutex;
  std::atomic<bool> watched{false};  // a status line may be drawn
  std::size_t shown = 0;             // the width of the line shown, under the lock
};

Terminal& terminal() {
  static Terminal the_terminal;
  return the_terminal;
}

/// Erases the status line, where it is shown, by blanks over it: every
/// terminal and console knows a carriage return. Under the terminal's lock.
void erase(Terminal& on) {
  if (on.shown == 0)
    return;
  const std::string blank = "\r" + std::string(on.shown, ' ') + "\r";
  std::fputs(blank.c_str(), stderr);
  on.shown = 0;
}

}  // namespace

OutputHold::OutputHold() {
  Terminal& on = terminal();
  if (!on.watched.load(std::memory_order_acquire))
    return;
  lock_ = std::unique_lock<std::recursive_mutex>(on.mutex);
  erase(on);
}

OutputHold::~OutputHold() = default;

StatusLine::StatusLine() { terminal().watched.store(true, std::memory_order_release); }

StatusLine::~StatusLine() {
  Terminal& on = terminal();
  const std::lock_guard<std::recursive_mutex> lock(on.mutex);
  erase(on);
  on.watched.store(false, std::memory_order_release);
}

// A member all the same: it draws what the object's life allows.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
void StatusLine::show(const std::string& text) {
  Terminal& on = terminal();
  const std::lock_guard<std::recursive_mutex> lock(on.mutex);
  erase(on);
  std::fputs(text.c_str(), stderr);
  on.shown = text.size();
}
