// Unmounting the tests' file systems for certain: a file system that is
// still busy is tried again, and one that cannot be unmounted fails the
// test, instead of staying mounted behind it.

#ifndef TINDRAFEL_TEST_UNMOUNT_H_
#define TINDRAFEL_TEST_UNMOUNT_H_

#include <string>

/// Unmounts the file system mounted at `path`, trying again while it is
/// busy, for ten seconds at most. Empty once it is unmounted, else why not.
std::string unmount(const std::string& path);

/// Unmounts `path` as unmount() does, and fails the running test where it
/// cannot: for the destructors of the tests' mounts.
void unmount_or_fail(const std::string& path);

#endif  // TINDRAFEL_TEST_UNMOUNT_H_
