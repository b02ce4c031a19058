// The tool under tight limits: too little memory gives one line and status 2,
// never an abort, and too few descriptors lose no level.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main.h"
#include "tool_runner.h"

namespace {

TEST(LevelFiles, NoLevelIsLostUnderFewDescriptors) {
  if (const char* reason = why_limits_cannot_be_lowered())
    GTEST_SKIP() << reason;
  Game game;
  game.level("full", "Full level");
  // Read again the plain way, after the batched reader, which needs a
  // descriptor of its own.
  game.folder().write_file("lev/short", level_header() + "Short");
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
  constexpr int kLevels = 2000;
  for (int i = 0; i < kLevels; ++i)
    game.level("level" + std::to_string(i), "Title " + std::to_string(i));
  // From where a run ends well, through the room that the threads take.
  long room = 1024;
  int past_success = -1;
  for (; room < 256L * 1024 && past_success < 128; room += 128) {
    RunResult result = run_limited(game.folder().path(), "-v", room, {"Title"});
    if (result.status == 0) {
      EXPECT_EQ(sorted_lines(result.out).size(), static_cast<std::size_t>(kLevels))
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

}  // namespace
