// The Windows batched reader reads with several threads, and every file's
// result stays in its place in the block.

#include "platform-win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "reading_threads.h"
#include "test_folder.h"

namespace {

constexpr long kOffset = 43;
constexpr std::size_t kSize = 51;

TEST(Win32BatchedReader, SeveralThreadsReadAndEachResultStaysInItsPlace) {
  // Two blocks, each large enough for the threads, with files among them that
  // only the sequential reader reads (short) or refuses (missing).
  TestFolder folder;
  folder.make_dir("lev");
  std::vector<std::string> names;
  std::vector<std::string> expected;  // the field, or "missing"
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "level" + std::to_string(i);
    names.push_back(name);
    if (i % 97 == 5) {
      expected.emplace_back("missing");
    } else if (i % 89 == 7) {
      folder.write_file("lev/" + name, std::string(43, '#') + "Short " + std::to_string(i));
      expected.push_back("Short " + std::to_string(i));
    } else {
      const std::string title = "Title " + std::to_string(i);
      folder.write_file("lev/" + name, level_file(title));
      expected.push_back(title + std::string(kSize - title.size(), '\0'));
    }
  }
  std::unique_ptr<platform::FolderReader> reader = platform::open_folder_reader(
      (folder / "lev/").c_str(), kOffset, kSize, platform::ReaderKind::kBatched);
  ASSERT_EQ(reader->kind(), platform::ReaderKind::kBatched);
  std::vector<std::string> buffers(names.size(), std::string(kSize, '\x55'));
  std::vector<platform::FileRead> block;
  for (std::size_t i = 0; i < names.size(); ++i)
    block.push_back({names[i].c_str(), buffers[i].data(), {}});
  const std::size_t step = 2048;
  for (std::size_t first = 0; first < block.size(); first += step) {
    reader->submit(block.data() + first, std::min(step, block.size() - first));
    reader->wait();
  }

  for (std::size_t i = 0; i < names.size(); ++i) {
    const platform::ReadResult& result = block[i].result;
    if (expected[i] == "missing") {
      EXPECT_EQ(result.failure, ENOENT) << names[i];
    } else {
      ASSERT_FALSE(result.failed()) << names[i];
      EXPECT_EQ(buffers[i].substr(0, result.size), expected[i]) << names[i];
    }
  }
  const std::vector<std::size_t> counts = platform::files_read_by_thread(*reader);
  const std::size_t read_fast = std::accumulate(counts.begin(), counts.end(), std::size_t{0});
  const auto short_or_missing = static_cast<std::size_t>(
      std::count_if(expected.begin(), expected.end(),
                    [](const std::string& field) { return field.size() != kSize; }));
  // Every whole field was read by the threads, none by the fallback.
  EXPECT_EQ(read_fast, names.size() - short_or_missing);
  const unsigned processors = platform::usable_processors();
  EXPECT_EQ(counts.size(), std::min(processors, 16U));
  if (processors == 1)
    GTEST_SKIP() << "one processor: the calling thread reads alone";
  std::string shown;
  for (std::size_t count : counts)
    shown += " " + std::to_string(count);
  EXPECT_GE(
      std::count_if(counts.begin(), counts.end(), [](std::size_t count) { return count > 0; }), 2)
      << "files read by each thread:" << shown;
}

TEST(Win32BatchedReader, AHandfulOfFilesIsReadOnTheCallingThreadAlone) {
  TestFolder folder;
  folder.make_dir("lev");
  folder.write_file("lev/one", level_file("One"));
  std::unique_ptr<platform::FolderReader> reader = platform::open_folder_reader(
      (folder / "lev/").c_str(), kOffset, kSize, platform::ReaderKind::kBatched);
  std::string buffer(kSize, '\x55');
  platform::FileRead read{"one", buffer.data(), {}};
  reader->submit(&read, 1);
  reader->wait();
  EXPECT_EQ(read.result.size, kSize);
  EXPECT_EQ(platform::files_read_by_thread(*reader), std::vector<std::size_t>{1});
}

}  // namespace
