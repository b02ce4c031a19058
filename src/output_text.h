// A stranger's text as each stream shows it, and the warnings on standard
// error: the rules of a terminal's characters, shared by the lister, the
// search driver and the lines of the matches.

#ifndef TINDRAFEL_OUTPUT_TEXT_H_
#define TINDRAFEL_OUTPUT_TEXT_H_

/// Copies `text` to `out`, each control byte shown as "?" when `escape` is
/// set, so that a stranger's bytes cannot drive the terminal. Returns the
/// position after the copy; writes no terminator.
char* append_shown(char* out, const char* text, bool escape);

/// Warns that `path`, a file or a folder, cannot be read, for `reason`: the
/// line "tindrafel: PATH: REASON", the path shown safely on a terminal. The
/// run goes on. What standard output holds is written out first; where that fails,
/// the run ends with the write error.
void warn_unreadable(const char* path, const char* reason);

#endif  // TINDRAFEL_OUTPUT_TEXT_H_
