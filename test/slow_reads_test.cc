// The tool on a file system that reads slowly, or that does not answer a
// read: the lines before a read that never ends, the warning that names it,
// and the status line of a long run on a terminal, which the terminal no
// longer shows once the run has ended.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fuse_mount.h"
#include "tool_runner.h"

namespace {

/// What a terminal whose lines are `columns` wide (0: without end) shows
/// after `output`: each carriage return goes back to the start of the line,
/// and what follows is written over it; a character after the last column
/// goes on a line of its own below. Blanks at the ends of lines are not
/// shown.
std::string shown_on_terminal(const std::string& output, std::size_t columns = 0) {
  std::string screen;
  std::string line;
  std::size_t column = 0;
  const auto end_line = [&] {
    line.erase(line.find_last_not_of(' ') + 1);
    screen += line;
    line.clear();
    column = 0;
  };
  for (char c : output) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      end_line();
      screen += '\n';
    } else {
      if (columns > 0 && column == columns) {
        end_line();
        screen += '\n';
      }
      if (column < line.size())
        line[column] = c;
      else
        line += c;
      ++column;
    }
  }
  end_line();
  return screen;
}

/// A game folder whose lev/ is served by the FUSE file system of the tests
/// (see FuseMount), from its source/lev.
class FuseGame : public testing::Test {
 protected:
  void SetUp() override {
    if (windows_build())
      GTEST_SKIP() << "the Windows build runs under Wine, which a FUSE test would not show more of";
    folder_.make_dir("source/lev");
    folder_.make_dir("game");
  }

  /// Adds the level `name` titled `title`, and its line to `lines`.
  void level(const std::string& name, const std::string& title, std::string& lines) {
    folder_.write_file("source/lev/" + name, level_file(title));
    lines += match_line(name, title) + "\n";
  }

  /// Mounts the file system; false, with the test skipped, where it cannot.
  bool mount() {
    fuse_ = std::make_unique<FuseMount>(folder_ / "source", folder_ / "game");
    return fuse_->why_not().empty();
  }
  std::string why_not_mounted() const { return fuse_->why_not(); }

  RunResult run(const std::vector<std::string>& args, RunOptions options) {
    return ::run(folder_ / "game", args, options);
  }

  TestFolder folder_;
  std::unique_ptr<FuseMount> fuse_;
};

TEST_F(FuseGame, TheLinesBeforeAReadThatIsNotAnsweredAreShownAndItsFileNamed) {
  // The read of "stuck" is answered only once released, 11 s into the run.
  // The run waits for it: by 10 s the terminal shows the 100 lines before
  // it, then the warning that names it, once, and only after that the lines
  // after it; the status line, shown meanwhile, is gone at the end. So many
  // levels come after it that, where the reads begin before the listing's
  // end, the listing goes on while the first are read.
  std::string before;
  for (int i = 0; i < 100; ++i)
    level("level" + std::to_string(100 + i), "Level " + std::to_string(i), before);
  std::string after;
  level("stuck", "Level stuck", after);
  for (int i = 0; i < 5000; ++i)
    level("zlevel" + std::to_string(10000 + i), "Level z" + std::to_string(i), after);
  if (!mount())
    GTEST_SKIP() << "no FUSE file system could be mounted here: " << why_not_mounted();
  const std::string shown =
      before + "tindrafel: lev/stuck: still waiting for the file system\n" + after;
  // Into a pipe the lines before it are written out before the warning, and
  // the listing ends while the run waits.
  for (const Output to : {Output::kTerminal, Output::kPipeWithErrors}) {
    std::remove((folder_ / "source/release").c_str());
    std::thread release([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(11'000));
      folder_.write_file("source/release", "");
    });
    const RunResult result = run({"level"}, RunOptions{to, false});
    release.join();
    EXPECT_EQ(result.status, 0);
    if (to == Output::kPipeWithErrors) {
      EXPECT_EQ(result.out, shown);
      continue;
    }
    EXPECT_EQ(shown_on_terminal(result.out), shown);
    EXPECT_NE(result.out.find("tindrafel: 100 of 5101 levels read"), std::string::npos)
        << result.out.substr(0, 4000);
  }
}

TEST_F(FuseGame, ALongRunShowsItsStatusLineOnATerminalAlone) {
  // Each read of a "slow" file takes 10 ms, one at a time, so that the run
  // takes some 4 s: more than the 2 s after which a terminal shows the
  // status line. Once the run has ended, the terminal shows what it would
  // without it, on a terminal narrower than the status line too; a pipe
  // never has it.
  std::string lines;
  for (int i = 0; i < 400; ++i) {
    const std::string name = "slow" + std::to_string(1000 + i);
    if (i % 40 == 0)
      level(name, "Found " + std::to_string(i), lines);
    else
      folder_.write_file("source/lev/" + name, level_file("Other " + std::to_string(i)));
  }
  // Listed first, and warned of: a warning erases the status line too.
  folder_.write_file("source/lev/interrupted", level_file("Found interrupted"));
  if (!mount())
    GTEST_SKIP() << "no FUSE file system could be mounted here: " << why_not_mounted();
  const std::string warning = "tindrafel: lev/interrupted: Interrupted system call\n";
  const RunResult piped = run({"found"}, RunOptions{Output::kPipeWithErrors, true});
  EXPECT_EQ(piped.out, warning + lines);
  EXPECT_EQ(piped.status, 0);
  for (const unsigned short columns : {0, 20}) {
    RunOptions options{Output::kTerminal, true};
    options.terminal_columns = columns;
    const RunResult terminal = run({"found"}, options);
    EXPECT_EQ(terminal.status, 0);
    const char* const status = columns == 0 ? " of 401 levels read" : "\rtindrafel: ";
    EXPECT_NE(terminal.out.find(status), std::string::npos) << terminal.out;
    EXPECT_EQ(shown_on_terminal(terminal.out, columns), shown_on_terminal(warning + lines, columns))
        << columns << " columns";
  }
}

}  // namespace
