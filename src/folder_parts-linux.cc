#include "folder_parts-linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include "platform-posix.h"

namespace platform {

namespace {

/// One past the last position of ext4's listing in hash order for a 64-bit
/// caller: a position is the upper 31 bits of an entry's major hash, then its
/// 32-bit minor hash.
constexpr std::uint64_t kHashOrderEnd = std::uint64_t{1} << 63;

/// How many bytes each call for entries asks for.
constexpr std::size_t kEntriesBufferSize = std::size_t{32} * 1024;

/// Adds to `part` the entries listed from position `start`, up to the first
/// whose position is `end` or past it. The first entry after `start` may lie
/// past `end`; it is added all the same, being the first of a later part.
bool list_part(int folder, std::uint64_t start, std::uint64_t end, ListedNames& part) {
  // An open folder of its own: its position is its own.
  const Descriptor own(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (own.get() < 0 || lseek(own.get(), static_cast<off_t>(start), SEEK_SET) < 0)
    return false;
  std::vector<char> buffer(kEntriesBufferSize);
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
      part.entries.push_back({part.names.size(), entry.d_type, entry.d_ino});
      part.names.append(name).push_back('\0');
      // An entry's d_off is the position of the entry after it.
      if (static_cast<std::uint64_t>(entry.d_off) >= end)
        return true;
      at += entry.d_reclen;
    }
  }
}

bool same_entry(const ListedNames& one, const ListedNames::Entry& entry, const ListedNames& other,
                const ListedNames::Entry& other_entry) {
  return entry.node == other_entry.node &&
         std::strcmp(one.name(entry), other.name(other_entry)) == 0;
}

/// Joins the parts listed from each start into `listed`. A part whose range
/// holds no entry gave the first entry of a later part, and nothing else:
/// that entry is left to the part it lies in.
bool join(const std::vector<ListedNames>& parts, ListedNames& listed) {
  std::vector<std::size_t> first_own(parts.size(), 0);
  const ListedNames* later = nullptr;  // the part that the next entry lies in
  std::size_t later_first = 0;
  for (std::size_t k = parts.size(); k-- > 0;) {
    const ListedNames& part = parts[k];
    if (part.entries.empty())
      continue;
    if (later != nullptr &&
        same_entry(part, part.entries.front(), *later, later->entries[later_first])) {
      if (part.entries.size() != 1)
        return false;  // the folder changed while it was listed
      first_own[k] = 1;
      continue;
    }
    later = &part;
    later_first = 0;
  }
  for (std::size_t k = 0; k < parts.size(); ++k) {
    for (std::size_t i = first_own[k]; i < parts[k].entries.size(); ++i) {
      const ListedNames::Entry& entry = parts[k].entries[i];
      listed.entries.push_back({listed.names.size(), entry.type, entry.node});
      listed.names.append(parts[k].name(entry)).push_back('\0');
    }
  }
  return true;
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
    starts.push_back(kHashOrderEnd / parts * k);
  return starts;
}

bool list_in_parts(int folder, const std::vector<std::uint64_t>& starts, ListedNames& listed) {
  const std::size_t count = starts.size();
  std::vector<ListedNames> parts(count);
  std::vector<char> listed_whole(count, 0);
  auto list = [&](std::size_t k) {
    const std::uint64_t end =
        k + 1 < count ? starts[k + 1] : std::numeric_limits<std::uint64_t>::max();
    listed_whole[k] = list_part(folder, starts[k], end, parts[k]) ? 1 : 0;
  };
  std::vector<std::thread> threads;
  std::size_t on_threads = 1;  // parts from the second are listed on threads
  try {
    for (; on_threads < count; ++on_threads)
      threads.emplace_back(list, on_threads);
  } catch (const std::system_error&) {
    // Fewer threads to be had: this thread lists the rest.
  }
  list(0);
  for (std::size_t k = on_threads; k < count; ++k)
    list(k);
  for (std::thread& thread : threads)
    thread.join();
  listed = ListedNames{};
  const bool all_whole =
      std::all_of(listed_whole.begin(), listed_whole.end(), [](char whole) { return whole != 0; });
  if (all_whole && join(parts, listed))
    return true;
  listed = ListedNames{};
  return false;
}

}  // namespace platform
