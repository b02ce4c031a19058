#include "output.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "code_page.h"
#include "ending.h"
#include "level_file.h"
#include "output_text.h"
#include "platform.h"

namespace {

/// How many characters (columns, on a terminal of characters) a name is
/// padded to, never cut.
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

/// The path of `entry` as the file system spells it.
std::string exact_path(const DirEntry& entry) {
  // The lister's path is the folder followed by the entry's name.
  return std::string(entry.path, entry.name) + entry.open_name();
}

/// Warns that the file `entry` cannot be read for `failure`.
void warn(const DirEntry& entry, int failure) {
  warn_unreadable(entry.path, exact_path(entry).c_str(), platform::failure_text(failure));
}

/// Writes the line of `entry` titled `title` as the characters a terminal
/// shows, which `shown` takes. False when it cannot be written.
bool write_match_characters(const DirEntry& entry, const char* title, TextShown shown) {
  const std::u32string name = shown_name(entry.open_name());
  const std::u32string characters = shown_title(title);
  std::u32string line(name.size() + characters.size() + MATCH_NAME_WIDTH + 8, U'\0');
  char32_t* end = lay_out_match(
      line.data(), name.c_str(), characters.c_str(),
      [](char32_t* out, const char32_t* text) {
        return std::copy_n(text, std::char_traits<char32_t>::length(text), out);
      },
      columns_of);
  line.resize(static_cast<std::size_t>(end - line.data()));
  return write_shown_line(stdout, line, shown);
}

}  // namespace

LineOutput prepare_output() {
  platform::set_stdout_buffer();
  const LineOutput output{text_shown_on(stdout)};
  // A terminal of characters has each title converted. Opened cold, the
  // conversion reads from the disk: before the listing it took 0.4 ms, at
  // the first line 12 to 21 ms, behind the levels' reads in flight.
  if (output.shown == TextShown::kUtf8 || output.shown == TextShown::kConsole)
    code_page::prepare_levels_conversion();
  return output;
}

bool write_match(const DirEntry& entry, const char* title, const LineOutput& output) {
  const OutputHold hold;
  if (output.shown == TextShown::kUtf8)
    return write_match_characters(entry, title, output.shown);
  if (output.shown != TextShown::kConsole)
    return write_match_bytes(entry, title, output.shown == TextShown::kSafeBytes);
  if (write_match_characters(entry, title, output.shown))
    return true;
  // Where the console refused the line, the runtime's write of it fails for
  // the reason it always gave, which the write error then reads. A console
  // is shown each line at once.
  return write_match_bytes(entry, title, true) && std::fflush(stdout) == 0;
}

void warn_still_waiting(const DirEntry& entry) {
  warn_meanwhile(entry.path, exact_path(entry).c_str(), "still waiting for the file system");
}

int exit_status_after_flush() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    return report_write_error();
  return 0;
}

bool HeldOutput::match(const DirEntry& entry, const char* title) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (failed_)
    return false;
  if (released_) {
    failed_ = !write_match_(entry, title);
    return !failed_;
  }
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
      failed_ = true;
      break;
    }
  }
  held_ = {};
  titles_ = {};
  return !failed_;
}
