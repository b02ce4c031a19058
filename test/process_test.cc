// The tests' own harness: what a piece of work throws in a child process, and
// a program or a piece of work that hangs, end the test that ran them, with
// what they gave.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

constexpr std::chrono::milliseconds SHORT_DEADLINE{500};

/// What `run` threw, or "" when it threw nothing. A child process that gets
/// here, as one would whose work's exception escaped, ends at once, before it
/// runs the rest of the suite.
std::string thrown(const std::function<void()>& run) {
  const pid_t parent = getpid();
  std::string what;
  try {
    run();
  } catch (const std::exception& error) {
    what = error.what();
  }
  if (getpid() != parent)
    _exit(1);
  return what;
}

TEST(Harness, WhatTheWorkThrowsInTheChildReachesTheParent) {
  if (windows_build())
    GTEST_SKIP() << "the harness is the same whichever build is under test";
  struct Case {
    std::function<std::string()> work;
    std::string reported;
  };
  const Case cases[] = {
      {[]() -> std::string { throw std::runtime_error("no level here"); },
       "the child process threw: no level here"},
      {[]() -> std::string { throw 42; },
       "the child process threw: something that is no std::exception"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(thrown([&] { run_in_child(c.work, false); }), c.reported);
}

TEST(Harness, AProgramThatHangsIsKilledAtTheDeadlineWithWhatItPrinted) {
  if (windows_build())
    GTEST_SKIP() << "the harness is the same whichever build is under test";
  TestFolder folder;
  struct Case {
    Output output;
    std::string script;
    std::vector<std::string> printed;
  };
  const Case cases[] = {
      {Output::kPipe,
       "echo printed; echo warned >&2; exec sleep 600",
       {"standard output: \"printed\n\"", "standard error: \"warned\n\""}},
      // Its output ends, but it does not.
      {Output::kPipe, "echo printed; exec sleep 600 >&- 2>&-", {"standard output: \"printed\n\""}},
      {Output::kTerminal, "echo printed; exec sleep 600", {"terminal: \"printed\r\n\""}},
  };
  for (const Case& c : cases) {
    const std::string what = thrown([&] {
      run_words(folder.path(), {"/bin/sh", "-c", c.script},
                RunOptions{c.output, false, SHORT_DEADLINE});
    });
    EXPECT_EQ(what.rfind("/bin/sh did not end within 500 ms and was killed", 0), 0) << what;
    for (const std::string& printed : c.printed)
      EXPECT_NE(what.find(printed), std::string::npos) << what;
  }
}

TEST(Harness, WorkThatHangsInTheChildIsKilledAtTheDeadline) {
  if (windows_build())
    GTEST_SKIP() << "the harness is the same whichever build is under test";
  const std::string what = thrown([] {
    run_in_child(
        [] {
          pause();
          return std::string();
        },
        false, SHORT_DEADLINE);
  });
  EXPECT_EQ(what,
            "the child process did not end within 500 ms and was killed; what it gave so far:"
            "\nto the parent: \"\"");
}

}  // namespace
