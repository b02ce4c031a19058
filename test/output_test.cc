// What the tool prints: its usage text, its lines, its options, and how it shows a
// stranger's bytes and its own write errors.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "expected_run.h"
#include "main.h"
#include "tool_runner.h"

namespace {

// Runs the tool as its users would, on levels each test writes for itself, and compares its exact
// output text and exit status with what is expected. A Game gathers the levels and then starts the
// tool; RunOptions chooses where standard output leads: a pipe, a full device, a closed
// descriptor, a pipe without a reader, or a terminal. Listings of several levels go through
// sorted_lines first, so these tests do not depend on the order in which levels are reported.
TEST(Usage, NoArgumentsPrintsTheUsageText) {
  TestFolder empty;
  RunResult result = run(empty.path(), {});
  // One line of the text on each line of the source.
  // clang-format off
  EXPECT_EQ(result.out,
            "tindrafel " TINDRAFEL_VERSION "\n"
            "usage: tindrafel [options] searchphrase\n"
            "\n"
            "options:\n"
            "  -d    use msdos-style wildcard matching\n"
            "  -r    use regexp matching (gcc regexp implementation is incomplete)\n"
            "  -c    be sensitive casewise\n"
            "\n"
            "make sure exe is placed in ravo folder so it can find levs\n");
  // clang-format on
  EXPECT_EQ(result.err, "");
  // Being started without arguments counts as success, unlike a failed write of the same text,
  // which WriteErrors expects to give 2.
  EXPECT_EQ(result.status, 0);
}

TEST(Usage, AWordThatAsksForHelpFindingNothingGetsAHint) {
  Game unfound;
  unfound.level("other", "Other");
  // The word is the phrase all the same: a level titled with it is found,
  // and then no hint is given. Each title is matched whole.
  Game found;
  const std::string words[] = {"--help", "-h", "-help", "/?"};
  for (const std::string& word : words)
    found.level("level" + std::to_string(&word - words), word);
  for (const std::string& word : words) {
    const std::string hint = "tindrafel: no title matches \"" + word +
                             "\": the last word is always the phrase; run tindrafel alone for "
                             "the usage\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{word}, {"-c", word}, {"-d", word}, {"-r", word}}) {
      RunResult result = unfound.run(args);
      EXPECT_EQ(result.out, "") << args.front();
      EXPECT_EQ(result.err, hint) << args.front();
      EXPECT_EQ(result.status, 0) << args.front();
    }
    RunResult result = found.run({"-d", word});
    EXPECT_EQ(result.out, match_line("level" + std::to_string(&word - words), word) + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
  // A word that asks other tools for nothing gets no hint.
  EXPECT_EQ(unfound.run({"--version"}).err, "");
}

// The name is padded to twelve characters and four spaces follow, so titles start in column 17. A
// longer name is not cut but pushes its title along: thirteen_char ends one column later, and so
// does its gap.
TEST(Output, LineFormat) {
  const std::string full_title = "A title that fills all fifty-one bytes of its field";
  ASSERT_EQ(full_title.size(), LEVEL_TITLE_SIZE);
  Game game;
  game.level("abcde", "Five")
      .level("twelve_chars", "Twelve")
      .level("thirteen_char", "Thirteen")
      .level("full", full_title + "tail beyond the field");
  // The empty phrase is found in every title, so all four levels are listed.
  RunResult result = game.run({""});
  EXPECT_EQ(sorted_lines(result.out),
            (Lines{"abcde           \"Five\"", "full            \"" + full_title + "\"",
                   "thirteen_char    \"Thirteen\"", "twelve_chars    \"Twelve\""}));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST(Output, WarningsComeAmongTheLinesInTheListingsOrder) {
  if (windows_build())
    GTEST_SKIP() << "Wine lists in an order of its own";
  // Levels and files that cannot be read, mixed in the listing, and a
  // folder that cannot be listed.
  Game game;
  for (int i = 0; i < 8; ++i)
    game.level("level" + std::to_string(i), "Level \x1b" + std::to_string(i));
  game.level("locked", "Level locked");
  game.folder().make_inaccessible("lev/locked");
  game.folder().make_symlink("gone", "lev/dangling\x07");
  ASSERT_EQ(mkfifo((game.folder() / "lev/pipe").c_str(), 0644), 0);
  game.folder().make_dir("lev/closed");
  game.folder().make_inaccessible("lev/closed");
  const std::string obstacle = why_tool_cannot_run_as_ordinary_user(game.folder().path());
  if (!obstacle.empty())
    GTEST_SKIP() << obstacle;
  struct Case {
    Output output;
    Shown shown;
  };
  for (const Case c :
       {Case{Output::kPipeWithErrors, Shown::kBytes}, Case{Output::kTerminal, Shown::kTerminal}}) {
    const std::string expected =
        expected_run(game.folder().path(), title_contains("level"), c.shown, true).combined;
    // Some warning of a file lies between two lines.
    ASSERT_LT(expected.find("tindrafel: lev/", expected.find("\"Level")),
              expected.rfind("\"Level"));
    RunResult result = game.run({"level"}, RunOptions{c.output, true});
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.status, 0);
  }
}

TEST(Options, AnywhereAndAsThePhrase) {
  Game game;
  game.level("dash-d", "-d")
      .level("dash-dd", "-D")
      .level("dash-c", "-c")
      .level("dash-cc", "-C")
      .level("forest1", "Forest Run")
      .level("forest2", "forest walk")
      .level("mixed", "xAbCx");
  struct Case {
    std::vector<std::string> args;
    Lines names;
  };
  // The last word is the phrase, even when it looks like an option, and a lower-case option word
  // counts wherever it stands. A lone -c is thus both: it searches for "-c" with case respected
  // and misses "-C". Upper-case words are no options, so -R leaves "forest.*" a plain text that no
  // title contains. With -d the pattern must cover the whole title, and -r wins over -d in either
  // order.
  const Case cases[] = {
      {{"-d"}, {"dash-d", "dash-dd"}},
      {{"-c"}, {"dash-c"}},
      {{"-D"}, {"dash-d", "dash-dd"}},
      {{"-C", "-c", "-C"}, {"dash-cc"}},
      {{"forest"}, {"forest1", "forest2"}},
      {{"-D", "forest", "-R", "forest"}, {"forest1", "forest2"}},
      {{"-c", "Forest"}, {"forest1"}},
      {{"Forest", "-c", "forest"}, {"forest2"}},
      {{"ABC"}, {"mixed"}},
      {{"-c", "ABC"}, {}},
      {{"-d", "f*"}, {"forest1", "forest2"}},
      {{"-d", "*RUN"}, {"forest1"}},
      {{"-d", "forest"}, {}},
      {{"-d", "-c", "f*"}, {"forest2"}},
      {{"-d", "-r", "forest.*"}, {"forest1", "forest2"}},
      {{"-r", "-d", "forest.*"}, {"forest1", "forest2"}},
      {{"-r", "[A-Z]orest.*"}, {"forest1", "forest2"}},
      {{"-r", "-c", "[A-Z]orest.*"}, {"forest1"}},
      {{"-R", "forest.*"}, {}},
  };
  for (const Case& c : cases) {
    RunResult result = game.run(c.args);
    Lines names;
    // Cutting at the first space leaves the bare name, as no level name here contains one.
    for (const std::string& line : sorted_lines(result.out))
      names.push_back(line.substr(0, line.find(' ')));
    std::string shown;
    for (const std::string& arg : c.args)
      shown += " '" + arg + "'";
    EXPECT_EQ(names, c.names) << "arguments" << shown;
    EXPECT_EQ(result.status, 0) << "arguments" << shown;
  }
  EXPECT_EQ(game.run({"abc"}).out, "mixed           \"xAbCx\"\n");
}

TEST(Options, UpperCaseOptionWordAsThePhraseIsOnlyThePhrase) {
  // Folded first, the phrase would become the option and take its role.
  Game game;
  game.level("d", "-d")
      .level("use-d", "use -D here")
      .level("r", "-r")
      .level("use-r", "use -R here");
  game.level("c", "-c").level("use-c", "use -C here");
  struct Case {
    std::string phrase;
    Lines lines;
  };
  // Taken as -d, the phrase would have to match the whole title and lose "use -D here"; taken as
  // -c, it would respect case and could not find both spellings.
  const Case cases[] = {
      {"-D", {"d               \"-d\"", "use-d           \"use -D here\""}},
      {"-R", {"r               \"-r\"", "use-r           \"use -R here\""}},
      {"-C", {"c               \"-c\"", "use-c           \"use -C here\""}},
  };
  for (const Case& c : cases) {
    RunResult result = game.run({c.phrase});
    EXPECT_EQ(sorted_lines(result.out), c.lines) << c.phrase;
    EXPECT_EQ(result.status, 0) << c.phrase;
  }
}

TEST(WriteErrors, AreReportedWithStatusTwo) {
  Game game;
  game.level("one", "Title");
  struct Case {
    Output output;
    std::vector<std::string> args;
    std::string err;
  };
  // The cases without arguments show that the usage text is checked for write errors too. The
  // others need a phrase that matches, or there would be no line to write.
  const Case cases[] = {
      {Output::kDevFull, {"title"}, "tindrafel: write error: No space left on device\n"},
      {Output::kDevFull, {}, "tindrafel: write error: No space left on device\n"},
      {Output::kClosed, {"title"}, "tindrafel: write error: Bad file descriptor\n"},
      // The same reason on Windows, whose runtime gives none of its own.
      {Output::kReaderGone, {"title"}, "tindrafel: write error: Broken pipe\n"},
      {Output::kReaderGone, {}, "tindrafel: write error: Broken pipe\n"},
  };
  for (const Case& c : cases) {
    RunResult result = game.run(c.args, RunOptions{c.output, false});
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 2);
  }
}

TEST(Terminal, ControlBytesAreShownAsQuestionMarks) {
  if (windows_build())
    GTEST_SKIP() << "Windows has no pseudo-terminals and control bytes in file names to test with";
  Game game;
  const std::string title = "Evil\x1b]0;pwned\x07\x1b[2J\x7f title";
  game.level("a\x1b[1m", title);
  game.folder().make_symlink("gone", "lev/b\x1b[2J");

  RunResult terminal = game.run({"evil"}, RunOptions{Output::kTerminal, false});
  EXPECT_EQ(sorted_lines(terminal.out), (Lines{"a?[1m           \"Evil?]0;pwned??[2J? title\"",
                                               "tindrafel: lev/b?[2J: No such file or directory"}));
  EXPECT_EQ(terminal.status, 0);

  // Through a pipe the bytes pass unchanged in both streams, so a program reading them gets the
  // real names.
  RunResult piped = game.run({"evil"});
  EXPECT_EQ(piped.out, "a\x1b[1m           \"" + title + "\"\n");
  EXPECT_EQ(piped.err, "tindrafel: lev/b\x1b[2J: No such file or directory\n");
}

/// Sets the environment variable `name` to `value` while it lives, for the
/// programs the test starts.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedVariable() { unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};

/// Whether the system has the locale `name`.
bool has_locale(const char* name) {
  const locale_t locale = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr))
    return false;
  freelocale(locale);
  return true;
}

