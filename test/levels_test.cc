// Which levels are read and what reading them gives: the level folder, its
// files, and those that cannot be read.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "expected_run.h"
#include "tool_runner.h"
#ifdef __linux__
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "unmount.h"
#endif

namespace {

/// Where Debian installs strace, which counts the threads that read.
[[maybe_unused]] constexpr const char* STRACE = "/usr/bin/strace";

TEST(LevelFolder, MissingFolderSaysErrikAndWhereToRunTheTool) {
  TestFolder empty;
  RunResult result = run(empty.path(), {"x"});
  EXPECT_EQ(result.out, "errik\n");
  EXPECT_EQ(result.err,
            "tindrafel: lev/: No such file or directory (run tindrafel from the game's folder)\n");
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
  Game game;
  game.level("top", "Top level");
  game.folder().make_dir("lev/locked");
  game.folder().make_inaccessible("lev/locked");
  const std::string obstacle = why_tool_cannot_run_as_ordinary_user(game.folder().path());
  if (!obstacle.empty())
    GTEST_SKIP() << obstacle;
  RunResult result = game.run({"level"}, RunOptions{Output::kPipe, true});
  EXPECT_EQ(result.out, "errik\ntop             \"Top level\"\n");
  EXPECT_EQ(result.err, "tindrafel: lev/locked/: Permission denied\n");
  EXPECT_EQ(result.status, 0);
  // Into one pipe, as `2>&1` sends them, the warning follows its errik.
  RunResult one_pipe = game.run({"level"}, RunOptions{Output::kPipeWithErrors, true});
  EXPECT_EQ(one_pipe.out,
            "errik\ntindrafel: lev/locked/: Permission denied\ntop             \"Top level\"\n");
  if (windows_build())
    return;  // Wine gives no terminal that the tool would know as one

  // The warning shows a stranger's folder name safely on a terminal.
  game.folder().make_dir("lev/x\x1b[2J");
  game.folder().make_inaccessible("lev/x\x1b[2J");
  RunResult terminal = game.run({"level"}, RunOptions{Output::kTerminal, true});
  EXPECT_EQ(sorted_lines(terminal.out),
            (Lines{"errik", "errik", "tindrafel: lev/locked/: Permission denied",
                   "tindrafel: lev/x?[2J/: Permission denied", "top             \"Top level\""}));
}

/// The names in `folder`, in the order the system lists them.
Lines listing_order(const std::string& folder) {
  Lines names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr)
    return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  closedir(dir);
  return names;
}

