#include "descriptor_budget-posix.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "descriptor_gate-posix.h"

namespace platform {

bool descriptor_free(int any) {
  const DescriptorHold hold;
  const int probe = fcntl(any, F_DUPFD_CLOEXEC, 0);
  if (probe < 0)
    return false;
  close(probe);
  return true;
}

std::size_t table_size_allowed(std::size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return 0;
  if (limit.rlim_cur == RLIM_INFINITY)
    return wanted;
  return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, wanted));
}

}  // namespace platform