TEST(Utf8Terminal, TitlesInTheirLettersNamesAsSpelledPaddedByColumns) {
  if (windows_build())
    GTEST_SKIP() << "a Windows console is written in characters of its own";
  struct Case {
    std::string name;
    std::string title;        // the field's bytes, in code page 1252
    std::string on_terminal;  // in UTF-8
  };
  const Case cases[] = {
      // Ten characters in sixteen bytes, padded by columns.
      {"Кирилл.lev", "Plain", "Кирилл.lev      \"Plain\""},
      {"for\xc3\xaat.lev", "For\xEAt Noire", "forêt.lev       \"Forêt Noire\""},
      // Two columns each.
      {"日本.lev", "Wide", "日本.lev        \"Wide\""},
      // A C1 control, raw or spelled in UTF-8, is a letter of the code page;
      // a byte it leaves undefined, and C0 and DEL, show as "?".
      {"csi.lev",
       "\x9b"
       "2J \xc2\x9b"
       "2J \x81\x07\x7f",
       "csi.lev         \"›2J Â›2J ???\""},
      // Whatever is no character in a name, or one no terminal prints.
      {"bad\xff\xc3.lev", "Bad", "bad??.lev       \"Bad\""},
      {"c1\xc2\x9b"
       "2J\x1b.lev",
       "Controls", "c1?2J?.lev      \"Controls\""},
  };
  ASSERT_TRUE(has_locale("en_US.UTF-8")) << "generate the locale en_US.UTF-8 (locale-gen)";
  Game game;
  Lines on_terminal;
  for (const Case& c : cases) {
    game.level(c.name, c.title);
    on_terminal.push_back(c.on_terminal);
  }
  // A level that cannot be read is named as the file system spells it.
  game.folder().make_symlink("gone", "lev/Кирилл\x9b.lev");
  on_terminal.push_back("tindrafel: lev/Кирилл?.lev: No such file or directory");
  std::sort(on_terminal.begin(), on_terminal.end());
  const ScopedVariable locale("LC_ALL", "en_US.UTF-8");
  const RunResult terminal = game.run({""}, RunOptions{Output::kTerminal, false});
  EXPECT_EQ(sorted_lines(terminal.out), on_terminal);
  EXPECT_EQ(terminal.status, 0);

  // A pipe gets the bytes, in every locale.
  const RunResult piped = game.run({"for"});
  EXPECT_EQ(piped.out, "for\xc3\xaat.lev      \"For\xEAt Noire\"\n");
  EXPECT_EQ(piped.err, "tindrafel: lev/Кирилл\x9b.lev: No such file or directory\n");
}

