// What only the Windows build does: its start-up code splits and expands the
// command line, device names are no files, and a console is written in the
// characters it shows.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "expected_run.h"
#include "tool_runner.h"

namespace {

/// What a terminal shows of `text`: without the control sequences and the
/// carriage returns that Wine's console writes around each line.
std::string as_shown(const std::string& text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= '@' && text[i] <= '~'))
        ++i;
    } else if (text[i] != '\r') {
      shown += text[i];
    }
  }
  return shown;
}

/// Runs the tool with `phrase` in `folder`, its standard output redirected
/// to the file `output`.
RunResult run_into_file(const std::string& folder, const std::string& phrase,
                        const std::string& output) {
  std::vector<std::string> words{"/bin/sh", "-c", R"(out=$1; shift; exec "$@" > "$out")", "sh",
                                 output};
  if (windows_build())
    words.push_back(std::string(std::getenv("TINDRAFEL_WIN32_BUILD")) + "/wine-run");
  words.push_back(binary());
  words.push_back(phrase);
  RunResult result = run_words(folder, words, {});
  result.err = without_carriage_returns(result.err);
  return result;
}

/// What the file at `path` holds.
std::string file_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

/// A small tmpfs mounted on a folder of its own while it lives.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const char* size) {
    mounted_ = mount("tindrafel-test", folder_.path().c_str(), "tmpfs", 0,
                     (std::string("size=") + size + ",mode=1777").c_str()) == 0;
    failure_ = mounted_ ? 0 : errno;
  }
  ~SmallFileSystem() {
    if (mounted_)
      umount(folder_.path().c_str());
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  /// Why it could not be mounted, an errno value.
  int failure() const { return failure_; }
  const TestFolder& folder() const { return folder_; }

 private:
  TestFolder folder_;
  bool mounted_ = false;
  int failure_ = 0;
};

TEST(WindowsConsole, EachLineInTheCharactersShownRedirectedTheBytes) {
  if (!windows_build())
    GTEST_SKIP() << "only a Windows console shows characters rather than bytes";
  struct Case {
    std::string name;        // in UTF-8, which Wine gives Windows as these characters
    std::string title;       // the bytes of the field, in code page 1252
    std::string redirected;  // the bytes, the name in code page 1252
  };
  const Case cases[] = {
      // A name outside the code page, padded by its characters.
      {"Кирилл.lev", "Plain", "??????.lev      \"Plain\""},
      // A character beyond 16 bits is one on the console, two UTF-16 units
      // redirected.
      {"\U0001D11Eclef.lev", "Clef", "??clef.lev      \"Clef\""},
      {"forêt.lev", "For\xEAt Noire", "for\xEAt.lev       \"For\xEAt Noire\""},
      // Control characters, and a byte that the code page spells as one.
      {"bell.lev", "Bell\x07 \x1b[2J\x81", "bell.lev        \"Bell\x07 \x1b[2J\x81\""},
      // A name longer than the padding is never cut.
      {"a_long_name_of_a_level_file.lev", "Long", "a_long_name_of_a_level_file.lev    \"Long\""},
  };
  Game game;
  Lines redirected;
  for (const Case& c : cases) {
    game.level(c.name, c.title);
    redirected.push_back(c.redirected);
  }
  std::sort(redirected.begin(), redirected.end());
  RunResult console = game.run({""}, RunOptions{Output::kTerminal, false});
  EXPECT_EQ(sorted_lines(as_shown(console.out)),
            sorted_lines(
                expected_run(game.folder().path(), title_contains(""), Shown::kWindowsConsole).out))
      << console.out;
  EXPECT_EQ(console.status, 0);
  RunResult piped = game.run({""});
  EXPECT_EQ(sorted_lines(piped.out), redirected);
  RunResult into_file = run_into_file(game.folder().path(), "", "output.txt");
  EXPECT_EQ(into_file.err, "");
  EXPECT_EQ(into_file.status, 0);
  EXPECT_EQ(sorted_lines(without_carriage_returns(file_bytes(game.folder() / "output.txt"))),
            redirected);
}

