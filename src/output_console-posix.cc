#include "output.h"

// No POSIX stream is a console: a terminal takes bytes.
bool write_match_on_console(const DirEntry& /*entry*/, const char* /*title*/, bool /*escape*/) {
  return false;
}
