// Whether the kernel offers io_uring to the tests, asked with the bare system
// call, apart from the readers' own decision to read the plain way; whether
// the build has the batched reader; and whether the tests must find it.

#ifndef TINDRAFEL_TEST_IO_URING_OFFERED_H_
#define TINDRAFEL_TEST_IO_URING_OFFERED_H_

#include <string>

/// Why the kernel does not offer io_uring as the batched reader needs it
/// (a ring that waits with a timeout of its own, Linux 5.11), to this
/// process and, when the tests run as root, to the ordinary user who runs the
/// readers; "" when it does.
std::string why_io_uring_is_not_offered();

/// Why the build reads the plain way here even where the batched reader is
/// asked for: built without liburing, or io_uring not offered; "" when it
/// can read through io_uring.
std::string why_the_build_reads_the_plain_way();

/// Whether TINDRAFEL_REQUIRE_IO_URING is set (to anything but "" or "0"):
/// `.ci/run` sets it where the kernel offers io_uring, so that a test of the
/// batched reader that finds none fails instead of skipping.
bool io_uring_required();

#endif  // TINDRAFEL_TEST_IO_URING_OFFERED_H_
