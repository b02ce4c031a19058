// Starts a program with io_uring refused, as an old kernel or a locked-down
// container refuses it: io_uring_setup fails with ENOSYS. The end-to-end
// tests compare a run through it with a plain one.
//
// usage: no_uring_launcher PROGRAM [ARGUMENT...]

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "refuse_system_call.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: no_uring_launcher PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  if (!refuse_system_call(__NR_io_uring_setup, ENOSYS)) {
    std::perror("no_uring_launcher: seccomp");
    return 127;
  }
  // Make sure that the filter holds: unfiltered, these arguments give EINVAL
  // or EFAULT.
  if (syscall(__NR_io_uring_setup, 0, nullptr) != -1 || errno != ENOSYS) {
    std::fputs("no_uring_launcher: io_uring_setup is not refused\n", stderr);
    return 127;
  }
  execv(argv[1], argv + 1);
  std::perror("no_uring_launcher: exec");
  return 127;
}
