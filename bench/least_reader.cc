// The second yardstick for the benchmarks: the least reader that prints the
// same lines as bench/floor ("least_reader PHRASE" run from a game folder),
// in the same order, but as fast as this machine allows. lev/ is listed with
// getdents64 into an arena of names while reading threads, one io_uring each,
// open, read and close the files listed so far, all through direct
// descriptors: the open takes a free slot of the ring's table, the read and
// the close name the slot. Subfolders are walked but not read, as the floor
// does. Not a product: a file it cannot read has an empty title.
//
// Where io_uring or its direct descriptors cannot be had, it says so on
// stderr and exits with status 3, printing nothing.

#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t MAX_LEVELS = std::size_t{1} << 24;
constexpr std::size_t NAME_BYTES = std::size_t{1} << 30;
constexpr unsigned FILES_PER_RING = 16;  // in flight on each ring
constexpr unsigned CLAIM = 32;           // levels a thread takes at a time
constexpr unsigned MOST_THREADS = 12;
constexpr std::size_t TITLE_OFFSET = 43;
constexpr std::size_t TITLE_SIZE = 51;
/// Set in `Listing::published` once the listing has ended.
constexpr std::uint32_t LISTED = std::uint32_t{1} << 31;

struct Level {
  std::uint32_t name;  // offset in the arena of names
  bool matched;
  char title[TITLE_SIZE + 1];
};

struct Unmap {
  std::size_t bytes;
  void operator()(void* memory) const { munmap(memory, bytes); }
};
template <typename T>
using Mapped = std::unique_ptr<T[], Unmap>;

/// Reserves `count` elements of address space, touched only as used.
template <typename T>
Mapped<T> reserve(std::size_t count) {
  const std::size_t bytes = count * sizeof(T);
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return Mapped<T>(memory == MAP_FAILED ? nullptr : static_cast<T*>(memory), Unmap{bytes});
}

struct FileDescriptor {
  int fd;
  explicit FileDescriptor(int opened) : fd(opened) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd >= 0)
      close(fd);
  }
};

void fold(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text >= 'A' && *text <= 'Z')
      *text = static_cast<char>(*text + 32);
  }
}

/// Ends the title of `level`, of which the read `got` bytes, and matches it.
void match(Level& level, int got, const char* phrase) {
  level.title[std::max(got, 0)] = '\0';
  char folded[TITLE_SIZE + 1];
  std::memcpy(folded, level.title, sizeof folded);
  fold(folded);
  level.matched = std::strstr(folded, phrase) != nullptr;
}

/// What the listing shares with the reading threads.
struct Listing {
  int folder = -1;
  Mapped<Level> levels = reserve<Level>(MAX_LEVELS);
  Mapped<char> names = reserve<char>(NAME_BYTES);
  std::size_t name_bytes = 0;
  std::uint32_t count = 0;  // the lister's own
  /// The levels listed so far, and LISTED once the listing has ended: one
  /// word, so that a thread waiting on it cannot miss the end.
  std::atomic<std::uint32_t> published{0};
  std::atomic<std::uint32_t> next_claim{0};
  const char* phrase = nullptr;
  std::atomic<const char*> failure{nullptr};
  std::atomic<int> failure_error{0};

  void fail(const char* what, int error) {
    const char* none = nullptr;
    if (failure.compare_exchange_strong(none, what))
      failure_error = error;
  }
};

void futex(std::atomic<std::uint32_t>& word, int operation, std::uint32_t value) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), operation | FUTEX_PRIVATE_FLAG, value,
          nullptr, nullptr, 0);
}

void publish(Listing& listing, std::uint32_t word) {
  listing.published.store(word, std::memory_order_release);
  futex(listing.published, FUTEX_WAKE, INT_MAX);
}

bool add_level(Listing& listing, const char* name) {
  const std::size_t size = std::strlen(name) + 1;
  if (listing.count == MAX_LEVELS || listing.name_bytes + size > NAME_BYTES)
    return false;
  std::memcpy(&listing.names[listing.name_bytes], name, size);
  listing.levels[listing.count].name = static_cast<std::uint32_t>(listing.name_bytes);
  listing.name_bytes += size;
  ++listing.count;
  return true;
}

struct LinuxDirent64 {
  std::uint64_t inode;
  std::int64_t offset;
  unsigned short size;
  unsigned char type;
  char name[1];
};

