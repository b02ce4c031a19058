#include "platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "descriptor_budget-posix.h"
#include "folder_reader.h"
#include "platform-posix.h"
#include "reading_threads.h"

namespace platform {

namespace {

/// Memory that the system ran out of, handled as operator new handles its
/// own: by the new-handler, or by std::bad_alloc where none is set.
[[noreturn]] void out_of_memory() {
  if (const std::new_handler handler = std::get_new_handler())
    handler();
  throw std::bad_alloc();
}

}  // namespace

struct FolderEnumeration::State {
  DIR* dir = nullptr;
  int error = 0;  // errno of a failed start
  // The current entry.
  const char* name = nullptr;
  unsigned char type = DT_UNKNOWN;
};

FolderEnumeration::FolderEnumeration(const char* folder) : state_(std::make_unique<State>()) {
  state_->dir = opendir(folder);
  if (state_->dir == nullptr) {
    state_->error = errno;
    // Memory that ran out is the run's failure, not this folder's.
    if (state_->error == ENOMEM)
      out_of_memory();
  }
}

FolderEnumeration::~FolderEnumeration() {
  if (state_->dir != nullptr)
    closedir(state_->dir);
}

bool FolderEnumeration::started() const { return state_->dir != nullptr; }

int FolderEnumeration::failure() const { return state_->error; }

FolderId FolderEnumeration::id() const {
  struct stat info {};
  if (fstat(dirfd(state_->dir), &info) != 0)
    return FolderId{};
  return FolderId{static_cast<unsigned long long>(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino)};
}

bool FolderEnumeration::next() {
  const dirent* entry = readdir(state_->dir);
  if (entry == nullptr)
    return false;
  state_->name = entry->d_name;
  state_->type = entry->d_type;
  return true;
}

const char* FolderEnumeration::name() const { return state_->name; }

// A name is opened by the bytes it is shown by. A member all the same, as on
// the platforms whose enumeration keeps a second name.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
const char* FolderEnumeration::open_name() const { return nullptr; }

namespace {

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode))
    return EntryKind::kFolder;
  return S_ISREG(mode) ? EntryKind::kFile : EntryKind::kSpecial;
}

}  // namespace

EntryKind FolderEnumeration::kind() const {
  switch (state_->type) {
    case DT_DIR:
      return EntryKind::kFolder;
    case DT_REG:
      return EntryKind::kFile;
    case DT_LNK:
    case DT_UNKNOWN: {
      // Only links and file systems that do not report kinds cost a stat.
      struct stat info {};
      if (fstatat(dirfd(state_->dir), state_->name, &info, 0) != 0)
        return EntryKind::kFile;  // opening it will tell what is wrong
      return kind_of_mode(info.st_mode);
    }
    default:
      return EntryKind::kSpecial;
  }
}

namespace {

bool is_special(const struct stat& info) {
  return kind_of_mode(info.st_mode) == EntryKind::kSpecial;
}

/// What a failed open or read says: a name the listing took for a file that
/// is a pipe, a socket or a device by now gets the reason the listing would
/// have given. The stat is paid for on this path only.
int failure_reason(int error, bool special) { return special ? NOT_A_REGULAR_FILE : error; }

}  // namespace

