// Reads blocks of files on a thread of its own while the caller goes on: a
// block is started as soon as its files are known, and waited for when its
// results are wanted.

#ifndef TINDRAFEL_READING_AHEAD_H_
#define TINDRAFEL_READING_AHEAD_H_

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform.h"

/// A folder reader on a thread of its own, which reads the blocks in the
/// order they are started. Where no thread can be had, each block is read
/// on the caller's thread when it is waited for, with the same results.
class ReadingAhead {
 public:
  /// Makes the reader; called on the thread that then uses it, where it is
  /// let go too, so that what it holds (an io_uring ring, say) stays that
  /// thread's own.
  using MakeReader = std::function<std::unique_ptr<platform::FolderReader>()>;

  explicit ReadingAhead(MakeReader make);
  /// Stops after the block being read, if any: blocks started and not
  /// waited for may be left unread.
  ~ReadingAhead();
  ReadingAhead(const ReadingAhead&) = delete;
  ReadingAhead& operator=(const ReadingAhead&) = delete;

  /// Starts reading the `count` files of `block`, after every block started
  /// before. The block is the reader's until it is waited for.
  void start(platform::FileRead* block, std::size_t count);
  /// Waits until the first block started and not yet waited for is read.
  /// Only as often as blocks were started.
  void wait();

 private:
  struct Block {
    platform::FileRead* files;
    std::size_t count;
  };

  void serve();

  MakeReader make_;
  // The caller's own reader, where no thread could be started.
  std::unique_ptr<platform::FolderReader> caller_reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Block> started_;  // every block started, in order
  std::size_t read_ = 0;        // blocks read, from the first
  std::size_t waited_ = 0;      // blocks waited for, from the first
  bool stopping_ = false;
  std::thread thread_;
};

#endif  // TINDRAFEL_READING_AHEAD_H_