TEST(LevelFolder, FoldersListedAfterManyLevelsSayErrikBeforeAnyResult) {
  // Blocks of levels are read while the folder is still being listed: the
  // errik of a folder listed after thousands of levels, and its warning,
  // come before the first result all the same, and the results and the
  // warnings of files in the listing's order.
  Game game;
  constexpr int LEVELS = 9000;
  for (int i = 0; i < LEVELS; ++i)
    game.level("level" + std::to_string(i), i % 4 == 0 ? "Match " + std::to_string(i) : "Other");
  constexpr int LOCKED = 20;
  for (int i = 0; i < LOCKED; ++i) {
    game.folder().make_dir("lev/locked" + std::to_string(i));
    game.folder().make_inaccessible("lev/locked" + std::to_string(i));
  }
  game.level("unreadable", "Match unreadable");
  game.folder().make_inaccessible("lev/unreadable");
  const std::string obstacle = why_tool_cannot_run_as_ordinary_user(game.folder().path());
  if (!obstacle.empty())
    GTEST_SKIP() << obstacle;

  // The folders' hashes spread them over the listing: some lie far behind
  // the first block of 4096 levels.
  const Lines listed = listing_order(game.folder() / "lev");
  const auto last_locked =
      std::find_if(listed.rbegin(), listed.rend(),
                   [](const std::string& name) { return name.rfind("locked", 0) == 0; });
  ASSERT_GT(listed.rend() - last_locked, 4096);
  const TitleMatches matches = title_contains("match");
  const ExpectedRun expected = expected_run(game.folder().path(), matches, Shown::kBytes, true);
  ASSERT_EQ(std::count(expected.err.begin(), expected.err.end(), '\n'), LOCKED + 1);

  const RunOptions as_ordinary_user{Output::kPipe, true};
  if (windows_build()) {
    // Wine lists in an order of its own, and has no terminal to share.
    RunResult result = game.run({"match"}, as_ordinary_user);
    const std::string errik = expected.out.substr(0, LOCKED * std::string("errik\n").size());
    EXPECT_EQ(result.out.substr(0, errik.size()), errik);
    EXPECT_EQ(sorted_lines(result.out), sorted_lines(expected.out));
    EXPECT_EQ(sorted_lines(result.err), sorted_lines(expected.err));
    return;
  }
  std::vector<std::vector<std::string>> launchers{{reachable_copy(binary())}};
#ifdef NO_URING_LAUNCHER
  launchers.push_back({reachable_copy(NO_URING_LAUNCHER), reachable_copy(binary())});
#endif
  const std::string on_terminal =
      expected_run(game.folder().path(), matches, Shown::kTerminal, true).combined;
  for (std::vector<std::string> words : launchers) {
    words.emplace_back("match");
    RunResult piped = run_words(game.folder().path(), words, as_ordinary_user);
    EXPECT_EQ(piped.out, expected.out) << words[0];
    EXPECT_EQ(piped.err, expected.err) << words[0];
    EXPECT_EQ(piped.status, 0) << words[0];
    // Into one pipe, and on a terminal, where each line goes out as it is
    // printed, the warnings among the results.
    RunResult one_pipe =
        run_words(game.folder().path(), words, RunOptions{Output::kPipeWithErrors, true});
    EXPECT_EQ(one_pipe.out, expected.combined) << words[0];
    RunResult shared = run_words(game.folder().path(), words, RunOptions{Output::kTerminal, true});
    EXPECT_EQ(shared.out, on_terminal) << words[0];
    EXPECT_EQ(shared.status, 0) << words[0];
  }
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

TEST(LevelFolder, DeepFoldersNeverCrashASmallStack) {
  if (const char* reason = why_limits_cannot_be_lowered())
    GTEST_SKIP() << reason;
  // Folders 124 deep, a path of 252 characters, beside enough levels that
  // the listing runs on a thread of its own, whose stack the limit sizes.
  Game game;
  constexpr int LEVELS = 5000;
  for (int i = 0; i < LEVELS; ++i)
    game.level("level" + std::to_string(i), i == LEVELS / 2 ? "Match" : "Other");
  std::string deep = "lev";
  while (deep.size() + 2 <= 252)
    deep += "/a";
  game.folder().make_dir(deep);
  game.folder().write_file(deep + "/inner", level_file("Match inner"));
  const std::string expected = match_line("level" + std::to_string(LEVELS / 2), "Match") + "\n";
  // At 16 KiB the C library's own loading of the locale overflowed the
  // run's stack in about one run of fifteen, whatever the tool does; at 24
  // KiB in none of 200.
  for (long stack_kib : {24, 32, 48}) {
    RunResult result = run_limited(game.folder().path(), "-s", stack_kib, {"match"});
    EXPECT_EQ(result.out, expected) << stack_kib << " KiB";
    EXPECT_EQ(result.err, "") << stack_kib << " KiB";
    EXPECT_EQ(result.status, 0) << stack_kib << " KiB";
  }
}

TEST(LevelFiles, ShortFilesNeverShowAnotherFilesTitle) {
  Game game;
  const std::string header = level_header();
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
  // Each warning has its own reason, though all are printed after the block
  // of files is read.
  Game game;
  game.level("good", "Good level").level("locked", "Locked level");
  game.folder().make_inaccessible("lev/locked");
  game.folder().make_symlink("gone", "lev/dangling");
  ASSERT_EQ(mkfifo((game.folder() / "lev/pipe").c_str(), 0644), 0);
  game.folder().make_symlink("/dev/zero", "lev/device");
  const std::string obstacle = why_tool_cannot_run_as_ordinary_user(game.folder().path());
  if (!obstacle.empty())
    GTEST_SKIP() << obstacle;
  RunResult result = game.run({"level"}, RunOptions{Output::kPipe, true});
  EXPECT_EQ(result.out, "good            \"Good level\"\n");
  Lines warnings{"tindrafel: lev/device: Not a regular file",
                 "tindrafel: lev/locked: Permission denied",
                 "tindrafel: lev/pipe: Not a regular file"};
  // Wine lists no link that leads nowhere.
  if (!windows_build())
    warnings.insert(warnings.begin(), "tindrafel: lev/dangling: No such file or directory");
  EXPECT_EQ(sorted_lines(result.err), warnings);
  EXPECT_EQ(result.status, 0);
}

TEST(LevelFiles, EveryNameIsReadAndShownAsThePlatformSpellsIt) {
  struct Case {
    std::string name;
    std::string title;
    std::string shown_on_windows;  // in code page 1252, the tests' locale's
  };
  const Case cases[] = {
      {"plain.lev", "Plain", "plain.lev"},
      {"Кирилл.lev", "Cyrillic", "??????.lev"},
      {"日本語.lev", "Japanese", "???.lev"},
      {"café.lev", "Latin-1", "caf\xE9.lev"},
      {"Ünïcödé", "More Latin-1",
       "\xDCn\xEF"
       "c\xF6"
       "d\xE9"},
      {"dot.", "Trailing dot", "dot."},
      {"trailspace ", "Trailing space", "trailspace "},
      {"Case.lev", "Upper case", "Case.lev"},
      {"case.lev", "Lower case", "case.lev"},
  };
  Game game;
  Lines expected;
  for (const Case& c : cases) {
    game.level(c.name, c.title);
    expected.push_back(match_line(windows_build() ? c.shown_on_windows : c.name, c.title));
  }
  std::sort(expected.begin(), expected.end());
  // Folders of such names are walked, not read: no errik, no warning.
  game.folder().make_dir("lev/Папка.");
  game.folder().write_file("lev/Папка./inner", level_file("Inner"));
  game.folder().make_dir("lev/sub ");
  RunResult result = game.run({""});
  EXPECT_EQ(sorted_lines(result.out), expected);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST(LevelFiles, SameOutputFromTheWindowsSequentialReader) {
  if (!windows_build())
    GTEST_SKIP() << "the program that reads the plain way is the Windows build's";
  Game game;
  // Two blocks of levels, the threads at work in both, with files that the
  // batched reader leaves to the plain way among them.
  for (int i = 0; i < 5000; ++i)
    game.level("level" + std::to_string(i), i % 3 == 0 ? "Forest " + std::to_string(i) : "Ice");
  game.folder().write_file("lev/short", std::string(43, '#') + "Forest");
  game.folder().write_file("lev/empty", "");
  game.level("locked", "Forest locked");
  game.folder().make_inaccessible("lev/locked");
  game.level("con.lev", "Forest device");
  game.folder().make_dir("lev/folder");
  const RunOptions as_ordinary_user{Output::kPipe, true};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"forest"}, {"-d", "*1?"}, {"-r", "-c", "(Forest|Ice).*"}}) {
    RunResult batched = game.run(args, as_ordinary_user);
    RunResult plain = run_windows_program(game.folder().path(), "tindrafel_sequential.exe", args,
                                          as_ordinary_user);
    EXPECT_FALSE(batched.out.empty());
    EXPECT_EQ(std::count(batched.err.begin(), batched.err.end(), '\n'), 2) << batched.err;
    EXPECT_EQ(batched.out, plain.out) << args.back();
    EXPECT_EQ(batched.err, plain.err) << args.back();
    EXPECT_EQ(batched.status, plain.status) << args.back();
  }
}

