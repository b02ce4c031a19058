// Tells `.ci/run` whether the kernel offers io_uring to the tests, without
// the program's readers: status 0 when it does, 1 when not, and why on
// standard output.

#include <cstdio>
#include <string>

#include "io_uring_offered.h"

int main() {
  const std::string why = why_io_uring_is_not_offered();
  if (!why.empty()) {
    std::printf("io_uring is not offered: %s\n", why.c_str());
    return 1;
  }
  std::puts("io_uring is offered");
  return 0;
}
