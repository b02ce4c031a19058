// Starts a program with one io_uring system call refused with EPERM, as
// Docker's default seccomp profile refuses them, so that bench/run can time
// the tool where io_uring cannot be had: "setup" refuses io_uring_setup,
// "register" only io_uring_register (rings, but no table of files).
//
// usage: refusing_launcher setup|register PROGRAM [ARGUMENT...]

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "../test/refuse_system_call.h"

int main(int argc, char** argv) {
  const bool setup = argc >= 3 && std::strcmp(argv[1], "setup") == 0;
  if (argc < 3 || (!setup && std::strcmp(argv[1], "register") != 0)) {
    std::fputs("usage: refusing_launcher setup|register PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  const long refused = setup ? __NR_io_uring_setup : __NR_io_uring_register;
  if (!refuse_system_call(static_cast<unsigned>(refused), EPERM)) {
    std::perror("refusing_launcher: seccomp");
    return 127;
  }
  // Unfiltered, these arguments give EINVAL, EFAULT or EBADF.
  if (syscall(refused, -1, 0, nullptr, 0) != -1 || errno != EPERM) {
    std::fputs("refusing_launcher: the call is not refused\n", stderr);
    return 127;
  }
  execv(argv[2], argv + 2);
  std::perror("refusing_launcher: exec");
  return 127;
}
