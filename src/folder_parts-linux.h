// A folder listed by several threads at once, each from its own start, where
// the file system lists a folder in an order that any position can resume:
// ext4's hashed index, whose positions are the entries' hashes.

#ifndef TINDRAFEL_FOLDER_PARTS_LINUX_H_
#define TINDRAFEL_FOLDER_PARTS_LINUX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

/// The entries of a folder, "." and ".." included, as the system lists them.
struct ListedNames {
  struct Entry {
    std::size_t name;    // where its name starts in `names`
    unsigned char type;  // the system's DT_ value
    std::uint64_t node;
  };
  std::string names;  // each name followed by a NUL
  std::vector<Entry> entries;

  const char* name(const Entry& entry) const { return names.data() + entry.name; }
};

/// Whether the folder open as `folder` is listed in the order of its
/// entries' hashes, and from any position of that order: an ext4 folder with
/// a hashed index. Then, and only then, it may be listed in parts.
bool lists_in_hash_order(int folder);

/// The starts of `parts` parts of equal width over the positions of a listing
/// in hash order, the first 0.
std::vector<std::uint64_t> hash_order_starts(unsigned parts);

/// Lists the folder open as `folder` into `listed`, in the order one listing
/// from the start gives: a part from each of `starts` (ascending, the first
/// 0) up to the next one, each part but the first on a thread of its own,
/// where one can be had. False, with `listed` cleared, where a part could
/// not be listed: the caller lists the folder the plain way.
bool list_in_parts(int folder, const std::vector<std::uint64_t>& starts, ListedNames& listed);

}  // namespace platform

#endif  // TINDRAFEL_FOLDER_PARTS_LINUX_H_
