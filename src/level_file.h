// What the program knows of a level file: where its title lies.

#ifndef TINDRAFEL_LEVEL_FILE_H_
#define TINDRAFEL_LEVEL_FILE_H_

#include <cstddef>

/// Where a level file keeps its title, and how many bytes the field holds.
constexpr long LEVEL_TITLE_OFFSET = 43;
constexpr std::size_t LEVEL_TITLE_SIZE = 51;

#endif  // TINDRAFEL_LEVEL_FILE_H_
