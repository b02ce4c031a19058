// The folder listed in parts gives exactly what one listing from the start
// gives, whatever the parts' starts: on an ext4 image of the test's own,
// whose folders are listed in the order of a hash the test can compute.

#include "folder_parts-linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ext4_image.h"
#include "platform-posix.h"

namespace {

using platform::FolderInParts;

/// ext4's legacy directory hash of `name`, for names of ASCII bytes: the
/// major hash; the minor hash is 0.
std::uint32_t legacy_hash(const std::string& name) {
  std::uint32_t hash0 = 0x12a3fe2d;
  std::uint32_t hash1 = 0x37abe8f9;
  for (const unsigned char byte : name) {
    std::uint32_t hash = hash1 + (hash0 ^ (byte * 7152373u));
    if ((hash & 0x80000000u) != 0)
      hash -= 0x7fffffff;
    hash1 = hash0;
    hash0 = hash;
  }
  return hash0 << 1;
}

/// `count` pairs of names whose legacy hashes are the same.
std::vector<std::pair<std::string, std::string>> colliding_names(std::size_t count) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::unordered_map<std::uint32_t, std::string> seen;
  for (std::size_t i = 0; pairs.size() < count; ++i) {
    std::string name = "c" + std::to_string(i);
    auto [at, added] = seen.emplace(legacy_hash(name), name);
    if (!added)
      pairs.emplace_back(at->second, std::move(name));
  }
  return pairs;
}

/// One entry of a listing from the start, and its position: the one a
/// listing resumes from to give it next.
struct Positioned {
  std::string name;
  std::uint64_t position;
};

/// The folder `path` listed once from the start, the plain way.
std::vector<Positioned> listed_once(const std::string& path) {
  std::vector<Positioned> listed;
  DIR* dir = opendir(path.c_str());
  std::uint64_t position = 0;
  while (const dirent* entry = readdir(dir)) {
    listed.push_back({entry->d_name, position});
    position = static_cast<std::uint64_t>(entry->d_off);
  }
  closedir(dir);
  return listed;
}

using Dir = std::unique_ptr<DIR, int (*)(DIR*)>;

std::vector<std::string> names_of(const std::vector<Positioned>& listed) {
  std::vector<std::string> names(listed.size());
  std::transform(listed.begin(), listed.end(), names.begin(),
                 [](const Positioned& entry) { return entry.name; });
  return names;
}

/// The names `dir` gives, listed in parts from `starts`.
std::vector<std::string> listed_in_parts(DIR* dir, const std::vector<std::uint64_t>& starts) {
  FolderInParts parts(dir, starts);
  std::vector<std::string> names;
  FolderInParts::Entry entry{};
  while (parts.next(entry))
    names.emplace_back(entry.name);
  return names;
}

/// The starts to list `once` from: parts of equal width, and parts that
/// begin at an entry's position, just before it and just after it, at the
/// last position and past it, and parts that hold nothing.
std::vector<std::vector<std::uint64_t>> starts_for(const std::vector<Positioned>& once) {
  std::vector<std::vector<std::uint64_t>> starts_list;
  for (unsigned parts : {1u, 2u, 3u, 4u, 8u, 64u}) {
    // cppcheck-suppress useStlAlgorithm
    starts_list.push_back(platform::hash_order_starts(parts));
  }
  starts_list.push_back({0, 1, 2, 3, 4});
  starts_list.push_back({0, (std::uint64_t{1} << 63) - 1});
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < once.size(); i += std::max<std::size_t>(once.size() / 7, 1))
    at.push_back(i);
  at.push_back(once.size() - 1);
  // Where an entry shares its position with the next, its hash collides.
  for (std::size_t i = 0; i + 1 < once.size(); ++i) {
    if (once[i].position == once[i + 1].position)
      at.push_back(i);
  }
  for (std::size_t i : at) {
    const std::uint64_t position = once[i].position;
    if (position == 0)
      continue;
    starts_list.push_back({0, position});
    starts_list.push_back({0, position - 1});
    starts_list.push_back({0, position + 1});
    starts_list.push_back({0, position - 1, position, position + 1});
  }
  return starts_list;
}