#ifdef NO_URING_LAUNCHER
/// The words that start the tool where io_uring is refused, as a container
/// refuses io_uring_setup, and where only its tables are
/// (io_uring_register): the batched reader of plain threads reads there.
std::vector<std::vector<std::string>> launches_without_io_uring() {
  const std::string launcher = reachable_copy(NO_URING_LAUNCHER);
  const std::string tool = reachable_copy(binary());
  return {{launcher, tool}, {launcher, "--register-refused", tool}};
}

TEST(LevelFiles, SameOutputWhenIoUringIsRefused) {
  if (windows_build())
    GTEST_SKIP() << "io_uring is Linux's";
  Game game;
  // Several blocks of levels, with files that cannot be read among them.
  for (int i = 0; i < 9000; ++i)
    game.level("level" + std::to_string(i), i % 3 == 0 ? "Forest " + std::to_string(i) : "Ice");
  game.folder().write_file("lev/short", level_header() + "Forest");
  game.folder().write_file("lev/empty", "");
  game.level("locked", "Forest locked");
  game.folder().make_inaccessible("lev/locked");
  game.folder().make_symlink("gone", "lev/dangling");
  ASSERT_EQ(mkfifo((game.folder() / "lev/pipe").c_str(), 0644), 0);
  game.folder().make_symlink("/dev/null", "lev/device");
  struct Search {
    std::vector<std::string> args;
    TitleMatches matches;
  };
  const Search searches[] = {
      {{"forest"}, title_contains("forest")},
      {{"-d", "*1?"},
       [](const std::string& title) {
         return title.size() >= 2 && title[title.size() - 2] == '1' && title.back() != '.';
       }},
      {{"-r", "-c", "(Forest|Ice).*"},
       [](const std::string& title) {
         return title.rfind("Forest", 0) == 0 || title.rfind("Ice", 0) == 0;
       }},
  };
  const RunOptions as_ordinary_user{Output::kPipe, true};
  // The plain reader, and the batched ones with io_uring, without it and
  // without its tables, all run by the ordinary user from where it can
  // reach them.
  std::vector<std::vector<std::string>> launches = launches_without_io_uring();
  launches.push_back({reachable_copy(binary())});
  launches.push_back({reachable_copy(SEQUENTIAL_BINARY)});
  for (const Search& search : searches) {
    const ExpectedRun expected =
        expected_run(game.folder().path(), search.matches, Shown::kBytes, true);
    EXPECT_FALSE(expected.out.empty());
    EXPECT_EQ(std::count(expected.err.begin(), expected.err.end(), '\n'), 4) << expected.err;
    for (std::vector<std::string> words : launches) {
      words.insert(words.end(), search.args.begin(), search.args.end());
      RunResult result = run_words(game.folder().path(), words, as_ordinary_user);
      const std::string shown = testing::PrintToString(words);
      EXPECT_EQ(result.out, expected.out) << shown;
      EXPECT_EQ(result.err, expected.err) << shown;
      EXPECT_EQ(result.status, 0) << shown;
    }
  }
}

