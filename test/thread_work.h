// What the threads of this process have done, as Linux shows it in /proc:
// for the readers' tests, which see from outside how many threads read.

#ifndef TINDRAFEL_TEST_THREAD_WORK_H_
#define TINDRAFEL_TEST_THREAD_WORK_H_

#include <cstddef>
#include <set>

/// The ids of this process's threads, io_uring's workers among them.
std::set<long> threads_of_this_process();

/// How many read calls the thread `id` of this process has made, pread and
/// preadv2 among them; io_uring's reads are not. 0 where it cannot be told.
/// After a change of user, the process must be dumpable for it to tell.
std::size_t read_calls_of(long id);

/// How many descriptors the table of the thread `id` of this process holds.
std::size_t descriptors_of(long id);

/// This process's descriptors that are io_uring rings.
std::set<int> io_uring_rings();

/// How many files the table of the ring `ring` of this process holds: a
/// ring that opens files into its table and never closes them holds one at
/// least once it has read.
std::size_t files_in_ring_table(int ring);

#endif  // TINDRAFEL_TEST_THREAD_WORK_H_
