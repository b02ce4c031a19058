#include "run_watch.h"

#include <string>
#include <system_error>
#include <utility>

#include "ending.h"
#include "output.h"

namespace {

/// How often the watch looks at the run.
constexpr std::chrono::milliseconds LOOK_EVERY{200};

}  // namespace

RunWatch::RunWatch(bool status_line, std::function<std::size_t()> listed, WatchTimes times)
    : status_line_(status_line ? std::make_unique<StatusLine>() : nullptr),
      listed_(std::move(listed)),
      times_(times) {
  try {
    thread_ = std::thread(&RunWatch::watch, this);
  } catch (const std::system_error&) {
    // No thread to be had: the run goes on unwatched.
  }
}

RunWatch::~RunWatch() {
  if (thread_.joinable()) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
  }
  // The status line is erased as it goes.
}

void RunWatch::watch() {
  const Clock::time_point start = Clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_.wait_for(lock, LOOK_EVERY, [this] { return stopping_; })) {
    const Clock::time_point now = Clock::now();
    name_a_long_wait(now);
    if (status_line_ != nullptr && now - start >= times_.status_after)
      status_line_->show(status());
  }
}

/// Names the level waited for, once, where the run has waited for it since
/// long before `now`. Each level is waited for once: the same one seen at
/// two looks was waited for all the time in between.
void RunWatch::name_a_long_wait(Clock::time_point now) {
  const DirEntry* waited = waited_.load(std::memory_order_acquire);
  if (waited != seen_waited_) {
    seen_waited_ = waited;
    seen_since_ = now;
    return;
  }
  if (waited == nullptr || waited == named_ || now - seen_since_ < times_.waiting_named_after)
    return;
  named_ = waited;
  warn_still_waiting(*waited);
}

std::string RunWatch::status() const {
  return std::string(PROGRAM_NAME) + ": " +
         std::to_string(levels_read_.load(std::memory_order_relaxed)) + " of " +
         std::to_string(listed_()) + " levels read";
}
