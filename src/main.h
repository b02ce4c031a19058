// The search driver: finds the levels whose titles match a phrase.

#ifndef TINDRAFEL_MAIN_H_
#define TINDRAFEL_MAIN_H_

#include <cstddef>

/// The level folder, relative to the current folder.
constexpr char LEVEL_DIR[] = "lev/";
/// Where a level file keeps its title, and how many bytes the field holds.
constexpr long LEVEL_TITLE_OFFSET = 43;
constexpr std::size_t LEVEL_TITLE_SIZE = 51;

/// Runs one search with the process's arguments and returns the exit status.
/// Memory that runs out ends the run with report_out_of_memory().
int search_levels(int argc, char** argv);

/// Reports that memory ran out, the one line "tindrafel: out of memory", and
/// returns the exit status for it.
int report_out_of_memory();

/// Turns the bytes 'A' to 'Z' of `s` into 'a' to 'z', in place; every other
/// byte stays as it is.
void fold_ascii_lower(char* s);

#endif  // TINDRAFEL_MAIN_H_