TEST(WindowsConsole, AWarningNamesTheFileAsTheFileSystemSpellsIt) {
  if (!windows_build())
    GTEST_SKIP() << "only a Windows console shows characters rather than bytes";
  Game game;
  game.level("Кирилл.lev", "Locked");
  game.folder().make_inaccessible("lev/Кирилл.lev");
  const std::string obstacle = why_tool_cannot_run_as_ordinary_user(game.folder().path());
  if (!obstacle.empty())
    GTEST_SKIP() << obstacle;
  RunResult console = game.run({""}, RunOptions{Output::kTerminal, true});
  EXPECT_EQ(as_shown(console.out), "tindrafel: lev/Кирилл.lev: Permission denied\n");
  EXPECT_EQ(console.status, 0);
  // In a file or a pipe, the ANSI code page's spelling, as the names of the
  // lines there.
  RunResult piped = game.run({""}, RunOptions{Output::kPipe, true});
  EXPECT_EQ(piped.err, "tindrafel: lev/??????.lev: Permission denied\n");
  EXPECT_EQ(piped.out, "");
}

TEST(WindowsStartUp, QuotedWildcardArrivesAsTypedUnquotedIsExpanded) {
  if (!windows_build())
    GTEST_SKIP() << "only the Windows start-up code expands arguments";
  Game game;
  game.level("star", "*.txt").level("beta", "beta.txt").level("other", "other");
  game.folder().write_file("alpha.txt", "");
  game.folder().write_file("beta.txt", "");
  RunResult quoted = run_command_line(game.folder().path(), "-d \"*.txt\"");
  EXPECT_EQ(sorted_lines(quoted.out),
            (Lines{"beta            \"beta.txt\"", "star            \"*.txt\""}));
  EXPECT_EQ(quoted.status, 0);
  // Unquoted, the pattern becomes alpha.txt beta.txt: the phrase is beta.txt.
  RunResult expanded = run_command_line(game.folder().path(), "-d *.txt");
  EXPECT_EQ(expanded.out, "beta            \"beta.txt\"\n");
  // A pattern that finds nothing arrives as typed.
  RunResult unfound = run_command_line(game.folder().path(), "-d *.none");
  EXPECT_EQ(unfound.out, "");
  EXPECT_EQ(unfound.status, 0);
}

