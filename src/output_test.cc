// The held output: nothing written before its release, everything in its
// order at the release, and each line as it comes after.

#include "output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"

namespace {

/// An entry of lev/ whose path is `path`: the names lie in the test's own
/// strings.
DirEntry entry_at(const char* path) {
  DirEntry entry;
  entry.path = path;
  // `name` points into `path` itself, past its first four characters: "lev/first" gives "first". A
  // shorter path would leave it pointing beyond the terminator.
  entry.name = path + std::strlen("lev/");
  return entry;
}

TEST(HeldOutput, HoldsUntilReleasedThenWritesInOrder) {
  // Named locals, because the held lines keep pointers to their entries: each must outlive the
  // release that writes it.
  const DirEntry first = entry_at("lev/first");
  const DirEntry locked = entry_at("lev/locked");
  const DirEntry second = entry_at("lev/second");
  const DirEntry later = entry_at("lev/later");
  std::vector<std::string> written;
  HeldOutput output([&](const DirEntry& entry, const char* title) {
    written.push_back(std::string(entry.name) + " " + title);
    return true;
  });
  testing::internal::CaptureStderr();
  EXPECT_TRUE(output.match(first, "One"));
  output.unreadable(locked, EACCES);
  EXPECT_TRUE(output.match(second, "Two"));
  const std::string before_release = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(before_release, "");

  // Reading the first capture ended it, so the release needs its own to show that the warning
  // comes out only now.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(output.release());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("tindrafel: lev/locked: ") + platform::failure_text(EACCES) + "\n");
  EXPECT_EQ(written, (std::vector<std::string>{"first One", "second Two"}));
  EXPECT_TRUE(output.match(later, "Three"));
  EXPECT_EQ(written.back(), "later Three");
  // A second release has nothing left to write, so the count stays at three.
  EXPECT_TRUE(output.release());
  EXPECT_EQ(written.size(), 3U);
}

TEST(HeldOutput, ALineThatCannotBeWrittenEndsTheRelease) {
  const DirEntry first = entry_at("lev/first");
  const DirEntry second = entry_at("lev/second");
  std::vector<std::string> tried;
  HeldOutput output([&](const DirEntry& entry, const char*) {
    tried.emplace_back(entry.name);
    return false;
  });
  // True although the writer refuses every line: while lines are held, none has been tried yet.
  EXPECT_TRUE(output.match(first, "One"));
  EXPECT_TRUE(output.match(second, "Two"));
  EXPECT_FALSE(output.release());
  // The release stops at the first refusal, so "second" is never tried.
  EXPECT_EQ(tried, std::vector<std::string>{"first"});
  EXPECT_FALSE(output.match(second, "Two"));
}

TEST(HeldOutput, AReleaseOnAnotherThreadKeepsTheOrder) {
  // The listing's thread releases the lines while the run's own thread
  // matches more.
  constexpr std::size_t LEVELS = 2000;
  // Sized once and never grown: the entries point into these strings, and a reallocation could
  // move their characters.
  std::vector<std::string> paths(LEVELS);
  std::vector<DirEntry> entries(LEVELS);
  for (std::size_t i = 0; i < LEVELS; ++i) {
    paths[i] = "lev/level" + std::to_string(i);
    entries[i] = entry_at(paths[i].c_str());
  }
  std::vector<std::string> written;
  // Both threads come through here, and `written` has no lock of its own: it relies on the
  // output's mutex being held over each write.
  HeldOutput output([&](const DirEntry& entry, const char*) {
    written.emplace_back(entry.name);
    return true;
  });
  std::thread releasing;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // At 500 of the 2000 levels: those before are surely held, while the other 1500 race with the
    // release.
    if (i == entries.size() / 4)
      releasing = std::thread([&] { EXPECT_TRUE(output.release()); });
    EXPECT_TRUE(output.match(entries[i], "Title"));
  }
  // Joined before `written` is read, as the thread may still be appending to it.
  releasing.join();
  EXPECT_TRUE(output.release());
  ASSERT_EQ(written.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(written[i], entries[i].name) << i;
}

}  // namespace
