// Starts a program with io_uring refused, as an old kernel or a locked-down
// container refuses it: a seccomp filter makes io_uring_setup fail with
// ENOSYS. The end-to-end tests compare a run through it with a plain one.
//
// usage: no_uring_launcher PROGRAM [ARGUMENT...]

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

#if defined(__x86_64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr unsigned kArchitecture = AUDIT_ARCH_I386;
#else
#error "no seccomp architecture known for this target"
#endif

namespace {

bool refuse_io_uring() {
  static sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  static sock_fprog program = {sizeof filter / sizeof filter[0], filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: no_uring_launcher PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  if (!refuse_io_uring()) {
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
