// A folder listed by several threads at once, each from its own start, where
// the file system lists a folder in an order that any position can resume:
// ext4's hashed index, whose positions are the entries' hashes.

#ifndef TINDRAFEL_FOLDER_PARTS_LINUX_H_
#define TINDRAFEL_FOLDER_PARTS_LINUX_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace platform {

/// The entries one thread listed, kept in one arena: each entry its DT_
/// type byte, then its name and a NUL. Nothing else is kept of an entry but
/// the node of the first, which tells whether a part repeats the next one's.
struct ListedPart {
  std::vector<char> records;
  std::size_t first = 0;  // where its own entries start in `records`
  std::size_t count = 0;  // of its own entries
  std::uint64_t first_node = 0;
};

/// The entries of a folder, "." and ".." included, in the order the system
/// lists them: the parts joined where they lie, no name copied.
class JoinedEntries {
 public:
  struct Entry {
    const char* name;
    unsigned char type;  // the system's DT_ value
  };

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = const Entry*;
    using reference = Entry;

    const_iterator() = default;
    const_iterator(const ListedPart* part, const ListedPart* end);
    Entry operator*() const;
    const_iterator& operator++();
    const_iterator operator++(int);
    bool operator==(const const_iterator& other) const {
      return part_ == other.part_ && at_ == other.at_;
    }
    bool operator!=(const const_iterator& other) const { return !(*this == other); }

   private:
    /// Moves past the parts with no entry of their own left.
    void skip_spent_parts();

    const ListedPart* part_ = nullptr;
    const ListedPart* end_ = nullptr;
    std::size_t at_ = 0;  // the current entry's record in `part_`
  };

  JoinedEntries() = default;
  explicit JoinedEntries(std::vector<ListedPart> parts);

  const_iterator begin() const;
  const_iterator end() const;
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  std::vector<ListedPart> parts_;
  std::size_t size_ = 0;
};

/// The entries of a folder, as the system lists them.
struct ListedNames {
  using Entry = JoinedEntries::Entry;
  JoinedEntries entries;

  // A member, so that its callers need not know where the names lie.
  // NOLINTNEXTLINE(readability-convert-member-functions-to-static)
  const char* name(const Entry& entry) const { return entry.name; }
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
