// What the process's descriptors allow a run. Its listing holds one folder
// at a time, and the plain way one file. Each thread of plain reads holds one
// file at a time; each io_uring ring holds one descriptor, and its files in
// flight none: they are opened into the ring's own table of files, whose size
// the soft RLIMIT_NOFILE bounds.

#ifndef TINDRAFEL_DESCRIPTOR_BUDGET_POSIX_H_
#define TINDRAFEL_DESCRIPTOR_BUDGET_POSIX_H_

#include <cstddef>

namespace platform {

/// The fewest free descriptors with which a run lists its folder while it
/// reads in batches: the listing's folder, the plain way's folder and file,
/// and the rings, with room to spare. With fewer, it lists first and then
/// reads one file at a time, by its path, which takes one descriptor.
constexpr std::size_t DESCRIPTORS_FOR_BATCHES = 32;

/// What the reading threads leave free: the listing's folder and the plain
/// way's file.
constexpr std::size_t DESCRIPTORS_BESIDE_THREADS = 2;

/// How many descriptors are free now, up to `most`. Each is taken and let go
/// at once, so this is asked while no other thread of the run opens any.
std::size_t free_descriptors(std::size_t most);

/// How many reading threads, each holding a descriptor, the free descriptors
/// allow beside the listing's folder and the plain way's file, up to `most`.
/// Asked as free_descriptors() is.
std::size_t threads_allowed(std::size_t most);

/// The most files a ring's table may hold: `wanted`, or fewer under the
/// soft RLIMIT_NOFILE; zero when no table is allowed.
std::size_t table_size_allowed(std::size_t wanted);

}  // namespace platform

#endif  // TINDRAFEL_DESCRIPTOR_BUDGET_POSIX_H_
