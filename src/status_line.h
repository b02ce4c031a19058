// The status line a run may show on a terminal's standard error, drawn in
// place, and the one hook of all output: whatever writes to standard output
// or standard error holds an OutputHold while it writes, which erases the
// status line first, so that the terminal shows what it would without it.
// It needs nothing above the C library.

#ifndef TINDRAFEL_STATUS_LINE_H_
#define TINDRAFEL_STATUS_LINE_H_

#include <mutex>
#include <string>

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

  /// Shows `text`, a short line of printable characters, in place of what
  /// it showed.
  void show(const std::string& text);
};

#endif  // TINDRAFEL_STATUS_LINE_H_
