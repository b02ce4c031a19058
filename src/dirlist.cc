#include "dirlist.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "output_text.h"
#include "platform.h"

namespace {

constexpr std::size_t MAX_PATH_CHARS = DIR_ENTRY_FIELD_SIZE - 1;

constexpr char PATH_TOO_LONG[] = "File name too long";

/// A path as it is shown and as it is opened by; a folder's ends with a
/// separator.
struct FolderPath {
  std::string shown;
  std::string opened;
};

/// Reports the folder `folder`, which ends with a separator, as one that
/// cannot be listed for `reason`: "errik" as ever, and a warning that says
/// which folder and why.
void report_unlistable(const FolderPath& folder, const char* reason) {
  {
    const OutputHold hold;
    std::fputs("errik\n", stdout);
  }
  warn_unreadable(folder.shown.c_str(), folder.opened.c_str(), reason);
}

/// What the walk does at an entry of a folder once the folder has been read
/// and closed, so that what it prints comes in the order of the entries, as
/// if each folder were walked as soon as its entry is read.
struct Step {
  enum class Action {
    kWalk,          // walk the folder into `listing`
    kReportFolder,  // report the folder `folder.shown` as too long to list
    kWarnFile,      // warn that the file `folder.shown` is too long to read
  };
  Action action;
  FolderPath folder;
  DirListing* listing = nullptr;
  std::unique_ptr<DirListing> unkept;  // the listing, where no entry keeps it
};

/// A folder that has been read, and the steps of its entries still to take.
struct Frame {
  std::unique_ptr<DirListing> unkept;  // its listing, where no entry keeps it
  std::vector<Step> steps;
  std::size_t next = 0;
};

/// A walk of a folder and of every folder below it, each one once, depth
/// first. It holds a stack of folders, not the program's: no depth can
/// outgrow a thread's stack. Only one folder is open at a time: each is read
/// whole and closed before the walk goes into the folders it holds.
class Walk {
 public:
  Walk(bool include_dirs, const EntryKept& kept, const char* missing_hint)
      : include_dirs_(include_dirs), kept_(kept), missing_hint_(missing_hint) {}

  void run(const FolderPath& folder, DirListing& listing) {
    enter(folder, listing, nullptr);
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.next == frame.steps.size()) {
        frames_.pop_back();
        continue;
      }
      // Moved out: entering a folder adds a frame, which may move this one.
      Step step = std::move(frame.steps[frame.next++]);
      take(step);
    }
  }

 private:
  void take(Step& step) {
    switch (step.action) {
      case Step::Action::kWalk:
        enter(step.folder, *step.listing, std::move(step.unkept));
        break;
      case Step::Action::kReportFolder:
        report_unlistable(step.folder, PATH_TOO_LONG);
        break;
      case Step::Action::kWarnFile:
        warn_unreadable(step.folder.shown.c_str(), step.folder.opened.c_str(), PATH_TOO_LONG);
        break;
    }
  }

  /// Reads `folder` into `listing`, which `unkept` owns where no entry does,
  /// and stacks the steps of its entries.
  void enter(const FolderPath& folder, DirListing& listing, std::unique_ptr<DirListing> unkept) {
    Frame frame{std::move(unkept), {}, 0};
    if (read_folder(folder, listing, frame.steps) && !frame.steps.empty())
      frames_.push_back(std::move(frame));
  }

  /// Reads the entries of `folder` into `listing`, and the steps of those
  /// that print something or lead into a folder into `steps`. False when the
  /// folder is not to be walked.
  bool read_folder(const FolderPath& folder, DirListing& listing, std::vector<Step>& steps) {
    const bool is_listed = frames_.empty();
    // The enumeration pattern is the folder path followed by "*".
    if (folder.shown.size() + 1 > MAX_PATH_CHARS) {
      report_unlistable(folder, PATH_TOO_LONG);
      return false;
    }
    platform::FolderEnumeration enumeration(folder.opened.c_str());
    if (!enumeration.started()) {
      std::string reason = platform::failure_text(enumeration.failure());
      if (is_listed && enumeration.failure() == ENOENT)
        reason += missing_hint_;
      report_unlistable(folder, reason.c_str());
      return false;
    }
    // Each folder is walked once: a link back into a folder being walked would
    // make the walk endless, and links to folders walked before would make it
    // exponential, a folder reached by 2^n paths being walked 2^n times.
    platform::FolderId id = enumeration.id();
    if (id.known() && !walked_.insert(id).second)
      return false;
    while (enumeration.next()) {
      const char* name = enumeration.name();
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        continue;
      DirEntry& entry = listing.entries.emplace_back();
      const bool filled = fill_entry(enumeration, folder, is_listed, listing.names, entry, steps);
      if (filled && entry.is_dir && is_listed && !include_dirs_) {
        // Walked all the same, for what it prints.
        steps.back().unkept = std::move(entry.children);
        listing.entries.pop_back();
      } else if (!filled) {
        listing.entries.pop_back();
      } else if (is_listed && kept_) {
        kept_(entry);
      }
    }
    return true;
  }

  /// Fills `entry` from the current entry of `enumeration`, its names kept in
  /// `names`, and adds a step to `steps` where it leads into a folder. False,
  /// after adding the step that says so, when its path is too long.
  static bool fill_entry(const platform::FolderEnumeration& enumeration, const FolderPath& folder,
                         bool is_listed, NameStorage& names, DirEntry& entry,
                         std::vector<Step>& steps) {
    const char* name = enumeration.name();
    std::size_t name_size = std::strlen(name);
    platform::EntryKind kind = enumeration.kind();
    bool is_dir = kind == platform::EntryKind::kFolder;
    if (folder.shown.size() + name_size > MAX_PATH_CHARS) {
      // Out of reach of the path's limit, a folder cannot be listed, and a
      // file of the listed folder, one the caller is to read, cannot be read.
      const char* open_name = enumeration.open_name() != nullptr ? enumeration.open_name() : name;
      FolderPath path{folder.shown + name, folder.opened + open_name};
      if (is_dir) {
        path.shown += '/';
        path.opened += '/';
        steps.push_back({Step::Action::kReportFolder, std::move(path), nullptr, {}});
      } else if (is_listed) {
        steps.push_back({Step::Action::kWarnFile, std::move(path), nullptr, {}});
      }
      return false;
    }
    // The name is the end of the path: one copy holds both.
    entry.path = names.store(folder.shown.data(), folder.shown.size(), name, name_size);
    entry.name = entry.path + folder.shown.size();
    if (const char* open_name = enumeration.open_name())
      entry.exact_name = names.store(open_name, std::strlen(open_name), "", 0);
    entry.is_dir = is_dir;
    entry.is_special = kind == platform::EntryKind::kSpecial;
    if (is_dir) {
      entry.children = std::make_unique<DirListing>();
      FolderPath inner{std::string(entry.path) + "/", folder.opened + entry.open_name() + "/"};
      steps.push_back({Step::Action::kWalk, std::move(inner), entry.children.get(), {}});
    }
    return true;
  }

  const bool include_dirs_;
  const EntryKept& kept_;
  const char* const missing_hint_;
  std::set<platform::FolderId> walked_;  // the folders entered so far
  std::vector<Frame> frames_;            // the folders being walked, innermost last
};

}  // namespace