/// Lists `folder` with getdents64: `on_entry(type, name)` for each entry but
/// "." and "..", and `on_entry(DT_UNKNOWN, nullptr)` after each call's
/// entries. False when `on_entry` is.
template <typename OnEntry>
bool list(int folder, OnEntry on_entry) {
  // Only the listing's thread lists, and a walk lists a subfolder only
  // after its parent's listing.
  alignas(8) static char buffer[1 << 16];
  for (long got; (got = syscall(SYS_getdents64, folder, buffer, sizeof buffer)) > 0;) {
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
      at += entry->size;
      const char* name = entry->name;
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
          !on_entry(entry->type, name))
        return false;
    }
    if (!on_entry(DT_UNKNOWN, nullptr))  // the end of one call's entries
      return false;
  }
  return true;
}

void walk(int parent, const char* name) {
  FileDescriptor folder(openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0)
    return;
  std::vector<std::string> subfolders;
  list(folder.fd, [&](unsigned char type, const char* entry) {
    if (entry != nullptr && type == DT_DIR && entry[0] != '.')
      subfolders.emplace_back(entry);
    return true;
  });
  for (const std::string& subfolder : subfolders)
    walk(folder.fd, subfolder.c_str());
}

/// Lists lev/ into `listing`, publishing each call's levels at once, and its
/// subfolders after. False when the arena cannot hold the levels.
bool list_levels(Listing& listing) {
  std::vector<std::string> subfolders;
  bool listed = list(listing.folder, [&](unsigned char type, const char* name) {
    if (name == nullptr) {
      publish(listing, listing.count);
      return true;
    }
    if (type == DT_DIR) {
      if (name[0] != '.')
        subfolders.emplace_back(name);
      return true;
    }
    return add_level(listing, name);
  });
  publish(listing, listing.count | LISTED);
  for (const std::string& subfolder : subfolders)
    walk(listing.folder, subfolder.c_str());
  return listed;
}

enum Operation : std::uint64_t { kOpen, kAdvise, kRead, kClose };

std::uint64_t tag(std::uint32_t level, Operation operation) {
  return std::uint64_t{level} << 2 | operation;
}

struct Ring {
  io_uring ring{};
  int error;
  Ring() : error(-io_uring_queue_init(4 * FILES_PER_RING, &ring, 0)) {}
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;
  ~Ring() {
    if (error == 0)
      io_uring_queue_exit(&ring);
  }
};

/// One reading thread: takes levels as they are listed, a claim at a time,
/// and keeps up to FILES_PER_RING of them open on its ring.
class Reader {
 public:
  explicit Reader(Listing& listing) : listing_(listing) {}

  void run() {
    if (ring_.error != 0)
      return listing_.fail("io_uring_queue_init", ring_.error);
    if (int error = -io_uring_register_files_sparse(&ring_.ring, FILES_PER_RING); error != 0)
      return listing_.fail("io_uring_register_files_sparse", error);
    for (;;) {
      while (in_flight_ < FILES_PER_RING && take_listed())
        queue_open(next_++);
      if (in_flight_ == 0) {
        if (!wait_for_listing())
          return;
        continue;
      }
      io_uring_submit_and_wait(&ring_.ring, 1);
      complete();
    }
  }

 private:
  /// Whether the next claimed level is listed, claiming more when the claim
  /// is used up.
  bool take_listed() {
    if (next_ == claim_end_) {
      next_ = listing_.next_claim.fetch_add(CLAIM, std::memory_order_relaxed);
      claim_end_ = next_ + CLAIM;
    }
    return next_ < (listing_.published.load(std::memory_order_acquire) & ~LISTED);
  }

  /// Waits until the next claimed level is listed; false when the listing
  /// has ended without it.
  bool wait_for_listing() {
    for (;;) {
      const std::uint32_t word = listing_.published.load(std::memory_order_acquire);
      if (next_ < (word & ~LISTED))
        return true;
      if ((word & LISTED) != 0)
        return false;
      futex(listing_.published, FUTEX_WAIT, word);
    }
  }

  io_uring_sqe* sqe() {
    io_uring_sqe* entry = io_uring_get_sqe(&ring_.ring);
    if (entry == nullptr) {
      io_uring_submit(&ring_.ring);
      entry = io_uring_get_sqe(&ring_.ring);
    }
    return entry;
  }

