// Runs the real tindrafel binary in temporary game folders.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_folder.h"

namespace {

enum class Output { kPipe, kDevFull, kClosed, kTerminal };

struct RunOptions {
  Output output = Output::kPipe;
  bool as_nobody = false;  // when run by root, who may read anything
};

constexpr uid_t kNobody = 65534;

bool drops_to_nobody(const RunOptions& options) { return options.as_nobody && geteuid() == 0; }

/// Turns root into user 65534, without root's groups.
bool become_nobody() {
  return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

[[noreturn]] void throw_system_error(const std::string& call) {
  throw std::runtime_error(call + ": " + std::strerror(errno));
}

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
};

/// A Windows build folder whose tindrafel.exe is under test instead of this
/// build's binary, run by that folder's Wine runner; empty for this build.
std::string windows_build_folder() {
  const char* folder = std::getenv("TINDRAFEL_WIN32_BUILD");
  return folder != nullptr ? folder : "";
}

bool windows_build() { return !windows_build_folder().empty(); }

std::string binary() {
  return windows_build() ? windows_build_folder() + "/tindrafel.exe" : TINDRAFEL_BINARY;
}

/// A copy of the binary in a temporary folder, for the runs as nobody: the
/// build may lie where that user cannot go, such as in a clone under /root.
const std::string& binary_for_nobody() {
  namespace fs = std::filesystem;
  static const TestFolder folder;
  static const std::string copy = [] {
    std::string path = folder / "tindrafel";
    fs::copy_file(binary(), path);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return path;
  }();
  return copy;
}

/// The words that start `program` with `args`, behind Wine where it is needed.
std::vector<std::string> command_words(const std::string& program,
                                       const std::vector<std::string>& args) {
  std::vector<std::string> words;
  if (windows_build())
    words.push_back(windows_build_folder() + "/wine-run");
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

/// Windows ends its lines in CR LF; compare them as LF.
std::string without_carriage_returns(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
      plain += text[i];
  }
  return plain;
}

/// Ends a child that could not start the program, saying why on its
/// standard error.
[[noreturn]] void child_failed(const char* step, int status) {
  const std::string message =
      std::string("output_test: ") + step + ": " + std::strerror(errno) + "\n";
  ssize_t ignored = write(STDERR_FILENO, message.data(), message.size());
  static_cast<void>(ignored);
  _exit(status);
}

[[noreturn]] void exec_child(const std::string& folder, const std::vector<std::string>& words,
                             const RunOptions& options) {
  if (chdir(folder.c_str()) != 0)
    child_failed("chdir", 126);
  if (drops_to_nobody(options) && !become_nobody())
    child_failed("becoming user 65534", 126);
  if (options.output == Output::kDevFull) {
    int full = open("/dev/full", O_WRONLY);
    dup2(full, STDOUT_FILENO);
    close(full);
  } else if (options.output == Output::kClosed) {
    close(STDOUT_FILENO);
  }
  // The program starts with the standard streams alone, as from a shell,
  // whatever the test runner holds open.
  if (close_range(STDERR_FILENO + 1, ~0U, 0) != 0) {
    for (int fd = STDERR_FILENO + 1; fd < 65536; ++fd)
      close(fd);
  }
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (const std::string& word : words)
    argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  child_failed(argv[0], 127);
}

int wait_status(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/// Why a run as nobody in `folder` cannot start the binary, or "" when it
/// can (or when the tests run as another user than root and keep their own).
std::string why_nobody_cannot_run(const std::string& folder) {
  if (geteuid() != 0)
    return "";
  const std::string& program = binary_for_nobody();
  pid_t child = fork();
  if (child < 0)
    throw_system_error("fork");
  if (child == 0) {
    if (!become_nobody())
      _exit(1);
    _exit(chdir(folder.c_str()) != 0 ? 2 : access(program.c_str(), X_OK) != 0 ? 3 : 0);
  }
  switch (wait_status(child)) {
    case 0:
      return "";
    case 1:
      return "root cannot become user 65534 here";
    case 2:
      return "user 65534 cannot enter " + folder;
    case 3:
      return "user 65534 cannot start " + program;
    default:
      return "the check whether user 65534 can start the binary failed";
  }
}

/// Reads `fds` until each reaches its end, appending to the matching string.
void drain(std::vector<int> fds, std::vector<std::string*> sinks) {
  while (!fds.empty()) {
    std::vector<pollfd> waiting;
    waiting.reserve(fds.size());
    for (int fd : fds)
      waiting.push_back(pollfd{fd, POLLIN, 0});
    if (poll(waiting.data(), waiting.size(), -1) < 0 && errno != EINTR)
      return;
    for (std::size_t i = waiting.size(); i-- > 0;) {
      if (waiting[i].revents == 0)
        continue;
      char buffer[4096];
      ssize_t got = read(fds[i], buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i]);  // a terminal's end shows as EIO
        fds.erase(fds.begin() + static_cast<long>(i));
        sinks.erase(sinks.begin() + static_cast<long>(i));
      }
    }
  }
}

