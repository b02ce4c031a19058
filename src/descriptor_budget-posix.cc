#include "descriptor_budget-posix.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform-posix.h"

namespace platform {

std::size_t free_descriptors(std::size_t most) {
  // The probes are copies of standard error. A process without it counts
  // none and reads one file at a time, which is always right.
  std::vector<std::unique_ptr<Descriptor>> taken;
  while (taken.size() < most) {
    auto probe = std::make_unique<Descriptor>(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0));
    if (probe->get() < 0)
      break;
    taken.push_back(std::move(probe));
  }
  return taken.size();
}

std::size_t threads_allowed(std::size_t most) {
  const std::size_t free = free_descriptors(most + DESCRIPTORS_BESIDE_THREADS);
  return free > DESCRIPTORS_BESIDE_THREADS ? free - DESCRIPTORS_BESIDE_THREADS : 0;
}

std::size_t table_size_allowed(std::size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return 0;
  if (limit.rlim_cur == RLIM_INFINITY)
    return wanted;
  // With a soft limit of 1024, a `wanted` of 4096 gives 1024.
  return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, wanted));
}

}  // namespace platform
