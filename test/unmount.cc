#include "unmount.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

/// How long a busy file system is waited for: what holds it (a process
/// that ends, the kernel letting go of its files) lets go well before.
constexpr std::chrono::seconds BUSY_FOR_AT_MOST{10};
constexpr std::chrono::milliseconds BETWEEN_TRIES{20};

}  // namespace

std::string unmount(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + BUSY_FOR_AT_MOST;
  while (umount2(path.c_str(), 0) != 0) {
    if (errno != EBUSY || std::chrono::steady_clock::now() > deadline)
      return "cannot unmount " + path + ": " + std::strerror(errno);
    std::this_thread::sleep_for(BETWEEN_TRIES);
  }
  return "";
}

void unmount_or_fail(const std::string& path) {
  const std::string failure = unmount(path);
  if (!failure.empty())
    ADD_FAILURE() << failure;
}
