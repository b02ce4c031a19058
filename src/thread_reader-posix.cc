// The batched reader on Linux where io_uring cannot be had: plain threads,
// each opening a file relative to the open folder, reading its field with
// pread and closing it, the shape of the Windows worker. Warm, each thread
// keeps a processor busy with the kernel's work per file; cold, each waits
// in a blocking read, so that more threads keep more reads in flight for
// the disk. Which of the two a block is, is told by what waits: each read
// first asks for the bytes only if they are in the page cache.

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <utility>

#include "descriptor_budget-posix.h"
#include "platform-posix.h"
#include "reading_threads.h"

namespace platform {

namespace {

/// Threads that read from a warm cache, where the processors allow. Their
/// opens and closes share the process's table of descriptors and its lock:
/// past this many, more threads wait for one another there.
constexpr unsigned WARM_THREADS = 8;
/// Threads that read while the reads wait for the disk: each keeps one
/// blocking open or read in flight, and this many keep the disk's queue
/// full. From an empty cache, 100000 levels took 1.23 times as long with 64
/// as with 128, and 256 gained nothing more.
constexpr unsigned COLD_THREADS = 128;

/// Reads the files one thread takes from a block, each by the fewest calls:
/// the open relative to the folder, the reads of the field at its offset,
/// the close. A file it cannot read in full it leaves to the sequential
/// reader, which says why. Says on the block when most of its reads waited
/// for the disk. Allocates nothing while it reads.
class PreadWorker final : public BlockWorker {
 public:
  PreadWorker(int folder, long offset, std::size_t size)
      : folder_(folder), offset_(offset), size_(size) {}

  void read(SharedBlock& block) noexcept override {
    std::size_t index = 0;
    std::size_t taken = 0;
    std::size_t waited = 0;  // reads that found their bytes outside the page cache
    while (block.take(index)) {
      ++taken;
      const FileRead& file = block.file(index);
      if (read_whole(file.name, file.buffer, waited))
        block.complete(index, size_);
      else
        block.leave(index);
    }
    if (2 * waited > taken)
      block.reads_waited();
  }

 private:
  bool read_whole(const char* name, char* buffer, std::size_t& waited) {
    const Descriptor file(openat(folder_, name, LEVEL_OPEN_FLAGS));
    if (file.get() < 0)
      return false;
    // While the reads wait for the disk, the read brings in one page
    // instead of a readahead window (a third of the bytes).
    if (last_waited_)
      posix_fadvise(file.get(), 0, 0, POSIX_FADV_RANDOM);
    const std::size_t waited_before = waited;
    // The offset moves with every read that comes back short: a file
    // system may give a field in several parts.
    const ReadResult field =
        read_up_to(buffer, size_, [&](char* destination, std::size_t count, std::size_t done) {
          return read_at(file.get(), destination, count, static_cast<off_t>(offset_ + done),
                         waited);
        });
    last_waited_ = waited != waited_before;
    return !field.failed() && field.size == size_;
  }

  /// A pread that counts in `waited` whether it waited for the disk: it asks
  /// first for the bytes the page cache holds (Linux 5.9), and waits for them
  /// only when they are not there.
  ssize_t read_at(int file, char* destination, std::size_t count, off_t at, std::size_t& waited) {
    if (ask_cache_first_) {
      iovec part{destination, count};
      const ssize_t got = preadv2(file, &part, 1, at, RWF_NOWAIT);
      if (got >= 0 || (errno != EAGAIN && errno != EOPNOTSUPP && errno != EINVAL))
        return got;
      if (errno == EAGAIN)
        ++waited;
      else
        ask_cache_first_ = false;  // a system or a file system without it
    }
    return pread(file, destination, count, at);
  }

  int folder_;
  long offset_;
  std::size_t size_;
  bool ask_cache_first_ = true;
  bool last_waited_ = false;  // the last file's read waited for the disk
};

class ThreadReader final : public BatchedReader {
 public:
  /// `folder`, the open folder, is `sequential`'s.
  ThreadReader(const FolderField& field, int folder,
               std::unique_ptr<PosixSequentialReader> sequential)
      : BatchedReader(field, std::move(sequential)),
        folder_(folder),
        own_(folder, field.offset, field.size),
        threads_allowed_(threads_allowed(COLD_THREADS - 1)) {}
  ~ThreadReader() override { stop_threads(); }
  ThreadReader(const ThreadReader&) = delete;
  ThreadReader& operator=(const ThreadReader&) = delete;

 private:
  unsigned most_threads() const override { return WARM_THREADS; }
  /// Cold, the threads wait in their reads more than they use a processor:
  /// more of them than there are processors keep more reads in flight.
  std::size_t threads_wanted() const override {
    return cold_.load(std::memory_order_relaxed) ? COLD_THREADS : BatchedReader::threads_wanted();
  }
  std::unique_ptr<BlockWorker> make_worker() override {
    return std::make_unique<PreadWorker>(folder_, field().offset, field().size);
  }
  void start_threads(ReadingThreads& threads, std::size_t count) override;
  BlockWorker& own_worker() override { return own_; }
  std::size_t readers(std::size_t threads) const override {
    return std::min(threads_wanted(), threads);
  }
  void block_read(const SharedBlock& block) override {
    cold_.store(2 * block.readers_that_waited() > block.readers_seen(), std::memory_order_relaxed);
  }

  int folder_;
  PreadWorker own_;              // the calling thread's
  std::size_t threads_allowed_;  // beside this one, by the descriptors
  // Most readers of the last block read waited for the disk: the blocks
  // not yet read are read by more threads.
  std::atomic<bool> cold_{false};
};

/// Each thread holds a descriptor while it reads: where the descriptors are
/// few, fewer threads read.
void ThreadReader::start_threads(ReadingThreads& threads, std::size_t count) {
  BatchedReader::start_threads(threads, std::min(count, threads_allowed_));
}

}  // namespace

std::unique_ptr<FolderReader> thread_reader(const FolderField& field,
                                            std::unique_ptr<PosixSequentialReader> sequential) {
  const int folder = sequential->folder();
  return std::make_unique<ThreadReader>(field, folder, std::move(sequential));
}

}  // namespace platform
