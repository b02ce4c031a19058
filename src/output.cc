#include "output.h"

#include <cstdio>

#include "ending.h"
#include "level_file.h"
#include "output_text.h"
#include "platform.h"

namespace {

/// Writes the line of `entry` titled `title` as bytes into standard
/// output's buffer: the name as shown and the title's own bytes, each
/// control byte shown as "?" where `escape` is set. False when it cannot be
/// written.
bool write_match_bytes(const DirEntry& entry, const char* title, bool escape) {
  // The longest name and title, padding, quotes and the line end.
  char line[DIR_ENTRY_FIELD_SIZE + MATCH_NAME_WIDTH + LEVEL_TITLE_SIZE + 8];
  char* end = lay_out_match(
      line, entry.name, title,
      [escape](char* out, const char* text) { return append_shown(out, text, escape); },
      [](const char* begin, const char* end) { return static_cast<std::size_t>(end - begin); });
  *end++ = '\n';
  const auto size = static_cast<std::size_t>(end - line);
  return std::fwrite(line, 1, size, stdout) == size;
}

/// Warns that the file `entry` cannot be read for `failure`.
void warn(const DirEntry& entry, int failure) {
  // The lister's path is the folder followed by the entry's name.
  warn_unreadable(entry.path, platform::failure_text(failure));
}

}  // namespace

LineOutput prepare_output() {
  platform::set_stdout_buffer();
  return LineOutput{platform::is_terminal(stdout), platform::is_console(stdout)};
}

bool write_match(const DirEntry& entry, const char* title, const LineOutput& output) {
  if (output.console && write_match_on_console(entry, title, output.escape))
    return true;
  // Where the console refused the line, the runtime's write of it fails for
  // the reason it always gave, which the write error then reads. A console
  // is shown each line at once.
  return write_match_bytes(entry, title, output.escape) &&
         (!output.console || std::fflush(stdout) == 0);
}

int exit_status_after_flush() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    return report_write_error();
  return 0;
}

bool HeldOutput::match(const DirEntry& entry, const char* title) {
  if (released_)
    return write_match_(entry, title);
  held_.push_back({&entry, static_cast<std::uint32_t>(titles_.size()), 0});
  titles_ += title;
  titles_ += '\0';
  return true;
}

void HeldOutput::unreadable(const DirEntry& entry, int failure) {
  if (released_)
    warn(entry, failure);
  else
    held_.push_back({&entry, 0, failure});
}

bool HeldOutput::release() {
  if (released_)
    return true;
  released_ = true;
  for (const Held& held : held_) {
    if (held.failure != 0)
      warn(*held.entry, held.failure);
    else if (!write_match_(*held.entry, titles_.c_str() + held.title_at))
      return false;
  }
  held_ = {};
  titles_ = {};
  return true;
}
