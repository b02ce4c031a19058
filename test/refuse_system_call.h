// Refuses one system call to this process and what it starts, with a seccomp
// filter of raw BPF (no libseccomp): the call then fails with the error given.
// For the tests, which stage a system that refuses what the program uses.

#ifndef TINDRAFEL_REFUSE_SYSTEM_CALL_H_
#define TINDRAFEL_REFUSE_SYSTEM_CALL_H_

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cstddef>

#if defined(__x86_64__)
constexpr unsigned SECCOMP_ARCHITECTURE = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned SECCOMP_ARCHITECTURE = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr unsigned SECCOMP_ARCHITECTURE = AUDIT_ARCH_I386;
#else
#error "no seccomp architecture known for this target"
#endif

/// Makes the system call `number` fail with `error` from now on. False when
/// the filter could not be installed.
inline bool refuse_system_call(unsigned number, unsigned error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SECCOMP_ARCHITECTURE, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{sizeof filter / sizeof filter[0], filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

#endif  // TINDRAFEL_REFUSE_SYSTEM_CALL_H_
