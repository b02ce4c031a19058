// The Windows listing gives what the runtime's own search gives; the batched
// reader reads with several threads, and every file's result stays in its
// place in the block.

#include "platform.h"

#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "folder_reader.h"
#include "program_imports-win32.h"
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

/// The ids of this process's threads.
std::set<DWORD> threads_of_this_process() {
  std::set<DWORD> threads;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return threads;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId())
      threads.insert(entry.th32ThreadID);
  }
  CloseHandle(snapshot);
  return threads;
}

/// Watches, while it lives, the reads made: the batched reader reads a
/// field by ReadFile, and the plain way moves to it by the runtime's
/// _lseek, once for each file it opens.
class ReadsWatched {
 public:
  // The calls are replaced before they are watched here: nothing reads a
  // file meanwhile.
  ReadsWatched()
      : read_file_("ReadFile", reinterpret_cast<const void*>(&read_file)),
        seek_("_lseek", reinterpret_cast<const void*>(&seek)) {
    watching = this;
  }
  ReadsWatched(const ReadsWatched&) = delete;
  ReadsWatched& operator=(const ReadsWatched&) = delete;

  /// Lets `reader` go, and returns the fields read by the batched way by
  /// each of the threads that went with it: its own, and not those that
  /// Wine keeps for itself.
  std::vector<std::size_t> fields_read_by_threads_of(
      std::unique_ptr<platform::FolderReader>& reader) {
    const std::set<DWORD> while_it_lives = threads_of_this_process();
    reader.reset();
    const std::set<DWORD> after = threads_of_this_process();
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::size_t> reads;
    for (DWORD thread : while_it_lives) {
      if (after.count(thread) == 0)
        reads.push_back(fields_read_[thread]);
    }
    return reads;
  }
  /// The fields read by the batched way, by every thread.
  std::size_t fields_read() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::accumulate(
        fields_read_.begin(), fields_read_.end(), std::size_t{0},
        [](std::size_t reads, const auto& thread) { return reads + thread.second; });
  }
  /// The files the plain way opened and read.
  std::size_t files_read_the_plain_way() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return seeks_;
  }

 private:
  static BOOL WINAPI read_file(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got,
                               LPOVERLAPPED at) {
    {
      const std::lock_guard<std::mutex> lock(watching->mutex_);
      ++watching->fields_read_[GetCurrentThreadId()];
    }
    const auto original = reinterpret_cast<decltype(&ReadFile)>(watching->read_file_.original());
    return original(file, buffer, size, got, at);
  }
  static long __cdecl seek(int file, long offset, int origin) {
    {
      const std::lock_guard<std::mutex> lock(watching->mutex_);
      ++watching->seeks_;
    }
    const auto original = reinterpret_cast<decltype(&_lseek)>(watching->seek_.original());
    return original(file, offset, origin);
  }

  static ReadsWatched* watching;

  std::mutex mutex_;
  std::map<DWORD, std::size_t> fields_read_;  // by thread
  std::size_t seeks_ = 0;
  ImportReplaced read_file_;
  ImportReplaced seek_;
};

ReadsWatched* ReadsWatched::watching = nullptr;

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
  ReadsWatched watched;
  std::unique_ptr<platform::FolderReader> reader = platform::open_folder_reader(
      (folder / "lev/").c_str(), OFFSET, SIZE, platform::ReaderKind::kBatched);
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
  const auto short_files = static_cast<std::size_t>(std::count_if(
      expected.begin(), expected.end(),
      [](const std::string& field) { return field != "missing" && field.size() != SIZE; }));
  // Every whole field was read by the threads: the plain way read the short
  // files alone, and could not open the missing ones.
  EXPECT_EQ(watched.files_read_the_plain_way(), short_files);
  const std::vector<std::size_t> reads = watched.fields_read_by_threads_of(reader);
  const unsigned processors = platform::usable_processors();
  // One thread for each processor beside the calling one, which reads only
  // what no thread has taken.
  EXPECT_EQ(reads.size(), std::min(processors, 16U));
  if (processors == 1)
    GTEST_SKIP() << "one processor: the calling thread reads alone";
  std::string shown;
  for (std::size_t count : reads)
    shown += " " + std::to_string(count);
  EXPECT_GE(std::count_if(reads.begin(), reads.end(), [](std::size_t count) { return count > 0; }),
            2)
      << "fields read by each thread beside the calling one:" << shown;
}

TEST(Win32BatchedReader, AHandfulOfFilesIsReadByOneThreadBesideTheCallingOne) {
  TestFolder folder;
  folder.make_dir("lev");
  folder.write_file("lev/one", level_file("One"));
  ReadsWatched watched;
  std::unique_ptr<platform::FolderReader> reader = platform::open_folder_reader(
      (folder / "lev/").c_str(), OFFSET, SIZE, platform::ReaderKind::kBatched);
  std::string buffer(SIZE, '\x55');
  platform::FileRead read{"one", buffer.data(), {}};
  reader->submit(&read, 1);
  reader->wait();
  EXPECT_EQ(read.result.size, SIZE);
  EXPECT_EQ(watched.fields_read_by_threads_of(reader).size(), 1U);
  // Read by the batched way, on the one thread or the calling one.
  EXPECT_EQ(watched.fields_read(), 1U);
  EXPECT_EQ(watched.files_read_the_plain_way(), 0U);
}

}  // namespace
