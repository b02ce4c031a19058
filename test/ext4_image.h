// An ext4 file system of the tests' own, on a loop device: where folders are
// listed in the order of their names' hashes.

#ifndef TINDRAFEL_TEST_EXT4_IMAGE_H_
#define TINDRAFEL_TEST_EXT4_IMAGE_H_

#include <string>

#include "test_folder.h"

/// An ext4 image of 64 MiB in blocks of 4096 bytes, its folders hashed by
/// the hash `hash` ("legacy", "half_md4" or "tea"), mounted on a loop device
/// while the object lives. Mounting takes root; where it cannot be done,
/// why_not() says why.
class Ext4Image {
 public:
  explicit Ext4Image(const std::string& hash = "legacy");
  ~Ext4Image();
  Ext4Image(const Ext4Image&) = delete;
  Ext4Image& operator=(const Ext4Image&) = delete;

  /// Why no image is mounted, or "".
  const std::string& why_not() const { return why_not_; }
  /// Where the image is mounted.
  const std::string& path() const { return mount_point_; }

 private:
  TestFolder folder_;
  std::string mount_point_;
  std::string why_not_;
  bool mounted_ = false;
};

#endif  // TINDRAFEL_TEST_EXT4_IMAGE_H_
