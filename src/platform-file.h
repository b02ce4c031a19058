// What the platform files share for reading files: the descriptor that
// closes itself, the loop that fills a field, and the readers' two bases.

#ifndef TINDRAFEL_PLATFORM_FILE_H_
#define TINDRAFEL_PLATFORM_FILE_H_

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"
#include "reading_threads.h"

namespace platform {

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
constexpr int kInterruptedReadTries = 3;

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
    if (got < 0 && errno == EINTR && ++interrupted < kInterruptedReadTries)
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

/// Opens, reads and closes one file after the other: the plain way, which
/// every platform has and every faster reader falls back on. A platform says
/// how one file is read.
class SequentialReader : public FolderReader {
 public:
  explicit SequentialReader(FolderField field) : field_(std::move(field)) {}

  ReaderKind kind() const final { return ReaderKind::kSequential; }

  void read_block(FileRead* block, std::size_t count) final {
    for (std::size_t i = 0; i < count; ++i)
      block[i].result = read(block[i].name, block[i].buffer);
  }

  /// Reads the field of the file `name` into `buffer`.
  virtual ReadResult read(const char* name, char* buffer) const = 0;

  /// The folder as it was given, ending with a separator.
  const std::string& folder_path() const { return field_.folder; }
  long offset() const { return field_.offset; }
  std::size_t size() const { return field_.size; }

 private:
  FolderField field_;
};

/// Reads many files of a block at once, and hands each file whose whole
/// field it did not read (being short, or failing) to `sequential`, a
/// reader of the same folder and field, which gives its bytes or says why
/// not.
class BatchedReader : public FolderReader {
 public:
  BatchedReader(FolderField field, std::unique_ptr<SequentialReader> sequential)
      : field_(std::move(field)), sequential_(std::move(sequential)) {}

  ReaderKind kind() const final { return ReaderKind::kBatched; }

  void read_block(FileRead* block, std::size_t count) final {
    complete_.assign(count, 0);
    SharedBlock shared(block, count, complete_.data());
    read_batch(shared);
    for (std::size_t i = 0; i < count; ++i) {
      if (!complete_[i])
        block[i].result = sequential_->read(block[i].name, block[i].buffer);
    }
  }

 protected:
  /// Reads what it can of the fields of `block`'s files, marking each one
  /// whose whole field it read complete.
  virtual void read_batch(SharedBlock& block) = 0;

  const FolderField& field() const { return field_; }

 private:
  FolderField field_;
  std::unique_ptr<SequentialReader> sequential_;
  std::vector<char> complete_;  // per file of the block being read
};

}  // namespace platform

#endif  // TINDRAFEL_PLATFORM_FILE_H_
