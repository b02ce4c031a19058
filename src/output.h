// The lines a run prints on standard output: the line of each match laid
// out, the matches and the warnings among them held while the listing lasts
// and written in their order (released on the listing's thread, while the
// run's own thread may wait for a read), and when each line goes out.

#ifndef TINDRAFEL_OUTPUT_H_
#define TINDRAFEL_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "dirlist.h"
#include "output_text.h"

/// How the lines of a run go to standard output.
struct LineOutput {
  TextShown shown = TextShown::kBytes;
};

/// Sets standard output up before anything is written to it, and says how
/// the run's lines go there.
LineOutput prepare_output();

/// Writes the line of the matching level `entry` titled `title`. Where a
/// terminal shows characters it shows the name as the file system spells
/// it and the title as the levels' code page spells its bytes, the name
/// padded by the columns it takes; elsewhere it is the name as shown and
/// the title's own bytes. A Windows console is given each line at once.
/// False when it cannot be written.
bool write_match(const DirEntry& entry, const char* title, const LineOutput& output);

/// Names the level `entry`, whose read the run has waited for long, from a
/// thread beside the run's own: "tindrafel: PATH: still waiting for the
/// file system".
void warn_still_waiting(const DirEntry& entry);

/// Flushes standard output and returns the status the run ends with.
int exit_status_after_flush();

/// Holds the matches and the warnings of unreadable files until release(),
/// then writes them in the order they came, and each one after as it comes.
/// The release may come on another thread than the lines.
class HeldOutput {
 public:
  /// Writes the line of the matching level `entry` titled `title`: false
  /// when it cannot be written.
  using WriteMatch = std::function<bool(const DirEntry& entry, const char* title)>;

  explicit HeldOutput(WriteMatch write_match) : write_match_(std::move(write_match)) {}

  /// The level `entry` matches with its `title`. False when its line, or
  /// one before it, cannot be written.
  bool match(const DirEntry& entry, const char* title);
  /// The file `entry` cannot be read for `failure`, an errno value or
  /// NOT_A_REGULAR_FILE.
  void unreadable(const DirEntry& entry, int failure);
  /// Writes what it holds, and from then on each line as it comes. False
  /// when a line cannot be written, or could not be before.
  bool release();

 private:
  /// A match, whose title is held from `title_at`, or a warning.
  struct Held {
    const DirEntry* entry;
    std::uint32_t title_at;
    int failure;  // 0 for a match
  };

  WriteMatch write_match_;
  std::mutex mutex_;  // over all below, and over each write
  bool released_ = false;
  bool failed_ = false;  // a line could not be written
  std::vector<Held> held_;
  std::string titles_;  // each ending with a terminator
};

#endif  // TINDRAFEL_OUTPUT_H_
