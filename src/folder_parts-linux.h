// A folder listed by several threads at once, each from its own start, where
// the file system lists a folder in an order that any position can resume:
// ext4's hashed index, whose positions are the entries' hashes. The first
// part's entries are handed out as they are listed, while the others are
// listed ahead.

#ifndef TINDRAFEL_FOLDER_PARTS_LINUX_H_
#define TINDRAFEL_FOLDER_PARTS_LINUX_H_

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <thread>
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

/// The entries of consecutive parts of a folder, in the order the system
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

 private:
  std::vector<ListedPart> parts_;
};

/// Whether the folder open as `folder` is listed in the order of its
/// entries' hashes, and from any position of that order: an ext4 folder with
/// a hashed index. Then, and only then, it may be listed in parts.
bool lists_in_hash_order(int folder);

/// The starts of `parts` parts of equal width over the positions of a listing
/// in hash order, the first 0.
std::vector<std::uint64_t> hash_order_starts(unsigned parts);

/// A folder listed in parts, entry by entry, in exactly the order one listing
/// from the start gives. The caller lists the first part itself, so that its
/// entries come at once, while every later part (from each of the starts but
/// the first, up to the next) is listed ahead on a thread of its own, where
/// one can be had, else by the caller once the first part is done. Once the
/// caller's listing passes the second start, the entries go on from the
/// parts listed ahead; where one of them could not be listed whole, or they
/// do not join (the folder changed meanwhile), the caller's own listing goes
/// on instead.
class FolderInParts {
 public:
  using Entry = JoinedEntries::Entry;

  /// Lists `dir`, open at its start, whose later parts start at `starts`
  /// (ascending, the first 0). `dir` stays open as long as this.
  FolderInParts(DIR* dir, const std::vector<std::uint64_t>& starts);
  /// Waits for the parts still being listed.
  ~FolderInParts();
  FolderInParts(const FolderInParts&) = delete;
  FolderInParts& operator=(const FolderInParts&) = delete;

  /// The next entry, valid until the next call. False at the end, or where
  /// a step of the caller's listing failed.
  bool next(Entry& entry);

 private:
  /// Where the entries come from next.
  enum class Source {
    kOwnListing,      // the caller's listing, which has not reached the parts ahead
    kPartsNext,       // the parts ahead, once they are listed and joined
    kPartsAhead,      // the parts ahead, joined
    kOwnListingOnly,  // the caller's listing, to the end
  };

  void list_ahead(std::size_t part);
  void wait_for_parts();
  bool join_parts();
  bool leave_own_repeat_out();

  DIR* dir_;
  std::vector<std::uint64_t> starts_;
  Source source_;
  // Of the caller's own part: how many entries it gave, and the first.
  std::size_t own_count_ = 0;
  ListedPart own_first_;
  // The parts ahead, the second part first: each one's own until its
  // thread is joined.
  std::vector<ListedPart> parts_;
  std::vector<char> listed_whole_;
  std::vector<std::thread> threads_;
  JoinedEntries ahead_;
  JoinedEntries::const_iterator next_;
};

}  // namespace platform

#endif  // TINDRAFEL_FOLDER_PARTS_LINUX_H_
