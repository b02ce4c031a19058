// The listed levels: the blocks hand out every file of the listing once, in
// its order, with its field, with either reader, whether a block was read
// while the folder was being listed or after.

#include "listed_levels.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_folder.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>

#include "process.h"
#endif

namespace {

using platform::ReaderKind;

constexpr long OFFSET = 43;
constexpr std::size_t SIZE = 51;

/// What the blocks handed out of one file: its name and its field, or that
/// it had no read (a special file).
struct Handed {
  std::string name;
  std::string field;
  bool read = false;

  bool operator==(const Handed& other) const {
    return name == other.name && field == other.field && read == other.read;
  }
};

class ListedLevelsTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_.make_dir("lev/sub");
    folder_.write_file("lev/sub/inner", level_file("Inner"));
    for (int i = 0; i < 23; ++i)
      folder_.write_file("lev/level" + std::to_string(i), level_file("Title " + std::to_string(i)));
#ifndef _WIN32
    ASSERT_EQ(mkfifo((folder_ / "lev/pipe").c_str(), 0644), 0);
    ++files_;
#endif
  }

  TestFolder folder_;
  std::size_t files_ = 23;
};

/// Every file of the blocks, in the order they were handed out, after
/// checking that each block but the last holds `block_size` files.
std::vector<Handed> hand_out(ListedLevels& levels, std::size_t block_size) {
  std::vector<Handed> handed;
  bool had_a_short_block = false;
  while (const LevelBlock* block = levels.next()) {
    EXPECT_FALSE(had_a_short_block) << "a block after the last one";
    const std::size_t files = block->entries.size();
    EXPECT_LE(files, block_size);
    had_a_short_block = files < block_size;
    const platform::FileRead* read = block->reads.data();
    for (const DirEntry* entry : block->entries) {
      Handed file{entry->name, "", !entry->is_special};
      if (file.read) {
        levels.wait_for_read();
        EXPECT_EQ(read->name, std::string(entry->open_name()));
        file.field = std::string(read->buffer, read->result.size);
        ++read;
      }
      handed.push_back(file);
    }
    EXPECT_EQ(read, block->reads.data() + block->reads.size());
  }
  return handed;
}

/// What a listing of `folder` holds, each file with the field it gives.
std::vector<Handed> expected_in(const std::string& folder) {
  std::vector<Handed> expected;
  const std::unique_ptr<DirListing> listing = list_dir(folder.c_str(), false);
  for (const DirEntry& entry : listing->entries) {
    const std::string name = entry.name;
    if (name == "pipe") {
      expected.push_back({name, "", false});
      continue;
    }
    const std::string title = "Title " + name.substr(std::string("level").size());
    expected.push_back({name, title + std::string(SIZE - title.size(), '\0'), true});
  }
  return expected;
}

TEST_F(ListedLevelsTest, HandsOutEveryFileOnceInTheListingsOrder) {
  // One block for all; blocks that end where the files do, or not; a file
  // a block. Every block is submitted while the listing lasts, and read
  // after it or while it lasts.
  const std::size_t block_sizes[] = {100, 24, 12, 5, 1};
  for (ReaderKind kind : {ReaderKind::kSequential, ReaderKind::kBatched}) {
    for (std::size_t block_size : block_sizes) {
      for (bool reads_after_listing : {false, true}) {
        bool ended = false;
        ListedLevels levels((folder_.path() + "/lev/").c_str(), OFFSET, SIZE, block_size, kind, "",
                            [&ended] { ended = true; }, reads_after_listing);
        const std::vector<Handed> expected = expected_in(folder_.path() + "/lev/");
        ASSERT_EQ(expected.size(), files_);
        EXPECT_EQ(hand_out(levels, block_size), expected)
            << "blocks of " << block_size
            << (reads_after_listing ? ", read after the listing" : "");
        EXPECT_TRUE(ended);
        EXPECT_EQ(levels.next(), nullptr);
      }
    }
  }
}

#ifndef _WIN32
TEST_F(ListedLevelsTest, WithoutAThreadTheCallerListsFirst) {
  // Run by the ordinary user, whose processes are more than RLIMIT_NPROC
  // allows, so that neither the listing nor a reader gets a thread.
  const std::string handed = run_in_child(
      [this] {
        rlimit limit{};
        getrlimit(RLIMIT_NPROC, &limit);
        limit.rlim_cur = 1;
        if (setrlimit(RLIMIT_NPROC, &limit) != 0)
          return std::string("no limit");
        ListedLevels levels((folder_.path() + "/lev/").c_str(), OFFSET, SIZE, 5);
        const std::vector<Handed> expected = expected_in(folder_.path() + "/lev/");
        return std::string(hand_out(levels, 5) == expected && expected.size() == files_
                               ? "every file in order"
                               : "not the listing's files");
      },
      true);
  EXPECT_EQ(handed, "every file in order");
}
#endif

TEST(ListedLevels, AFolderThatCannotBeListedHandsOutNothing) {
  TestFolder empty;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ListedLevels levels((empty.path() + "/lev/").c_str(), OFFSET, SIZE, 4);
  EXPECT_EQ(levels.next(), nullptr);
  testing::internal::GetCapturedStderr();
  // Printed while listing, which has ended when the first block is asked for.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "errik\n");
}

}  // namespace