TEST(WindowsStartUp, QuotesAndBackslashes) {
  if (!windows_build())
    GTEST_SKIP() << "only Windows splits its own command line";
  Game game;
  game.level("space", "x y").level("quote", "a\"b").level("one", "a\\b").level("two", "a\\\\b");
  game.level("doubled", "say \"hi\"");
  struct Case {
    std::string arguments;
    std::string name;
  };
  const Case cases[] = {
      {R"(-c "x y")", "space"},
      {R"(-c a\"b)", "quote"},            // an odd backslash makes the quote ordinary
      {R"(-c "a\\"b)", "one"},            // a pair before a quote gives one backslash
      {R"(-c a\\b)", "two"},              // elsewhere backslashes are ordinary
      {R"(-c "say ""hi""")", "doubled"},  // a doubled quote inside quotes is one quote
  };
  for (const Case& c : cases) {
    RunResult result = run_command_line(game.folder().path(), c.arguments);
    EXPECT_EQ(sorted_lines(result.out).size(), 1u) << c.arguments;
    EXPECT_EQ(result.out.substr(0, c.name.size() + 1), c.name + " ") << c.arguments;
  }
}

TEST(WindowsStartUp, APhraseTheCodePageCannotSpellMatchesNothing) {
  if (!windows_build())
    GTEST_SKIP() << "only Windows gives the tool its phrase in a code page";
  // Each title here is what an unspellable phrase once became: a wildcard,
  // the default character or a look-alike.
  Game game;
  const std::string lodz = std::string("L\xF3") + "dz";  // Lódz in code page 1252
  game.level("c.lev", "ab").level("e.lev", lodz).level("q.lev", "??").level("t.lev", "ab.txt");
  game.folder().write_file("ab", "");
  game.folder().write_file("日本.txt", "");
  struct Case {
    std::string arguments;  // in UTF-8, which Windows is given as these characters
    Lines lines;
  };
  const Case cases[] = {
      {"-c 日本", {}},       // once "??", expanded to the file ab
      {R"(-d "日本")", {}},  // once the pattern "??"
      {R"(-r "日本")", {}},  // once an invalid expression
      {R"(-c "Łódź")", {}},  // once the look-alike "Lodz"
      {"日本", {}},          // once the title "??"
      {"ａｂ", {}},          // full-width letters, once "ab"
      {"-d 日*", {}},        // expanded to 日本.txt, unspelled as typed
      {"-d *.txt", {}},      // the same, where the name was once "??.txt"
      {R"(-d "*日*")", {}},  // once "*??*"
      {"/日", {}},           // once "/?", a word that asks for the usage
      // An unspellable word before the phrase, and phrases the code page
      // spells, beyond ASCII too.
      {"日本 -c ab", {match_line("c.lev", "ab"), match_line("t.lev", "ab.txt")}},
      {R"(-c "Lódz")", {match_line("e.lev", lodz)}},
      {R"(-d "??")", {match_line("c.lev", "ab"), match_line("q.lev", "??")}},
  };
  for (const Case& c : cases) {
    RunResult piped = run_command_line(game.folder().path(), c.arguments);
    EXPECT_EQ(sorted_lines(piped.out), c.lines) << c.arguments;
    EXPECT_EQ(piped.err, "") << c.arguments;
    EXPECT_EQ(piped.status, 0) << c.arguments;
  }
  // On a console, where the output's code page is another, for the table's
  // rows that match nothing.
  for (const Case& c : cases) {
    if (!c.lines.empty())
      continue;
    RunResult console = run_command_line(game.folder().path(), c.arguments, "",
                                         RunOptions{Output::kTerminal, false});
    EXPECT_EQ(as_shown(console.out), "") << c.arguments;
    EXPECT_EQ(console.status, 0) << c.arguments;
  }
}

TEST(WindowsStartUp, AQuotedProgramFolderMayEndWithABackslash) {
  if (!windows_build())
    GTEST_SKIP() << "only Windows splits its own command line";
  Game game;
  game.level("forest.lev", "Forest").level("other.lev", "Other");
  const std::string folder = binary_windows_folder();
  // As a shell starts the program, and as a launcher that names the program
  // apart and writes its folder alone.
  for (const std::string& line :
       {"\"" + folder + "\"tindrafel.exe forest", "\"" + folder + "\" forest",
        folder + "\"tindrafel.exe\" forest"}) {
    RunResult result = run_whole_command_line(game.folder().path(), line);
    EXPECT_EQ(result.out, match_line("forest.lev", "Forest") + "\n") << line;
    EXPECT_EQ(result.status, 0) << line;
  }
}

TEST(WindowsStartUp, SplitsTheCommandLineAsTheRuntimeDoes) {
  if (!windows_build())
    GTEST_SKIP() << "only Windows splits its own command line";
  // The last lines hold letters of code page 1252 beyond ASCII, in UTF-8.
  const std::string lines[] = {
      R"(a b)",    "a\tb",         R"(  a   b  )",    R"("a b")",      "\"a\tb\"",
      R"("a b)",   R"(a"b c"d e)", R"("say ""hi""")", R"("a""b c")",   R"("a""b" c)",
      R"(a""b)",   R"(a"""b)",     R"(""a)",          R"(")",          R"(""")",
      R"("""")",   R"(""""")",     R"(""""""")",      R"("")",         R"("" "")",
      R"(a "" b)", R"(x ")",       R"(a " b)",        R"(a\b)",        R"("a\b")",
      R"(a\"b)",   R"(a\\"b c")",  R"(a\\\"b)",       R"(a\\\\"b c")", R"("ab\")",
      R"("\\")",   R"("\\\\""x)",  R"(\\)",           R"(fôt "Ü ÿ")",  "€ ‚ƒ Šœ",
      R"("ñ\"b")",
  };
  TestFolder folder;
  for (const std::string& line : lines) {
    // The probe prints "runtime" and the runtime's arguments, then
    // "tindrafel" and the tool's, each argument in brackets on a line.
    RunResult result = run_command_line(folder.path(), line, "argv_probe.exe");
    std::istringstream printed(result.out);
    std::vector<Lines> splits;
    for (std::string printed_line; std::getline(printed, printed_line);) {
      if (printed_line.empty() || printed_line.front() != '[')
        splits.emplace_back();
      else if (!splits.empty())
        splits.back().push_back(printed_line);
    }
    ASSERT_EQ(splits.size(), 2u) << line << ": " << result.out << result.err;
    // The program's name, first, is never used.
    for (Lines& split : splits) {
      ASSERT_FALSE(split.empty()) << line;
      split.erase(split.begin());
    }
    EXPECT_EQ(splits[1], splits[0]) << line;
  }
}

