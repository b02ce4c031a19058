// Lists a folder into an in-memory tree of its entries.

#ifndef TINDRAFEL_DIRLIST_H_
#define TINDRAFEL_DIRLIST_H_

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

/// The most characters a path or a name holds, plus its terminator.
constexpr std::size_t DIR_ENTRY_FIELD_SIZE = 260;

struct DirListing;

/// One entry of a listing. Its names lie in the storage of the listing that
/// holds it, and stay valid as long as that listing.
struct DirEntry {
  /// The name to open the entry by: its own where the platform gave one,
  /// else the name it is shown by.
  const char* open_name() const { return exact_name != nullptr ? exact_name : name; }

  const char* path = "";  // folder path followed by the name, as shown
  const char* name = "";  // bare name as the platform shows it: the end of `path`
  // The name to open by, where the platform's differs from the one shown.
  const char* exact_name = nullptr;
  bool is_dir = false;
  bool is_special = false;               // a named pipe, a socket or a device
  std::unique_ptr<DirListing> children;  // a folder's own listing
};

/// Bytes of names, handed out in chunks that are never moved nor freed before
/// the storage itself, so that what it has handed out stays where it is. The
/// chunks double in size from a small first one up to a largest size, so
/// that a small folder reserves little.
class NameStorage {
 public:
  /// A copy of `first` followed by `second` and a terminator.
  const char* store(const char* first, std::size_t first_size, const char* second,
                    std::size_t second_size);

 private:
  static constexpr std::size_t FIRST_CHUNK_SIZE = 256;
  static constexpr std::size_t LARGEST_CHUNK_SIZE = std::size_t{64} * 1024;

  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t chunk_size_ = 0;  // of the last chunk
  std::size_t used_ = 0;        // of the last chunk
};

/// A growable array of entries in the order they were added. The entries lie
/// in chunks that are never moved nor copied once allocated, so a large
/// folder is never held twice while the array grows, and an entry costs no
/// allocation of its own. The chunks double in size from a small first one up
/// to a largest size, so that a small folder reserves little.
class DirEntries {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = DirEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = const DirEntry*;
    using reference = const DirEntry&;

    const_iterator() = default;
    const_iterator(const DirEntries& entries, std::size_t index)
        : entries_(&entries), index_(index) {}

    reference operator*() const { return (*entries_)[index_]; }
    pointer operator->() const { return &(*entries_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator+(difference_type steps) const {
      return {*entries_, index_ + static_cast<std::size_t>(steps)};
    }
    difference_type operator-(const const_iterator& other) const {
      return static_cast<difference_type>(index_) - static_cast<difference_type>(other.index_);
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }
    bool operator!=(const const_iterator& other) const { return index_ != other.index_; }

   private:
    const DirEntries* entries_ = nullptr;
    std::size_t index_ = 0;
  };

  /// Adds an empty entry at the end and returns it.
  DirEntry& emplace_back();
  /// Removes the last entry.
  void pop_back();
  /// Moves the listings of the entries' folders to `into`.
  void take_children(std::vector<std::unique_ptr<DirListing>>& into);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return {*this, 0}; }
  const_iterator end() const { return {*this, size_}; }

 private:
  static constexpr std::size_t FIRST_CHUNK_SIZE = 16;
  static constexpr std::size_t GROWING_CHUNKS = 8;
  static constexpr std::size_t LARGEST_CHUNK_SIZE = FIRST_CHUNK_SIZE << GROWING_CHUNKS;
  // How many entries the growing chunks hold together.
  static constexpr std::size_t GROWING_CHUNKS_SIZE = LARGEST_CHUNK_SIZE - FIRST_CHUNK_SIZE;

  /// Where an entry lies: its chunk and its place in that chunk.
  struct Place {
    std::size_t chunk;
    std::size_t offset;
  };

  static Place place_of(std::size_t index) {
    if (index >= GROWING_CHUNKS_SIZE) {
      std::size_t beyond = index - GROWING_CHUNKS_SIZE;
      return {GROWING_CHUNKS + beyond / LARGEST_CHUNK_SIZE, beyond % LARGEST_CHUNK_SIZE};
    }
    Place place{0, index};
    while (place.offset >= FIRST_CHUNK_SIZE << place.chunk) {
      place.offset -= FIRST_CHUNK_SIZE << place.chunk;
      ++place.chunk;
    }
    return place;
  }

  const DirEntry& operator[](std::size_t index) const {
    Place place = place_of(index);
    return chunks_[place.chunk][place.offset];
  }

  // Each chunk is reserved to its full size when it is added and never grows
  // past it, so that it never reallocates.
  std::vector<std::vector<DirEntry>> chunks_;
  std::size_t size_ = 0;
};

/// The entries of one folder in the platform's enumeration order, and the
/// bytes of their names.
struct DirListing {
  DirListing() = default;
  /// Frees the folders below it one after the other, never one inside
  /// another, so that no depth of folders can outgrow a thread's stack.
  ~DirListing();
  DirListing(const DirListing&) = delete;
  DirListing& operator=(const DirListing&) = delete;

  NameStorage names;
  DirEntries entries;
};

/// Told of each entry of a listing's top level as it is kept, while the
/// listing goes on; the entry stays where it is as the listing grows.
using EntryKept = std::function<void(const DirEntry&)>;

/// Lists the folder `path`, which ends with a separator. Every folder below it
/// is walked, each one once: an entry that leads to a folder walked before,
/// through a link, is a folder entry with empty children. `include_dirs` says
/// whether folder entries are kept at the top level (below it they always
/// are). Prints "errik" for every folder that cannot be listed, one whose
/// path is too long among them; what it prints comes in the order of the
/// entries, each folder's as soon as its entry. A file whose path is too long
/// is left out: with a warning when it lies in `path` itself, the caller's to
/// read, unsaid below it. Tells `kept`, where given, of each entry kept at
/// the top level, in order. Where `path` itself does not exist, its warning
/// ends with `missing_hint`: what the caller knows of where it should be.
/// Never returns null.
std::unique_ptr<DirListing> list_dir(const char* path, bool include_dirs,
                                     const EntryKept& kept = nullptr,
                                     const char* missing_hint = "");

#endif  // TINDRAFEL_DIRLIST_H_
