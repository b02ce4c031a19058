// Reading a field of many files of one folder: what reading a file gives,
// the readers' interface and their two bases, the sequential reader (the
// oracle and the fallback) and the batched one (many files at once), and
// what the platforms' readers share: the descriptor that closes itself and
// the loop that fills a field.

#ifndef TINDRAFEL_FOLDER_READER_H_
#define TINDRAFEL_FOLDER_READER_H_

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "platform.h"

namespace platform {

class BlockWorker;
class ReadingThreads;
class SharedBlock;

/// What reading part of a file gave: the number of bytes read, or why it
/// could not be read. Every file listed holds one until it is printed, so it
/// takes no more room than it needs: a field is a few bytes.
struct ReadResult {
  std::uint32_t size = 0;
  int failure = 0;  // 0 on success, else an errno value or NOT_A_REGULAR_FILE

  bool failed() const { return failure != 0; }
};

/// One file of a block to read: its name inside the reader's folder (the
/// name to open it by), where its bytes go, and what reading it gave.
struct FileRead {
  const char* name = nullptr;
  char* buffer = nullptr;  // room for the reader's field
  ReadResult result;
};

/// How a reader goes through a block of files.
enum class ReaderKind {
  kSequential,  // each file opened, read and closed before the next one
  kBatched,     // many files in flight at once (io_uring on Linux, threads on Windows)
};

/// Reads one field, the same bytes of every file, from files directly inside
/// one folder. Blocks of files are submitted as they come, and their files
/// waited for one at a time in the same order, each handed out as soon as it
/// is read, so that a batched reader reads the next files while the caller
/// uses the first, and a file whose read never ends holds back none before
/// it. submit() and wait() may be called on two threads, each always on the
/// same one.
class FolderReader {
 public:
  virtual ~FolderReader() = default;
  FolderReader() = default;
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  /// Has the field of each of the `count` files of `block` read into its
  /// buffer, and its result set by the time wait() returns for the file.
  /// The block is the reader's until then for its last file. The names are ones the listing
  /// showed as regular files. One that is a pipe, a socket or a device after
  /// all is read as what it is, unchecked, and when reading it fails, the
  /// reason given is NOT_A_REGULAR_FILE, as for one the listing shows. A read
  /// that waits for data, as from a pipe, is given up after a second, and the
  /// waits of all the blocks of a reader take about a second in all.
  virtual void submit(FileRead* block, std::size_t count) = 0;
  /// Returns once the oldest file submitted and not yet waited for is read.
  /// Called only for a file submitted.
  virtual void wait() = 0;
};

/// A reader of the `size` bytes from byte `offset` of files in `folder`,
/// which ends with a separator and is made of names to open by. Of the kind
/// `preferred` where the system allows it, otherwise sequential: both give
/// the same results.
std::unique_ptr<FolderReader> open_folder_reader(const char* folder, long offset, std::size_t size,
                                                 ReaderKind preferred = ReaderKind::kBatched);

/// A file descriptor that is closed on every path out of its scope.
/// `close_descriptor` is the platform's close: close() or _close().
template <int (*close_descriptor)(int)>
class ScopedDescriptor {
 public:
  explicit ScopedDescriptor(int fd) : fd_(fd) {}
  ~ScopedDescriptor() {
    if (fd_ >= 0)
      close_descriptor(fd_);
  }
  ScopedDescriptor(const ScopedDescriptor&) = delete;
  ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;

  /// The descriptor, negative when opening failed.
  int get() const { return fd_; }

 private:
  int fd_;
};

/// How often a read interrupted (EINTR) is made before the file is given up:
/// a signal interrupts one now and then, but a file system that interrupts
/// every read would hold the run for good.
constexpr int INTERRUPTED_READ_TRIES = 3;

/// Fills `buffer` with up to `size` bytes by calling `read_some(destination,
/// count, done)`, which reads at most `count` bytes after the `done` already
/// read and returns how many it read: 0 at the end of the file, negative with
/// errno set on failure. A read that comes back short is followed by one for
/// the rest, and one interrupted is made again, a few times at most.
template <typename ReadSome>
ReadResult read_up_to(char* buffer, std::size_t size, ReadSome read_some) {
  std::size_t total = 0;
  int interrupted = 0;
  while (total < size) {
    auto got = read_some(buffer + total, size - total, total);
    if (got < 0 && errno == EINTR && ++interrupted < INTERRUPTED_READ_TRIES)
      continue;
    if (got < 0)
      return ReadResult{0, errno};
    if (got == 0)
      break;
    total += static_cast<std::size_t>(got);
  }
  return ReadResult{static_cast<std::uint32_t>(total), 0};
}

/// What a reader reads: the `size` bytes from byte `offset` of files in
/// `folder`, which ends with a separator and is made of names to open by.
struct FolderField {
  std::string folder;
  long offset = 0;
  std::size_t size = 0;
};

/// The blocks submitted to a reader and not yet waited for, oldest first:
/// submitted on one thread, waited for on another.
template <typename Block>
class SubmittedBlocks {
 public:
  void push(Block block) {
    const std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back(std::move(block));
  }
  /// The oldest, which is there.
  Block pop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    Block oldest = std::move(blocks_.front());
    blocks_.pop_front();
    return oldest;
  }

