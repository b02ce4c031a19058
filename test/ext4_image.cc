/*
 * Makes a scratch ext4 image, sets its hash and loop-mounts it in the constructor, which stops at
 * the first failing step and keeps the reason; the destructor unmounts it.
 */
#include "ext4_image.h"

#include <unistd.h>

#include <cstdlib>

#include "unmount.h"

namespace {

/// Runs the shell command `command`, its output left unsaid. True when it
/// succeeds.
bool succeeds(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

Ext4Image::Ext4Image(const std::string& hash) : mount_point_(folder_ / "mounted") {
  const std::string image = folder_ / "image";
  folder_.make_dir("mounted");
  if (geteuid() != 0) {
    why_not_ = "mounting an ext4 image takes root";
    return;
  }
  // -F lets mkfs.ext4 write to a regular file without asking.
  if (!succeeds("truncate -s 64M " + image) || !succeeds("mkfs.ext4 -q -F -b 4096 " + image) ||
      !succeeds("tune2fs -E hash_alg=" + hash + " " + image)) {
    why_not_ = "no ext4 image could be made (truncate, mkfs.ext4, tune2fs)";
    return;
  }
  if (!succeeds("mount -o loop " + image + " " + mount_point_)) {
    why_not_ = "the ext4 image could not be mounted on a loop device";
    return;
  }
  mounted_ = true;
}

Ext4Image::~Ext4Image() {
  // This body runs before folder_ is destroyed, so the unmount comes first.
  if (mounted_)
    unmount_or_fail(mount_point_);
}