/// Runs `words` in `folder`. Through a terminal, standard error shares it
/// with standard output, and its line ends become "\n" again.
RunResult run_words(const std::string& folder, const std::vector<std::string>& words,
                    const RunOptions& options) {
  RunResult result;
  if (options.output == Output::kTerminal) {
    int terminal = -1;
    pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0)
      throw_system_error("forkpty");
    if (child == 0)
      exec_child(folder, words, options);
    drain({terminal}, {&result.out});
    result.status = wait_status(child);
    result.out = without_carriage_returns(result.out);
    return result;
  }
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0)
    throw_system_error("pipe");
  pid_t child = fork();
  if (child < 0)
    throw_system_error("fork");
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    for (int fd : {out[0], out[1], err[0], err[1]})
      close(fd);
    exec_child(folder, words, options);
  }
  close(out[1]);
  close(err[1]);
  drain({out[0], err[0]}, {&result.out, &result.err});
  result.status = wait_status(child);
  if (windows_build()) {
    result.out = without_carriage_returns(result.out);
    result.err = without_carriage_returns(result.err);
  }
  return result;
}

/// Runs tindrafel with `args` in `folder`.
RunResult run(const std::string& folder, const std::vector<std::string>& args,
              RunOptions options = {}) {
  const std::string program = drops_to_nobody(options) ? binary_for_nobody() : binary();
  return run_words(folder, command_words(program, args), options);
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

using Lines = std::vector<std::string>;

/// A game folder with a level folder of the given names and title fields.
class Game {
 public:
  Game() { folder_.make_dir("lev"); }
  Game& level(const std::string& name, const std::string& title_field) {
    folder_.write_file("lev/" + name, level_file(title_field));
    return *this;
  }
  TestFolder& folder() { return folder_; }
  RunResult run(const std::vector<std::string>& args, RunOptions options = {}) {
    return ::run(folder_.path(), args, options);
  }

 private:
  TestFolder folder_;
};

TEST(Usage, NoArgumentsPrintsTheUsageText) {
  TestFolder empty;
  RunResult result = run(empty.path(), {});
  EXPECT_EQ(result.out,
            "tindrafel 1.01\n"
            "usage: tindrafel [options] searchphrase\n"
            "\n"
            "options:\n"
            "  -d    use msdos-style wildcard matching\n"
            "  -r    use regexp matching (gcc regexp implementation is incomplete)\n"
            "  -c    be sensitive casewise\n"
            "\n"
            "make sure exe is placed in ravo folder so it can find levs\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST(Output, LineFormat) {
  const std::string full_title = "A title that fills all fifty-one bytes of its field";
  ASSERT_EQ(full_title.size(), 51u);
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

TEST(LevelFolder, MissingFolderSaysErrik) {
  TestFolder empty;
  RunResult result = run(empty.path(), {"x"});
  EXPECT_EQ(result.out, "errik\n");
  EXPECT_EQ(result.err, "tindrafel: lev/: No such file or directory\n");
  EXPECT_EQ(result.status, 0);
}

TEST(LevelFolder, LevelsInSubfoldersAreNeverRead) {
  Game game;
  game.level("top", "Match top");
  game.folder().make_dir("lev/sub/deeper");
  game.folder().write_file("lev/sub/inner", level_file("Match inner"));
  game.folder().write_file("lev/sub/deeper/deepest", level_file("Match deepest"));
  RunResult result = game.run({"match"});
  EXPECT_EQ(result.out, "top             \"Match top\"\n");
  EXPECT_EQ(result.status, 0);
}

TEST(LevelFolder, UnlistableSubfolderSaysErrikBeforeAnyResult) {
  if (windows_build())
    GTEST_SKIP() << "Windows has no permissions to test with";
  Game game;
  game.level("top", "Top level");
  game.folder().make_dir("lev/locked");
  game.folder().make_inaccessible("lev/locked");
  const std::string obstacle = why_nobody_cannot_run(game.folder().path());
  if (!obstacle.empty())
    GTEST_SKIP() << obstacle;
  RunResult result = game.run({"level"}, RunOptions{Output::kPipe, true});
  EXPECT_EQ(result.out, "errik\ntop             \"Top level\"\n");
  EXPECT_EQ(result.err, "tindrafel: lev/locked/: Permission denied\n");
  EXPECT_EQ(result.status, 0);

  // The warning shows a stranger's folder name safely on a terminal.
  game.folder().make_dir("lev/x\x1b[2J");
  game.folder().make_inaccessible("lev/x\x1b[2J");
  RunResult terminal = game.run({"level"}, RunOptions{Output::kTerminal, true});
  EXPECT_EQ(sorted_lines(terminal.out),
            (Lines{"errik", "errik", "tindrafel: lev/locked/: Permission denied",
                   "tindrafel: lev/x?[2J/: Permission denied", "top             \"Top level\""}));
}

TEST(LevelFolder, FolderPathsUpTo257CharactersAreListed) {
  // The enumeration's pattern, the folder's path, a separator and "*", must
  // fit 259 characters.
  const std::string outer(200, 'o');
  struct Case {
    std::size_t path_size;
    bool listed;
  };
  for (const Case c : {Case{257, true}, Case{258, false}, Case{265, false}}) {
    Game game;
    game.level("top", "Top level");
    const std::string folder = "lev/" + outer + "/" + std::string(c.path_size - 205, 'i');
    ASSERT_EQ(folder.size(), c.path_size);
    game.folder().make_dir(folder);
    RunResult result = game.run({"level"});
    const std::string top = "top             \"Top level\"\n";
    EXPECT_EQ(result.out, c.listed ? top : "errik\n" + top) << c.path_size;
    EXPECT_EQ(result.err, c.listed ? "" : "tindrafel: " + folder + "/: File name too long\n")
        << c.path_size;
    EXPECT_EQ(result.status, 0);
  }
}

TEST(LevelFiles, ShortFilesNeverShowAnotherFilesTitle) {
  Game game;
  const std::string header(43, '#');
  game.level("long", "A long title that every other file could inherit");
  game.folder().write_file("lev/empty", "");
  game.folder().write_file("lev/header", header);
  game.folder().write_file("lev/three", header + "Abc");
  game.folder().write_file("lev/nulbyte", header + std::string("Ab\0cd", 5));
  game.folder().write_file("lev/notlevel",
                           "plain text that is no level at all, but is read all the same");
  RunResult result = game.run({""});
  EXPECT_EQ(sorted_lines(result.out),
            (Lines{"empty           \"\"", "header          \"\"",
                   "long            \"A long title that every other file could inherit\"",
                   "notlevel        \"read all the same\"", "nulbyte         \"Ab\"",
                   "three           \"Abc\""}));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST(LevelFiles, UnreadableFilesAreSkippedWithAWarning) {
  if (windows_build())
    GTEST_SKIP() << "Windows has no permissions, symbolic links and named pipes to test with";
  Game game;
  game.level("good", "Good level").level("locked", "Locked level");
  game.folder().make_inaccessible("lev/locked");
  game.folder().make_symlink("gone", "lev/dangling");
  ASSERT_EQ(mkfifo((game.folder() / "lev/pipe").c_str(), 0644), 0);
  game.folder().make_symlink("/dev/zero", "lev/device");
  const std::string obstacle = why_nobody_cannot_run(game.folder().path());
  if (!obstacle.empty())
    GTEST_SKIP() << obstacle;
  RunResult result = game.run({"level"}, RunOptions{Output::kPipe, true});
  EXPECT_EQ(result.out, "good            \"Good level\"\n");
  EXPECT_EQ(sorted_lines(result.err), (Lines{"tindrafel: lev/dangling: No such file or directory",
                                             "tindrafel: lev/device: Not a regular file",
                                             "tindrafel: lev/locked: Permission denied",
                                             "tindrafel: lev/pipe: Not a regular file"}));
  EXPECT_EQ(result.status, 0);
}

#ifdef NO_URING_LAUNCHER
TEST(LevelFiles, SameOutputWhenIoUringIsRefused) {
  if (windows_build())
    GTEST_SKIP() << "io_uring is Linux's";
  Game game;
  // Several blocks of levels, with files that cannot be read among them.
  for (int i = 0; i < 9000; ++i)
    game.level("level" + std::to_string(i), i % 3 == 0 ? "Forest " + std::to_string(i) : "Ice");
  game.folder().write_file("lev/short", std::string(43, '#') + "Forest");
  game.folder().write_file("lev/empty", "");
  game.level("locked", "Forest locked");
  game.folder().make_inaccessible("lev/locked");
  game.folder().make_symlink("gone", "lev/dangling");
  ASSERT_EQ(mkfifo((game.folder() / "lev/pipe").c_str(), 0644), 0);
  game.folder().make_symlink("/dev/null", "lev/device");
  const RunOptions as_nobody{Output::kPipe, true};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"forest"}, {"-d", "*1?"}, {"-r", "-c", "(Forest|Ice).*"}}) {
    RunResult plain = game.run(args, as_nobody);
    std::vector<std::string> words{NO_URING_LAUNCHER, binary()};
    words.insert(words.end(), args.begin(), args.end());
    RunResult refused = run_words(game.folder().path(), words, as_nobody);
    EXPECT_FALSE(plain.out.empty());
    EXPECT_EQ(std::count(plain.err.begin(), plain.err.end(), '\n'), 4) << plain.err;
    EXPECT_EQ(refused.out, plain.out) << args.back();
    EXPECT_EQ(refused.err, plain.err) << args.back();
    EXPECT_EQ(refused.status, plain.status) << args.back();
  }
}
#endif

TEST(Expressions, RejectedExpressionIsAnError) {
  Game game;
  game.level("one", "title");
  RunResult result = game.run({"-r", "(unclosed"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("tindrafel: invalid regular expression: ", 0), 0u) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  EXPECT_EQ(result.status, 2);

  RunResult deep = game.run({"-r", std::string(15000, '(') + "a" + std::string(15000, ')')});
  EXPECT_EQ(deep.err,
            "tindrafel: invalid regular expression: groups nested deeper than 256 levels\n");
  EXPECT_EQ(deep.status, 2);
}

TEST(Expressions, CompiledOnlyWhenThereIsATitle) {
  TestFolder folder;
  folder.make_dir("lev");
  RunResult result = run(folder.path(), {"-r", "(unclosed"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST(Expressions, CatastrophicBacktrackingIsAvoided) {
  Game game;
  game.level("as", std::string(51, 'a')).level("asb", std::string(50, 'a') + "b");
  RunResult result = game.run({"-r", "(a|a)*b"});
  EXPECT_EQ(result.out, "asb             \"" + std::string(50, 'a') + "b\"\n");
  EXPECT_EQ(result.status, 0);
}

/// Runs tindrafel with `args` in `folder` with one of its limits lowered,
/// given as the shell's ulimit option and value: "-v" for the address space
/// and "-s" for the stack, in KiB, "-n" for the descriptors. The shell sets
/// the limit on itself alone, then becomes tindrafel.
RunResult run_limited(const std::string& folder, const std::string& limit, long value,
                      const std::vector<std::string>& args) {
  std::vector<std::string> words{
      "/bin/sh", "-c", "ulimit " + limit + " " + std::to_string(value) + R"( && exec "$0" "$@")",
      binary()};
  words.insert(words.end(), args.begin(), args.end());
  return run_words(folder, words, {});
}

/// Why the tool's own limits cannot be lowered for a test here; null where
/// they can.
const char* why_limits_cannot_be_lowered() {
#if defined(__SANITIZE_ADDRESS__)
  return "AddressSanitizer reserves a vast address space, takes far more stack and needs "
         "descriptors of its own";
#else
  return windows_build() ? "Wine's own needs would meet the limit first" : nullptr;
#endif
}

TEST(LevelFiles, NoLevelIsLostUnderFewDescriptors) {
  if (const char* reason = why_limits_cannot_be_lowered())
    GTEST_SKIP() << reason;
  Game game;
  game.level("full", "Full level");
  // Read again the plain way, after the batched reader, which needs a
  // descriptor of its own.
  game.folder().write_file("lev/short", std::string(43, '#') + "Short");
  // The standard streams take three, the level folder a fourth.
  for (long descriptors : {5, 6, 8}) {
    RunResult result = run_limited(game.folder().path(), "-n", descriptors, {""});
    EXPECT_EQ(sorted_lines(result.out),
              (Lines{"full            \"Full level\"", "short           \"Short\""}))
        << descriptors;
    EXPECT_EQ(result.err, "") << descriptors;
    EXPECT_EQ(result.status, 0) << descriptors;
  }
}

TEST(OutOfMemory, IsOneLineAndStatusTwoNeverAnAbort) {
  if (const char* reason = why_limits_cannot_be_lowered())
    GTEST_SKIP() << reason;
  Game game;
  game.level("one", std::string(51, 'y'));
  // The least address space, in steps of 16 KiB, in which a small run ends
  // well; every case below needs several MiB more. Below it the loader may
  // fail to start the program (127), and the program itself may only report.
  long room = 1024;
  for (; room < 256L * 1024; room += 16) {
    RunResult result = run_limited(game.folder().path(), "-v", room, {"-r", "y*"});
    if (result.status == 0)
      break;
    if (result.status != 127) {
      EXPECT_EQ(result.err, "tindrafel: out of memory\n") << room << " KiB";
    }
    EXPECT_TRUE(result.status == 127 || result.status == 2) << room << " KiB: " << result.status;
  }
  ASSERT_LT(room, 256L * 1024);
  room += 1024;
  EXPECT_EQ(run_limited(game.folder().path(), "-v", room, {"-r", "y*"}).out,
            "one             \"" + std::string(51, 'y') + "\"\n");

  std::string brackets;
  for (int i = 0; i < 9000; ++i)
    brackets += "[a-z]";
  // Many files below the level folder make a listing too large to hold.
  game.folder().make_dir("lev/many");
  for (int i = 0; i < 30000; ++i)
    game.folder().write_file("lev/many/" + std::to_string(i), "");
  const std::vector<std::string> cases[] = {{"y"}, {"-r", brackets}};
  for (const std::vector<std::string>& args : cases) {
    RunResult result = run_limited(game.folder().path(), "-v", room, args);
    EXPECT_EQ(result.out, "") << args.back().substr(0, 10);
    EXPECT_EQ(result.err, "tindrafel: out of memory\n") << args.back().substr(0, 10);
    EXPECT_EQ(result.status, 2) << args.back().substr(0, 10);
  }
}

TEST(Expressions, TooLargeForTheStackIsRefusedNotCrashed) {
  if (const char* reason = why_limits_cannot_be_lowered())
    GTEST_SKIP() << reason;
  Game game;
  game.level("one", "title");
  // libstdc++ takes about 100 bytes of stack per letter to compile a phrase,
  // and as much per state to run a repeated group.
  const std::string cases[] = {std::string(3000, 'a'), "(){1150}", "(a?){1150}"};
  for (const std::string& phrase : cases) {
    RunResult result = run_limited(game.folder().path(), "-s", 256, {"-r", phrase});
    EXPECT_EQ(result.err, "tindrafel: invalid regular expression: expression is too large\n")
        << phrase.substr(0, 10);
    EXPECT_EQ(result.status, 2) << phrase.substr(0, 10);
  }
  // A phrase the stack can hold still runs.
  EXPECT_EQ(run_limited(game.folder().path(), "-s", 256, {"-r", "t.*"}).out,
            "one             \"title\"\n");
  // The default stack holds the largest automaton.
  EXPECT_EQ(run_limited(game.folder().path(), "-s", 8192, {"-r", std::string(3000, 'a')}).status,
            0);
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

/// Where Wine finds a file of this system.
std::string windows_path(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

/// Starts `line` exactly as written, from Windows: a runner from this system
/// would quote every argument it passes.
RunResult run_command_line(const std::string& folder, const std::string& arguments) {
  std::string line = windows_path(binary()) + " " + arguments;
  setenv("TINDRAFEL_COMMAND_LINE", line.c_str(), 1);
  RunResult result =
      run_words(folder, command_words(windows_build_folder() + "/command_line_runner.exe", {}), {});
  unsetenv("TINDRAFEL_COMMAND_LINE");
  return result;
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
  struct Case {
    std::string arguments;
    std::string name;
  };
  const Case cases[] = {
      {R"(-c "x y")", "space"},
      {R"(-c a\"b)", "quote"},  // an odd backslash makes the quote ordinary
      {R"(-c "a\\"b)", "one"},  // a pair before a quote gives one backslash
      {R"(-c a\\b)", "two"},    // elsewhere backslashes are ordinary
  };
  for (const Case& c : cases) {
    RunResult result = run_command_line(game.folder().path(), c.arguments);
    EXPECT_EQ(sorted_lines(result.out).size(), 1u) << c.arguments;
    EXPECT_EQ(result.out.substr(0, c.name.size() + 1), c.name + " ") << c.arguments;
  }
}

TEST(WindowsDevices, DeviceNamesAreNotRead) {
  if (!windows_build())
    GTEST_SKIP() << "only Windows opens a device for these names";
  Game game;
  game.level("good", "Good level").level("con", "Console").level("aux", "Auxiliary");
  RunResult result = game.run({""});
  EXPECT_EQ(result.out, "good            \"Good level\"\n");
  // Opening CON fails where there is no console, or gives a device; either
  // way nothing is read from it.
  Lines warnings = sorted_lines(result.err);
  ASSERT_EQ(warnings.size(), 2u) << result.err;
  EXPECT_EQ(warnings[0], "tindrafel: lev/aux: Not a regular file");
  EXPECT_EQ(warnings[1].rfind("tindrafel: lev/con: ", 0), 0u) << warnings[1];
  EXPECT_EQ(result.status, 0);
}

}  // namespace
