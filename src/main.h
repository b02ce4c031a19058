// The search driver: finds the levels whose titles match a phrase.

#ifndef TINDRAFEL_MAIN_H_
#define TINDRAFEL_MAIN_H_

#include <cstddef>
#include <vector>

#include "folder_reader.h"
#include "level_file.h"
#include "platform.h"

/// The level folder, relative to the current folder.
constexpr char LEVEL_DIR[] = "lev/";

/// Runs one search with the process's arguments, as the platform delivers
/// them, and returns the exit status. The levels are read by a reader of the
/// kind `reader` where the system allows it.
int search_levels(std::vector<platform::Argument>& arguments,
                  platform::ReaderKind reader = platform::ReaderKind::kBatched);

/// Turns the bytes 'A' to 'Z' of `s` into 'a' to 'z', in place; every other
/// byte stays as it is.
void fold_ascii_lower(char* s);

#endif  // TINDRAFEL_MAIN_H_
