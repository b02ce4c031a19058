/*
 * Holds matches and read failures in the order they come until release() writes them out, after
 * which each goes straight through. One mutex is held even while writing, so calls from several
 * threads take effect one at a time. Once writing a match fails, no further match is written.
 */
#include "held_output.h"

#include "platform.h"
#include "warning.h"

namespace {

/// Warns that the file `entry` cannot be read for `failure`.
void warn(const DirEntry& entry, int failure) {
  // The lister's path is the folder followed by the entry's name.
  warn_unreadable(entry.path, platform::failure_text(failure));
}

}  // namespace

bool HeldOutput::match(const DirEntry& entry, const char* title) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (failed_)
    return false;
  if (released_) {
    failed_ = !write_match_(entry, title);
    return !failed_;
  }
  // Only the entry's address is kept, so the entry must stay in place until release(). The titles
  // share one string and are found by offset: after "ab" and its NUL, the next starts at 3.
  held_.push_back({&entry, static_cast<std::uint32_t>(titles_.size()), 0});
  titles_ += title;
  titles_ += '\0';
  return true;
}

void HeldOutput::unreadable(const DirEntry& entry, int failure) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (released_)
    warn(entry, failure);
  else
    held_.push_back({&entry, 0, failure});
}

bool HeldOutput::release() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (released_)
    return !failed_;
  released_ = true;
  for (const Held& held : held_) {
    if (held.failure != 0) {
      warn(*held.entry, held.failure);
    } else if (!write_match_(*held.entry, titles_.c_str() + held.title_at)) {
      // What was held after this match is dropped, warnings included, and match() returns false
      // from now on.
      failed_ = true;
      break;
    }
  }
  held_ = {};
  titles_ = {};
  return !failed_;
}
