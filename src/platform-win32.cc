#include "platform.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "folder_reader.h"
#include "reading_threads.h"
#include "wide_names-win32.h"

namespace platform {

namespace {

/// The sharing of every open of a level or a folder: the game, or anyone,
/// may read, write, rename or delete it meanwhile, and a file that another
/// program holds open for any of those is read all the same.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
/// An open Win32 handle, closed on every path out of its scope.
using ScopedHandle = std::unique_ptr<void, HandleCloser>;

/// How many bytes of a folder's entries one query fetches: under Wine 4006
/// entries took 10 queries, where the runtime's search of 8 KiB took 95.
constexpr std::size_t LISTING_BUFFER = std::size_t{64} * 1024;

/// Why the runtime's own search of `folder` fails, in the errno values it
/// gives: the listing's start just failed there, for the same reasons, as
/// the runtime lists through the same system calls. EAGAIN where the
/// search succeeds after all, the folder having changed in between.
int runtime_listing_failure(const std::wstring& folder) {
  _wfinddata_t found{};
  const intptr_t search = _wfindfirst((folder + L"*").c_str(), &found);
  if (search == -1)
    return errno;
  _findclose(search);
  return EAGAIN;
}

}  // namespace

struct FolderEnumeration::State {
  std::wstring folder;  // in the extended-length form, ending with a separator
  ScopedHandle handle;  // the folder's, while it is listed
  // The entries of the last query, aligned as the system lays them out.
  std::unique_ptr<std::uint64_t[]> entries =
      std::make_unique<std::uint64_t[]>(LISTING_BUFFER / sizeof(std::uint64_t));
  const FILE_ID_BOTH_DIR_INFO* entry = nullptr;  // the current one
  bool first_pending = false;                    // the start's query holds an entry not yet taken
  int error = 0;                                 // errno of a failed start
  std::wstring wide_name;
  std::string shown_name;
  std::string open_name;

  /// Fetches the next entries into `entries`. False at the end, or when the
  /// query fails.
  bool fetch() {
    if (!GetFileInformationByHandleEx(handle.get(), FileIdBothDirectoryInfo, entries.get(),
                                      static_cast<DWORD>(LISTING_BUFFER)))
      return false;
    entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(entries.get());
    return true;
  }

  /// Moves to the entry after the current one. False after the last.
  bool step() {
    if (entry->NextEntryOffset == 0)
      return fetch();
    entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(
        reinterpret_cast<const unsigned char*>(entry) + entry->NextEntryOffset);
    return true;
  }

