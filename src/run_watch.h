// What a run shows while it waits: on a terminal's standard error, once the
// run has gone on for a while, one status line of the levels read, redrawn in
// place (output_text.h); and, wherever standard error goes, a warning for a
// read that has waited long.

#ifndef TINDRAFEL_RUN_WATCH_H_
#define TINDRAFEL_RUN_WATCH_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dirlist.h"
#include "output_text.h"

/// How long a run goes on before its status line is shown, and how long a
/// read waits before its file is named.
struct WatchTimes {
  std::chrono::milliseconds status_after{2000};
  std::chrono::milliseconds waiting_named_after{10000};
};

/// Watches a run on a thread of its own while it lives. Where
/// `status_line` is set (standard error is a terminal), the status line
/// "tindrafel: READ of LISTED levels read" is shown once the run has gone
/// on for a while, `listed` telling how many levels are listed so far; it is
/// erased when the watch goes. A level whose read the run has waited for
/// long is named once on standard error, "tindrafel: PATH: still waiting for
/// the file system", and the run goes on waiting.
class RunWatch {
 public:
  RunWatch(bool status_line, std::function<std::size_t()> listed, WatchTimes times = {});
  ~RunWatch();
  RunWatch(const RunWatch&) = delete;
  RunWatch& operator=(const RunWatch&) = delete;

  /// The run waits for the read of `entry`, or, at null, for none. Released,
  /// so that the watch sees the entry as the listing made it.
  void waiting_for(const DirEntry* entry) { waited_.store(entry, std::memory_order_release); }
  /// One more level is read (or found unreadable).
  void level_read() {
    levels_read_.store(levels_read_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

 private:
  using Clock = std::chrono::steady_clock;

  void watch();
  void name_a_long_wait(Clock::time_point now);
  std::string status() const;

  std::unique_ptr<StatusLine> status_line_;  // where one is shown
  std::function<std::size_t()> listed_;
  WatchTimes times_;
  std::atomic<const DirEntry*> waited_{nullptr};
  std::atomic<std::size_t> levels_read_{0};

  // The watching thread's own.
  const DirEntry* seen_waited_ = nullptr;  // the entry waited for at the last look
  Clock::time_point seen_since_;
  const DirEntry* named_ = nullptr;  // the last entry named for its wait

  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;  // last: it uses what is above
};

#endif  // TINDRAFEL_RUN_WATCH_H_
