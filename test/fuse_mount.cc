/*
 * Forks a Python server to mount the source folder, then polls until the mount point answers as
 * FUSE, the server exits or the deadline passes. server_ and mounted_ carry the outcome to the
 * destructor, which unmounts before it waits for the child.
 */
#include "fuse_mount.h"

#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "unmount.h"

namespace {

constexpr long FUSE_MAGIC = 0x65735546;
/// How long the server may take to mount: Python starts in well under this.
constexpr std::chrono::seconds MOUNT_DEADLINE{15};

bool is_fuse(const std::string& path) {
  struct statfs system {};
  // A failed statfs counts as not mounted yet, so polling goes on.
  return statfs(path.c_str(), &system) == 0 && system.f_type == FUSE_MAGIC;
}

}  // namespace

FuseMount::FuseMount(const std::string& source, const std::string& mountpoint)
    : mountpoint_(mountpoint) {
  if (geteuid() != 0) {
    why_not_ = "mounting a FUSE file system for every user needs root";
    return;
  }
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    why_not_ = "there is no /dev/fuse";
    return;
  }
  if (access(FUSE_PYTHON, X_OK) != 0) {
    why_not_ = FUSE_PYTHON " is not there (the packages python3 and python3-fusepy)";
    return;
  }
  server_ = fork();
  if (server_ == 0) {
    execl(FUSE_PYTHON, FUSE_PYTHON, FUSE_LEVELS_SCRIPT, source.c_str(), mountpoint.c_str(),
          static_cast<char*>(nullptr));
    // _exit skips the exit handlers and stream buffers copied from the parent; the poll below sees
    // this child end.
    _exit(127);
  }
  if (server_ < 0) {
    why_not_ = "fork failed";
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + MOUNT_DEADLINE;
  while (!is_fuse(mountpoint)) {
    int status = 0;
    if (waitpid(server_, &status, WNOHANG) == server_) {
      // The child is already reaped: -1 keeps the destructor from waiting on or killing a pid that
      // may be reused.
      server_ = -1;
      why_not_ = "the FUSE server ended without mounting (is python3-fusepy installed?)";
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // server_ stays set, so the destructor still kills and reaps the child.
      why_not_ = "the FUSE server did not mount in time";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  mounted_ = true;
}

FuseMount::~FuseMount() {
  if (mounted_)
    unmount_or_fail(mountpoint_);
  if (server_ <= 0)
    return;
  // Unmounted, the server ends by itself; one that does not is stopped.
  const auto deadline = std::chrono::steady_clock::now() + MOUNT_DEADLINE;
  // 0 means the child still runs; once it is reaped, the loop ends.
  while (waitpid(server_, nullptr, WNOHANG) == 0) {
    if (!mounted_ || std::chrono::steady_clock::now() > deadline) {
      kill(server_, SIGKILL);
      waitpid(server_, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
