// What a run of the tool in a game folder is to print, built from the folder
// itself: a listing of its own, the title rule, the line's layout and the
// order of warnings and matches. It shares no code with the tool, so that an
// end-to-end test that compares with it sees faults in every layer, not in
// the readers alone.

#ifndef TINDRAFEL_TEST_EXPECTED_RUN_H_
#define TINDRAFEL_TEST_EXPECTED_RUN_H_

#include <functional>
#include <string>

/// Whether a title matches the search.
using TitleMatches = std::function<bool(const std::string& title)>;

/// The default search for `phrase`: a part of the title, the letters A to Z
/// folded unless `case_sensitive`.
TitleMatches title_contains(const std::string& phrase, bool case_sensitive = false);

/// How the streams show what they carry.
enum class Shown {
  kBytes,     // a pipe or a file: the bytes as stored
  kTerminal,  // a terminal: each control byte as "?"
  // A Windows console: the name in its characters, padded by them, the
  // title read in code page 1252, each control character as "?".
  kWindowsConsole,
};

struct ExpectedRun {
  std::string out;       // standard output alone
  std::string err;       // standard error alone
  std::string combined;  // both streams into one pipe or terminal
};

/// What the tool, run in `game` by the ordinary user where `as_ordinary_user`
/// is set and the tests run as root, prints for the search `matches`: for
/// each folder that cannot be listed, `lev/` or one below it in the order of
/// a walk depth first, "errik" and its warning; then for each file directly
/// in `lev/`, in the order the system lists them, its line or its warning.
ExpectedRun expected_run(const std::string& game, const TitleMatches& matches,
                         Shown shown = Shown::kBytes, bool as_ordinary_user = false);

#endif  // TINDRAFEL_TEST_EXPECTED_RUN_H_
