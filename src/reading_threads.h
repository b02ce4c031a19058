// The threads that read blocks of files, for the batched readers of every
// platform: blocks are queued to the threads as they come, each thread takes
// files from the oldest block with files left, and whoever needs a block
// waits for each file of that block in turn, once it is read. Each thread
// marks every file it took: read in full, or left to the plain way. How a
// thread reads its files is the platform's.

#ifndef TINDRAFEL_READING_THREADS_H_
#define TINDRAFEL_READING_THREADS_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "folder_reader.h"

namespace platform {

class ReadingThreads;

/// Files of a block taken together, from `first` to before `end`.
struct FileRun {
  std::size_t first = 0;
  std::size_t end = 0;

  bool empty() const { return first >= end; }
};

/// A block of files that several threads read at once. Each file is taken
/// by one thread only, which settles it once done with it: marked complete,
/// with its result set, or left to the sequential reader.
class SharedBlock {
 public:
  /// Every file of `files` may be read by up to `most_readers` threads at
  /// once, the waiting thread's own among them, and by fewer where the
  /// threads it is queued to say so.
  SharedBlock(FileRead* files, std::size_t count,
              std::size_t most_readers = std::numeric_limits<std::size_t>::max())
      : files_(files),
        count_(count),
        most_readers_(most_readers),
        readers_(most_readers),
        settled_(std::make_unique<std::atomic<unsigned char>[]>(count)) {}
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;

  std::size_t count() const { return count_; }
  /// How many threads read the block at most, the waiting thread's own
  /// among them: it may change while the block is queued.
  std::size_t readers() const { return readers_.load(std::memory_order_relaxed); }
  const FileRead& file(std::size_t index) const { return files_[index]; }
  FileRead& file(std::size_t index) { return files_[index]; }
  /// Whether the whole field of the file `index` was read.
  bool completed(std::size_t index) const {
    return settled_[index].load(std::memory_order_acquire) == kComplete;
  }
  /// Whether the thread that took the file `index` has done with it.
  bool settled(std::size_t index) const {
    return settled_[index].load(std::memory_order_acquire) != kPending;
  }

  /// Takes the next file that no thread has taken yet: false when none is
  /// left.
  bool take(std::size_t& index) {
    index = take_run(1).first;
    return index < count_;
  }
  /// Takes the next `most` files in a row that no thread has taken yet, or
  /// those left if fewer: an empty run when none is left.
  FileRun take_run(std::size_t most) {
    if (stopped_.load(std::memory_order_relaxed))
      return FileRun{count_, count_};
    const std::size_t first = next_.fetch_add(most, std::memory_order_relaxed);
    return FileRun{first, first < count_ ? std::min(first + most, count_) : first};
  }
  /// Takes the file `index` where it is the next one that no thread has
  /// taken yet.
  bool take_exactly(std::size_t index) {
    std::size_t expected = index;
    return index < count_ &&
           next_.compare_exchange_strong(expected, index + 1, std::memory_order_relaxed);
  }
  /// Whether a file is left for the threads to take.
  bool has_files_left() const {
    return !stopped_.load(std::memory_order_relaxed) &&
           next_.load(std::memory_order_relaxed) < count_;
  }
  /// Leaves every file not taken yet to the waiting thread.
  void stop_taking() { stopped_.store(true, std::memory_order_relaxed); }

  /// Records that the whole field of the file `index`, `size` bytes, was
  /// read into its buffer.
  void complete(std::size_t index, std::size_t size);
  /// Records that the file `index` was taken and not read in full: the
  /// sequential reader reads it, and says why not.
  void leave(std::size_t index) { settle(index, kLeft); }

  /// Said by a worker whose reads of the block waited (for a disk), so
  /// that the reader reads the next blocks as most of this one's readers
  /// found it.
  void reads_waited() { waited_.fetch_add(1, std::memory_order_relaxed); }
  /// Of the workers that read the block, how many said their reads waited,
  /// once the block is finished.
  std::size_t readers_that_waited() const { return waited_.load(std::memory_order_relaxed); }
  /// How many threads read the block, once it is finished: the waiting
  /// thread, which reads only the files no thread took, is not among them.
  std::size_t readers_seen() const { return seen_; }

 private:
  friend class ReadingThreads;

  enum Settled : unsigned char { kPending, kComplete, kLeft };
  static constexpr std::size_t NO_FILE = std::numeric_limits<std::size_t>::max();

