// The search driver: finds the levels whose titles match a phrase.

#ifndef TINDRAFEL_MAIN_H_
#define TINDRAFEL_MAIN_H_

#include <cstddef>

#include "level_file.h"
#include "platform.h"

/// The level folder, relative to the current folder.
constexpr char LEVEL_DIR[] = "lev/";

/// Runs one search with the process's arguments and returns the exit status.
/// The levels are read by a reader of the kind `reader` where the system
/// allows it.
int search_levels(int argc, char** argv,
                  platform::ReaderKind reader = platform::ReaderKind::kBatched);

/// Ends the process when memory runs out, with the one line "tindrafel: out
/// of memory" and the failure's exit status. The process entry makes it the
/// new-handler, which operator new calls where an allocation fails, and the
/// platform calls the new-handler where the system runs out of memory. On a
/// reading thread it throws std::bad_alloc instead, which that thread's work
/// catches.
[[noreturn]] void end_out_of_memory();

/// Ends the process after a write to standard output failed, with the one
/// line "tindrafel: write error: REASON" and the failure's exit status.
[[noreturn]] void end_write_error();

/// Turns the bytes 'A' to 'Z' of `s` into 'a' to 'z', in place; every other
/// byte stays as it is.
void fold_ascii_lower(char* s);

#endif  // TINDRAFEL_MAIN_H_
