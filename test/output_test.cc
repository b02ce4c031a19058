// What the tool prints: its usage text, its lines, its options, and how it shows a
// stranger's bytes and its own write errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "main.h"
#include "tool_runner.h"

namespace {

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
  EXPECT_EQ(result.status, 0);
}

TEST(Output, LineFormat) {
  const std::string full_title = "A title that fills all fifty-one bytes of its field";
  ASSERT_EQ(full_title.size(), LEVEL_TITLE_SIZE);
  Game game;
  game.level("abcde", "Five")
      .level("twelve_chars", "Twelve")
      .level("thirteen_char", "Thirteen")
      .level("full", full_title + "tail beyond the field");
  RunResult result = game.run({""});
  EXPECT_EQ(sorted_lines(result.out),
            (Lines{"abcde           \"Five\"", "full            \"" + full_title + "\"",
                   "thirteen_char    \"Thirteen\"", "twelve_chars    \"Twelve\""}));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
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
