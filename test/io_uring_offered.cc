/*
 * Asks the kernel for a ring and turns a refusal into its reason, with "" for success. The answer
 * about the build rests on the same question when the batched reader is compiled in.
 */
#include "io_uring_offered.h"

#include <linux/io_uring.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "process.h"

namespace {

/// Why this process cannot set up a ring as the batched reader needs it, or
/// "".
std::string why_no_ring_here() {
  io_uring_params params{};
  // One entry is enough, as the ring is closed unused; the call also fills in the features tested
  // below.
  const long ring = syscall(__NR_io_uring_setup, 1, &params);
  if (ring < 0)
    return std::string("io_uring_setup: ") + std::strerror(errno);
  close(static_cast<int>(ring));
  if ((params.features & IORING_FEAT_EXT_ARG) == 0)
    return "the kernel's io_uring cannot wait with a timeout of its own (Linux 5.11)";
  return "";
}

}  // namespace

std::string why_io_uring_is_not_offered() {
  std::string why = why_no_ring_here();
  // A kernel may grant root what it refuses others, so root's success is checked again in a child.
  if (why.empty() && geteuid() == 0) {
    why = run_in_child(why_no_ring_here, true);
    if (!why.empty())
      why += ", to user 65534";
  }
  return why;
}

std::string why_the_build_reads_the_plain_way() {
#ifdef TINDRAFEL_URING_READER
  const std::string refused = why_io_uring_is_not_offered();
  return refused.empty() ? "" : "io_uring refused: " + refused;
#else
  return "built without liburing";
#endif
}

bool io_uring_required() {
  const char* setting = std::getenv("TINDRAFEL_REQUIRE_IO_URING");
  return setting != nullptr && *setting != '\0' && std::strcmp(setting, "0") != 0;
}
