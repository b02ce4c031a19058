// Starts a program with io_uring refused, as an old kernel or a locked-down
// container refuses it: io_uring_setup fails with ENOSYS. With
// --register-refused, a ring can be made but io_uring_register fails, as on a
// kernel without the tables of files the io_uring reader needs. The
// end-to-end tests compare a run through it with a plain one.
//
// usage: no_uring_launcher [--register-refused] PROGRAM [ARGUMENT...]

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "refuse_system_call.h"

int main(int argc, char** argv) {
  const bool register_only = argc > 1 && std::strcmp(argv[1], "--register-refused") == 0;
  const int program = register_only ? 2 : 1;
  if (argc <= program) {
    std::fputs("usage: no_uring_launcher [--register-refused] PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  const long refused = register_only ? __NR_io_uring_register : __NR_io_uring_setup;
  if (!refuse_system_call(static_cast<unsigned>(refused), ENOSYS)) {
    std::perror("no_uring_launcher: seccomp");
    return 127;
  }
  // Make sure that the filter holds: unfiltered, these arguments give EINVAL,
  // EBADF or EFAULT.
  if (syscall(refused, -1, 0, nullptr, 0) != -1 || errno != ENOSYS) {
    std::fputs("no_uring_launcher: the system call is not refused\n", stderr);
    return 127;
  }
  execv(argv[program], argv + program);
  std::perror("no_uring_launcher: exec");
  return 127;
}
