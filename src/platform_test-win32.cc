// The Windows listing gives what the runtime's own search gives; the batched
// reader reads with several threads, and every file's result stays in its
// place in the block.

#include "platform.h"

#include <gtest/gtest.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "reading_threads.h"
#include "test_folder.h"
#include "wide_names-win32.h"

namespace {

constexpr long OFFSET = 43;
constexpr std::size_t SIZE = 51;

/// One entry as a listing gives it: its shown and exact names and its kind.
struct Listed {
  std::string name;
  std::string open_name;
  platform::EntryKind kind;

  bool operator==(const Listed& other) const {
    return name == other.name && open_name == other.open_name && kind == other.kind;
  }
};

void PrintTo(const Listed& entry, std::ostream* out) { *out << entry.open_name; }

/// The entries of `folder` as this platform's enumeration lists them, or its
/// failure's errno.
std::vector<Listed> enumerated(const std::string& folder, int& failure) {
  platform::FolderEnumeration enumeration(folder.c_str());
  failure = enumeration.failure();
  std::vector<Listed> entries;
  while (enumeration.started() && enumeration.next()) {
    const char* open_name = enumeration.open_name();
    entries.push_back({enumeration.name(), open_name != nullptr ? open_name : enumeration.name(),
                       enumeration.kind()});
  }
  return entries;
}

/// The entries of `folder` as the runtime's own search finds them, or its
/// failure's errno: the listing of the earlier releases.
std::vector<Listed> searched(const std::string& folder, int& failure) {
  _wfinddata_t found{};
  const intptr_t search =
      _wfindfirst((platform::extended_path(folder.c_str()) + L"*").c_str(), &found);
  failure = search == -1 ? errno : 0;
  std::vector<Listed> entries;
  for (bool more = search != -1; more; more = _wfindnext(search, &found) == 0) {
    const platform::EntryKind kind = (found.attrib & _A_SUBDIR) != 0 ? platform::EntryKind::kFolder
                                     : platform::is_device_name(found.name)
                                         ? platform::EntryKind::kSpecial
                                         : platform::EntryKind::kFile;
    entries.push_back(
        {platform::ansi_spelling(found.name), platform::narrow_exact(found.name), kind});
  }
  if (search != -1)
    _findclose(search);
  return entries;
}

TEST(Win32Listing, GivesWhatTheRuntimesSearchGives) {
  TestFolder folder;
  folder.make_dir("lev");
  folder.make_dir("lev/sub");
  folder.write_file("lev/file", "");
  // Long names, so that the entries take many of the listing's fetches.
  for (int i = 0; i < 800; ++i)
    folder.write_file("lev/" + std::string(200, 'n') + std::to_string(i), "");
  for (const char* name : {"Кирилл.lev", "forêt.lev", "con.lev", "dot.", "space "})
    folder.write_file(std::string("lev/") + name, "");
  folder.make_dir("locked");
  folder.make_inaccessible("locked");
  for (const std::string relative : {"lev/", "lev/sub/", "lev/file/", "none/", "locked/"}) {
    int listing_failure = 0;
    int search_failure = 0;
    const std::vector<Listed> listed = enumerated(folder / relative, listing_failure);
    EXPECT_EQ(listed, searched(folder / relative, search_failure)) << relative;
    EXPECT_EQ(listing_failure, search_failure) << relative;
  }
}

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
      expected.push_back(title + std::string(SIZE - title.size(), '\0'));
    }
  }
  std::unique_ptr<platform::FolderReader> reader = platform::open_folder_reader(
      (folder / "lev/").c_str(), OFFSET, SIZE, platform::ReaderKind::kBatched);
  const auto* batched = dynamic_cast<const platform::BatchedReader*>(reader.get());
  ASSERT_NE(batched, nullptr);
  std::vector<std::string> buffers(names.size(), std::string(SIZE, '\x55'));
  std::vector<platform::FileRead> block;
  for (std::size_t i = 0; i < names.size(); ++i)
    block.push_back({names[i].c_str(), buffers[i].data(), {}});
  const std::size_t step = 2048;
  for (std::size_t first = 0; first < block.size(); first += step) {
    const std::size_t count = std::min(step, block.size() - first);
    reader->submit(block.data() + first, count);
    for (std::size_t file = 0; file < count; ++file)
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
  const std::vector<std::size_t> counts = batched->files_read_by_thread();
  const std::size_t read_fast = std::accumulate(counts.begin(), counts.end(), std::size_t{0});
  const auto short_or_missing = static_cast<std::size_t>(
      std::count_if(expected.begin(), expected.end(),
                    [](const std::string& field) { return field.size() != SIZE; }));
  // Every whole field was read by the threads, none by the fallback.
  EXPECT_EQ(read_fast, names.size() - short_or_missing);
  const unsigned processors = platform::usable_processors();
  // The calling thread first, which reads only what no thread has taken,
  // and one thread for each processor beside it.
  EXPECT_EQ(counts.size(), std::min(processors, 16U) + 1);
  if (processors == 1)
    GTEST_SKIP() << "one processor: the calling thread reads alone";
  std::string shown;
  for (std::size_t count : counts)
    shown += " " + std::to_string(count);
  EXPECT_GE(
      std::count_if(counts.begin(), counts.end(), [](std::size_t count) { return count > 0; }), 2)
      << "files read by each thread:" << shown;
}

TEST(Win32BatchedReader, AHandfulOfFilesIsReadByOneThreadBesideTheCallingOne) {
  TestFolder folder;
  folder.make_dir("lev");
  folder.write_file("lev/one", level_file("One"));
  std::unique_ptr<platform::FolderReader> reader = platform::open_folder_reader(
      (folder / "lev/").c_str(), OFFSET, SIZE, platform::ReaderKind::kBatched);
  std::string buffer(SIZE, '\x55');
  platform::FileRead read{"one", buffer.data(), {}};
  reader->submit(&read, 1);
  reader->wait();
  EXPECT_EQ(read.result.size, SIZE);
  const std::vector<std::size_t> counts =
      dynamic_cast<const platform::BatchedReader&>(*reader).files_read_by_thread();
  ASSERT_EQ(counts.size(), 2U);
  EXPECT_EQ(counts[0] + counts[1], 1U);
}

}  // namespace