  void settle(std::size_t index, Settled how);
  /// Returns once the file `index`, which a thread took, is settled.
  void wait_until_settled(std::size_t index);
  /// Sleeps until the file `index`, which a thread took, is settled, or
  /// until `deadline` where there is one.
  void sleep_until_settled(std::size_t index,
                           std::optional<std::chrono::steady_clock::time_point> deadline);

  FileRead* files_;
  std::size_t count_;
  std::size_t most_readers_;
  std::atomic<std::size_t> readers_;  // set under the threads' lock
  // A byte each, so that threads may settle files at once.
  std::unique_ptr<std::atomic<unsigned char>[]> settled_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stopped_{false};
  // The file the waiting thread waits for, or NO_FILE: the thread that
  // settles it wakes the waiting one, and no other file costs a wake.
  std::atomic<std::size_t> waited_for_{NO_FILE};
  std::mutex settling_;
  std::condition_variable file_settled_;
  std::atomic<std::size_t> waited_{0};
  // The threads' own, under their lock.
  std::uint64_t sequence_ = 0;  // the order in which blocks were queued
  std::size_t inside_ = 0;      // threads reading it now
  std::size_t seen_ = 0;        // threads that have read it
};

/// How many files in a row a thread takes from `block` at once where it
/// reads them one after the other: enough that threads seldom write the
/// completion marks of one cache line at once, few enough that each of the
/// block's readers gets several runs.
std::size_t files_a_run(const SharedBlock& block);

/// How one thread reads the files it takes from a block. Made on the thread
/// that uses it, so that what it holds (an io_uring ring, say) is that
/// thread's own.
class BlockWorker {
 public:
  virtual ~BlockWorker() = default;
  BlockWorker() = default;
  BlockWorker(const BlockWorker&) = delete;
  BlockWorker& operator=(const BlockWorker&) = delete;

  /// Reads files of `block`, taking them until none is left, and returns
  /// once it has done with every file it took. It may stop taking early:
  /// what it left is read the plain way.
  virtual void read(SharedBlock& block) noexcept = 0;
};

/// Threads beside the caller's own, each with a worker of its own, that read
/// the blocks queued to them, the oldest first, with no wait between blocks.
/// Stopped and joined when it goes.
class ReadingThreads {
 public:
  /// Makes a thread's worker, on that thread; null when it cannot read. One
  /// that throws is taken as null.
  using MakeWorker = std::function<std::unique_ptr<BlockWorker>()>;

  ReadingThreads();
  /// Stops the threads, as stop() does.
  ~ReadingThreads();
  ReadingThreads(const ReadingThreads&) = delete;
  ReadingThreads& operator=(const ReadingThreads&) = delete;

  /// Starts threads until `count` run, all at once. One that cannot be
  /// started, or whose worker cannot be made, is not kept: there are fewer
  /// threads, and none is waited for that is not there. Returns how many
  /// run.
  std::size_t start(std::size_t count, const MakeWorker& make);
  /// Leaves the files not yet taken of every queued block, and stops every
  /// thread once it has done with what it took.
  void stop();

  std::size_t size() const { return threads_.size(); }

  /// Hands `block` to the threads, after every block queued before it. The
  /// first readers() - 1 threads read it, each once it is the oldest block
  /// with files left that the thread has not read yet. The block stays
  /// until finish() has returned for it.
  void queue(SharedBlock& block);
  /// How many threads read each block queued, now and later, the waiting
  /// thread's own among them, at most: a block's own most readers bound it
  /// too.
  void set_readers(std::size_t readers);
  /// Returns once the file `index` of the queued `block` is settled: by the
  /// thread that took it, or, where none has, read here with `own`, on the
  /// calling thread, which so never waits for a file after it. Then, if
  /// marked complete, the file has its result.
  void settle(SharedBlock& block, std::size_t index, BlockWorker& own);
  /// Returns once no thread reads the queued `block` any more, every file of
  /// which is settled, and lets it go.
  void finish(SharedBlock& block);

 private:
  class Thread;

  SharedBlock* block_for(std::size_t thread, std::uint64_t last_read);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<SharedBlock*> queued_;
  std::size_t readers_ = std::numeric_limits<std::size_t>::max();
  std::uint64_t next_sequence_ = 1;
  std::vector<std::unique_ptr<Thread>> threads_;
};

}  // namespace platform

#endif  // TINDRAFEL_READING_THREADS_H_
