#include "dirlist.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"
#include "warning.h"

namespace {

constexpr std::size_t kMaxPathChars = DIR_ENTRY_FIELD_SIZE - 1;

/// The folders entered so far in this walk.
using WalkedFolders = std::set<platform::FolderId>;

/// A folder's path as it is shown and as it is opened by, each ending with a
/// separator, and whether it is the folder that list_dir() was given.
struct FolderPath {
  std::string shown;
  std::string opened;
  bool is_listed = false;
};

constexpr char kPathTooLong[] = "File name too long";

/// Reports the folder `folder`, which ends with a separator, as one that
/// cannot be listed for `reason`: "errik" as ever, and a warning that says
/// which folder and why.
void report_unlistable(const std::string& folder, const char* reason) {
  std::fputs("errik\n", stdout);
  warn_unreadable(folder.c_str(), reason);
}

std::unique_ptr<DirListing> walk(const FolderPath& folder, bool include_dirs, WalkedFolders& walked,
                                 const EntryKept& kept);

/// Fills `entry` from the current entry of `enumeration`, walking it when it
/// is a folder. False when its path does not fit the entry's fields.
bool fill_entry(const platform::FolderEnumeration& enumeration, const FolderPath& folder,
                WalkedFolders& walked, DirEntry& entry) {
  const char* name = enumeration.name();
  std::size_t name_size = std::strlen(name);
  platform::EntryKind kind = enumeration.kind();
  bool is_dir = kind == platform::EntryKind::kFolder;
  if (folder.shown.size() + name_size > kMaxPathChars) {
    // Out of reach of the path field, a folder cannot be listed, and a file
    // of the listed folder, one the caller is to read, cannot be read.
    if (is_dir)
      report_unlistable(folder.shown + name + "/", kPathTooLong);
    else if (folder.is_listed)
      warn_unreadable((folder.shown + name).c_str(), kPathTooLong);
    return false;
  }
  std::memcpy(entry.name, name, name_size + 1);
  std::memcpy(entry.path, folder.shown.data(), folder.shown.size());
  std::memcpy(entry.path + folder.shown.size(), name, name_size + 1);
  if (const char* open_name = enumeration.open_name()) {
    std::size_t open_name_size = std::strlen(open_name) + 1;
    entry.exact_name = std::make_unique<char[]>(open_name_size);
    std::memcpy(entry.exact_name.get(), open_name, open_name_size);
  }
  entry.is_dir = is_dir;
  entry.is_special = kind == platform::EntryKind::kSpecial;
  if (is_dir) {
    FolderPath inner{std::string(entry.path) + "/", folder.opened + entry.open_name() + "/", false};
    entry.children = walk(inner, true, walked, nullptr);
  }
  return true;
}

std::unique_ptr<DirListing> walk(const FolderPath& folder, bool include_dirs, WalkedFolders& walked,
                                 const EntryKept& kept) {
  auto listing = std::make_unique<DirListing>();
  // The enumeration pattern is the folder path followed by "*".
  if (folder.shown.size() + 1 > kMaxPathChars) {
    report_unlistable(folder.shown, kPathTooLong);
    return listing;
  }
  platform::FolderEnumeration enumeration(folder.opened.c_str());
  if (!enumeration.started()) {
    report_unlistable(folder.shown, platform::failure_text(enumeration.failure()));
    return listing;
  }
  // Each folder is walked once: a link back into a folder being walked would
  // make the walk endless, and links to folders walked before would make it
  // exponential, a folder reached by 2^n paths being walked 2^n times.
  platform::FolderId id = enumeration.id();
  if (id.known() && !walked.insert(id).second)
    return listing;
  while (enumeration.next()) {
    const char* name = enumeration.name();
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
      continue;
    DirEntry& entry = listing->entries.emplace_back();
    if (!fill_entry(enumeration, folder, walked, entry) || (entry.is_dir && !include_dirs))
      listing->entries.pop_back();
    else if (kept)
      kept(entry);
  }
  return listing;
}

}  // namespace

DirEntry& DirEntries::emplace_back() {
  Place place = place_of(size_);
  if (place.chunk == chunks_.size()) {
    // Reserved before it is added: a failed allocation leaves no chunk that
    // could reallocate.
    std::vector<DirEntry> chunk;
    chunk.reserve(place.chunk < kGrowingChunks ? kFirstChunkSize << place.chunk
                                               : kLargestChunkSize);
    chunks_.push_back(std::move(chunk));
  }
  DirEntry& entry = chunks_[place.chunk].emplace_back();
  ++size_;
  return entry;
}

void DirEntries::pop_back() {
  --size_;
  chunks_[place_of(size_).chunk].pop_back();
}

std::unique_ptr<DirListing> list_dir(const char* path, bool include_dirs, const EntryKept& kept) {
  std::string folder(path);
  std::replace(folder.begin(), folder.end(), '\\', '/');
  WalkedFolders walked;
  return walk(FolderPath{folder, folder, true}, include_dirs, walked, kept);
}