const char* NameStorage::store(const char* first, std::size_t first_size, const char* second,
                               std::size_t second_size) {
  const std::size_t size = first_size + second_size + 1;
  if (chunks_.empty() || chunk_size_ - used_ < size) {
    std::size_t next_size =
        chunks_.empty() ? FIRST_CHUNK_SIZE : std::min(chunk_size_ * 2, LARGEST_CHUNK_SIZE);
    next_size = std::max(next_size, size);
    chunks_.push_back(std::make_unique<char[]>(next_size));
    chunk_size_ = next_size;
    used_ = 0;
  }
  char* stored = chunks_.back().get() + used_;
  std::memcpy(stored, first, first_size);
  std::memcpy(stored + first_size, second, second_size);
  stored[first_size + second_size] = '\0';
  used_ += size;
  return stored;
}

DirEntry& DirEntries::emplace_back() {
  Place place = place_of(size_);
  if (place.chunk == chunks_.size()) {
    // Reserved before it is added: a failed allocation leaves no chunk that
    // could reallocate.
    std::vector<DirEntry> chunk;
    chunk.reserve(place.chunk < GROWING_CHUNKS ? FIRST_CHUNK_SIZE << place.chunk
                                               : LARGEST_CHUNK_SIZE);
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

void DirEntries::take_children(std::vector<std::unique_ptr<DirListing>>& into) {
  for (std::vector<DirEntry>& chunk : chunks_) {
    for (DirEntry& entry : chunk) {
      if (entry.children != nullptr)
        into.push_back(std::move(entry.children));
    }
  }
}

DirListing::~DirListing() {
  std::vector<std::unique_ptr<DirListing>> below;
  entries.take_children(below);
  while (!below.empty()) {
    std::unique_ptr<DirListing> listing = std::move(below.back());
    below.pop_back();
    listing->entries.take_children(below);
  }
}

std::unique_ptr<DirListing> list_dir(const char* path, bool include_dirs, const EntryKept& kept,
                                     const char* missing_hint) {
  std::string folder(path);
  std::replace(folder.begin(), folder.end(), '\\', '/');
  auto listing = std::make_unique<DirListing>();
  Walk(include_dirs, kept, missing_hint).run(FolderPath{folder, folder}, *listing);
  return listing;
}