/// Makes the folder `folder` with `files` files and `colliding_pairs` pairs of
/// files whose names' legacy hashes are the same. False where it cannot.
bool make_folder(const std::string& folder, std::size_t files, std::size_t colliding_pairs) {
  if (mkdir(folder.c_str(), 0755) != 0)
    return false;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < files; ++i)
    names.push_back("level" + std::to_string(i) + ".lev");
  for (auto& [first, second] : colliding_names(colliding_pairs)) {
    names.push_back(std::move(first));
    names.push_back(std::move(second));
  }
  return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
    const std::string path = folder + "/" + name;
    return platform::Descriptor(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)).get() >=
           0;
  });
}

TEST(FolderParts, JoinedPartsAreOneListingWhateverTheirStarts) {
  struct Case {
    std::size_t files;
    std::size_t colliding_pairs;  // of names whose legacy hashes are the same
  };
  // The empty folder, folders of one block, and folders with a hashed index;
  // with names whose hashes collide where the test knows the hash.
  const std::vector<Case> plain = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {60, 0}, {3000, 0}};
  std::vector<Case> colliding = plain;
  colliding.insert(colliding.end(), {{3000, 6}, {20, 4}});
  const std::pair<const char*, std::vector<Case>> hashes[] = {
      {"legacy", colliding}, {"half_md4", plain}, {"tea", plain}};
  for (const auto& [hash, cases] : hashes) {
    Ext4Image image(hash);
    if (!image.why_not().empty())
      GTEST_SKIP() << image.why_not();
    int number = 0;
    for (const Case& c : cases) {
      const std::string folder = image.path() + "/f" + std::to_string(number++);
      const std::string what = std::string(hash) + ", " + std::to_string(c.files) + " files";
      ASSERT_TRUE(make_folder(folder, c.files, c.colliding_pairs)) << what;
      const platform::Descriptor opened(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      const std::vector<Positioned> once = listed_once(folder);
      std::vector<std::string> expected;
      std::size_t collisions = 0;
      for (std::size_t i = 0; i < once.size(); ++i) {
        expected.push_back(once[i].name);
        collisions += i + 1 < once.size() && once[i].position == once[i + 1].position ? 1 : 0;
      }
      // The test's hash is the file system's.
      ASSERT_EQ(collisions, c.colliding_pairs) << what;
      EXPECT_EQ(platform::lists_in_hash_order(opened.get()), c.files >= 3000) << what;
      for (const std::vector<std::uint64_t>& starts : starts_for(once)) {
        std::string shown;
        for (std::uint64_t start : starts)
          shown += " " + std::to_string(start);
        const Dir dir(opendir(folder.c_str()), closedir);
        EXPECT_EQ(listed_in_parts(dir.get(), starts), expected) << what << " from" << shown;
      }
    }
  }
}

// Where a part ahead cannot be listed (its start is no position that the
// folder can be set to), the caller's own listing goes on past the first
// part to the end.
TEST(FolderParts, TheOwnListingGoesOnWhereAPartAheadIsNotListed) {
  Ext4Image image;
  if (!image.why_not().empty())
    GTEST_SKIP() << image.why_not();
  const std::string folder = image.path() + "/f";
  ASSERT_TRUE(make_folder(folder, 3000, 0));
  const Dir dir(opendir(folder.c_str()), closedir);
  const std::vector<std::uint64_t> starts = {0, std::uint64_t{1} << 62,
                                             std::numeric_limits<std::uint64_t>::max()};
  EXPECT_EQ(listed_in_parts(dir.get(), starts), names_of(listed_once(folder)));
}

TEST(FolderParts, NothingButAnExt4FolderWithAHashedIndexIsListedInParts) {
  Ext4Image image;
  if (!image.why_not().empty())
    GTEST_SKIP() << image.why_not();
  const std::string file = image.path() + "/file";
  const platform::Descriptor opened_file(open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
  EXPECT_FALSE(platform::lists_in_hash_order(opened_file.get()));
  EXPECT_FALSE(platform::lists_in_hash_order(-1));
  // A large folder elsewhere, where /dev/shm is another file system.
  struct statfs shared {};
  if (statfs("/dev/shm", &shared) != 0 || shared.f_type == EXT4_SUPER_MAGIC)
    return;
  char made[] = "/dev/shm/tindrafel-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  const std::string folder = made;
  for (int i = 0; i < 3000; ++i)
    static_cast<void>(platform::Descriptor(
        open((folder + "/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)));
  const platform::Descriptor opened(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_FALSE(platform::lists_in_hash_order(opened.get()));
  std::filesystem::remove_all(folder);
}

}  // namespace
