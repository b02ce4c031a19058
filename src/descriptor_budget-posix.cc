#include "descriptor_budget-posix.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "descriptor_gate-posix.h"

namespace platform {

namespace {

/// The fewest descriptors with which the other threads' rings are made.
/// Every folder a listing holds open at once is one name deeper, of two
/// characters at least, within a path of 259: a listing holds 130 at most,
/// and the rings, the standard streams and the level folder take 16.
constexpr rlim_t kDescriptorsForMoreRings = 256;

/// The soft RLIMIT_NOFILE, or 0 where it cannot be told.
rlim_t descriptor_limit() {
  rlimit limit{};
  return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 0;
}

}  // namespace

bool descriptor_free(int any) {
  const DescriptorHold hold;
  const int probe = fcntl(any, F_DUPFD_CLOEXEC, 0);
  if (probe < 0)
    return false;
  close(probe);
  return true;
}

bool descriptors_for_more_rings() { return descriptor_limit() >= kDescriptorsForMoreRings; }

std::size_t table_size_allowed(std::size_t wanted) {
  const rlim_t limit = descriptor_limit();
  if (limit == RLIM_INFINITY)
    return wanted;
  return static_cast<std::size_t>(std::min<rlim_t>(limit, wanted));
}

}  // namespace platform
