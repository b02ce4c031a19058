#include "dirlist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform.h"
#include "test_folder.h"

#if !defined(_WIN32)
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "process.h"
#endif

namespace {

/// Lists `path`, returning the listing and what was printed meanwhile on
/// standard output and, when `warned` is given, on standard error.
std::unique_ptr<DirListing> list_capturing(const std::string& path, bool include_dirs,
                                           std::string* printed, std::string* warned = nullptr,
                                           const char* missing_hint = "") {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::unique_ptr<DirListing> listing = list_dir(path.c_str(), include_dirs, nullptr, missing_hint);
  std::fflush(stdout);
  std::string warnings = testing::internal::GetCapturedStderr();
  *printed = testing::internal::GetCapturedStdout();
  if (warned != nullptr)
    *warned = warnings;
  return listing;
}

std::vector<std::string> sorted_names(const DirListing& listing) {
  std::vector<std::string> names;
  for (const DirEntry& entry : listing.entries)
    names.emplace_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

const DirEntry* find_entry(const DirListing& listing, const std::string& name) {
  for (const DirEntry& entry : listing.entries) {
    if (name == entry.name)
      return &entry;
  }
  return nullptr;
}

const DirEntry& entry_named(const DirListing& listing, const std::string& name) {
  const DirEntry* entry = find_entry(listing, name);
  if (entry == nullptr)
    throw std::runtime_error("no entry " + name);
  return *entry;
}

using Names = std::vector<std::string>;

TEST(ListDir, MissingFolderSaysErrikOnce) {
  TestFolder root;
  std::string printed;
  std::string warned;
  auto listing = list_capturing(root / "missing/", false, &printed, &warned);
  ASSERT_NE(listing, nullptr);
  EXPECT_TRUE(listing->entries.empty());
  EXPECT_EQ(printed, "errik\n");
  EXPECT_EQ(warned, "tindrafel: " + root / "missing/" + ": No such file or directory\n");
}

TEST(ListDir, TheHintForAMissingFolderIsAddedWhereTheListedFolderDoesNotExistOnly) {
  struct Case {
    const char* what;
    const char* listed;  // inside the test folder
    const char* warned;  // after the test folder's path
  };
  const std::vector<Case> cases = {
    {"missing", "missing/", "/missing/: No such file or directory (hint)\n"},
#if defined(_WIN32)
    {"a file, not a folder", "file/", "/file/: Invalid argument\n"},
#else
    {"a file, not a folder", "file/", "/file/: Not a directory\n"},
#endif
  };
  TestFolder root;
  root.write_file("file", "x");
  for (const Case& c : cases) {
    std::string printed;
    std::string warned;
    list_capturing(root / c.listed, false, &printed, &warned, " (hint)");
    EXPECT_EQ(warned, "tindrafel: " + root.path() + c.warned) << c.what;
    EXPECT_EQ(printed, "errik\n") << c.what;
  }
}

TEST(ListDir, EmptyFolderIsQuiet) {
  TestFolder root;
  std::string printed;
  auto listing = list_capturing(root.path() + "/", false, &printed);
  EXPECT_TRUE(listing->entries.empty());
  EXPECT_EQ(printed, "");
}

class ListDirTree : public testing::Test {
 protected:
  void SetUp() override {
    root_.make_dir("lev/sub/deeper");
    root_.write_file("lev/a.lev", "a");
    root_.write_file("lev/.hidden", "h");
    root_.write_file("lev/sub/b.lev", "b");
    root_.write_file("lev/sub/deeper/c.lev", "c");
  }
  TestFolder root_;
};

TEST_F(ListDirTree, FilesOnly) {
  std::string printed;
  auto listing = list_capturing(root_ / "lev/", false, &printed);
  EXPECT_EQ(sorted_names(*listing), (Names{".hidden", "a.lev"}));
  EXPECT_EQ(entry_named(*listing, "a.lev").path, root_ / "lev/a.lev");
  EXPECT_FALSE(entry_named(*listing, "a.lev").is_dir);
  EXPECT_EQ(entry_named(*listing, "a.lev").children, nullptr);
  EXPECT_EQ(printed, "");
}

TEST_F(ListDirTree, WithFolders) {
  std::string printed;
  auto listing = list_capturing(root_ / "lev/", true, &printed);
  EXPECT_EQ(sorted_names(*listing), (Names{".hidden", "a.lev", "sub"}));
  const DirEntry& sub = entry_named(*listing, "sub");
  EXPECT_TRUE(sub.is_dir);
  EXPECT_EQ(sub.path, root_ / "lev/sub");
  ASSERT_NE(sub.children, nullptr);
  EXPECT_EQ(sorted_names(*sub.children), (Names{"b.lev", "deeper"}));
  const DirEntry& deeper = entry_named(*sub.children, "deeper");
  EXPECT_EQ(deeper.path, root_ / "lev/sub/deeper");
  EXPECT_EQ(sorted_names(*deeper.children), (Names{"c.lev"}));
  EXPECT_EQ(entry_named(*deeper.children, "c.lev").path, root_ / "lev/sub/deeper/c.lev");
}

TEST_F(ListDirTree, BackslashesBecomeSlashes) {
  std::string path = root_.path() + R"(\lev\sub\)";
  std::string printed;
  auto listing = list_capturing(path, true, &printed);
  EXPECT_EQ(entry_named(*listing, "b.lev").path, root_ / "lev/sub/b.lev");
  EXPECT_EQ(entry_named(*listing, "deeper").path, root_ / "lev/sub/deeper");
  EXPECT_EQ(printed, "");
}

/// Whether the entry `first` comes before the entry `second` in `listing`.
bool listed_before(const DirListing& listing, const std::string& first, const std::string& second) {
  for (const DirEntry& entry : listing.entries) {
    if (first == entry.name || second == entry.name)
      return first == entry.name;
  }
  return false;
}

/// Whether `entry` is a folder entry whose folder was walked before.
bool walked_before(const DirEntry& entry) {
  return entry.is_dir && entry.children != nullptr && entry.children->entries.empty();
}

TEST_F(ListDirTree, LinksAreFollowedButNoFolderIsWalkedTwice) {
#if defined(_WIN32)
  GTEST_SKIP() << "symbolic links need privileges on Windows";
#endif
  root_.make_symlink("..", "lev/sub/up");            // back to lev/
  root_.make_symlink("..", "lev/sub/deeper/again");  // back to lev/sub/
  root_.make_symlink("sub/b.lev", "lev/b-link");
  root_.make_symlink("sub", "lev/sub-link");
  root_.make_symlink("nowhere", "lev/dangling");
  std::string printed;
  auto listing = list_capturing(root_ / "lev/", true, &printed);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(sorted_names(*listing),
            (Names{".hidden", "a.lev", "b-link", "dangling", "sub", "sub-link"}));
  EXPECT_FALSE(entry_named(*listing, "b-link").is_dir);
  EXPECT_FALSE(entry_named(*listing, "dangling").is_dir);
  // Of the folder and the link to it, the one listed first is walked.
  const DirEntry& sub = entry_named(*listing, "sub");
  const DirEntry& sub_link = entry_named(*listing, "sub-link");
  ASSERT_TRUE(sub.is_dir);
  ASSERT_TRUE(sub_link.is_dir);
  const bool sub_first = listed_before(*listing, "sub", "sub-link");
  const DirEntry& walked = sub_first ? sub : sub_link;
  EXPECT_TRUE(walked_before(sub_first ? sub_link : sub));
  EXPECT_EQ(sorted_names(*walked.children), (Names{"b.lev", "deeper", "up"}));
  EXPECT_TRUE(walked_before(entry_named(*walked.children, "up")));
  const DirEntry& deeper = entry_named(*walked.children, "deeper");
  EXPECT_EQ(sorted_names(*deeper.children), (Names{"again", "c.lev"}));
  EXPECT_TRUE(walked_before(entry_named(*deeper.children, "again")));
}

TEST(ListDir, FolderReachedByManyPathsIsWalkedOnce) {
#if defined(_WIN32)
  GTEST_SKIP() << "symbolic links need privileges on Windows";
#endif
  // Twenty folders, each with two links to the next: 2^20 paths to the last.
  constexpr int LINKED = 20;
  TestFolder root;
  root.make_dir("lev");
  for (int i = 1; i <= LINKED + 1; ++i)
    root.make_dir("graph/" + std::to_string(i));
  for (int i = 1; i <= LINKED; ++i) {
    for (const char* link : {"a", "b"})
      root.make_symlink("../" + std::to_string(i + 1), "graph/" + std::to_string(i) + "/" + link);
  }
  root.make_symlink("../graph/1", "lev/first");
  std::string printed;
  auto listing = list_capturing(root / "lev/", true, &printed);
  EXPECT_EQ(printed, "");
  const DirEntry* folder = &entry_named(*listing, "first");
  for (int i = 1; i <= LINKED; ++i) {
    ASSERT_TRUE(folder->is_dir) << folder->path;
    ASSERT_NE(folder->children, nullptr) << folder->path;
    ASSERT_EQ(sorted_names(*folder->children), (Names{"a", "b"})) << folder->path;
    const DirEntry& a = entry_named(*folder->children, "a");
    const DirEntry& b = entry_named(*folder->children, "b");
    // Whichever link is listed first leads on; the other one stops.
    const bool a_first = listed_before(*folder->children, "a", "b");
    EXPECT_TRUE(walked_before(a_first ? b : a)) << folder->path;
    folder = a_first ? &a : &b;
  }
  EXPECT_TRUE(folder->is_dir);
  EXPECT_TRUE(folder->children->entries.empty());
}

#if !defined(_WIN32)
TEST_F(ListDirTree, TellsSpecialFilesFromRegularOnes) {
  ASSERT_EQ(mkfifo((root_ / "lev/pipe").c_str(), 0644), 0);
  root_.make_symlink("/dev/null", "lev/device");
  root_.make_symlink("a.lev", "lev/file-link");
  root_.make_symlink("gone", "lev/dangling");
  std::string printed;
  auto listing = list_capturing(root_ / "lev/", false, &printed);
  EXPECT_TRUE(entry_named(*listing, "pipe").is_special);
  EXPECT_TRUE(entry_named(*listing, "device").is_special);
  // What cannot be told is left to opening the file, which says what is wrong.
  for (const char* name : {"a.lev", "file-link", "dangling"})
    EXPECT_FALSE(entry_named(*listing, name).is_special) << name;
}
#endif

TEST(ListDir, PathsNeverOutgrowTheirFields) {
  TestFolder root;
  // Folders nest until their paths pass the 259 characters a field holds.
  std::string relative = "lev";
  const std::string segment(40, 'd');
  while ((root / relative).size() < 400) {
    relative += "/" + segment;
    root.make_dir(relative);
    root.write_file(relative + "/f", "x");
  }
  std::string printed;
  auto listing = list_capturing(root / "lev/", true, &printed);
  EXPECT_EQ(printed, "errik\n");
  std::size_t depth = 0;
  for (const DirEntry* folder = find_entry(*listing, segment); folder != nullptr;
       folder = find_entry(*folder->children, segment)) {
    EXPECT_LE(std::string(folder->path).size(), DIR_ENTRY_FIELD_SIZE - 1);
    EXPECT_TRUE(folder->is_dir);
    for (const DirEntry& entry : folder->children->entries)
      EXPECT_LE(std::string(entry.path).size(), DIR_ENTRY_FIELD_SIZE - 1);
    ++depth;
  }
  EXPECT_GE(depth, 4u);
}

TEST(ListDir, FolderPathOf257CharactersIsListedOf258IsNot) {
  // The enumeration's pattern, the folder's path, a separator and "*", must
  // fit 259 characters.
  TestFolder root;
  const std::string lev = root / "lev/";
  const std::string outer(200, 'o');
  const std::size_t inner_size = 257 - lev.size() - outer.size() - 1;
  const std::string fits = outer + "/" + std::string(inner_size, 'i');
  const std::string too_long = outer + "/" + std::string(inner_size + 1, 'i');
  ASSERT_EQ((lev + fits).size(), 257u);
  root.make_dir("lev/" + fits);
  root.make_dir("lev/" + too_long);
  root.write_file("lev/" + fits + "/f", "x");
  std::string printed;
  std::string warned;
  auto listing = list_capturing(lev, true, &printed, &warned);
  EXPECT_EQ(printed, "errik\n");
  EXPECT_EQ(warned, "tindrafel: " + lev + too_long + "/: File name too long\n");
  const DirListing& inside_outer = *entry_named(*listing, outer).children;
  const DirEntry& listed = entry_named(inside_outer, std::string(inner_size, 'i'));
  EXPECT_EQ(sorted_names(*listed.children), (Names{"f"}));
  EXPECT_EQ(std::string(entry_named(*listed.children, "f").path).size(), 259u);
  const DirEntry& refused = entry_named(inside_outer, std::string(inner_size + 1, 'i'));
  EXPECT_TRUE(refused.is_dir);
  EXPECT_TRUE(refused.children->entries.empty());
}

TEST(ListDir, FileWhosePathIsTooLongIsNamedInAWarningInTheListedFolderOnly) {
  // A name fits NAME_MAX, but not the path field behind a long folder path.
  TestFolder root;
  const std::string lev = root / "lev/";
  const std::string sub = lev + "sub/";
  ASSERT_LT(sub.size(), 259u);
  ASSERT_GE(lev.size(), 5u);  // so that a name too long here fits NAME_MAX
  const std::string fits(259 - lev.size(), 'f');
  const std::string too_long(260 - lev.size(), 'l');
  const std::string too_long_below(260 - sub.size(), 'b');
  root.make_dir("lev/sub");
  root.write_file("lev/" + fits, "x");
  root.write_file("lev/" + too_long, "x");
  root.write_file("lev/sub/" + too_long_below, "x");
  const std::string warning = "tindrafel: " + lev + too_long + ": File name too long\n";
  for (bool include_dirs : {false, true}) {
    std::string printed;
    std::string warned;
    auto listing = list_capturing(lev, include_dirs, &printed, &warned);
    EXPECT_EQ(printed, "");  // no folder went unlisted
    EXPECT_EQ(warned, warning);
    EXPECT_EQ(std::string(entry_named(*listing, fits).path), lev + fits);
    EXPECT_EQ(find_entry(*listing, too_long), nullptr);
    if (include_dirs) {
      EXPECT_TRUE(entry_named(*listing, "sub").children->entries.empty());
    }
  }
}

/// What listing the folder shown as `shown`, opened by `opened`, prints on
/// standard error, and how many "errik" lines, taking the entries in the
/// order the platform enumerates them and each folder as soon as its entry.
void expect_printed(const std::string& shown, const std::string& opened, bool is_listed,
                    std::string& warned, std::size_t& errik) {
  platform::FolderEnumeration enumeration(opened.c_str());
  std::vector<std::pair<std::string, bool>> entries;  // names and whether folders
  while (enumeration.next()) {
    const std::string name = enumeration.name();
    if (name != "." && name != "..")
      entries.emplace_back(name, enumeration.kind() == platform::EntryKind::kFolder);
  }
  for (const auto& [name, is_dir] : entries) {
    if (shown.size() + name.size() > DIR_ENTRY_FIELD_SIZE - 1) {
      if (is_dir || is_listed)
        warned.append("tindrafel: ")
            .append(shown)
            .append(name)
            .append(is_dir ? "/" : "")
            .append(": File name too long\n");
      errik += is_dir ? 1 : 0;
    } else if (is_dir) {
      expect_printed(shown + name + "/", opened + name + "/", false, warned, errik);
    }
  }
}

TEST(ListDir, WhatTheWalkPrintsComesInTheOrderOfTheEntriesEachFolderAtItsEntry) {
  // Files and folders whose paths are too long, in the listed folder and in
  // folders below it, among folders that lead further down.
  TestFolder root;
  const std::string lev = root / "lev/";
  ASSERT_GE(lev.size(), 8u);  // so that a name too long here fits NAME_MAX
  /// A name that makes a path in `folder` (inside lev/) one character too long.
  auto too_long = [&](const std::string& folder, char letter, int number) {
    const std::string start = letter + std::to_string(number) + "-";
    return start + std::string(260 - lev.size() - folder.size() - start.size(), letter);
  };
  root.make_dir("lev");
  constexpr int EACH = 8;
  for (int i = 0; i < EACH; ++i) {
    const std::string sub = "s" + std::to_string(i) + "/";
    root.write_file("lev/" + too_long("", 'f', i), "x");
    root.make_dir("lev/" + too_long("", 'd', i));
    root.make_dir("lev/" + sub + too_long(sub, 'd', i));
    root.write_file("lev/" + sub + too_long(sub, 'f', i), "x");
    root.make_dir("lev/" + sub + "inner/" + too_long(sub + "inner/", 'd', i));
    root.write_file("lev/" + sub + "inner/level", "x");
  }
  std::string expected_warned;
  std::size_t expected_errik = 0;
  expect_printed(lev, lev, true, expected_warned, expected_errik);
  ASSERT_EQ(expected_errik, 3u * EACH);
  for (bool include_dirs : {false, true}) {
    std::string printed;
    std::string warned;
    list_capturing(lev, include_dirs, &printed, &warned);
    EXPECT_EQ(warned, expected_warned) << include_dirs;
    std::string errik;
    for (std::size_t i = 0; i < expected_errik; ++i)
      errik += "errik\n";
    EXPECT_EQ(printed, errik) << include_dirs;
  }
}

#if !defined(_WIN32)
TEST(ListDir, OneDescriptorIsEnoughForAnyDepth) {
  // Each folder is read and closed before the walk goes into its folders.
  constexpr int DEPTH = 12;
  TestFolder root;
  std::string chain = "lev";
  for (int i = 0; i < DEPTH; ++i) {
    chain += "/d";
    root.make_dir(chain);
    root.write_file(chain + "/level", "x");
  }
  const std::string lev = root / "lev/";
  const std::string reached = run_in_child(
      [&] {
        // The lowest free descriptor is the only one that may be made.
        const int free_descriptor = dup(0);
        close(free_descriptor);
        const rlimit limit{static_cast<rlim_t>(free_descriptor) + 1,
                           static_cast<rlim_t>(free_descriptor) + 1};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
          return std::string("no limit");
        auto listing = list_dir(lev.c_str(), true);
        int depth = 0;
        for (const DirEntry* folder = find_entry(*listing, "d");
             folder != nullptr && find_entry(*folder->children, "level") != nullptr;
             folder = find_entry(*folder->children, "d"))
          ++depth;
        return "folders listed: " + std::to_string(depth);
      },
      false);
  EXPECT_EQ(reached, "folders listed: " + std::to_string(DEPTH));
}
#endif

#if !defined(_WIN32)
TEST(DirListing, AListingOfAnyDepthIsFreedOnASmallStack) {
  // Deeper than any path allows, freed on a thread of 64 KiB of stack:
  // folders freed one inside another would overflow it many times over.
  constexpr int DEPTH = 5000;
  auto top = std::make_unique<DirListing>();
  DirListing* deepest = top.get();
  for (int i = 0; i < DEPTH; ++i) {
    DirEntry& entry = deepest->entries.emplace_back();
    entry.is_dir = true;
    entry.children = std::make_unique<DirListing>();
    deepest = entry.children.get();
  }
  pthread_attr_t small_stack;
  ASSERT_EQ(pthread_attr_init(&small_stack), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&small_stack, std::size_t{64} * 1024), 0);
  pthread_t freeing;
  auto free_listing = [](void* listing) -> void* {
    static_cast<std::unique_ptr<DirListing>*>(listing)->reset();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&freeing, &small_stack, free_listing, &top), 0);
  pthread_attr_destroy(&small_stack);
  ASSERT_EQ(pthread_join(freeing, nullptr), 0);
  EXPECT_EQ(top, nullptr);
}
#endif

