/*
 * Blocks go into one list under one mutex, with two counts into it: the reading thread advances
 * `read_`, the caller `waited_`. Without a thread, start() only queues and wait() does the
 * reading.
 */
#include "reading_ahead.h"

#include <system_error>
#include <utility>

ReadingAhead::ReadingAhead(MakeReader make) : make_(std::move(make)) {
  try {
    thread_ = std::thread(&ReadingAhead::serve, this);
  } catch (const std::system_error&) {
    // No thread to be had (a spent RLIMIT_NPROC, say): the caller reads.
    caller_reader_ = make_();
  }
}

ReadingAhead::~ReadingAhead() {
  if (!thread_.joinable())
    return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ReadingAhead::start(platform::FileRead* block, std::size_t count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    started_.push_back(Block{block, count});
  }
  changed_.notify_all();
}

void ReadingAhead::wait() {
  if (caller_reader_ != nullptr) {
    // No lock: without a second thread, only the caller touches the list.
    const Block& block = started_[waited_++];
    caller_reader_->read_block(block.files, block.count);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // With two blocks read and one waited for, 2 > 1 passes at once; the next wait blocks until
  // `read_` is 3.
  changed_.wait(lock, [this] { return read_ > waited_; });
  ++waited_;
}

void ReadingAhead::serve() {
  std::unique_ptr<platform::FolderReader> reader = make_();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || read_ < started_.size(); });
    if (stopping_)
      break;
    // A copy, since start() may reallocate the list while the lock is released.
    const Block block = started_[read_];
    lock.unlock();
    reader->read_block(block.files, block.count);
    lock.lock();
    // Counted only after the read, under the lock, so a waiter that sees the count sees the
    // results too.
    ++read_;
    changed_.notify_all();
  }
}
