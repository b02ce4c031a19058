// What the POSIX readers share: the sequential reader, which the batched ones
// hand every file they could not read in full, and the batched readers.

#ifndef TINDRAFEL_PLATFORM_POSIX_H_
#define TINDRAFEL_PLATFORM_POSIX_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <memory>

#include "folder_reader.h"
#include "platform.h"

namespace platform {

/// How every level file is opened: read-only, never waiting on a named pipe,
/// never becoming the controlling terminal.
constexpr int LEVEL_OPEN_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

/// A descriptor closed on every path out of its scope.
using Descriptor = ScopedDescriptor<close>;

/// Reads one file after the other. Beside a batched reader, which opens its
/// files in the folder, the folder is opened once, where `open_folder`, so
/// that its path is not looked up again per file; else each file is opened
/// by its path, which takes no descriptor but the file's.
class PosixSequentialReader final : public SequentialReader {
 public:
  PosixSequentialReader(const FolderField& field, bool open_folder);

  ReadResult read(const char* name, char* buffer) const override;
  /// The opened folder, negative when it was not or could not be opened.
  int folder() const { return folder_.get(); }

 private:
  Descriptor folder_;  // negative when the folder was not or could not be opened
};

/// The batched reader of plain threads, which hands `sequential`, a reader
/// of the same field whose folder is open, what it cannot read in full.
std::unique_ptr<FolderReader> thread_reader(const FolderField& field,
                                            std::unique_ptr<PosixSequentialReader> sequential);

#ifdef TINDRAFEL_URING_READER
/// The io_uring reader of `field`, which takes `sequential`, a reader of the
/// same field whose folder is open, for what it cannot read in full; null,
/// with `sequential` left as it was, where the system cannot give a ring.
std::unique_ptr<FolderReader> uring_reader_if_possible(
    const FolderField& field, std::unique_ptr<PosixSequentialReader>& sequential);
#endif

}  // namespace platform

#endif  // TINDRAFEL_PLATFORM_POSIX_H_
