// The tool under tight limits: too little memory gives one line and status 2,
// never an abort, and too few descriptors give the bytes of a run with
// plenty.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "main.h"
#include "tool_runner.h"

namespace {

/// Runs the words of `launch` followed by `args` in `folder` as the ordinary
/// user, with `descriptors` descriptors at most.
RunResult run_with_descriptors(const std::string& folder, long descriptors,
                               const std::vector<std::string>& launch,
                               const std::vector<std::string>& args) {
  std::vector<std::string> words{
      "/bin/sh", "-c", "ulimit -n " + std::to_string(descriptors) + R"( && exec "$0" "$@")"};
  words.insert(words.end(), launch.begin(), launch.end());
  words.insert(words.end(), args.begin(), args.end());
  return run_words(folder, words, RunOptions{Output::kPipe, true});
}

/// A game folder of enough levels for the reading threads to start while
/// the listing goes on, every tenth one short, so that the plain way reads
/// it again; where `with_subfolders`, chains of folders too, which the
/// listing opens while the reading goes on, one with a level, and one that
/// cannot be listed.
void fill_game(Game& game, bool with_subfolders) {
  for (int i = 0; i < 6000; ++i) {
    const std::string title = (i % 3 == 0 ? "forest " : "level ") + std::to_string(i);
    if (i % 10 == 0)
      game.folder().write_file("lev/l" + std::to_string(i), level_header() + title.substr(0, 5));
    else
      game.level("l" + std::to_string(i), title);
  }
  if (!with_subfolders)
    return;
  for (int chain = 0; chain < 20; ++chain)
    game.folder().make_dir("lev/c" + std::to_string(chain) + "/d0/d1/d2/d3/d4/d5");
  game.level("c7/d0/inner", "level inside");
  game.folder().make_dir("lev/locked");
  game.folder().make_inaccessible("lev/locked");
}

TEST(LevelFiles, EveryDescriptorLimitGivesTheBytesOfARunWithPlenty) {
  if (const char* reason = why_limits_cannot_be_lowered())
    GTEST_SKIP() << reason;
  std::vector<std::pair<std::string, std::vector<std::string>>> launchers{
      {"io_uring where offered", {reachable_copy(binary())}}};
#ifdef NO_URING_LAUNCHER
  launchers.push_back(
      {"io_uring refused", {reachable_copy(NO_URING_LAUNCHER), reachable_copy(binary())}});
#endif
  // From the standard streams and one descriptor, with which the levels are
  // read one at a time after the listing, to where the readers start their
  // threads beside it: 32 free, and a few more.
  std::vector<long> limits;
  for (long descriptors = 4; descriptors <= 24; ++descriptors)
    limits.push_back(descriptors);
  limits.insert(limits.end(), {34, 35, 36, 40, 64});
  for (bool with_subfolders : {false, true}) {
    Game game;
    fill_game(game, with_subfolders);
    if (std::string why = why_tool_cannot_run_as_ordinary_user(game.folder().path()); !why.empty())
      GTEST_SKIP() << why;
    for (const auto& [name, launch] : launchers) {
      const std::string how = name + (with_subfolders ? ", with subfolders" : ", flat");
      const RunResult plenty = run_with_descriptors(game.folder().path(), 1024, launch, {"e"});
      ASSERT_EQ(plenty.status, 0) << how << ": " << plenty.err;
      // Every level matches, and the folder that cannot be listed says
      // "errik".
      ASSERT_EQ(sorted_lines(plenty.out).size(), with_subfolders ? 6001U : 6000U) << how;
      for (long descriptors : limits) {
        const RunResult result =
            run_with_descriptors(game.folder().path(), descriptors, launch, {"e"});
        EXPECT_EQ(result.out, plenty.out) << how << ", " << descriptors << " descriptors";
        EXPECT_EQ(result.err, plenty.err) << how << ", " << descriptors << " descriptors";
        EXPECT_EQ(result.status, plenty.status) << how << ", " << descriptors << " descriptors";
      }
    }
  }
}

/// Why the tool's address space cannot be lowered for a test here; null
/// where it can.
const char* why_address_space_cannot_be_lowered() {
#if defined(__SANITIZE_THREAD__)
  return "ThreadSanitizer maps a shadow of the whole address space, which no lowered limit of it "
         "holds";
#else
  return why_limits_cannot_be_lowered();
#endif
}

TEST(OutOfMemory, IsOneLineAndStatusTwoNeverAnAbort) {
  if (const char* reason = why_address_space_cannot_be_lowered())
    GTEST_SKIP() << reason;
  Game game;
  game.level("one", std::string(LEVEL_TITLE_SIZE, 'y'));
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
            "one             \"" + std::string(LEVEL_TITLE_SIZE, 'y') + "\"\n");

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

TEST(OutOfMemory, IsOneLineWhileSeveralThreadsRead) {
  if (const char* reason = why_address_space_cannot_be_lowered())
    GTEST_SKIP() << reason;
  // Enough levels in a block for the reading threads to start: memory that
  // runs out as they make what they read with must not end the run once per
  // thread.
  Game game;
  constexpr int LEVELS = 2000;
  for (int i = 0; i < LEVELS; ++i)
    game.level("level" + std::to_string(i), "Title " + std::to_string(i));
  // From where a run ends well, through the room that the threads take.
  long room = 1024;
  int past_success = -1;
  for (; room < 256L * 1024 && past_success < 128; room += 128) {
    RunResult result = run_limited(game.folder().path(), "-v", room, {"Title"});
    if (result.status == 0) {
      EXPECT_EQ(sorted_lines(result.out).size(), static_cast<std::size_t>(LEVELS))
          << room << " KiB";
      EXPECT_EQ(result.err, "") << room << " KiB";
    } else if (result.status != 127) {
      EXPECT_EQ(result.out, "") << room << " KiB";
      EXPECT_EQ(result.err, "tindrafel: out of memory\n") << room << " KiB";
      EXPECT_EQ(result.status, 2) << room << " KiB";
    }
    if (past_success >= 0 || result.status == 0)
      ++past_success;
  }
  EXPECT_GE(past_success, 0) << "no run ended well";
}

/// How a run of the tool is started: the program and its words before the
/// tool's arguments.
using Launch = std::vector<std::string>;

/// The batched readers, each started as the system would give it: through
/// io_uring where it is offered, and with plain threads where io_uring is
/// refused or only its tables are.
std::vector<Launch> batched_launches() {
  std::vector<Launch> launches{{binary()}};
#ifdef NO_URING_LAUNCHER
  launches.push_back({NO_URING_LAUNCHER, binary()});
  launches.push_back({NO_URING_LAUNCHER, "--register-refused", binary()});
#endif
  return launches;
}

TEST(OutOfMemory, BatchedReadersFinishInTheRoomOfThePlainOne) {
  if (const char* reason = why_address_space_cannot_be_lowered())
    GTEST_SKIP() << reason;
  if (windows_build())
    GTEST_SKIP() << "the Windows build has a plain reader of its own to compare with";
  // Each reading thread that allocated reserved a malloc arena of 64 MiB,
  // while the listing still grew: in many rooms in which the plain reader
  // finished, the batched one ran out of memory.
  Game game;
  for (int i = 0; i < 65536; ++i) {
    const std::string name = std::to_string(i);
    std::string level = level_file(i % 3 == 0 ? "forest " + name : "level " + name);
    if (i % 10 == 0)
      level.resize(60);
    game.folder().write_file("lev/" + name, level);
  }
  const std::vector<std::string> args{"forest"};
  const auto plain_run = [&](long room) {
    return run_limited(game.folder().path(), "-v", room, args, SEQUENTIAL_BINARY);
  };
  const RunResult plain = plain_run(4L << 20);
  ASSERT_EQ(plain.status, 0) << plain.err;
  // The least room, to 8 MiB, in which the plain reader finishes, in KiB.
  constexpr long MI_B = 1024;
  long refused = 8 * MI_B;
  long least = 520 * MI_B;
  ASSERT_EQ(plain_run(least).out, plain.out);
  while (least - refused > 8192) {
    const long middle = (refused + least) / 2;
    (plain_run(middle).out == plain.out ? least : refused) = middle;
  }
  // From beside it, with room for the threads' stacks, 256 KiB each, and
  // the rings' queues, to where several arenas would have fitted.
  for (long room = least + 16 * MI_B; room < least + 256 * MI_B; room += 16 * MI_B) {
    for (const Launch& launch : batched_launches()) {
      std::vector<std::string> words(launch.begin() + 1, launch.end());
      words.insert(words.end(), args.begin(), args.end());
      std::string how;
      for (const std::string& word : launch)
        how += word + " ";
      how += "in " + std::to_string(room) + " KiB";
      RunResult batched = run_limited(game.folder().path(), "-v", room, words, launch[0]);
      EXPECT_EQ(batched.out, plain.out) << how;
      EXPECT_EQ(batched.err, plain.err) << how;
      EXPECT_EQ(batched.status, 0) << how;
    }
  }
}

}  // namespace
