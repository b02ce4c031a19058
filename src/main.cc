#include "main.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "args.h"
#include "code_page.h"
#include "dirlist.h"
#include "ending.h"
#include "listed_levels.h"
#include "match.h"
#include "output.h"
#include "output_text.h"
#include "phrase_spellings.h"
#include "platform.h"
#include "run_watch.h"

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

/// Whether `phrase` is a word that asks other tools for their usage.
bool asks_for_usage(const char* phrase) {
  const char* const words[] = {"--help", "-h", "-help", "/?"};
  return std::any_of(std::begin(words), std::end(words),
                     [phrase](const char* word) { return std::strcmp(phrase, word) == 0; });
}

/// Tells a user whose search for `phrase`, a word that asks other tools for
/// their usage, found nothing, how this one takes its words.
void hint_at_usage(const char* phrase) {
  std::fprintf(stderr,
               "%s: no title matches \"%s\": the last word is always the phrase; run %s alone "
               "for the usage\n",
               PROGRAM_NAME, phrase, PROGRAM_NAME);
}

/// Reports a write error, as report_write_error() does, once the status
/// line is erased.
int report_write_error_shown() {
  const OutputHold hold;
  return report_write_error();
}

/// The mode the phrase is matched in. A phrase with a letter that the
/// platform could not spell matches nothing in every mode, as no title can
/// hold that letter.
MatchMode mode_from(const ArgList& args) {
  if (!args.last_spelled())
    return MATCH_NOTHING;
  if (args.contains("-r"))
    return MATCH_REGEX;
  if (args.contains("-d"))
    return MATCH_WILDCARD;
  return MATCH_SUBSTRING;
}

/// Lists the level folder and reads and matches every listed level, each as
/// soon as it is read, printing each match and each warning in the listing's
/// order once the listing has ended. Sets `matched` where a level matched.
int search(AnyPhraseMatcher& matcher, bool case_sensitive, const LineOutput& output,
           platform::ReaderKind reader, bool& matched) {
  HeldOutput held([&output, &matched](const DirEntry& entry, const char* title) {
    matched = true;
    return write_match(entry, title, output);
  });
  // What was held goes out as soon as the listing has ended, on its thread:
  // the run's own may be waiting for a read that does not end. On a
  // terminal the first line comes first: reads in flight slowed a cold
  // listing of 100000 levels from 38 ms to 130, and the lines wait for it.
  ListedLevels levels(
      LEVEL_DIR, LEVEL_TITLE_OFFSET, LEVEL_TITLE_SIZE, BLOCK_SIZE, reader, LEVEL_DIR_MISSING_HINT,
      [&held] { held.release(); }, output.shown != TextShown::kBytes);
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
        return report_write_error_shown();
    }
  }
  if (!held.release())
    return report_write_error_shown();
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
int run(std::vector<platform::Argument>& arguments, platform::ReaderKind reader) {
  const LineOutput output = prepare_output();
  ArgList args(arguments);
  if (args.count() <= 1) {
    std::fputs(USAGE, stdout);
    return exit_status_after_flush();
  }
  const char* phrase = args.last();
  // An unspelled phrase, its missing letters written "?", may read "/?".
  const bool usage_asked = args.last_spelled() && asks_for_usage(phrase);
  // Mode and case come from the items as given: folded first, a phrase "-D"
  // would become the option "-d".
  const MatchMode mode = mode_from(args);
  const bool case_sensitive = args.contains("-c");
  std::vector<std::string> spellings = phrase_spellings(
      phrase, mode, code_page::terminal_text_is_utf8(), code_page::levels_code_page());
  // Each spelling is folded as the titles are, byte by byte: a double-byte
  // code page may write a letter's second byte as "A" to "Z".
  if (!case_sensitive) {
    for (std::string& spelling : spellings)
      fold_ascii_lower(spelling.data());
  }
  AnyPhraseMatcher matcher(std::move(spellings), mode);
  bool matched = false;
  const int status = search(matcher, case_sensitive, output, reader, matched);
  if (usage_asked && status == 0 && !matched)
    hint_at_usage(args.last());
  return status;
}

}  // namespace

int search_levels(std::vector<platform::Argument>& arguments, platform::ReaderKind reader) {
  try {
    return run(arguments, reader);
  } catch (const InvalidExpression& error) {
    // The cause may quote the phrase: its control bytes are shown as "?" on
    // every output, so that the failure stays one line.
    std::string cause(std::strlen(error.what()), '\0');
    append_shown(cause.data(), error.what(), true);
    return report_failure("invalid regular expression: ", cause.c_str());
  }
}
