// What the platform files share for reading files.

#ifndef TINDRAFEL_PLATFORM_FILE_H_
#define TINDRAFEL_PLATFORM_FILE_H_

#include <cerrno>
#include <cstddef>

#include "platform.h"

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

/// Fills `buffer` with up to `size` bytes by calling `read_some(destination,
/// count, done)`, which reads at most `count` bytes after the `done` already
/// read and returns how many it read: 0 at the end of the file, negative with
/// errno set on failure.
template <typename ReadSome>
ReadResult read_up_to(char* buffer, std::size_t size, ReadSome read_some) {
  std::size_t total = 0;
  while (total < size) {
    auto got = read_some(buffer + total, size - total, total);
    if (got < 0)
      return ReadResult{0, errno};
    if (got == 0)
      break;
    total += static_cast<std::size_t>(got);
  }
  return ReadResult{total, 0};
}

}  // namespace platform

#endif  // TINDRAFEL_PLATFORM_FILE_H_
