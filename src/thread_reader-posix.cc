// The batched reader on Linux where io_uring cannot be had: plain threads,
// each opening a file relative to the open folder, reading its field with
// pread and closing it, the shape of the Windows worker. Each thread opens
// and closes in a table of descriptors of its own, whose lock no other
// thread takes, and there closes many files by one call. Warm, each thread
// keeps a processor busy with the kernel's work per file; cold, each waits
// in a blocking read, so that more threads keep more reads in flight for
// the disk. A read is cold when it waits: each first asks for the bytes
// only if they are in the page cache.

#include <fcntl.h>
#include <sched.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <utility>

#include "descriptor_budget-posix.h"
#include "platform-posix.h"
#include "reading_threads.h"

namespace platform {

namespace {

/// Threads that read from a warm cache, where the processors allow: each
/// keeps a processor busy with the kernel's work per file. From a warm
/// cache on 15 processors, 100000 levels took 0.17 of the floor with 8,
/// 0.14 with 12 and no less with 15.
constexpr unsigned WARM_THREADS = 12;
/// Threads that read while the reads wait for the disk: each keeps one
/// blocking open or read in flight, and this many keep the disk's queue
/// full. From an empty cache, 100000 levels took 1.23 times as long with 64
/// as with 128, and 256 gained nothing more.
constexpr unsigned COLD_THREADS = 128;

/// Files a thread in a table of its own holds open before it closes them
/// all by one call: else each file costs a system call more. The table has
/// room to spare, however few descriptors the process has where it reads
/// in batches.
constexpr std::size_t FILES_CLOSED_AT_ONCE = 16;

/// The files a thread opens in `folder`, held until it holds as many as it
/// may, then all closed before the next is opened, and on every path out of
/// its scope. In a table of the thread's own, which holds nothing but the
/// standard streams and the folder besides them, they are closed by a range
/// or two; in the process's, one at a time, so that a thread holds one
/// descriptor of the process's at most.
class OpenFiles {
 public:
  OpenFiles(int folder, bool own_table)
      : folder_(folder), most_(own_table ? FILES_CLOSED_AT_ONCE : 1), own_table_(own_table) {}
  ~OpenFiles() { close_all(); }
  OpenFiles(const OpenFiles&) = delete;
  OpenFiles& operator=(const OpenFiles&) = delete;

  /// Opens the file `name` of the folder, held with the others: negative
  /// when it cannot be opened.
  int open(const char* name) {
    if (count_ == most_)
      close_all();
    const int file = openat(folder_, name, LEVEL_OPEN_FLAGS);
    if (file >= 0)
      files_[count_++] = file;
    return file;
  }

 private:
  void close_all() {
    if (count_ == 0)
      return;
    const auto [lowest, highest] = std::minmax_element(files_.begin(), files_.begin() + count_);
    if (!own_table_ || !close_around_folder(*lowest, *highest)) {
      for (std::size_t i = 0; i < count_; ++i)
        close(files_[i]);
    }
    count_ = 0;
  }
  /// Closes every descriptor from `lowest` to `highest` but the folder's:
  /// in the thread's own table, none of them is another's.
  bool close_around_folder(int lowest, int highest) const {
    const auto first = static_cast<unsigned>(lowest);
    const auto last = static_cast<unsigned>(highest);
    const auto kept = static_cast<unsigned>(folder_);
    if (kept < first || kept > last)
      return close_range(first, last, 0) == 0;
    return (kept == first || close_range(first, kept - 1, 0) == 0) &&
           (kept == last || close_range(kept + 1, last, 0) == 0);
  }

  int folder_;
  std::size_t most_;
  bool own_table_;
  std::array<int, FILES_CLOSED_AT_ONCE> files_{};
  std::size_t count_ = 0;
};

/// Reads the files one thread takes from a block, each by the fewest calls:
/// the open relative to the folder, the reads of the field at its offset,
/// its share of a close. A file it cannot read in full it leaves to the sequential
/// reader, which says why. Says on the block when most of its reads waited
/// for the disk. Allocates nothing while it reads.
class PreadWorker final : public BlockWorker {
 public:
  /// `own_table` says whether the thread that reads has a table of
  /// descriptors of its own.
  PreadWorker(int folder, long offset, std::size_t size, bool own_table)
      : folder_(folder), offset_(offset), size_(size), own_table_(own_table) {}

