// Ending the run: the one line a failure writes to standard error and the
// status it ends with, for every module from the driver down to the reading
// threads. It needs nothing above the platform.

#ifndef TINDRAFEL_ENDING_H_
#define TINDRAFEL_ENDING_H_

/// The name that starts every line the program writes to standard error.
constexpr char PROGRAM_NAME[] = "tindrafel";

/// The exit status of a run that a failure ends.
constexpr int FAILURE_STATUS = 2;

/// Reports a failure that ends the run, the line "tindrafel: WHAT REASON"
/// with `what` and `reason` written one after the other, and returns the exit
/// status for it.
int report_failure(const char* what, const char* reason);

/// Reports that a write to standard output failed, the line "tindrafel:
/// write error: REASON", and returns the exit status for it.
int report_write_error();

/// Ends the process after a write to standard output failed, as reported by
/// report_write_error().
[[noreturn]] void end_write_error();

/// Ends the process when memory runs out, with the one line "tindrafel: out
/// of memory" and the failure's exit status. The process entry makes it the
/// new-handler, which operator new calls where an allocation fails, and the
/// platform calls the new-handler where the system runs out of memory. On a
/// thread marked by mark_reading_thread() it throws std::bad_alloc instead,
/// which that thread's work catches.
[[noreturn]] void end_out_of_memory();

/// Marks the calling thread as one whose work catches memory that runs out
/// and leaves its files to the run's own thread: threads that each ended the
/// run would each say so, at once.
void mark_reading_thread();

#endif  // TINDRAFEL_ENDING_H_
