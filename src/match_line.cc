/*
 * Builds the whole line for a match in a stack buffer, then hands it to stdio in one call.
 */
#include "match_line.h"

#include <cstdio>

#include "dirlist.h"
#include "level_file.h"
#include "warning.h"

bool write_match_bytes(const platform::MatchLine& match, bool escape) {
  // The longest name and title, padding, quotes and the line end.
  char line[DIR_ENTRY_FIELD_SIZE + MATCH_NAME_WIDTH + LEVEL_TITLE_SIZE + 8];
  // Width counts bytes: a 5-byte name gets 7 padding spaces before the fixed four.
  char* end = lay_out_match(
      line, match.name, match.title,
      [escape](char* out, const char* text) { return append_shown(out, text, escape); },
      [](const char* begin, const char* end) { return static_cast<std::size_t>(end - begin); });
  *end++ = '\n';
  const auto size = static_cast<std::size_t>(end - line);
  // With buffering, a full disk may surface only at a later flush, after true was returned.
  return std::fwrite(line, 1, size, stdout) == size;
}
