// A FUSE file system for the tests, served by test/fuse_levels.py: the files
// of a source folder as a file system may serve them, some read a few bytes
// a call, some failing every read with EINTR, some read only once released,
// some slowly. Mounted where the tests run as root and /dev/fuse is there;
// each test that needs one skips otherwise.

#ifndef TINDRAFEL_TEST_FUSE_MOUNT_H_
#define TINDRAFEL_TEST_FUSE_MOUNT_H_

#include <sys/types.h>

#include <string>

/// The files of `source` seen at `mountpoint`, both existing folders, while
/// the object lives: a name that begins with "partial" is read at most ten
/// bytes a call, one that begins with "interrupted" fails every read with
/// EINTR, one that begins with "stuck" is read only once `source`/release
/// exists (or after 25 s, so that a process stopped meanwhile can end), and
/// one that begins with "slow" takes 10 ms a read, one such
/// read at a time. Folders are listed in the order of their names. Every
/// user may read it.
class FuseMount {
 public:
  FuseMount(const std::string& source, const std::string& mountpoint);
  ~FuseMount();
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  /// Why it could not be mounted, or "" when it is.
  const std::string& why_not() const { return why_not_; }

 private:
  std::string mountpoint_;
  pid_t server_ = -1;
  bool mounted_ = false;
  std::string why_not_;
};

#endif  // TINDRAFEL_TEST_FUSE_MOUNT_H_
