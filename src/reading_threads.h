// The threads that read a block of files together, for the batched readers
// of every platform: a block hands its files out one at a time to whichever
// thread asks next, and each thread marks the files whose whole field it
// read. How a thread reads its files is the platform's.

#ifndef TINDRAFEL_READING_THREADS_H_
#define TINDRAFEL_READING_THREADS_H_

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform.h"

namespace platform {

/// A block of files that several threads read at once. Each file is taken
/// by one thread only; a file marked complete has its result set, and every
/// other one is left to the sequential reader.
class SharedBlock {
 public:
  /// `complete` has a byte per file, all zero: a byte each, so that threads
  /// may mark files at once.
  SharedBlock(FileRead* files, std::size_t count, char* complete)
      : files_(files), count_(count), complete_(complete) {}
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;

  std::size_t count() const { return count_; }
  const FileRead& file(std::size_t index) const { return files_[index]; }

  /// Takes the next file that no thread has taken yet: false when none is
  /// left.
  bool take(std::size_t& index) {
    index = next_.fetch_add(1, std::memory_order_relaxed);
    return index < count_;
  }

  /// Records that the whole field of the file `index`, `size` bytes, was
  /// read into its buffer.
  void complete(std::size_t index, std::size_t size) {
    files_[index].result = ReadResult{static_cast<std::uint32_t>(size), 0};
    complete_[index] = 1;
  }

 private:
  FileRead* files_;
  std::size_t count_;
  char* complete_;
  std::atomic<std::size_t> next_{0};
};

/// How one thread reads the files it takes from a block. Made on the thread
/// that uses it, so that what it holds (an io_uring ring, say) is that
/// thread's own.
class BlockWorker {
 public:
  virtual ~BlockWorker() = default;
  BlockWorker() = default;
  BlockWorker(const BlockWorker&) = delete;
  BlockWorker& operator=(const BlockWorker&) = delete;

  /// Reads files of `block`, taking them until none is left.
  virtual void read(SharedBlock& block) noexcept = 0;
};

/// Threads beside the caller's own, each with a worker of its own, that read
/// a block together with the caller. Stopped and joined when it goes.
class ReadingThreads {
 public:
  /// Makes a thread's worker, on that thread; null when it cannot read. One
  /// that throws is taken as null.
  using MakeWorker = std::function<std::unique_ptr<BlockWorker>()>;

  ReadingThreads();
  ~ReadingThreads();
  ReadingThreads(const ReadingThreads&) = delete;
  ReadingThreads& operator=(const ReadingThreads&) = delete;

  /// Starts threads until `count` run, all at once. One that cannot be
  /// started, or whose worker cannot be made, is not kept: there are fewer
  /// threads, and none is waited for that is not there. Returns how many
  /// run.
  std::size_t start(std::size_t count, const MakeWorker& make);
  /// Stops the last threads started, so that at most `count` are left.
  void keep(std::size_t count);

  std::size_t size() const { return threads_.size(); }
  /// The worker of the thread `index`, to be set up while no block is read.
  BlockWorker& worker(std::size_t index);

  /// Has every thread read `block` together with `own`, on the calling
  /// thread, and returns once all of them have done with it.
  void read(SharedBlock& block, BlockWorker& own);
  /// The same with only the first `count` threads (at most size()), the
  /// others left idle.
  void read(SharedBlock& block, BlockWorker& own, std::size_t count);

 private:
  class Thread;
  std::vector<std::unique_ptr<Thread>> threads_;
};

/// How many processors this process may run on: at least one.
unsigned usable_processors();

}  // namespace platform

#endif  // TINDRAFEL_READING_THREADS_H_
