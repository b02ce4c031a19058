// Warnings on standard error, and the showing of a stranger's bytes on a
// terminal, shared by the lister and the search driver.

#ifndef TINDRAFEL_WARNING_H_
#define TINDRAFEL_WARNING_H_

/// Copies `text` to `out`, each control byte shown as "?" when `escape` is
/// set, so that a stranger's bytes cannot drive the terminal. Returns the
/// position after the copy; writes no terminator.
char* append_shown(char* out, const char* text, bool escape);

/// Warns that `path`, a file or a folder, cannot be read, for `reason`: the
/// line "tindrafel: PATH: REASON", the path shown safely on a terminal. The
/// run goes on. What standard output holds is written out first; where that
/// fails, the run ends with the write error.
void warn_unreadable(const char* path, const char* reason);

/// Warns, as warn_unreadable() does, from a thread beside the run's own:
/// where standard output cannot be written out, the warning is written all
/// the same, and the run's own thread finds the write error and ends the
/// run.
void warn_meanwhile(const char* path, const char* reason);

#endif  // TINDRAFEL_WARNING_H_
