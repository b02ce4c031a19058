// What the POSIX readers share: the sequential reader, which the batched one
// hands every file it could not read in full.

#ifndef TINDRAFEL_PLATFORM_POSIX_H_
#define TINDRAFEL_PLATFORM_POSIX_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <memory>

#include "platform-file.h"
#include "platform.h"

namespace platform {

/// How every level file is opened: read-only, never waiting on a named pipe,
/// never becoming the controlling terminal.
constexpr int kLevelOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

/// A descriptor closed on every path out of its scope.
using Descriptor = ScopedDescriptor<close>;

/// Reads one file after the other. The folder is opened once, so that its
/// path is not looked up again per file.
class PosixSequentialReader final : public SequentialReader {
 public:
  PosixSequentialReader(const char* folder, long offset, std::size_t size);

  ReadResult read(const char* name, char* buffer) const override;
  /// The opened folder, negative when it could not be opened.
  int folder() const { return folder_.get(); }

 private:
  Descriptor folder_;  // negative when the folder could not be opened
};

/// A batched reader of `sequential`'s folder and field, which hands back to
/// `sequential` what it cannot read in full; `sequential` itself where the
/// system cannot batch (no io_uring, or a build without liburing).
std::unique_ptr<FolderReader> batched_if_possible(
    std::unique_ptr<PosixSequentialReader> sequential);

}  // namespace platform

#endif  // TINDRAFEL_PLATFORM_POSIX_H_
