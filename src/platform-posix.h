// What the POSIX readers share: the sequential reader, which the batched one
// hands every file it could not read in full.

#ifndef TINDRAFEL_PLATFORM_POSIX_H_
#define TINDRAFEL_PLATFORM_POSIX_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <string>

#include "platform-file.h"
#include "platform.h"

namespace platform {

/// How every level file is opened: read-only, never waiting on a named pipe,
/// never becoming the controlling terminal.
constexpr int kLevelOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

/// A descriptor closed on every path out of its scope.
using Descriptor = ScopedDescriptor<close>;

/// Opens, reads and closes one file after the other. The folder is opened
/// once, so that its path is not looked up again per file.
class SequentialReader final : public FolderReader {
 public:
  SequentialReader(const char* folder, long offset, std::size_t size);
  SequentialReader(const SequentialReader&) = delete;
  SequentialReader& operator=(const SequentialReader&) = delete;

  ReaderKind kind() const override { return ReaderKind::kSequential; }
  void read_block(FileRead* block, std::size_t count) override;

  /// Reads the field of the file `name` into `buffer`.
  ReadResult read(const char* name, char* buffer) const;
  /// The opened folder, negative when it could not be opened.
  int folder() const { return folder_.get(); }
  long offset() const { return offset_; }
  std::size_t size() const { return size_; }

 private:
  std::string folder_path_;
  Descriptor folder_;  // negative when the folder could not be opened
  long offset_;
  std::size_t size_;
};

/// A batched reader of `sequential`'s folder and field, which hands back to
/// `sequential` what it cannot read in full; `sequential` itself where the
/// system cannot batch (no io_uring, or a build without liburing).
std::unique_ptr<FolderReader> batched_if_possible(std::unique_ptr<SequentialReader> sequential);

}  // namespace platform

#endif  // TINDRAFEL_PLATFORM_POSIX_H_
