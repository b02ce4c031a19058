// What the process's descriptors allow the batched readers. The plain way,
// which reads again what a batched reader could not read in full, needs a
// descriptor of its own. Each thread of plain reads holds one while it reads
// a file; each io_uring ring holds one, and its files in flight hold none,
// being opened into the ring's own table of files, whose size the soft
// RLIMIT_NOFILE bounds.

#ifndef TINDRAFEL_DESCRIPTOR_BUDGET_POSIX_H_
#define TINDRAFEL_DESCRIPTOR_BUDGET_POSIX_H_

#include <cstddef>

namespace platform {

/// How many descriptors are free now, up to `most`: each is taken and let
/// go at once. `any` is one that is open.
std::size_t free_descriptors(int any, std::size_t most);

/// Whether a descriptor is free now, for the plain way: `any` is one that
/// is open.
inline bool descriptor_free(int any) { return free_descriptors(any, 1) == 1; }

/// The most files a ring's table may hold: `wanted`, or fewer under the
/// soft RLIMIT_NOFILE; zero when no table is allowed.
std::size_t table_size_allowed(std::size_t wanted);

}  // namespace platform

#endif  // TINDRAFEL_DESCRIPTOR_BUDGET_POSIX_H_