  /// Takes the names of the current entry.
  void take_names() {
    wide_name.assign(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
    shown_name = ansi_spelling(wide_name.c_str());
    open_name = narrow_exact(wide_name.c_str());
  }
};

FolderEnumeration::FolderEnumeration(const char* folder) : state_(std::make_unique<State>()) {
  state_->folder = extended_path(folder);
  // The access and the sharing of the runtime's own search.
  const HANDLE opened =
      CreateFileW(state_->folder.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, SHARE_ALL, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened != INVALID_HANDLE_VALUE)
    state_->handle.reset(opened);
  state_->first_pending = state_->handle && state_->fetch();
  if (!state_->first_pending) {
    state_->handle.reset();
    state_->error = runtime_listing_failure(state_->folder);
  }
}

FolderEnumeration::~FolderEnumeration() = default;

bool FolderEnumeration::started() const { return state_->handle != nullptr; }

int FolderEnumeration::failure() const { return state_->error; }

FolderId FolderEnumeration::id() const {
  HANDLE folder = CreateFileW(state_->folder.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE)
    return FolderId{};
  BY_HANDLE_FILE_INFORMATION info{};
  BOOL known = GetFileInformationByHandle(folder, &info);
  CloseHandle(folder);
  if (!known)
    return FolderId{};
  return FolderId{
      info.dwVolumeSerialNumber,
      (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool FolderEnumeration::next() {
  if (state_->first_pending)
    state_->first_pending = false;
  else if (!state_->step())
    return false;
  state_->take_names();
  return true;
}

const char* FolderEnumeration::name() const { return state_->shown_name.c_str(); }

const char* FolderEnumeration::open_name() const {
  return state_->open_name == state_->shown_name ? nullptr : state_->open_name.c_str();
}

EntryKind FolderEnumeration::kind() const {
  if ((state_->entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return EntryKind::kFolder;
  // Opened by its extended-length path, such a name is an ordinary file; but
  // a program that opens it the usual way, the game too, gets the device: it
  // is no level, and saying so never depends on what the device would do.
  return is_device_name(state_->wide_name.c_str()) ? EntryKind::kSpecial : EntryKind::kFile;
}

using Descriptor = ScopedDescriptor<_close>;

namespace {

/// Reads one file after the other: the plain way through the runtime, the
/// oracle of the batched reader and its fallback, which says why a file
/// cannot be read.
class Win32SequentialReader final : public SequentialReader {
 public:
  explicit Win32SequentialReader(const FolderField& field)
      : SequentialReader(field), folder_(extended_path(field.folder.c_str())) {}

  ReadResult read(const char* name, char* buffer) const override;

 private:
  std::wstring folder_;  // in the extended-length form, ending with a separator
};

/// A descriptor of the runtime's for reading `path`, opened with the batched
/// reader's sharing, which the runtime's own open lacks; -1 with errno set
/// when it cannot be opened.
int open_shared(const std::wstring& path) {
  const HANDLE opened = CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  // The runtime's open says why, in the errno values it gives.
  if (opened == INVALID_HANDLE_VALUE)
    return _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(opened), _O_RDONLY | _O_BINARY);
  if (descriptor < 0)
    CloseHandle(opened);
  return descriptor;
}

ReadResult Win32SequentialReader::read(const char* name, char* buffer) const {
  Descriptor file(open_shared(folder_ + widen_exact(name)));
  if (file.get() < 0)
    return ReadResult{0, errno};
  struct _stat info {};
  if (_fstat(file.get(), &info) != 0)
    return ReadResult{0, errno};
  // A device such as CON would wait for input.
  if ((info.st_mode & _S_IFMT) != _S_IFREG)
    return ReadResult{0, NOT_A_REGULAR_FILE};
  if (_lseek(file.get(), offset(), SEEK_SET) != offset())
    return ReadResult{0, errno};
  // The file position follows the reads; the count of bytes done is not needed.
  return read_up_to(buffer, size(), [&](char* destination, std::size_t count, std::size_t) {
    return _read(file.get(), destination, static_cast<unsigned>(count));
  });
}

/// The most threads that read a block, the caller's own among them. In the
/// published figures for 100000 small files on NTFS, one open and one read
/// each, 16 threads took 0.85 s, 8 took 1.24 s and 32 took 1.0 s.
constexpr unsigned MOST_THREADS = 16;

/// Reads the files one thread takes from a block, each by the fewest calls:
/// the open by its exact name, the test that it is a file on a disk, one read
/// at the field's offset, the close. A file it cannot read in full this way,
/// for whatever reason, it leaves to the sequential reader, which says why:
/// so the reasons are the plain way's, and an open refused for want of
/// resources is tried again there.
class FieldWorker final : public BlockWorker {
 public:
  FieldWorker(const std::wstring& folder, long offset, std::size_t size)
      : path_(folder),
        folder_size_(folder.size()),
        offset_(static_cast<DWORD>(offset)),
        size_(static_cast<DWORD>(size)) {}

  void read(SharedBlock& block) noexcept override {
    std::size_t index = 0;
    while (block.take(index)) {
      const FileRead& file = block.file(index);
      try {
        if (read_whole(file.name, file.buffer)) {
          block.complete(index, size_);
          continue;
        }
      } catch (const std::bad_alloc&) {
        // This file and the ones left go the plain way, on the caller's
        // thread, where memory that runs out ends the run as anywhere else.
        block.leave(index);
        return;
      }
      block.leave(index);
    }
  }

 private:
  bool read_whole(const char* name, char* buffer) {
    path_.resize(folder_size_);
    path_ += widen_exact(name);
    // No flag: each would cost the open a call or more of its own. A folder
    // opened without FILE_FLAG_BACKUP_SEMANTICS fails here.
    const HANDLE opened =
        CreateFileW(path_.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
      return false;
    const ScopedHandle file(opened);
    // A device or a pipe, reached through a link, might wait for data: one
    // query of the device's kind refuses it before any read.
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
      return false;
    // The read at the offset is the only move: the handle's position is
    // never used. A disk file's read waits for the disk alone.
    OVERLAPPED at{};
    at.Offset = offset_;
    DWORD got = 0;
    return ReadFile(file.get(), buffer, size_, &got, &at) && got == size_;
  }

  std::wstring path_;  // the folder and the name being read
  std::size_t folder_size_;
  DWORD offset_;
  DWORD size_;
};

/// Reads the files of each block with as many threads as the processors
/// allow, up to MOST_THREADS, each taking the block's files in turn.
class Win32BatchedReader final : public BatchedReader {
 public:
  explicit Win32BatchedReader(const FolderField& field)
      : BatchedReader(field, std::make_unique<Win32SequentialReader>(field),
                      {MOST_THREADS, MOST_THREADS}),
        folder_(extended_path(field.folder.c_str())),
        own_(folder_, field.offset, field.size) {}
  ~Win32BatchedReader() override { stop_threads(); }
  Win32BatchedReader(const Win32BatchedReader&) = delete;
  Win32BatchedReader& operator=(const Win32BatchedReader&) = delete;

 private:
  std::unique_ptr<BlockWorker> make_worker() override {
    return std::make_unique<FieldWorker>(folder_, field().offset, field().size);
  }
  BlockWorker& own_worker() override { return own_; }

  std::wstring folder_;  // in the extended-length form, ending with a separator
  FieldWorker own_;      // the calling thread's
};

}  // namespace

std::unique_ptr<FolderReader> open_folder_reader(const char* folder, long offset, std::size_t size,
                                                 ReaderKind preferred) {
  const FolderField field{folder, offset, size};
  if (preferred == ReaderKind::kBatched)
    return std::make_unique<Win32BatchedReader>(field);
  return std::make_unique<Win32SequentialReader>(field);
}

// The runtime's descriptors are many, and the readers take few.
bool descriptors_for_batches() { return true; }

namespace {

/// One argument of the command line, and whether it holds "*" or "?"
/// outside double quotes.
struct SplitArgument {
  std::wstring text;
  bool has_wildcard = false;
};

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::size_t skip_blanks(const wchar_t* line, std::size_t i) {
  while (is_blank(line[i]))
    ++i;
  return i;
}

/// Reads the program's name from `i` on: blanks outside double quotes end
/// it and the quotes go. A path holds no quote, so a backslash escapes
/// nothing there: a quoted folder may end with one.
SplitArgument read_program_name(const wchar_t* line, std::size_t& i) {
  SplitArgument program;
  bool quoted = false;
  for (; line[i] != L'\0' && (quoted || !is_blank(line[i])); ++i) {
    if (line[i] == L'"')
      quoted = !quoted;
    else
      program.text += line[i];
  }
  return program;
}

/// Reads an argument from `i` on as the Windows runtime does: blanks outside
/// double quotes end it and the quotes go, but for a doubled quote inside
/// quotes, which is one quote, the quotes going on; backslashes are ordinary
/// but before a double quote, where each pair gives one backslash and an odd
/// one makes the quote ordinary.
SplitArgument read_argument(const wchar_t* line, std::size_t& i) {
  SplitArgument argument;
  bool quoted = false;
  while (line[i] != L'\0' && (quoted || !is_blank(line[i]))) {
    std::size_t backslashes = std::wcsspn(line + i, L"\\");
    if (line[i + backslashes] == L'"') {
      argument.text.append(backslashes / 2, L'\\');
      i += backslashes + 1;
      if (backslashes % 2 == 1) {
        argument.text += L'"';
      } else if (quoted && line[i] == L'"') {
        argument.text += L'"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (backslashes > 0) {
      argument.text.append(backslashes, L'\\');
      i += backslashes;
    } else {
      argument.has_wildcard |= !quoted && (line[i] == L'*' || line[i] == L'?');
      argument.text += line[i++];
    }
  }
  return argument;
}

/// Splits a command line: the program's name by its own rule, the arguments
/// after it as the Windows runtime does.
std::vector<SplitArgument> split_command_line(const wchar_t* line) {
  std::vector<SplitArgument> arguments;
  std::size_t i = skip_blanks(line, 0);
  if (line[i] == L'\0')
    return arguments;
  arguments.push_back(read_program_name(line, i));
  for (i = skip_blanks(line, i); line[i] != L'\0'; i = skip_blanks(line, i))
    arguments.push_back(read_argument(line, i));
  return arguments;
}

/// `wide` as the program reads it: in the ANSI code page, unspelled where
/// that lacks one of its letters.
Argument ansi_argument(const std::wstring& wide) {
  bool complete = true;
  std::string text = ansi_spelling(wide.c_str(), complete);
  return Argument(std::move(text), complete);
}

/// A search of the runtime's for the entries a pattern finds, closed on
/// every path out of its scope.
class EntrySearch {
 public:
  EntrySearch(const std::wstring& pattern, _wfinddata_t& found)
      : handle_(_wfindfirst(pattern.c_str(), &found)) {}
  ~EntrySearch() {
    if (handle_ != -1)
      _findclose(handle_);
  }
  EntrySearch(const EntrySearch&) = delete;
  EntrySearch& operator=(const EntrySearch&) = delete;

  /// Whether the pattern found an entry, in the `found` given.
  bool found_any() const { return handle_ != -1; }
  /// Moves `found` to the next entry. False after the last.
  bool next(_wfinddata_t& found) { return _wfindnext(handle_, &found) == 0; }

 private:
  intptr_t handle_;
};

/// The names of the entries that `pattern` finds, behind its folder part,
/// sorted by their ANSI spellings without regard to letter case. A name
/// that begins with "." is found only by a pattern whose name begins with
/// ".".
std::vector<Argument> expand(const std::wstring& pattern) {
  std::size_t name_start = pattern.find_last_of(L"/\\:") + 1;  // npos + 1 is 0
  const std::wstring folder_part = pattern.substr(0, name_start);
  const bool finds_dot_names = pattern[name_start] == L'.';
  std::vector<Argument> names;
  _wfinddata_t found{};
  EntrySearch search(pattern, found);
  for (bool more = search.found_any(); more; more = search.next(found)) {
    if (found.name[0] != L'.' || finds_dot_names)
      names.push_back(ansi_argument(folder_part + found.name));
  }
  std::sort(names.begin(), names.end(), [](const Argument& a, const Argument& b) {
    return _stricmp(a.text.c_str(), b.text.c_str()) < 0;
  });
  return names;
}

}  // namespace

std::vector<Argument> process_arguments(int argc, char** argv) {
  std::vector<SplitArgument> split = split_command_line(GetCommandLineW());
  if (split.empty())
    return {argv, argv + argc};
  // The program's own name is never expanded.
  std::vector<Argument> arguments{ansi_argument(split.front().text)};
  for (std::size_t i = 1; i < split.size(); ++i) {
    std::vector<Argument> names;
    if (split[i].has_wildcard)
      names = expand(split[i].text);
    if (names.empty())
      arguments.push_back(ansi_argument(split[i].text));
    else
      arguments.insert(arguments.end(), names.begin(), names.end());
  }
  return arguments;
}

std::size_t stack_size() {
  // The main thread has the stack that the executable's header reserves.
  const auto* image = reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  return headers->OptionalHeader.SizeOfStackReserve;
}

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

namespace {

/// Stdout's buffer where it is no console: in text mode the runtime still
/// writes it in pieces of its own (2047 bytes under Wine), each with its
/// line ends turned into CR LF.
constexpr std::size_t FILE_BUFFER = std::size_t{64} * 1024;
/// A console's, which holds the longest line whole.
constexpr std::size_t CONSOLE_BUFFER = 4096;

/// The Win32 handle that `stream` writes to.
HANDLE handle_of(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

}  // namespace

void set_stdout_buffer() {
  // Unbuffered, as the runtime leaves a character device (a console, NUL),
  // every byte went out in a call of its own; and the runtime's line
  // buffering is full buffering.
  std::setvbuf(stdout, nullptr, _IOFBF, is_console(stdout) ? CONSOLE_BUFFER : FILE_BUFFER);
}

bool is_console(std::FILE* stream) {
  DWORD mode = 0;
  return GetConsoleMode(handle_of(stream), &mode) != 0;
}

std::size_t terminal_columns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(handle_of(stream), &info) == 0 || info.dwSize.X < 0)
    return 0;
  return static_cast<std::size_t>(info.dwSize.X);
}

bool write_console(std::FILE* stream, const wchar_t* text, std::size_t size) {
  const auto units = static_cast<DWORD>(size);
  DWORD written = 0;
  return WriteConsoleW(handle_of(stream), text, units, &written, nullptr) && written == units;
}

namespace {

/// Whether the volume that stdout writes to has no room left for this
/// user: asked of the handle itself, since a file inherited from another
/// system may have no Win32 path.
bool stdout_volume_full() {
  const HANDLE written_to = handle_of(stdout);
  IO_STATUS_BLOCK status{};
  FILE_FS_FULL_SIZE_INFORMATION size{};
  return GetFileType(written_to) == FILE_TYPE_DISK &&
         NtQueryVolumeInformationFile(written_to, &status, &size, sizeof size,
                                      FileFsFullSizeInformation) >= 0 &&
         size.CallerAvailableAllocationUnits.QuadPart == 0;
}

}  // namespace

int write_failure() {
  // The runtime keeps the system's error beside errno, which for a pipe
  // whose reader has gone it leaves EINVAL: ERROR_NO_DATA on Windows,
  // ERROR_PIPE_NOT_CONNECTED under Wine.
  const unsigned long system_error = _doserrno;
  if (errno != EINVAL)
    return errno;
  if (system_error == ERROR_NO_DATA || system_error == ERROR_PIPE_NOT_CONNECTED ||
      system_error == ERROR_BROKEN_PIPE)
    return EPIPE;
  // Where the disk took part of a write, Wine's runtime gives EINVAL and no
  // system error at all: only the volume can tell that it is full.
  if (system_error == ERROR_DISK_FULL || system_error == ERROR_HANDLE_DISK_FULL ||
      stdout_volume_full())
    return ENOSPC;
  return errno;
}

unsigned usable_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    return 1;
  unsigned count = 0;
  for (; process != 0; process &= process - 1)
    ++count;
  return std::max(count, 1U);
}

}  // namespace platform
