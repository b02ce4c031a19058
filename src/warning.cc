#include "warning.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "ending.h"
#include "platform.h"
#include "status_line.h"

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

namespace {

/// Writes the line "tindrafel: PATH: REASON", the path shown safely on a
/// terminal.
void write_warning(const char* path, const char* reason) {
  // A folder's path may be longer than any listing field.
  std::string shown(std::strlen(path), '\0');
  append_shown(shown.data(), path, platform::is_terminal(stderr));
  std::fprintf(stderr, "%s: %s: %s\n", PROGRAM_NAME, shown.c_str(), reason);
}

}  // namespace

void warn_unreadable(const char* path, const char* reason) {
  const OutputHold hold;
  // What standard output holds goes out first, so that where both streams
  // share a console, a file or a pipe the warning follows the lines before it.
  if (std::fflush(stdout) != 0)
    end_write_error();
  write_warning(path, reason);
}

void warn_meanwhile(const char* path, const char* reason) {
  const OutputHold hold;
  std::fflush(stdout);
  write_warning(path, reason);
}
