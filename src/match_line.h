// The line printed for a matching level, laid out once for every way it is
// written: as bytes, or as the characters a Windows console shows.

#ifndef TINDRAFEL_MATCH_LINE_H_
#define TINDRAFEL_MATCH_LINE_H_

#include <algorithm>
#include <cstddef>

#include "platform.h"

/// How many characters a name is padded to, never cut.
constexpr std::size_t MATCH_NAME_WIDTH = 12;

/// Lays out behind `line` the name, padded with spaces to MATCH_NAME_WIDTH
/// characters, four spaces and the title in double quotes; no line end.
/// `append_shown(out, text)` copies a name or a title as it is shown and
/// returns the end; `count_shown(begin, end)` says how many characters a
/// copy shows. Returns the end.
template <typename Char, typename AppendShown, typename CountShown>
Char* lay_out_match(Char* line, const Char* name, const Char* title, AppendShown append_shown,
                    CountShown count_shown) {
  Char* end = append_shown(line, name);
  const std::size_t shown = count_shown(line, end);
  if (shown < MATCH_NAME_WIDTH)
    end = std::fill_n(end, MATCH_NAME_WIDTH - shown, Char(' '));
  end = std::fill_n(end, 4, Char(' '));
  *end++ = Char('"');
  end = append_shown(end, title);
  *end++ = Char('"');
  return end;
}

/// Writes the line for `match` as bytes into standard output's buffer, as
/// every platform does where standard output shows bytes: the name as shown
/// and the title's own bytes, each control byte shown as "?" where `escape`
/// is set. False when it cannot be written.
bool write_match_bytes(const platform::MatchLine& match, bool escape);

#endif  // TINDRAFEL_MATCH_LINE_H_