TEST(Utf8Terminal, TheCodePageComesFromTheVariableOrTheLanguage) {
  if (windows_build())
    GTEST_SKIP() << "the Windows build shows titles in its ANSI code page";
  struct Case {
    const char* locale;
    const char* code_page;  // TINDRAFEL_CODEPAGE, or null
    std::string on_terminal;
  };
  // The bytes of "Кир" in code page 1251; "Êèð" in 1252.
  const Case cases[] = {
      {"en_US.UTF-8", nullptr, "cp.lev          \"Êèð?\""},
      {"en_US.UTF-8", "1251", "cp.lev          \"Кир?\""},
      {"ru_RU.UTF-8", nullptr, "cp.lev          \"Кир?\""},
      {"ru_RU.UTF-8", "CP1252", "cp.lev          \"Êèð?\""},
      // A terminal of bytes is given the bytes, control bytes as "?".
      {"C", "1251", "cp.lev          \"\xCA\xE8\xF0?\""},
  };
  Game game;
  game.level("cp.lev", "\xCA\xE8\xF0\x1b");
  for (const Case& c : cases) {
    ASSERT_TRUE(has_locale(c.locale)) << "generate the locale " << c.locale << " (locale-gen)";
    const ScopedVariable locale("LC_ALL", c.locale);
    if (c.code_page != nullptr)
      setenv("TINDRAFEL_CODEPAGE", c.code_page, 1);
    const RunResult terminal = game.run({""}, RunOptions{Output::kTerminal, false});
    unsetenv("TINDRAFEL_CODEPAGE");
    EXPECT_EQ(sorted_lines(terminal.out), Lines{c.on_terminal})
        << c.locale << " " << (c.code_page != nullptr ? c.code_page : "");
  }
}

}  // namespace
