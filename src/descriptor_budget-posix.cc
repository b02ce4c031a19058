/*
 * Measures free descriptors by duplicating an open one until enough succeed or one fails, and caps
 * a table's size by reading the soft limit.
 */
#include "descriptor_budget-posix.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "descriptor_gate-posix.h"
#include "platform-posix.h"

namespace platform {

std::size_t free_descriptors(int any, std::size_t most) {
  // Declared before `taken`, so it is destroyed after it: the hold outlasts every probe.
  const DescriptorHold probes;
  std::vector<std::unique_ptr<Descriptor>> taken;
  while (taken.size() < most) {
    auto probe = std::make_unique<Descriptor>(fcntl(any, F_DUPFD_CLOEXEC, 0));
    // Any failure ends the count, so a closed `any` gives 0.
    if (probe->get() < 0)
      break;
    taken.push_back(std::move(probe));
  }
  return taken.size();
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
