// Lists a folder into an in-memory tree of its entries.

#ifndef TINDRAFEL_DIRLIST_H_
#define TINDRAFEL_DIRLIST_H_

#include <cstddef>
#include <deque>
#include <memory>

/// Size of the fixed path and name fields, terminator included.
constexpr std::size_t DIR_ENTRY_FIELD_SIZE = 260;

struct DirListing;

/// One entry of a listing.
struct DirEntry {
  // Empty strings; the bytes past a terminator are never read, and clearing
  // them would write the whole of a large listing once more.
  DirEntry() { path[0] = name[0] = '\0'; }

  char path[DIR_ENTRY_FIELD_SIZE];  // folder path followed by the name
  char name[DIR_ENTRY_FIELD_SIZE];  // bare name as the platform reports it
  bool is_dir = false;
  bool is_special = false;               // a named pipe, a socket or a device
  std::unique_ptr<DirListing> children;  // a folder's own listing
};

/// The entries of one folder in the platform's enumeration order. A deque
/// grows without moving the entries it already holds, so a large folder is
/// never held twice while the listing grows.
struct DirListing {
  std::deque<DirEntry> entries;
};

/// Lists the folder `path`, which ends with a separator. Every folder below it
/// is walked, each one once: an entry that leads to a folder walked before,
/// through a link, is a folder entry with empty children. `include_dirs` says
/// whether folder entries are kept at the top level (below it they always
/// are). Prints "errik" for every folder that cannot be listed. Never returns
/// null.
std::unique_ptr<DirListing> list_dir(const char* path, bool include_dirs);

#endif  // TINDRAFEL_DIRLIST_H_
