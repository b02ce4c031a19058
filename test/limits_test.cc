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

TEST(OutOfMemory, IsOneLineAndStatusTwoNeverAnAbort) {
  if (const char* reason = why_limits_cannot_be_lowered())
    GTEST_SKIP() << reason;
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer maps a shadow of the whole address space, which no lowered "
                  "limit of it holds";
#endif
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

}  // namespace
