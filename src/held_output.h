// The matches of a run and the warnings among them, held while the listing
// lasts, so that whatever the listing prints comes first, and written in
// their order once it has ended: released on the listing's thread, while the
// run's own thread may wait for a read.

#ifndef TINDRAFEL_HELD_OUTPUT_H_
#define TINDRAFEL_HELD_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "dirlist.h"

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

#endif  // TINDRAFEL_HELD_OUTPUT_H_
