/*
 * Failures funnel through one function that writes the line and hands back the status to exit
 * with.
 */
#include "ending.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform.h"

namespace {

/// Set on each thread marked by mark_reading_thread().
thread_local bool is_reading_thread = false;

}  // namespace

int report_failure(const char* what, const char* reason) {
  // Nothing separates the two strings, so `what` brings its own ": ".
  std::fprintf(stderr, "%s: %s%s\n", PROGRAM_NAME, what, reason);
  return FAILURE_STATUS;
}

int report_write_error() {
  return report_failure("write error: ", std::strerror(platform::write_failure()));
}

void end_write_error() { std::exit(report_write_error()); }

void end_out_of_memory() {
  // The flag is per thread and starts false: an unmarked thread exits the whole process.
  if (is_reading_thread)
    throw std::bad_alloc();
  std::exit(report_failure("out of memory", ""));
}

void mark_reading_thread() { is_reading_thread = true; }