  void read(SharedBlock& block) noexcept override {
    OpenFiles open(folder_, own_table_);
    std::size_t taken = 0;
    std::size_t waited = 0;  // reads that found their bytes outside the page cache
    const std::size_t run_size = files_a_run(block);
    for (FileRun run = block.take_run(run_size); !run.empty(); run = block.take_run(run_size)) {
      for (std::size_t index = run.first; index < run.end; ++index) {
        const FileRead& file = block.file(index);
        if (read_whole(open, file.name, file.buffer, waited))
          block.complete(index, size_);
        else
          block.leave(index);
      }
      taken += run.end - run.first;
    }
    if (2 * waited > taken)
      block.reads_waited();
  }

 private:
  bool read_whole(OpenFiles& open, const char* name, char* buffer, std::size_t& waited) {
    const int file = open.open(name);
    if (file < 0)
      return false;
    // While the reads wait for the disk, the read brings in one page
    // instead of a readahead window (a third of the bytes).
    if (last_waited_)
      posix_fadvise(file, 0, 0, POSIX_FADV_RANDOM);
    const std::size_t waited_before = waited;
    // The offset moves with every read that comes back short: a file
    // system may give a field in several parts.
    const ReadResult field =
        read_up_to(buffer, size_, [&](char* destination, std::size_t count, std::size_t done) {
          return read_at(file, destination, count, static_cast<off_t>(offset_ + done), waited);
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
  bool own_table_;
  bool ask_cache_first_ = true;
  bool last_waited_ = false;  // the last file's read waited for the disk
};

/// Gives the calling thread a table of descriptors of its own that holds
/// `folder` and the standard streams alone: its opens and closes then take
/// no lock that another thread takes, and no descriptor of the process's.
/// False where the system refuses it (a seccomp filter, say): the thread
/// stays in the process's table.
bool own_descriptor_table(int folder) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer knows one table per process: a descriptor 4 of the
  // thread's own and the process's 4, two files, would look like a race.
  static_cast<void>(folder);
  return false;
#endif
  const auto kept = static_cast<unsigned>(folder);
  // The streams stay, so that whatever the thread says on stderr (a
  // sanitizer's report, an abort's message) is seen.
  const unsigned first_above = std::max(kept, static_cast<unsigned>(STDERR_FILENO)) + 1;
  // close_range unshares the table as it closes (Linux 5.9), and a
  // container's filter may allow it where it refuses unshare.
  if (close_range(first_above, ~0U, CLOSE_RANGE_UNSHARE) != 0) {
    if (unshare(CLONE_FILES) != 0)
      return false;
    close_range(first_above, ~0U, 0);
  }
  // The copies of the other descriptors go, so that none keeps open what
  // the process closes.
  if (kept > STDERR_FILENO + 1)
    close_range(STDERR_FILENO + 1, kept - 1, 0);
  return true;
}

class ThreadReader final : public BatchedReader {
 public:
  /// `folder`, the open folder, is `sequential`'s. A thread in the
  /// process's table holds a descriptor of it while it reads: where the
  /// descriptors are few, fewer such threads read.
  ThreadReader(const FolderField& field, int folder,
               std::unique_ptr<PosixSequentialReader> sequential)
      : BatchedReader(field, std::move(sequential), {WARM_THREADS, COLD_THREADS},
                      threads_allowed(COLD_THREADS - 1)),
        folder_(folder),
        own_(folder, field.offset, field.size, false) {}
  ~ThreadReader() override { stop_threads(); }
  ThreadReader(const ThreadReader&) = delete;
  ThreadReader& operator=(const ThreadReader&) = delete;

 private:
  /// A thread in a table of its own takes none of the process's
  /// descriptors; where it stays in the process's, it takes one.
  std::unique_ptr<BlockWorker> make_worker() override {
    const bool own_table = own_descriptor_table(folder_);
    if (!own_table && !take_thread_descriptor())
      return nullptr;
    return std::make_unique<PreadWorker>(folder_, field().offset, field().size, own_table);
  }
  BlockWorker& own_worker() override { return own_; }

  int folder_;
  PreadWorker own_;  // the calling thread's, in the process's table
};

}  // namespace

std::unique_ptr<FolderReader> thread_reader(const FolderField& field,
                                            std::unique_ptr<PosixSequentialReader> sequential) {
  const int folder = sequential->folder();
  return std::make_unique<ThreadReader>(field, folder, std::move(sequential));
}

}  // namespace platform