PosixSequentialReader::PosixSequentialReader(const FolderField& field, bool open_folder)
    : SequentialReader(field),
      folder_(open_folder ? open(field.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1) {}

ReadResult PosixSequentialReader::read(const char* name, char* buffer) const {
  // Without the folder open, a file is looked up by its path.
  std::string by_path;
  int base = folder_.get();
  const char* path = name;
  if (base < 0) {
    by_path = folder_path() + name;
    base = AT_FDCWD;
    path = by_path.c_str();
  }
  // The listing has told regular files already, for free: a stat here would
  // cost as much again as the read. Should a file have become a named pipe
  // since, O_NONBLOCK keeps the open from waiting and pread refuses it.
  const Descriptor file(openat(base, path, LEVEL_OPEN_FLAGS));
  if (file.get() < 0) {
    const int error = errno;
    struct stat info {};
    return ReadResult{
        0, failure_reason(error, fstatat(base, path, &info, 0) == 0 && is_special(info))};
  }
  ReadResult field =
      read_up_to(buffer, size(), [&](char* destination, std::size_t count, std::size_t done) {
        return pread(file.get(), destination, count, static_cast<off_t>(offset() + done));
      });
  struct stat info {};
  if (field.failed())
    field.failure =
        failure_reason(field.failure, fstat(file.get(), &info) == 0 && is_special(info));
  return field;
}

namespace {

#ifdef TINDRAFEL_URING_READER
/// File systems whose reads may come back short, or be retried by the
/// kernel on behalf of io_uring without the offset moved: FUSE with
/// direct_io gives a field so as the same ten bytes five times over. Their
/// files are read by pread, whose offset the reader moves itself.
bool reads_may_come_back_short(int folder) {
  struct statfs system {};
  if (fstatfs(folder, &system) != 0)
    return true;
  constexpr unsigned long FUSE = 0x65735546;
  constexpr unsigned long NFS = 0x6969;
  constexpr unsigned long SMB = 0x517b;
  constexpr unsigned long SMB2 = 0xfe534d42;
  constexpr unsigned long CIFS = 0xff534d42;
  constexpr unsigned long PLAN9 = 0x01021997;
  constexpr unsigned long CEPH = 0x00c36400;
  constexpr unsigned long AFS = 0x5346414f;
  constexpr unsigned long ORANGE_FS = 0x20030528;
  const unsigned long distrusted[] = {FUSE, NFS, SMB, SMB2, CIFS, PLAN9, CEPH, AFS, ORANGE_FS};
  const auto type = static_cast<unsigned long>(system.f_type);
  return std::find(std::begin(distrusted), std::end(distrusted), type) != std::end(distrusted);
}
#endif

/// Keeps every thread to the process's one malloc arena. glibc would
/// reserve 64 MiB of address space for each thread that allocates, and as
/// much again each time such an arena outgrows it: a run under `ulimit -v`
/// that the plain way finishes in would run out of memory. The reading
/// threads allocate next to nothing, and each thread's cache of small
/// blocks keeps the listing and the matching from waiting for each other.
void share_one_malloc_arena() {
#ifdef M_ARENA_MAX
  mallopt(M_ARENA_MAX, 1);
#endif
}

/// A batched reader of `field`, handing `sequential` what it cannot read in
/// full: through io_uring where the build and the system give a ring and the
/// folder's reads can be trusted, else with plain threads; `sequential`
/// itself where its folder could not be opened.
std::unique_ptr<FolderReader> batched_if_possible(
    const FolderField& field, std::unique_ptr<PosixSequentialReader> sequential) {
  if (sequential->folder() < 0)
    return sequential;
  share_one_malloc_arena();
#ifdef TINDRAFEL_URING_READER
  if (!reads_may_come_back_short(sequential->folder())) {
    if (auto uring = uring_reader_if_possible(field, sequential))
      return uring;
  }
#endif
  return thread_reader(field, std::move(sequential));
}

}  // namespace

std::unique_ptr<FolderReader> open_folder_reader(const char* folder, long offset, std::size_t size,
                                                 ReaderKind preferred) {
  const FolderField field{folder, offset, size};
  // Alone, the plain way opens no folder: one descriptor reads every file.
  if (preferred == ReaderKind::kSequential)
    return std::make_unique<PosixSequentialReader>(field, false);
  return batched_if_possible(field, std::make_unique<PosixSequentialReader>(field, true));
}

bool descriptors_for_batches() {
  return free_descriptors(DESCRIPTORS_FOR_BATCHES) == DESCRIPTORS_FOR_BATCHES;
}

std::vector<Argument> process_arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::size_t stack_size() {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > std::numeric_limits<std::size_t>::max())
    return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(limit.rlim_cur);
}

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

std::size_t terminal_columns(std::FILE* stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0)
    return 0;
  return size.ws_col;
}

// The C library buffers a terminal by lines and anything else fully.
void set_stdout_buffer() {}

bool is_console(std::FILE* /*stream*/) { return false; }

bool write_console(std::FILE* /*stream*/, const wchar_t* /*text*/, std::size_t /*size*/) {
  return false;
}

int write_failure() { return errno; }

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0)
    return 1;
  return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
}

}  // namespace platform