/// Adds entries named by their numbers from `first` up to `last` to
/// `entries`, their names kept in `names`, recording where each one lies in
/// `places`.
void add_numbered(DirEntries& entries, NameStorage& names, std::size_t first, std::size_t last,
                  std::vector<const DirEntry*>& places) {
  places.resize(last);
  for (std::size_t number = first; number < last; ++number) {
    DirEntry& entry = entries.emplace_back();
    const std::string name = std::to_string(number);
    entry.name = names.store(name.data(), name.size(), "", 0);
    places[number] = &entry;
  }
}

/// Checks that `entries` holds the entries numbered from 0 up, each where it
/// was added.
void expect_numbered(const DirEntries& entries, const std::vector<const DirEntry*>& places) {
  ASSERT_EQ(entries.size(), places.size());
  ASSERT_EQ(entries.end() - entries.begin(), static_cast<std::ptrdiff_t>(places.size()));
  std::size_t number = 0;
  for (const DirEntry& entry : entries) {
    ASSERT_EQ(&entry, places[number]) << number;
    ASSERT_EQ(entry.name, std::to_string(number));
    ++number;
  }
  for (std::size_t step : {std::size_t{1}, std::size_t{4095}, places.size() / 3}) {
    if (step < places.size()) {
      EXPECT_EQ(&*(entries.begin() + static_cast<std::ptrdiff_t>(step)), places[step]) << step;
    }
  }
}

TEST(DirEntries, EntriesStayInPlaceAndInOrderAsTheArrayGrows) {
  // Past the chunks that double and several of the largest ones.
  DirEntries entries;
  NameStorage names;
  std::vector<const DirEntry*> places;
  add_numbered(entries, names, 0, 20000, places);
  expect_numbered(entries, places);
}

TEST(DirEntries, EntriesRemovedAcrossAChunkBoundaryAreAddedAgainInOrder) {
  // The ends of the first chunk, of the second, of the last that doubles and
  // of the first of the largest.
  for (std::size_t boundary : {16, 48, 4080, 8176}) {
    DirEntries entries;
    NameStorage names;
    std::vector<const DirEntry*> places;
    add_numbered(entries, names, 0, boundary + 1, places);
    entries.pop_back();
    entries.pop_back();
    places.resize(boundary - 1);
    add_numbered(entries, names, boundary - 1, boundary + 2, places);
    expect_numbered(entries, places);
  }
}

}  // namespace