  void queue_open(std::uint32_t level) {
    io_uring_sqe* entry = sqe();
    // liburing 2.3 adds one to the slot given: IORING_FILE_INDEX_ALLOC - 1
    // asks for any free slot there and in later versions.
    io_uring_prep_openat_direct(entry, listing_.folder,
                                &listing_.names[listing_.levels[level].name], O_RDONLY, 0,
                                IORING_FILE_INDEX_ALLOC - 1);
    io_uring_sqe_set_data64(entry, tag(level, kOpen));
    ++in_flight_;
  }

  /// The open of `level` gave `slot`: advise it as random (one page read in,
  /// not a readahead window), read the title, and close it after the read
  /// whatever the read gives.
  void queue_read(std::uint32_t level, int slot) {
    io_uring_sqe* advice = sqe();
    io_uring_prep_fadvise(advice, slot, 0, 0, POSIX_FADV_RANDOM);
    advice->flags |= IOSQE_FIXED_FILE;
    io_uring_sqe_set_data64(advice, tag(level, kAdvise));
    io_uring_sqe* read = sqe();
    io_uring_prep_read(read, slot, listing_.levels[level].title, TITLE_SIZE, TITLE_OFFSET);
    read->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    io_uring_sqe_set_data64(read, tag(level, kRead));
    io_uring_sqe* close = sqe();
    io_uring_prep_close_direct(close, static_cast<unsigned>(slot));
    io_uring_sqe_set_data64(close, tag(level, kClose));
  }

  void complete() {
    unsigned head;
    unsigned seen = 0;
    io_uring_cqe* cqe;
    io_uring_for_each_cqe(&ring_.ring, head, cqe) {
      ++seen;
      const auto level = static_cast<std::uint32_t>(cqe->user_data >> 2);
      switch (cqe->user_data & 3) {
        case kOpen:
          if (cqe->res >= 0) {
            queue_read(level, cqe->res);
            break;
          }
          // No slot to be had: the kernel allocates none (before 6.0).
          if (cqe->res == -EINVAL || cqe->res == -ENFILE)
            listing_.fail("io_uring_prep_openat_direct", -cqe->res);
          match(listing_.levels[level], 0, listing_.phrase);
          --in_flight_;
          break;
        case kRead:
          match(listing_.levels[level], cqe->res, listing_.phrase);
          break;
        case kClose:
          --in_flight_;
          break;
        default:
          break;
      }
    }
    io_uring_cq_advance(&ring_.ring, seen);
  }

  Listing& listing_;
  Ring ring_;
  unsigned in_flight_ = 0;
  std::uint32_t next_ = 0;
  std::uint32_t claim_end_ = 0;
};

unsigned thread_count() {
  cpu_set_t processors;
  if (sched_getaffinity(0, sizeof processors, &processors) != 0)
    return MOST_THREADS;
  return std::clamp(static_cast<unsigned>(CPU_COUNT(&processors)), 1U, MOST_THREADS);
}

void print_matches(const Listing& listing) {
  static char output[1 << 16];
  std::setvbuf(stdout, output, _IOFBF, sizeof output);
  for (std::uint32_t i = 0; i < listing.count; ++i) {
    const Level& level = listing.levels[i];
    if (level.matched)
      std::printf("%-12s    \"%s\"\n", &listing.names[level.name], level.title);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: least_reader PHRASE\n", stderr);
    return 2;
  }
  char* phrase = argv[argc - 1];
  fold(phrase);
  Listing listing;
  listing.phrase = phrase;
  FileDescriptor folder(open("lev/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  listing.folder = folder.fd;
  if (folder.fd < 0 || listing.levels == nullptr || listing.names == nullptr) {
    std::fprintf(stderr, "least_reader: lev/: %s\n", std::strerror(errno));
    return 1;
  }
  bool listed = false;
  {
    std::vector<std::unique_ptr<Reader>> readers;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < thread_count(); ++i) {
      readers.push_back(std::make_unique<Reader>(listing));
      threads.emplace_back(&Reader::run, readers.back().get());
    }
    listed = list_levels(listing);
    for (std::thread& thread : threads)
      thread.join();
  }
  if (!listed) {
    std::fputs("least_reader: lev/: more levels or longer names than the arena holds\n", stderr);
    return 1;
  }
  if (const char* failure = listing.failure.load()) {
    std::fprintf(stderr, "least_reader: io_uring cannot be had: %s: %s\n", failure,
                 std::strerror(listing.failure_error.load()));
    return 3;
  }
  print_matches(listing);
  return 0;
}
