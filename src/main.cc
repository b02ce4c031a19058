#include "main.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "args.h"
#include "dirlist.h"
#include "ending.h"
#include "held_output.h"
#include "listed_levels.h"
#include "match.h"
#include "platform.h"
#include "run_watch.h"
#include "status_line.h"
#include "warning.h"

namespace {

// One line of the text on each line of the source.
// clang-format off
constexpr char USAGE[] =
    "tindrafel " TINDRAFEL_VERSION "\n"
    "usage: tindrafel [options] searchphrase\n"
    "\n"
    "options:\n"
    "  -d    use msdos-style wildcard matching\n"
    "  -r    use regexp matching (gcc regexp implementation is incomplete)\n"
    "  -c    be sensitive casewise\n"
    "\n"
    "make sure exe is placed in ravo folder so it can find levs\n";
// clang-format on

/// Added to the warning where the level folder does not exist: the folder is
/// looked for in the current folder, wherever the program lies.
constexpr char LEVEL_DIR_MISSING_HINT[] = " (run tindrafel from the game's folder)";

/// A title as read from its field: up to LEVEL_TITLE_SIZE bytes, ending at
/// the first NUL.
using TitleBuffer = char[LEVEL_TITLE_SIZE + 1];

/// Flushes standard output and returns the status the run ends with.
int exit_status_after_flush() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    return report_write_error();
  return 0;
}

/// How many listed files are read at a time: enough for a reader to keep
/// many in flight, few enough that the first results come soon.
constexpr std::size_t BLOCK_SIZE = 4096;

/// The title read for `entry`, the next of the block's `read`s unless it is
/// a special file, once `levels` has read it, told to `watch`. Null, after a
/// warning held in `output`, when the file cannot be read.
const char* read_title(const DirEntry& entry, const platform::FileRead*& read, ListedLevels& levels,
                       RunWatch& watch, HeldOutput& output) {
  if (entry.is_special) {
    watch.level_read();
    output.unreadable(entry, platform::NOT_A_REGULAR_FILE);
    return nullptr;
  }
  watch.waiting_for(&entry);
  levels.wait_for_read();
  watch.waiting_for(nullptr);
  watch.level_read();
  const platform::FileRead& done = *read++;
  // Every file starts from an empty title, whatever the previous one held.
  done.buffer[done.result.size] = '\0';
  if (done.result.failed()) {
    output.unreadable(entry, done.result.failure);
    return nullptr;
  }
  return done.buffer;
}

/// How the lines of a run are written to standard output.
struct LineOutput {
  bool escape = false;      // control bytes shown as "?", for a terminal
  bool flush_each = false;  // each line flushed as it is written
};

/// Prints the line for a matching level. False when it cannot be written.
bool print_match(const DirEntry& entry, const char* title, const LineOutput& output) {
  const OutputHold hold;
  return platform::write_match({entry.name, entry.open_name(), title}, output.escape) &&
         (!output.flush_each || std::fflush(stdout) == 0);
}

MatchMode mode_from(const ArgList& args) {
  if (args.contains("-r"))
    return MATCH_REGEX;
  if (args.contains("-d"))
    return MATCH_WILDCARD;
  return MATCH_SUBSTRING;
}

/// Lists the level folder and reads and matches every listed level, each as
/// soon as it is read, printing each match and each warning in the listing's
/// order once the listing has ended.
int search(NameMatcher& matcher, bool case_sensitive, const LineOutput& output,
           platform::ReaderKind reader) {
  HeldOutput held([&output](const DirEntry& entry, const char* title) {
    return print_match(entry, title, output);
  });
  // What was held goes out as soon as the listing has ended, on its thread:
  // the run's own may be waiting for a read that does not end.
  ListedLevels levels(LEVEL_DIR, LEVEL_TITLE_OFFSET, LEVEL_TITLE_SIZE, BLOCK_SIZE, reader,
                      LEVEL_DIR_MISSING_HINT, [&held] { held.release(); });
  RunWatch watch(platform::is_terminal(stderr), [&levels] { return levels.listed(); });
  TitleBuffer folded;
  while (const LevelBlock* block = levels.next()) {
    const platform::FileRead* read = block->reads.data();
    for (const DirEntry* entry : block->entries) {
      const char* title = read_title(*entry, read, levels, watch, held);
      if (title == nullptr)
        continue;
      const char* compared = title;
      if (!case_sensitive) {
        std::memcpy(folded, title, sizeof folded);
        fold_ascii_lower(folded);
        compared = folded;
      }
      if (matcher.matches(compared) && !held.match(*entry, title))
        return report_write_error();
    }
  }
  if (!held.release())
    return report_write_error();
  return exit_status_after_flush();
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
int run(int argc, char** argv, platform::ReaderKind reader) {
  const bool flush_each_line = platform::prepare_standard_output();
  ArgList args(argc, argv);
  if (args.count() <= 1) {
    std::fputs(USAGE, stdout);
    return exit_status_after_flush();
  }
  char* phrase = args.last();
  // Mode and case come from the items as given: folded first, a phrase "-D"
  // would become the option "-d".
  const MatchMode mode = mode_from(args);
  const bool case_sensitive = args.contains("-c");
  if (!case_sensitive)
    fold_ascii_lower(phrase);
  NameMatcher matcher(phrase, mode);
  const LineOutput output{platform::is_terminal(stdout), flush_each_line};
  return search(matcher, case_sensitive, output, reader);
}

}  // namespace

int search_levels(int argc, char** argv, platform::ReaderKind reader) {
  try {
    return run(argc, argv, reader);
  } catch (const InvalidExpression& error) {
    // The cause may quote the phrase: its control bytes are shown as "?" on
    // every output, so that the failure stays one line.
    std::string cause(std::strlen(error.what()), '\0');
    append_shown(cause.data(), error.what(), true);
    return report_failure("invalid regular expression: ", cause.c_str());
  }
}