TEST(LevelFolder, TheFileSystemIsFreeOnceTheRunEnds) {
  // A user unmounts the stick right after a search: no file of the run may
  // still be held then. A ring's files were let go some 80 ms after the
  // run had ended.
  if (windows_build())
    GTEST_SKIP() << "mounting is Linux's";
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a file system takes root";
  TestFolder folder;
  folder.make_dir("disk");
  const std::string disk = folder / "disk";
  std::vector<std::vector<std::string>> launches{{binary()}};
  for (const std::vector<std::string>& launch : launches_without_io_uring())
    launches.push_back(launch);
  for (std::vector<std::string> words : launches) {
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16m") != 0)
      GTEST_SKIP() << "no tmpfs could be mounted here: " << std::strerror(errno);
    // Enough levels for the reading threads to start.
    std::filesystem::create_directory(disk + "/lev");
    for (int i = 0; i < 2500; ++i)
      std::ofstream(disk + "/lev/level" + std::to_string(i)) << level_file("Forest");
    words.emplace_back("forest");
    const RunResult result = run_words(disk, words, RunOptions{});
    EXPECT_EQ(result.status, 0) << result.err;
    const bool unmounted = umount2(disk.c_str(), 0) == 0;
    EXPECT_TRUE(unmounted) << words.front() << ": " << std::strerror(errno);
    if (!unmounted)
      unmount_or_fail(disk);
  }
}

/// How many threads of the traced process made the system call `name`, in
/// the trace that `strace -f -o` wrote to `trace`: each line begins with
/// the thread's id, padded to the width of the longest.
std::size_t threads_that_called(const std::string& trace, const std::string& name) {
  std::set<std::string> threads;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string thread;
    std::string call;
    if (words >> thread >> call && call.compare(0, name.size() + 1, name + "(") == 0)
      threads.insert(thread);
  }
  return threads.size();
}

TEST(LevelFiles, SeveralThreadsReadWhereIoUringIsRefused) {
  // Were the threads never started, every comparison of bytes would pass
  // all the same.
  if (windows_build())
    GTEST_SKIP() << "io_uring is Linux's";
  if (access(STRACE, X_OK) != 0)
    GTEST_SKIP() << "counting the reading threads takes strace, which is not installed";
  cpu_set_t processors;
  if (sched_getaffinity(0, sizeof processors, &processors) != 0 || CPU_COUNT(&processors) < 2)
    GTEST_SKIP() << "with one processor, one thread reads";
  // Enough levels in a block for the threads to start.
  Game game;
  for (int i = 0; i < 2500; ++i)
    game.level("level" + std::to_string(i), "Forest " + std::to_string(i));
  // Where the ordinary user may write the trace.
  TestFolder traces;
  std::filesystem::permissions(traces.path(), std::filesystem::perms::all);
  for (const std::vector<std::string>& launch : launches_without_io_uring()) {
    const std::string trace = traces / "trace";
    std::vector<std::string> words{STRACE, "-f", "-qq", "-e", "trace=preadv2", "-o", trace};
#if defined(__SANITIZE_ADDRESS__)
    // LeakSanitizer ends a traced program with an error of its own.
    words.insert(words.begin(), {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0"});
#endif
    words.insert(words.end(), launch.begin(), launch.end());
    words.emplace_back("forest");
    RunResult traced = run_words(game.folder().path(), words, RunOptions{Output::kPipe, true});
    ASSERT_EQ(traced.status, 0) << traced.err;
    std::ifstream written(trace);
    const std::string lines((std::istreambuf_iterator<char>(written)),
                            std::istreambuf_iterator<char>());
    if (lines.empty())
      GTEST_SKIP() << "strace could not trace the tool here: " << traced.err;
    EXPECT_GE(threads_that_called(lines, "preadv2"), 2U) << launch[1];
    std::filesystem::remove(trace);
  }
}
#endif

}  // namespace
