// A file descriptor that is closed on every path out of its scope.

#ifndef TINDRAFEL_SCOPED_DESCRIPTOR_H_
#define TINDRAFEL_SCOPED_DESCRIPTOR_H_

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

#endif  // TINDRAFEL_SCOPED_DESCRIPTOR_H_