TEST(WindowsSharing, AFileHeldForDeletionIsReadAlikeByBothReaders) {
  if (!windows_build())
    GTEST_SKIP() << "only Windows opens files with sharing modes";
  Game game;
  // Enough levels that the batched reader's threads read them.
  for (int i = 0; i < 4097; ++i)
    game.level("level" + std::to_string(i), "Level " + std::to_string(i));
  game.level("held.lev", "Held title");
  setenv("TINDRAFEL_HELD_FILE", "lev\\held.lev", 1);
  RunResult batched = run_command_line(game.folder().path(), "held");
  RunResult sequential = run_command_line(game.folder().path(), "held", "tindrafel_sequential.exe");
  unsetenv("TINDRAFEL_HELD_FILE");
  EXPECT_EQ(batched.out, "held.lev        \"Held title\"\n");
  EXPECT_EQ(batched.err, "");
  EXPECT_EQ(batched.status, 0);
  EXPECT_EQ(sequential.out, batched.out);
  EXPECT_EQ(sequential.err, batched.err);
  EXPECT_EQ(sequential.status, batched.status);
}

TEST(FullDisk, AFileThatFillsTheDiskMidwayGivesNoSpaceLeft) {
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a small file system needs root";
  SmallFileSystem disk("64k");
  if (!disk.mounted())
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(disk.failure());
  Game game;
  for (int i = 0; i < 3000; ++i)
    game.level("level" + std::to_string(i), "Level number " + std::to_string(i));
  // Room for a few of the lines: the disk takes part of a write, then none.
  disk.folder().write_file("filler", std::string(60000, 'x'));
  RunResult result = run_into_file(game.folder().path(), "level", disk.folder() / "output.txt");
  EXPECT_EQ(result.err, "tindrafel: write error: No space left on device\n");
  EXPECT_EQ(result.status, 2);
}

TEST(WindowsDevices, EveryDeviceNameIsNotARegularFile) {
  if (!windows_build())
    GTEST_SKIP() << "only Windows opens a device for these names";
  struct Name {
    std::string written;  // in UTF-8, which Wine gives Windows as these characters
    std::string shown;    // in code page 1252, the tests' locale's
  };
  std::vector<Name> devices;
  std::vector<Name> files;
  // Before an extension, or spaces and a dot, a device name still means the
  // device to every other program.
  for (const char* name : {"con", "PRN", "Aux", "nul", "com1", "COM9", "lpt1", "LpT9", "con.",
                           "prn ", "con.lev", "nul.txt", "aux.tar.gz", "Com5.lev"})
    devices.push_back({name, name});
  for (const char* name : {"com0", "lpt10", "console", "conx.lev", "nul_", "com1x", "xcon"})
    files.push_back({name, name});
  // Superscript 1, 2 and 3 are port numbers too; no other superscript is.
  devices.insert(devices.end(), {{"COM¹", "COM\xB9"},
                                 {"lpt²", "lpt\xB2"},
                                 {"LPT³.lev", "LPT\xB3.lev"},
                                 {"Com² .txt", "Com\xB2 .txt"}});
  files.insert(files.end(), {{"com⁴", "com?"}, {"COM¹¹", "COM\xB9\xB9"}, {"con¹", "con\xB9"}});
  Game game;
  Lines warnings;
  for (const Name& name : devices) {
    game.level(name.written, "Device");
    warnings.push_back("tindrafel: lev/" + name.shown + ": Not a regular file");
  }
  Lines lines;
  for (const Name& name : files) {
    game.level(name.written, "File");
    lines.push_back(match_line(name.shown, "File"));
  }
  std::sort(warnings.begin(), warnings.end());
  std::sort(lines.begin(), lines.end());
  // The same in every run: no device is ever opened.
  for (int attempt = 0; attempt < 2; ++attempt) {
    RunResult result = game.run({""});
    EXPECT_EQ(sorted_lines(result.out), lines);
    EXPECT_EQ(sorted_lines(result.err), warnings);
    EXPECT_EQ(result.status, 0);
  }
}

}  // namespace
