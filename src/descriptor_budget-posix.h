// What the process's descriptors allow the io_uring reader. Each ring holds
// an ordinary descriptor and the plain way, which reads again what a ring
// could not read in full, needs one of its own; the files in flight hold
// none, being opened into each ring's own table of files, whose size the
// soft RLIMIT_NOFILE bounds.

#ifndef TINDRAFEL_DESCRIPTOR_BUDGET_POSIX_H_
#define TINDRAFEL_DESCRIPTOR_BUDGET_POSIX_H_

#include <cstddef>

namespace platform {

/// Whether a descriptor is free now, for the plain way: `any` is one that
/// is open.
bool descriptor_free(int any);

/// The most files a ring's table may hold: `wanted`, or fewer under the
/// soft RLIMIT_NOFILE; zero when no table is allowed.
std::size_t table_size_allowed(std::size_t wanted);

}  // namespace platform

#endif  // TINDRAFEL_DESCRIPTOR_BUDGET_POSIX_H_
