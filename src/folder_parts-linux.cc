#include "folder_parts-linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "platform-posix.h"

namespace platform {

namespace {

/// One past the last position of ext4's listing in hash order for a 64-bit
/// caller: a position is the upper 31 bits of an entry's major hash, then its
/// 32-bit minor hash.
constexpr std::uint64_t HASH_ORDER_END = std::uint64_t{1} << 63;

/// How many bytes each call for entries asks for.
constexpr std::size_t ENTRIES_BUFFER_SIZE = std::size_t{32} * 1024;

/// The most that each part reserves for its entries ahead of listing them:
/// a reserve costs address space alone until it is written.
constexpr std::size_t MOST_RESERVED_FOR_PART = std::size_t{16} * 1024 * 1024;

/// The name of the entry whose record starts at `at` in `part`.
const char* name_at(const ListedPart& part, std::size_t at) { return part.records.data() + at + 1; }

/// Where the record after the one at `at` in `part` starts.
std::size_t record_after(const ListedPart& part, std::size_t at) {
  return at + 2 + std::strlen(name_at(part, at));
}

/// Adds to `part` the entry of node `node`, type `type` and name `name`.
void add_entry(ListedPart& part, std::uint64_t node, unsigned char type, const char* name) {
  if (part.count++ == 0)
    part.first_node = node;
  part.records.push_back(static_cast<char>(type));
  part.records.insert(part.records.end(), name, name + std::strlen(name) + 1);
}

/// Adds to `part` the entries listed from position `start`, up to the first
/// whose position is `end` or past it. The first entry after `start` may lie
/// past `end`; it is added all the same, being the first of a later part.
bool list_part(int folder, std::uint64_t start, std::uint64_t end, ListedPart& part) {
  // An open folder of its own: its position is its own.
  const Descriptor own(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (own.get() < 0 || lseek(own.get(), static_cast<off_t>(start), SEEK_SET) < 0)
    return false;
  std::vector<char> buffer(ENTRIES_BUFFER_SIZE);
  for (;;) {
    const ssize_t got = getdents64(own.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return got == 0;
    for (ssize_t at = 0; at < got;) {
      dirent64 entry;
      // The fixed fields; the name follows them.
      std::memcpy(&entry, buffer.data() + at, offsetof(dirent64, d_name));
      const char* name = buffer.data() + at + offsetof(dirent64, d_name);
      add_entry(part, entry.d_ino, entry.d_type, name);
      // An entry's d_off is the position of the entry after it.
      if (static_cast<std::uint64_t>(entry.d_off) >= end)
        return true;
      at += entry.d_reclen;
    }
  }
}

bool same_first_entry(const ListedPart& one, const ListedPart& other) {
  return one.first_node == other.first_node &&
         std::strcmp(name_at(one, one.first), name_at(other, other.first)) == 0;
}

/// Marks the parts that hold no entry of their own: a part whose range holds
/// no entry gave the first entry of a later part, and nothing else, and
/// that entry is left to the part it lies in. False where a part repeats
/// more than that entry: the folder changed while it was listed.
bool leave_repeats_out(std::vector<ListedPart>& parts) {
  const ListedPart* later = nullptr;  // the part that the next entry lies in
  for (std::size_t k = parts.size(); k-- > 0;) {
    ListedPart& part = parts[k];
    if (part.count == 0)
      continue;
    if (later != nullptr && same_first_entry(part, *later)) {
      if (part.count != 1)
        return false;
      part.first = part.records.size();
      part.count = 0;
      continue;
    }
    later = &part;
  }
  return true;
}

/// What each of `parts` parts reserves for its entries: an entry's record
/// is shorter than the one the folder keeps of it.
std::size_t reserve_for_part(int folder, std::size_t parts) {
  struct stat info {};
  if (fstat(folder, &info) != 0 || info.st_size <= 0)
    return 0;
  return std::min(static_cast<std::size_t>(info.st_size) / parts, MOST_RESERVED_FOR_PART);
}

}  // namespace

bool lists_in_hash_order(int folder) {
  struct statfs volume {};
  int flags = 0;
  return fstatfs(folder, &volume) == 0 && volume.f_type == EXT4_SUPER_MAGIC &&
         ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_INDEX_FL) != 0;
}

std::vector<std::uint64_t> hash_order_starts(unsigned parts) {
  std::vector<std::uint64_t> starts;
  for (unsigned k = 0; k < parts; ++k)
    starts.push_back(HASH_ORDER_END / parts * k);
  return starts;
}

JoinedEntries::const_iterator::const_iterator(const ListedPart* part, const ListedPart* end)
    : part_(part), end_(end), at_(part == end ? 0 : part->first) {
  skip_spent_parts();
}

JoinedEntries::Entry JoinedEntries::const_iterator::operator*() const {
  return Entry{name_at(*part_, at_), static_cast<unsigned char>(part_->records[at_])};
}

JoinedEntries::const_iterator& JoinedEntries::const_iterator::operator++() {
  at_ = record_after(*part_, at_);
  skip_spent_parts();
  return *this;
}

JoinedEntries::const_iterator JoinedEntries::const_iterator::operator++(int) {
  const const_iterator before = *this;
  ++*this;
  return before;
}

void JoinedEntries::const_iterator::skip_spent_parts() {
  while (part_ != end_ && at_ == part_->records.size()) {
    ++part_;
    at_ = part_ == end_ ? 0 : part_->first;
  }
}

JoinedEntries::JoinedEntries(std::vector<ListedPart> parts) : parts_(std::move(parts)) {}

JoinedEntries::const_iterator JoinedEntries::begin() const {
  return {parts_.data(), parts_.data() + parts_.size()};
}

JoinedEntries::const_iterator JoinedEntries::end() const {
  return {parts_.data() + parts_.size(), parts_.data() + parts_.size()};
}

FolderInParts::FolderInParts(DIR* dir, const std::vector<std::uint64_t>& starts)
    : dir_(dir),
      starts_(starts),
      source_(starts.size() > 1 ? Source::kOwnListing : Source::kOwnListingOnly),
      parts_(starts.size() > 1 ? starts.size() - 1 : 0),
      listed_whole_(parts_.size(), 0) {
  const std::size_t reserve = reserve_for_part(dirfd(dir), starts.size());
  for (ListedPart& part : parts_)
    part.records.reserve(reserve);
  threads_.reserve(parts_.size());
  try {
    for (std::size_t part = 0; part < parts_.size(); ++part)
      threads_.emplace_back(&FolderInParts::list_ahead, this, part);
  } catch (const std::system_error&) {
    // Fewer threads to be had: the caller lists the rest, once its own part
    // is listed.
  }
}

FolderInParts::~FolderInParts() {
  for (std::thread& thread : threads_)
    thread.join();
}

bool FolderInParts::next(Entry& entry) {
  if (source_ == Source::kPartsNext)
    source_ = join_parts() ? Source::kPartsAhead : Source::kOwnListingOnly;
  if (source_ == Source::kPartsAhead) {
    if (next_ == ahead_.end()) {
      // The names are let go of as soon as the last is taken.
      ahead_ = JoinedEntries{};
      next_ = ahead_.begin();
      return false;
    }
    entry = *next_++;
    return true;
  }
  const dirent* listed = readdir(dir_);
  if (listed == nullptr)
    return false;
  entry = Entry{listed->d_name, listed->d_type};
  if (own_count_++ == 0)
    add_entry(own_first_, listed->d_ino, listed->d_type, listed->d_name);
  // An entry's d_off is the position of the entry after it: that entry is
  // the first of the parts ahead.
  if (source_ == Source::kOwnListing && static_cast<std::uint64_t>(listed->d_off) >= starts_[1])
    source_ = Source::kPartsNext;
  return true;
}

/// Lists the part ahead `part`, the one from the start after its own.
void FolderInParts::list_ahead(std::size_t part) {
  const std::uint64_t end =
      part + 2 < starts_.size() ? starts_[part + 2] : std::numeric_limits<std::uint64_t>::max();
  listed_whole_[part] = list_part(dirfd(dir_), starts_[part + 1], end, parts_[part]) ? 1 : 0;
}

/// Waits for the parts ahead, listing those that no thread could list.
void FolderInParts::wait_for_parts() {
  for (std::thread& thread : threads_)
    thread.join();
  for (std::size_t part = threads_.size(); part < parts_.size(); ++part)
    list_ahead(part);
  threads_.clear();
}

/// Joins the parts ahead into the entries to come. False, with the parts let
/// go of, where one could not be listed whole or they do not join.
bool FolderInParts::join_parts() {
  wait_for_parts();
  const bool all_whole = std::all_of(listed_whole_.begin(), listed_whole_.end(),
                                     [](char whole) { return whole != 0; });
  if (all_whole && leave_repeats_out(parts_) && leave_own_repeat_out()) {
    ahead_ = JoinedEntries(std::move(parts_));
    next_ = ahead_.begin();
    return true;
  }
  parts_.clear();
  return false;
}

/// Leaves out the first entry of the first part ahead that holds one, where
/// it is the first of the caller's own part: the own part's range then held
/// no entry, and gave that entry alone. False where the own part gave more
/// than that entry: the folder changed while it was listed.
bool FolderInParts::leave_own_repeat_out() {
  const auto later = std::find_if(parts_.begin(), parts_.end(),
                                  [](const ListedPart& part) { return part.count != 0; });
  if (later == parts_.end() || own_count_ == 0 || !same_first_entry(own_first_, *later))
    return true;
  if (own_count_ != 1)
    return false;
  later->first = record_after(*later, later->first);
  --later->count;
  return true;
}

}  // namespace platform
