// A stranger's text as each stream shows it, the warnings on standard
// error, and the status line a run may show on a terminal: the rules of a
// terminal, shared by the lister, the search driver and the lines of the
// matches. Whatever writes to standard output or standard error holds an
// OutputHold while it writes, which erases the status line first, so that
// the terminal shows what it would without it.

#ifndef TINDRAFEL_OUTPUT_TEXT_H_
#define TINDRAFEL_OUTPUT_TEXT_H_

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

/// How a stream shows the names and titles written to it.
enum class TextShown {
  kBytes,      // a file or a pipe: every byte as it is
  kSafeBytes,  // a terminal of bytes: each control byte as "?"
  kUtf8,       // a terminal whose locale is UTF-8: characters, in UTF-8
  kConsole,    // a Windows console: characters, in UTF-16
};

/// How `stream` shows text, asked of the stream and the locale.
TextShown text_shown_on(std::FILE* stream);

/// Whether `shown` is a terminal that shows characters, not bytes.
inline bool shows_characters(TextShown shown) {
  return shown == TextShown::kUtf8 || shown == TextShown::kConsole;
}

/// Copies `text` to `out`, each control byte shown as "?" when `escape` is
/// set, so that a stranger's bytes cannot drive the terminal. Returns the
/// position after the copy; writes no terminator.
char* append_shown(char* out, const char* text, bool escape);

/// The characters a terminal is given for `name`, spelled in UTF-8 as the
/// file system spells it: each byte that begins no character, and each
/// character that a terminal would not print (C0, DEL, C1, a surrogate), as
/// "?".
std::u32string shown_name(const char* name);

/// The characters a terminal is given for the title `title`, as the
/// levels' code page spells its bytes: each byte the code page leaves
/// undefined, and each character a terminal would not print, as "?".
std::u32string shown_title(const char* title);

/// How many columns a terminal gives the shown characters from `begin` to
/// `end`.
std::size_t columns_of(const char32_t* begin, const char32_t* end);

/// Writes the shown characters `line` and a line end to `stream`, which
/// shows characters as `shown` says: in UTF-8 into its buffer, or in UTF-16
/// to the console in one call. False when it cannot be written.
bool write_shown_line(std::FILE* stream, const std::u32string& line, TextShown shown);

/// Warns that a file or a folder cannot be read, for `reason`: the line
/// "tindrafel: PATH: REASON". PATH is `path` as bytes, each control byte as
/// "?" on a terminal; on a terminal that shows characters it is
/// `exact_path`, as the file system spells it. The run goes on. What
/// standard output holds is written out first; where that fails, the run
/// ends with the write error.
void warn_unreadable(const char* path, const char* exact_path, const char* reason);

/// Warns, as warn_unreadable() does, from a thread beside the run's own:
/// where standard output cannot be written out, the warning is written all
/// the same, and the run's own thread finds the write error and ends the
/// run.
void warn_meanwhile(const char* path, const char* exact_path, const char* reason);

/// Held while anything is written to standard output or standard error: the
/// status line, where one is shown, is erased first, and not drawn again
/// until the hold has gone. A thread may hold several at once.
class OutputHold {
 public:
  OutputHold();
  ~OutputHold();
  OutputHold(const OutputHold&) = delete;
  OutputHold& operator=(const OutputHold&) = delete;

 private:
  // Taken only while a status line may be shown.
  std::unique_lock<std::recursive_mutex> lock_;
};

/// The status line while it lives: drawn on standard error, which is a
/// terminal, in place of the one drawn before, and erased when it goes.
class StatusLine {
 public:
  StatusLine();
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  /// Shows `text`, a short line of printable ASCII, in place of what it
  /// showed, cut to fit the terminal's line.
  void show(const std::string& text);
};

#endif  // TINDRAFEL_OUTPUT_TEXT_H_
