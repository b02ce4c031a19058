// The few operating-system services the program needs: enumerating a folder,
// reading part of many files, and telling whether a stream is a terminal.
// Each platform has a source of its own (platform-posix.cc, with
// platform-uring.cc where liburing is found, or platform-win32.cc); the
// readers' interface and their shared bases are in folder_reader.h.

#ifndef TINDRAFEL_PLATFORM_H_
#define TINDRAFEL_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

/// Identifies a folder on its volume, so that a walk can tell when a link
/// leads to a folder it has walked already. All zero when unknown.
struct FolderId {
  unsigned long long volume = 0;
  unsigned long long node = 0;

  bool known() const { return volume != 0 || node != 0; }

  bool operator<(const FolderId& other) const {
    return volume != other.volume ? volume < other.volume : node < other.node;
  }
};

/// What an entry of a folder is, after following symbolic links.
enum class EntryKind {
  kFolder,
  kFile,     // a regular file, or one whose kind is unknown (a dangling link)
  kSpecial,  // a named pipe, a socket or a device: nothing to read
};

/// An enumeration of the entries of one folder, "." and ".." included, in the
/// platform's order. Released when it goes out of scope.
///
/// Each entry has a name to show and a name to open it by, which differ
/// where the platform's names are not the bytes it prints: on Windows a name
/// is shown in the ANSI code page and opened by its exact wide-character
/// name, carried as UTF-8.
class FolderEnumeration {
 public:
  /// `folder` ends with a separator and is made of names to open by.
  explicit FolderEnumeration(const char* folder);
  ~FolderEnumeration();
  FolderEnumeration(const FolderEnumeration&) = delete;
  FolderEnumeration& operator=(const FolderEnumeration&) = delete;

  /// False when the folder could not be enumerated at all.
  bool started() const;
  /// Why the folder could not be enumerated, when not started: an errno
  /// value.
  int failure() const;
  /// The folder's identity, once started; unknown where the platform cannot
  /// tell it.
  FolderId id() const;
  /// Moves to the next entry. False at the end, or when stepping failed.
  bool next();
  /// The current entry's name as it is shown, valid until the next call of
  /// next().
  const char* name() const;
  /// The name to open the current entry by where it differs from name(),
  /// else null; valid until the next call of next().
  const char* open_name() const;
  /// What the current entry is. Costs nothing where the enumeration reports
  /// it, as it does on most file systems for all but symbolic links.
  EntryKind kind() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The failure of what is not a regular file, beside the errno values.
constexpr int NOT_A_REGULAR_FILE = -1;

/// What a failure says: the text of an errno value, or "Not a regular file".
/// Made when it is shown: a runtime may keep every errno text in one buffer.
inline const char* failure_text(int failure) {
  return failure == NOT_A_REGULAR_FILE ? "Not a regular file" : std::strerror(failure);
}

/// How many processors this process may run on: at least one.
unsigned usable_processors();

/// Whether the process has descriptors enough to list a folder while its
/// files are read in batches. Where it has not, a run lists first and then
/// reads one file at a time, which takes one descriptor. Asked while the
/// calling thread is the process's only one.
bool descriptors_for_batches();

/// One of the process's arguments, as the program reads it.
struct Argument {
  explicit Argument(std::string text, bool spelled = true)
      : text(std::move(text)), spelled(spelled) {}

  std::string text;
  /// False where the user wrote a letter that the bytes the program reads
  /// cannot spell: no title can hold the argument then. Its text has the
  /// code page's default character for each such letter, so it names no
  /// option.
  bool spelled;
};

/// The process's arguments, program name first, as the platform's command
/// line delivers them. On POSIX the shell has split and expanded them
/// already, and every one is spelled as given. On Windows they are split
/// from the wide command line here, an argument with a wildcard outside
/// double quotes becomes the names of the entries it finds, and each is
/// spelled in the ANSI code page, unspelled where that lacks a letter.
std::vector<Argument> process_arguments(int argc, char** argv);

/// The most stack, in bytes, that the program's thread can grow to.
std::size_t stack_size();

/// Whether `stream` writes to a terminal.
bool is_terminal(std::FILE* stream);

/// How many columns a line on the terminal or console `stream` has before
/// it wraps; 0 where that is not known.
std::size_t terminal_columns(std::FILE* stream);

/// Gives stdout the buffer its kind wants, before anything is written to
/// it, so that the run's lines go out in few calls.
void set_stdout_buffer();

/// Whether `stream` is a Windows console, which shows characters rather
/// than bytes and takes them by write_console(). Never on POSIX.
bool is_console(std::FILE* stream);

/// Writes the `size` UTF-16 units at `text` to the console `stream` in one
/// call. False when they cannot all be written.
bool write_console(std::FILE* stream, const wchar_t* text, std::size_t size);

/// Why the write to a stream that just failed did, as an errno value: a pipe
/// whose reader has gone gives EPIPE, whatever the runtime made of it.
int write_failure();

}  // namespace platform

#endif  // TINDRAFEL_PLATFORM_H_
