// The window policy against tables of what a reading thread tells it after
// each round and what it must decide.

#include "window_policy.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using platform::RoundOutcome;
using platform::WindowPolicy;

/// What the policy is told after a round, and the window and way of reading
/// it must decide for the next.
struct Step {
  std::size_t opens_waiting;
  std::size_t reads_waiting;
  // Expected after the round. Each step starts from the window that the step before it left, the
  // first from `smallest`.
  std::size_t window;
  bool cold;
};

struct Case {
  std::string name;
  std::size_t smallest;
  std::size_t largest;
  std::vector<Step> steps;
};

// The thresholds are met exactly. At 32, 7 waiting give 7 * 4 = 28, too few to grow, while 8 give
// 32 and double the window. At 512, 32 waiting give 32 * 16 = 512, not below the window, so it
// stays; 31 give 496 and halve it. At the ends the result is clamped: 2 * 64 becomes 100 where
// that is the largest, and 50 / 2 = 25 becomes 32.
TEST(WindowPolicy, DecidesTheWindowFromWhatWaits) {
  const std::vector<Case> cases = {
      {"warm: every request completes as it is submitted",
       32,
       512,
       {{0, 0, 32, false}, {0, 0, 32, false}, {0, 0, 32, false}}},
      {"warm: one slow read, or a few slow opens, do not make it grow",
       32,
       512,
       {{0, 1, 32, false},
        {0, 1, 32, false},
        {3, 1, 32, false},
        {0, 7, 32, false},
        {0, 0, 32, false}}},
      {"a quarter of the warm window waits: it grows, and the run comes back warm once the "
       "reads stop waiting, though every open sent to a worker looks like one that waits",
       32,
       512,
       {{0, 8, 64, true}, {64, 1, 32, false}, {0, 0, 32, false}, {0, 1, 32, false}}},
      {"opens that wait count while warm", 32, 512, {{8, 0, 64, true}, {64, 0, 32, false}}},
      {"cold: the reads keep waiting for the disk, the window grows to the largest and stays",
       32,
       512,
       {{0, 32, 64, true},
        {64, 16, 128, true},
        {128, 40, 256, true},
        {256, 100, 512, true},
        {512, 100, 512, true},
        {512, 40, 512, true},
        {512, 32, 512, true}}},
      {"cold to warm: the reads stop waiting, the window shrinks round by round",
       32,
       512,
       {{0, 32, 64, true},
        {0, 64, 128, true},
        {0, 128, 256, true},
        {0, 256, 512, true},
        {512, 31, 256, true},
        {256, 0, 128, true},
        {128, 0, 64, true},
        {64, 0, 32, false},
        {0, 0, 32, false}}},
      {"a window bounded below the cold one",
       32,
       100,
       {{0, 32, 64, true},
        {0, 64, 100, true},
        {0, 100, 100, true},
        {0, 0, 50, true},
        {0, 0, 32, false}}},
      {"few descriptors: one window, never the cold way",
       3,
       3,
       {{3, 3, 3, false}, {0, 0, 3, false}}},
  };
  for (const Case& c : cases) {
    WindowPolicy policy(c.smallest, c.largest);
    EXPECT_EQ(policy.window(), c.smallest) << c.name;
    EXPECT_FALSE(policy.cold()) << c.name;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      // The policy judges a round by the way of reading before it: from 32, 8 opens make the
      // window grow, but at 64 the next round's 64 opens no longer count, and it shrinks.
      policy.after_round(RoundOutcome{step.opens_waiting, step.reads_waiting});
      EXPECT_EQ(policy.window(), step.window) << c.name << ", round " << i;
      EXPECT_EQ(policy.cold(), step.cold) << c.name << ", round " << i;
    }
  }
}

TEST(WindowPolicy, RemembersAColdStretchUntilToldToForget) {
  WindowPolicy policy(32, 512);
  policy.after_round(RoundOutcome{0, 32});
  // Halves 64 back to 32. The round before had already set the memory of the cold stretch, and
  // this one does not clear it.
  policy.after_round(RoundOutcome{0, 0});
  EXPECT_FALSE(policy.cold());
  EXPECT_TRUE(policy.was_cold());
  // Sets the memory to the present state, so it clears here only because the window is warm again.
  policy.forget_cold();
  EXPECT_FALSE(policy.was_cold());
  // One read of 32 is too few to grow, and the halved window is raised back to 32, so nothing cold
  // is recorded.
  policy.after_round(RoundOutcome{0, 1});
  EXPECT_FALSE(policy.was_cold());
}

TEST(WindowPolicy, ALowerBoundShrinksAWindowAlreadyLarger) {
  WindowPolicy policy(32, 512);
  // Each count equals the window it meets, so four rounds double it from 32 to 512.
  for (std::size_t waiting : {32, 64, 128, 256})
    policy.after_round(RoundOutcome{0, waiting});
  EXPECT_EQ(policy.window(), 512U);
  // The window is cut at once, with no round in between.
  policy.set_largest(128);
  EXPECT_EQ(policy.window(), 128U);
  policy.set_largest(8);  // never below the warm window
  EXPECT_EQ(policy.window(), 32U);
  // Cold means larger than the warm window, so a window equal to it reads the warm way.
  EXPECT_FALSE(policy.cold());
}

}  // namespace