 private:
  std::mutex mutex_;
  std::deque<Block> blocks_;
};

/// Opens, reads and closes one file after the other: the plain way, which
/// every platform has and every faster reader falls back on. A platform says
/// how one file is read. A file is read when it is waited for.
class SequentialReader : public FolderReader {
 public:
  explicit SequentialReader(FolderField field) : field_(std::move(field)) {}

  void submit(FileRead* block, std::size_t count) final { submitted_.push({block, count}); }
  void wait() final {
    while (left_ == 0)
      std::tie(next_, left_) = submitted_.pop();
    --left_;
    FileRead& file = *next_++;
    file.result = read(file.name, file.buffer);
  }

  /// Reads the field of the file `name` into `buffer`.
  virtual ReadResult read(const char* name, char* buffer) const = 0;

  /// The folder as it was given, ending with a separator.
  const std::string& folder_path() const { return field_.folder; }
  long offset() const { return field_.offset; }
  std::size_t size() const { return field_.size; }

 private:
  FolderField field_;
  SubmittedBlocks<std::pair<FileRead*, std::size_t>> submitted_;
  // The waiting thread's: the next file of the block it waits in, and how
  // many of its files are left.
  FileRead* next_ = nullptr;
  std::size_t left_ = 0;
};

/// How many threads a batched reader reads with beside the waiting thread,
/// which reads only a file that none of them has taken.
struct ThreadCounts {
  /// The most while the reads find their bytes in the page cache, and one
  /// for each processor at most: each keeps a processor busy.
  unsigned warm = 1;
  /// How many while most reads wait for the disk, whatever the processors:
  /// each waiting thread keeps reads in flight for it.
  unsigned cold = 1;
};

/// Reads many files at once, by reading threads that take the files of each
/// block as soon as it is submitted, and hands each file whose whole field
/// it did not read (being short, or failing) to `sequential`, a reader of
/// the same folder and field, which gives its bytes or says why not. A block
/// is cold when most of its readers found their reads waiting for the disk;
/// the blocks after a cold one are read by `counts.cold` threads, the others
/// by `counts.warm`. A platform says how a thread reads.
class BatchedReader : public FolderReader {
 public:
  /// The threads that hold a descriptor of the process's hold
  /// `descriptors_for_threads` at most between them, one each.
  BatchedReader(FolderField field, std::unique_ptr<SequentialReader> sequential,
                ThreadCounts counts,
                std::size_t descriptors_for_threads = std::numeric_limits<std::size_t>::max());
  ~BatchedReader() override;

  void submit(FileRead* block, std::size_t count) final;
  void wait() final;

 protected:
  /// Makes the worker of a reading thread, on that thread; null when it
  /// cannot read, and the thread is not kept.
  virtual std::unique_ptr<BlockWorker> make_worker() = 0;
  /// The calling thread's worker, which reads a file waited for that no
  /// thread has taken.
  virtual BlockWorker& own_worker() = 0;
  /// Takes one of the descriptors the threads may hold, for the calling
  /// thread, whose worker holds one of the process's: false when none is
  /// left, and the thread is not to be kept. Called by make_worker().
  bool take_thread_descriptor();
  /// Whether the files are still read in batches: when not, the plain way
  /// reads them.
  virtual bool batching() const { return true; }
  /// Stops the threads: a platform's reader does so first when it goes,
  /// before what its workers use.
  void stop_threads();

  const FolderField& field() const { return field_; }

 private:
  std::size_t threads_wanted() const;
  void start_threads_wanted(std::size_t count);
  void begin_block();
  void end_block();

  FolderField field_;
  std::unique_ptr<SequentialReader> sequential_;
  ThreadCounts counts_;
  std::atomic<std::size_t> descriptors_for_threads_;
  SubmittedBlocks<std::unique_ptr<SharedBlock>> submitted_;
  // The block waited in, and its next file to hand out: the waiting
  // thread's.
  std::unique_ptr<SharedBlock> waited_;
  std::size_t next_file_ = 0;
  std::size_t threads_tried_ = 0;  // the most threads started beside the waiting one
  // The last block read was cold. Set and read on the waiting thread.
  bool cold_ = false;
  // Last, so that its threads have stopped before the blocks they read go.
  std::unique_ptr<ReadingThreads> threads_;
};

}  // namespace platform

#endif  // TINDRAFEL_FOLDER_READER_H_
