#include "platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "platform-file.h"

namespace platform {

struct FolderEnumeration::State {
  DIR* dir = nullptr;
  const dirent* entry = nullptr;
  int error = 0;  // errno of a failed start
};

FolderEnumeration::FolderEnumeration(const char* folder) : state_(std::make_unique<State>()) {
  state_->dir = opendir(folder);
  if (state_->dir == nullptr) {
    state_->error = errno;
    // Memory that ran out is the run's failure, not this folder's.
    if (state_->error == ENOMEM)
      throw std::bad_alloc();
  }
}

FolderEnumeration::~FolderEnumeration() {
  if (state_->dir != nullptr)
    closedir(state_->dir);
}

bool FolderEnumeration::started() const { return state_->dir != nullptr; }

const char* FolderEnumeration::failure() const { return std::strerror(state_->error); }

FolderId FolderEnumeration::id() const {
  struct stat info {};
  if (fstat(dirfd(state_->dir), &info) != 0)
    return FolderId{};
  return FolderId{static_cast<unsigned long long>(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino)};
}

bool FolderEnumeration::next() {
  state_->entry = readdir(state_->dir);
  return state_->entry != nullptr;
}

const char* FolderEnumeration::name() const { return state_->entry->d_name; }

namespace {

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode))
    return EntryKind::kFolder;
  return S_ISREG(mode) ? EntryKind::kFile : EntryKind::kSpecial;
}

}  // namespace

EntryKind FolderEnumeration::kind() const {
  switch (state_->entry->d_type) {
    case DT_DIR:
      return EntryKind::kFolder;
    case DT_REG:
      return EntryKind::kFile;
    case DT_LNK:
    case DT_UNKNOWN: {
      // Only links and file systems that do not report kinds cost a stat.
      struct stat info {};
      if (fstatat(dirfd(state_->dir), state_->entry->d_name, &info, 0) != 0)
        return EntryKind::kFile;  // opening it will tell what is wrong
      return kind_of_mode(info.st_mode);
    }
    default:
      return EntryKind::kSpecial;
  }
}

using Descriptor = ScopedDescriptor<close>;

struct FolderReader::State {
  std::string folder;
  int descriptor = -1;
};

FolderReader::FolderReader(const char* folder) : state_(std::make_unique<State>()) {
  state_->folder = folder;
  state_->descriptor = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

FolderReader::~FolderReader() {
  if (state_->descriptor >= 0)
    close(state_->descriptor);
}

ReadResult FolderReader::read_at(const char* name, long offset, char* buffer,
                                 std::size_t size) const {
  // The listing has told regular files already, for free: a stat here would
  // cost as much again as the read. Should a file have become a named pipe
  // since, O_NONBLOCK keeps the open from waiting and pread refuses it.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // A folder that could not be opened is looked up by path, to say why.
  Descriptor file(state_->descriptor >= 0 ? openat(state_->descriptor, name, flags)
                                          : open((state_->folder + name).c_str(), flags));
  if (file.get() < 0)
    return ReadResult{0, std::strerror(errno)};
  return read_up_to(buffer, size, [&](char* destination, std::size_t count, std::size_t done) {
    ssize_t got;
    do {
      got = pread(file.get(), destination, count, static_cast<off_t>(offset + done));
    } while (got < 0 && errno == EINTR);
    return got;
  });
}

std::vector<std::string> process_arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::size_t stack_size() {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > std::numeric_limits<std::size_t>::max())
    return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(limit.rlim_cur);
}

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

}  // namespace platform
