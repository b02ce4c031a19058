#include "main.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "args.h"
#include "dirlist.h"
#include "match.h"
#include "platform.h"
#include "warning.h"

namespace {

constexpr int kFailureStatus = 2;

constexpr char kUsage[] =
    "tindrafel 1.01\n"
    "usage: tindrafel [options] searchphrase\n"
    "\n"
    "options:\n"
    "  -d    use msdos-style wildcard matching\n"
    "  -r    use regexp matching (gcc regexp implementation is incomplete)\n"
    "  -c    be sensitive casewise\n"
    "\n"
    "make sure exe is placed in ravo folder so it can find levs\n";

constexpr std::size_t kNameWidth = 12;

/// A title as read from its field: up to LEVEL_TITLE_SIZE bytes, ending at
/// the first NUL.
using TitleBuffer = char[LEVEL_TITLE_SIZE + 1];

/// A line to print: the longest name and title, padding and quotes.
using LineBuffer = char[DIR_ENTRY_FIELD_SIZE + kNameWidth + LEVEL_TITLE_SIZE + 8];

/// Reports a failure that ends the run and returns the exit status for it.
int fail(const char* what, const char* reason) {
  std::fprintf(stderr, "%s: %s%s\n", PROGRAM_NAME, what, reason);
  return kFailureStatus;
}

int report_write_error() { return fail("write error: ", std::strerror(errno)); }

/// Flushes standard output and returns the status the run ends with.
int finish() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    return report_write_error();
  return 0;
}

/// Reads the title field of the level file `entry` into `title`. False,
/// after a warning, when the file cannot be read.
bool read_title(const platform::FolderReader& levels, const DirEntry& entry, TitleBuffer& title) {
  if (entry.is_special) {
    warn_unreadable(entry.path, platform::NOT_A_REGULAR_FILE);
    return false;
  }
  platform::ReadResult read =
      levels.read_at(entry.name, LEVEL_TITLE_OFFSET, title, LEVEL_TITLE_SIZE);
  // Every file starts from an empty title, whatever the previous one held.
  title[read.size] = '\0';
  if (read.failure != nullptr) {
    // The lister's path is LEVEL_DIR followed by the entry's name.
    warn_unreadable(entry.path, read.failure);
    return false;
  }
  return true;
}

/// Prints the line for a matching level. False when it cannot be written.
bool print_match(const char* name, const char* title, bool escape) {
  LineBuffer line;
  char* end = append_shown(line, name, escape);
  // Pad on the name's own bytes, never cutting a longer name.
  auto name_size = static_cast<std::size_t>(end - line);
  if (name_size < kNameWidth) {
    std::memset(end, ' ', kNameWidth - name_size);
    end += kNameWidth - name_size;
  }
  std::memcpy(end, "    \"", 5);
  end = append_shown(end + 5, title, escape);
  std::memcpy(end, "\"\n", 2);
  end += 2;
  auto size = static_cast<std::size_t>(end - line);
  return std::fwrite(line, 1, size, stdout) == size;
}

MatchMode mode_from(const ArgList& args) {
  if (args.contains("-r"))
    return MATCH_REGEX;
  if (args.contains("-d"))
    return MATCH_WILDCARD;
  return MATCH_SUBSTRING;
}

/// Reads and matches every listed level, printing each match.
int search(const DirListing& listing, NameMatcher& matcher, bool case_sensitive) {
  const bool escape = platform::is_terminal(stdout);
  const platform::FolderReader levels(LEVEL_DIR);
  TitleBuffer title;
  TitleBuffer folded;
  for (const DirEntry& entry : listing.entries) {
    if (!read_title(levels, entry, title))
      continue;
    const char* compared = title;
    if (!case_sensitive) {
      std::memcpy(folded, title, sizeof folded);
      fold_ascii_lower(folded);
      compared = folded;
    }
    if (matcher.matches(compared) && !print_match(entry.name, title, escape))
      return report_write_error();
  }
  return finish();
}

}  // namespace

void fold_ascii_lower(char* s) {
  for (; *s != '\0'; ++s) {
    if (*s >= 'A' && *s <= 'Z')
      *s = static_cast<char>(*s + ('a' - 'A'));
  }
}

namespace {

/// One run, from the arguments to the last result line.
int run(int argc, char** argv) {
  ArgList args(argc, argv);
  if (args.count() <= 1) {
    std::fputs(kUsage, stdout);
    return finish();
  }
  char* phrase = args.last();
  // Mode and case come from the items as given: folded first, a phrase "-D"
  // would become the option "-d".
  const MatchMode mode = mode_from(args);
  const bool case_sensitive = args.contains("-c");
  if (!case_sensitive)
    fold_ascii_lower(phrase);
  NameMatcher matcher(phrase, mode);
  std::unique_ptr<DirListing> listing = list_dir(LEVEL_DIR, false);
  return search(*listing, matcher, case_sensitive);
}

}  // namespace

int search_levels(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const InvalidExpression& error) {
    return fail("invalid regular expression: ", error.what());
  } catch (const std::bad_alloc&) {
    return report_out_of_memory();
  }
}

int report_out_of_memory() { return fail("out of memory", ""); }
