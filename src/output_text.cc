#include "output_text.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "code_page.h"
#include "ending.h"
#include "platform.h"
#include "unicode.h"

namespace {

/// The character a terminal is given for `c`: itself where it prints it,
/// else "?".
char32_t shown_character(char32_t c) {
  const bool printed = c != NO_CODE_POINT && !is_surrogate(c) && code_page::display_width(c) >= 0;
  return printed ? c : U'?';
}

}  // namespace

TextShown text_shown_on(std::FILE* stream) {
  if (platform::is_console(stream))
    return TextShown::kConsole;
  if (!platform::is_terminal(stream))
    return TextShown::kBytes;
  return code_page::terminal_text_is_utf8() ? TextShown::kUtf8 : TextShown::kSafeBytes;
}

char* append_shown(char* out, const char* text, bool escape) {
  std::size_t size = std::strlen(text);
  std::copy_n(text, size, out);
  if (escape) {
    for (std::size_t i = 0; i < size; ++i) {
      auto byte = static_cast<unsigned char>(out[i]);
      if (byte < 32 || byte == 127)
        out[i] = '?';
    }
  }
  return out + size;
}

std::u32string shown_name(const char* name) {
  std::u32string shown;
  const auto* in = reinterpret_cast<const unsigned char*>(name);
  while (*in != '\0')
    shown += shown_character(decode_utf8(in));
  return shown;
}

std::u32string shown_title(const char* title) {
  std::u32string shown = code_page::from_levels_code_page(title);
  std::transform(shown.begin(), shown.end(), shown.begin(), shown_character);
  return shown;
}

std::size_t columns_of(const char32_t* begin, const char32_t* end) {
  std::size_t columns = 0;
  for (; begin != end; ++begin)
    columns += static_cast<std::size_t>(std::max(code_page::display_width(*begin), 0));
  return columns;
}

bool write_shown_line(std::FILE* stream, const std::u32string& line, TextShown shown) {
  if (shown == TextShown::kConsole) {
    std::wstring units;
    for (const char32_t c : line)
      append_utf16(units, c);
    units += L"\r\n";
    return platform::write_console(stream, units.data(), units.size());
  }
  std::string bytes;
  for (const char32_t c : line)
    append_utf8(bytes, c);
  bytes += '\n';
  return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
}

namespace {

/// Writes the line "tindrafel: PATH: REASON" (see warn_unreadable()).
void write_warning(const char* path, const char* exact_path, const char* reason) {
  const TextShown shown = text_shown_on(stderr);
  if (shows_characters(shown)) {
    const std::u32string line =
        shown_name(PROGRAM_NAME) + U": " + shown_name(exact_path) + U": " + shown_name(reason);
    // A console that refuses the line is given its bytes.
    if (write_shown_line(stderr, line, shown) || shown != TextShown::kConsole)
      return;
  }
  // A folder's path may be longer than any listing field.
  std::string bytes(std::strlen(path), '\0');
  append_shown(bytes.data(), path, shown != TextShown::kBytes);
  std::fprintf(stderr, "%s: %s: %s\n", PROGRAM_NAME, bytes.c_str(), reason);
}

}  // namespace

void warn_unreadable(const char* path, const char* exact_path, const char* reason) {
  const OutputHold hold;
  // What standard output holds goes out first, so that where both streams
  // share a console, a file or a pipe the warning follows the lines before it.
  if (std::fflush(stdout) != 0)
    end_write_error();
  write_warning(path, exact_path, reason);
}

void warn_meanwhile(const char* path, const char* exact_path, const char* reason) {
  const OutputHold hold;
  std::fflush(stdout);
  write_warning(path, exact_path, reason);
}

namespace {

/// The terminal that standard error writes to, while a status line may be
/// shown on it.
struct Terminal {
  std::recursive_mutex mutex;
  std::atomic<bool> watched{false};  // a status line may be drawn
  std::size_t shown = 0;             // the width of the line shown, under the lock
};

Terminal& terminal() {
  static Terminal the_terminal;
  return the_terminal;
}

/// Erases the status line, where it is shown, by blanks over it: every
/// terminal and console knows a carriage return. Under the terminal's lock.
void erase(Terminal& on) {
  if (on.shown == 0)
    return;
  const std::string blank = "\r" + std::string(on.shown, ' ') + "\r";
  std::fputs(blank.c_str(), stderr);
  on.shown = 0;
}

}  // namespace

OutputHold::OutputHold() {
  Terminal& on = terminal();
  if (!on.watched.load(std::memory_order_acquire))
    return;
  lock_ = std::unique_lock<std::recursive_mutex>(on.mutex);
  erase(on);
}

OutputHold::~OutputHold() = default;

StatusLine::StatusLine() { terminal().watched.store(true, std::memory_order_release); }

StatusLine::~StatusLine() {
  Terminal& on = terminal();
  const std::lock_guard<std::recursive_mutex> lock(on.mutex);
  erase(on);
  on.watched.store(false, std::memory_order_release);
}

// A member all the same: it draws what the object's life allows.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
void StatusLine::show(const std::string& text) {
  Terminal& on = terminal();
  const std::lock_guard<std::recursive_mutex> lock(on.mutex);
  erase(on);
  // A line that wraps is not erased by a carriage return: it is cut short
  // of the last column, where a console wraps at once.
  std::string fitted = text;
  if (const std::size_t columns = platform::terminal_columns(stderr); columns > 0)
    fitted.resize(std::min(fitted.size(), columns - 1));
  std::fputs(fitted.c_str(), stderr);
  on.shown = fitted.size();
}
