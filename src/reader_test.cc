// Every folder reader against the same table of files, so that each batched
// one gives exactly what the plain sequential one gives: on Linux the
// io_uring reader, and the reader of plain threads that serves where
// io_uring is refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "level_file.h"
#include "platform.h"
#include "reading_threads.h"
#include "test_folder.h"

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <stdexcept>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "process.h"
#include "refuse_system_call.h"
#endif
#ifdef __linux__
#include <linux/kcmp.h>

#include "fuse_mount.h"
#include "io_uring_offered.h"
#include "thread_work.h"
#include "unmount.h"
#endif

namespace {

using platform::ReaderKind;

/// How a thread may come by a table of descriptors of its own.
enum class OwnTable {
  kAllowed,         // close_range unshares it
  kByUnshareAlone,  // close_range refused, as by a kernel before 5.9
  kRefused,         // close_range and unshare refused: the process's table
};

/// A reader under test: the kind asked for, whether io_uring is refused
/// first (io_uring_setup, as a container refuses it), so that the batched
/// reader is the one of plain threads, and how its threads may come by
/// tables of descriptors of their own.
struct ReaderUnderTest {
  const char* name;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  ReaderKind kind;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  bool io_uring_refused;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  OwnTable own_table = OwnTable::kAllowed;
};

[[maybe_unused]] void PrintTo(const ReaderUnderTest& reader, std::ostream* out) {
  *out << reader.name;
}

constexpr long OFFSET = LEVEL_TITLE_OFFSET;
constexpr std::size_t SIZE = LEVEL_TITLE_SIZE;

/// What reading one file gave: its bytes, or why it could not be read.
struct Outcome {
  std::string bytes;
  int failure = 0;  // an errno value or NOT_A_REGULAR_FILE; 0 on success

  bool operator==(const Outcome& other) const {
    return bytes == other.bytes && failure == other.failure;
  }
};

[[maybe_unused]] std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  if (outcome.failure != 0)
    return out << "failure \"" << platform::failure_text(outcome.failure) << "\"";
  return out << "bytes \"" << outcome.bytes << "\" (" << outcome.bytes.size() << ")";
}

Outcome bytes(const std::string& field) { return Outcome{field, 0}; }
Outcome failure(int reason) { return Outcome{"", reason}; }

/// The field of a level file titled `title`.
Outcome title_field(const std::string& title) {
  return bytes(title + std::string(SIZE - title.size(), '\0'));
}

/// Makes a level file titled `title`.
std::function<void(TestFolder&, const std::string&)> titled(const std::string& title) {
  return [title](const TestFolder& folder, const std::string& path) {
    folder.write_file(path, level_file(title));
  };
}

/// What one run of a reader gave.
struct Reading {
  ReaderKind kind = ReaderKind::kSequential;  // the kind the system gave
  std::vector<Outcome> outcomes;
  bool descriptors_kept = true;  // every descriptor it opened was closed
  // Of each thread it started beside the calling one, as the system shows
  // it: where it reads through io_uring, how many files the thread's ring
  // holds in its table, else how many read calls the thread made.
  std::vector<std::size_t> work_by_thread;
  // How many of its threads have a table of descriptors of their own, or -1
  // where that cannot be told.
  long threads_in_own_table = -1;
  // The most descriptors any of those tables holds once the reads are done.
  long most_in_an_own_table = -1;
};

/// Limits a reading runs under.
struct Limits {
  long descriptors = 0;  // a lower soft RLIMIT_NOFILE, or 0
  // The openat system call refused once the reader is open, so that a file
  // can only be read without one.
  bool refuse_openat = false;
  // The pread system call refused once the reader is open, so that a file
  // read the plain way fails.
  bool refuse_pread = false;
  // A soft RLIMIT_NOFILE under which just this many descriptors are free, or
  // -1: `ulimit -n` at three more, for a process that holds only the
  // standard streams.
  long free_descriptors = -1;
  // The names are handed to the reader this many at a time, or all at once.
  std::size_t block = 0;
  // Descriptors taken just below the lowered RLIMIT_NOFILE, above the free
  // ones, as a process may inherit them.
  long taken_at_the_top = 0;
  // A lower soft RLIMIT_NPROC, or 0: at 1, no thread can be started.
  long processes = 0;
  // The io_uring_enter system call refused before the reader is opened, as
  // a filter may refuse it and not the making of a ring.
  bool refuse_io_uring_enter = false;
  // The io_uring_setup system call refused before the reader is opened.
  bool refuse_io_uring_setup = false;
  // close_range, or it and unshare, refused before the reader is opened, as
  // a filter may refuse a thread a table of descriptors of its own.
  OwnTable own_table = OwnTable::kAllowed;
  // The file made once this many files are handed out, where it is set:
  // only then is a FUSE file named "stuck" read (see FuseMount).
  std::string release{};
  std::size_t release_after = 0;
  // How long the child may read.
  std::chrono::milliseconds deadline = RUN_DEADLINE;

  /// No limit, the names handed to the reader `block` at a time.
  static Limits in_blocks(std::size_t block) {
    Limits limits;
    limits.block = block;
    return limits;
  }
};

/// The threads of this process with a table of descriptors other than the
/// calling thread's: how many, and the most descriptors one of them holds.
/// -1 where that cannot be told.
struct OwnTables {
  long threads = -1;
  long most_descriptors = -1;
};

#ifdef __linux__
OwnTables threads_in_tables_of_their_own() {
  const std::set<long> threads = threads_of_this_process();
  if (threads.empty())
    return {};
  OwnTables own{0, 0};
  for (long thread : threads) {
    const long differs = syscall(SYS_kcmp, getpid(), thread, KCMP_FILES, 0, 0);
    if (differs < 0)
      return {};
    if (differs == 0)
      continue;
    ++own.threads;
    own.most_descriptors =
        std::max(own.most_descriptors, static_cast<long>(descriptors_of(thread)));
  }
  return own;
}

/// Tells the threads that a reader starts from those of the process before
/// it, and its rings from the calling thread's.
class ThreadsOfAReader {
 public:
  /// Made before the reader is opened.
  ThreadsOfAReader()
      : threads_before_(threads_of_this_process()), rings_before_(io_uring_rings()) {}

  /// Called once the reader is open: the rings it holds now are the calling
  /// thread's.
  void opened() {
    for (int ring : io_uring_rings())
      reads_through_rings_ |= rings_before_.insert(ring).second;
  }

  /// What each thread the reader started has done, as Reading says.
  std::vector<std::size_t> work_by_thread() const {
    std::vector<std::size_t> work;
    if (reads_through_rings_) {
      for (int ring : io_uring_rings()) {
        if (rings_before_.count(ring) == 0)
          work.push_back(files_in_ring_table(ring));
      }
      return work;
    }
    for (long thread : threads_of_this_process()) {
      if (threads_before_.count(thread) == 0)
        work.push_back(read_calls_of(thread));
    }
    return work;
  }

 private:
  std::set<long> threads_before_;
  std::set<int> rings_before_;  // and, once open, the calling thread's
  bool reads_through_rings_ = false;
};
#else
OwnTables threads_in_tables_of_their_own() { return {}; }

/// The threads are told apart on Linux alone.
class ThreadsOfAReader {
 public:
  void opened() {}
  std::vector<std::size_t> work_by_thread() const { return {}; }
};
#endif

/// Reads `names` from `folder` in blocks of `block_size` files, or all at
/// once at 0. `once_open` is called once the reader is open, and
/// `before_wait` with the number of each file before it is waited for.
Reading read_in_process(
    ReaderKind kind, const std::string& folder, const std::vector<std::string>& names,
    std::size_t block_size, const std::function<void()>& once_open = [] {},
    const std::function<void(std::size_t)>& before_wait = [](std::size_t) {}) {
  Reading reading;
  ThreadsOfAReader threads;
  std::unique_ptr<platform::FolderReader> reader =
      platform::open_folder_reader(folder.c_str(), OFFSET, SIZE, kind);
  threads.opened();
  once_open();
  const auto* batched = dynamic_cast<const platform::BatchedReader*>(reader.get());
  reading.kind = batched != nullptr ? ReaderKind::kBatched : ReaderKind::kSequential;
  std::vector<std::string> buffers(names.size(), std::string(SIZE, '\x55'));
  std::vector<platform::FileRead> block;
  for (std::size_t i = 0; i < names.size(); ++i)
    block.push_back({names[i].c_str(), buffers[i].data(), {}});
  const std::size_t step = block_size > 0 ? block_size : std::max<std::size_t>(block.size(), 1);
  // Every block submitted before the first file is waited for, so that
  // blocks are read while others wait.
  for (std::size_t first = 0; first < block.size(); first += step)
    reader->submit(block.data() + first, std::min(step, block.size() - first));
  for (std::size_t waited = 0; waited < block.size(); ++waited) {
    before_wait(waited);
    reader->wait();
  }
  reading.work_by_thread = threads.work_by_thread();
  const OwnTables own_tables = threads_in_tables_of_their_own();
  reading.threads_in_own_table = own_tables.threads;
  reading.most_in_an_own_table = own_tables.most_descriptors;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const platform::ReadResult& result = block[i].result;
    reading.outcomes.push_back(result.failed() ? failure(result.failure)
                                               : bytes(buffers[i].substr(0, result.size)));
  }
  return reading;
}

#ifdef _WIN32

/// A file held open, without sharing it, while the object lives.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path)
      : handle_(CreateFileW(std::filesystem::u8path(path).make_preferred().c_str(), GENERIC_READ, 0,
                            nullptr, OPEN_EXISTING, 0, nullptr)) {
    if (handle_ == INVALID_HANDLE_VALUE)
      throw std::runtime_error("cannot hold " + path);
  }
  ~HeldFile() { CloseHandle(handle_); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  HANDLE handle_;
};

Reading read_files(ReaderKind kind, const std::string& folder,
                   const std::vector<std::string>& names, const Limits& limits = {}) {
  return read_in_process(kind, folder, names, limits.block);
}

#else

/// Counts without opening anything, so that it works with openat refused.
std::size_t descriptors_open() {
  std::size_t count = 0;
  for (int fd = 0; fd < 65536; ++fd) {
    if (fcntl(fd, F_GETFD) != -1)
      ++count;
  }
  return count;
}

void put(std::string& out, const std::string& text) {
  auto size = static_cast<std::uint32_t>(text.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out += text;
}

std::string take(const std::string& in, std::size_t& at) {
  std::uint32_t size = 0;
  std::memcpy(&size, in.data() + at, sizeof size);
  at += sizeof size;
  std::string text = in.substr(at, size);
  at += size;
  return text;
}

/// Sets the soft limit `resource` to `value`; ends the child when it cannot.
void set_soft_limit(int resource, rlim_t value) {
  rlimit limit{};
  getrlimit(resource, &limit);
  limit.rlim_cur = value;
  if (setrlimit(resource, &limit) != 0)
    _exit(123);
}

/// Lowers the child's limits as `limits` says.
void apply_limits(const Limits& limits) {
  if (limits.descriptors > 0) {
    set_soft_limit(RLIMIT_NOFILE, static_cast<rlim_t>(limits.descriptors));
    for (long fd = limits.descriptors - limits.taken_at_the_top; fd < limits.descriptors; ++fd)
      dup2(STDIN_FILENO, static_cast<int>(fd));
  }
  if (limits.free_descriptors >= 0) {
    // The lowest limit below which that many descriptors are free.
    rlim_t limit = 0;
    for (long free = 0; free < limits.free_descriptors; ++limit) {
      if (fcntl(static_cast<int>(limit), F_GETFD) == -1)
        ++free;
    }
    set_soft_limit(RLIMIT_NOFILE, limit);
  }
  if (limits.processes > 0)
    set_soft_limit(RLIMIT_NPROC, static_cast<rlim_t>(limits.processes));
  if (limits.refuse_io_uring_enter && !refuse_system_call(__NR_io_uring_enter, ENOSYS))
    _exit(125);
  if (limits.refuse_io_uring_setup && !refuse_system_call(__NR_io_uring_setup, ENOSYS))
    _exit(125);
  if (limits.own_table != OwnTable::kAllowed && !refuse_system_call(__NR_close_range, ENOSYS))
    _exit(125);
  if (limits.own_table == OwnTable::kRefused && !refuse_system_call(__NR_unshare, EPERM))
    _exit(125);
}

/// Reads under `limits`, in the child process, and puts what it got into a
/// string for the parent.
std::string read_and_put(ReaderKind kind, const std::string& folder,
                         const std::vector<std::string>& names, const Limits& limits) {
  apply_limits(limits);
  // So that the threads' counts in /proc stay readable by the ordinary user.
  prctl(PR_SET_DUMPABLE, 1);
  const std::size_t before = descriptors_open();
  Reading reading = read_in_process(
      kind, folder, names, limits.block,
      [&] {
        if (limits.refuse_openat && !refuse_system_call(__NR_openat, ENOSYS))
          _exit(124);
        if (limits.refuse_pread && !refuse_system_call(__NR_pread64, ENOSYS))
          _exit(124);
      },
      [&](std::size_t handed) {
        if (!limits.release.empty() && handed == limits.release_after)
          std::ofstream(limits.release.c_str()).put('\n');
      });
  std::string out;
  put(out, reading.kind == ReaderKind::kBatched ? "batched" : "sequential");
  put(out, descriptors_open() == before ? "kept" : "leaked");
  std::string counts;
  for (std::size_t work : reading.work_by_thread)
    counts += std::to_string(work) + " ";
  put(out, counts);
  put(out, std::to_string(reading.threads_in_own_table));
  put(out, std::to_string(reading.most_in_an_own_table));
  for (const Outcome& outcome : reading.outcomes) {
    put(out, outcome.bytes);
    put(out, std::to_string(outcome.failure));
  }
  return out;
}

Reading parse_reading(const std::string& in) {
  Reading reading;
  std::size_t at = 0;
  reading.kind = take(in, at) == "batched" ? ReaderKind::kBatched : ReaderKind::kSequential;
  reading.descriptors_kept = take(in, at) == "kept";
  std::istringstream counts(take(in, at));
  for (std::size_t work = 0; counts >> work;)
    reading.work_by_thread.push_back(work);
  reading.threads_in_own_table = std::stol(take(in, at));
  reading.most_in_an_own_table = std::stol(take(in, at));
  while (at < in.size()) {
    Outcome outcome;
    outcome.bytes = take(in, at);
    outcome.failure = std::stoi(take(in, at));
    reading.outcomes.push_back(outcome);
  }
  return reading;
}

/// Runs the reader in a child process, as the ordinary user when the tests
/// run as root (who may read anything), and under lower limits.
Reading read_files(ReaderKind kind, const std::string& folder,
                   const std::vector<std::string>& names, const Limits& limits = {}) {
  const std::string in = run_in_child([&] { return read_and_put(kind, folder, names, limits); },
                                      true, limits.deadline);
  return parse_reading(in);
}

/// A named pipe that this process holds open for writing while it lives, so
/// that a read of it would wait for data.
class PipeWithWriter {
 public:
  explicit PipeWithWriter(const std::string& path) {
    if (mkfifo(path.c_str(), 0644) != 0)
      throw std::runtime_error("mkfifo");
    reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    writer_ = open(path.c_str(), O_WRONLY | O_NONBLOCK);
  }
  ~PipeWithWriter() {
    close(writer_);
    close(reader_);
  }
  PipeWithWriter(const PipeWithWriter&) = delete;
  PipeWithWriter& operator=(const PipeWithWriter&) = delete;

 private:
  int reader_;
  int writer_;
};

void make_socket(const std::string& path) {
  int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(listening);
}

/// An overlay file system mounted in `folder`: its lower layer
/// `folder`/lower, seen through `folder`/merged, unmounted when the object
/// goes.
class OverlayMount {
 public:
  explicit OverlayMount(const TestFolder& folder) : merged_(folder / "merged") {
    for (const char* layer : {"lower", "upper", "work", "merged"})
      folder.make_dir(layer);
    const std::string options = "lowerdir=" + folder / "lower" + ",upperdir=" + folder / "upper" +
                                ",workdir=" + folder / "work";
    if (mount("overlay", merged_.c_str(), "overlay", 0, options.c_str()) != 0)
      why_not_ = std::strerror(errno);
  }
  ~OverlayMount() {
    if (why_not_.empty())
      unmount_or_fail(merged_);
  }
  OverlayMount(const OverlayMount&) = delete;
  OverlayMount& operator=(const OverlayMount&) = delete;

  /// Why it could not be mounted, or "" when it is.
  const std::string& why_not() const { return why_not_; }
  /// The merged view, without a trailing separator.
  const std::string& merged() const { return merged_; }

 private:
  std::string merged_;
  std::string why_not_;
};

#endif

std::string kind_name(ReaderKind kind) {
  return kind == ReaderKind::kBatched ? "batched" : "sequential";
}

/// Why the system gives no batched reader, as far as the tests can tell.
std::string why_no_batched_reader() {
#ifdef __linux__
  const std::string plain_way = why_the_build_reads_the_plain_way();
  return plain_way.empty() ? "io_uring is offered, but the batched reader was not opened"
                           : plain_way;
#else
  return "this system has no batched reader";
#endif
}

/// Whether a test of the batched reader that finds none fails, rather than
/// skips: where `.ci/run` finds that the kernel offers io_uring.
bool batched_reader_required() {
#ifdef __linux__
  return io_uring_required();
#else
  return false;
#endif
}

class FolderReaderTest : public testing::TestWithParam<ReaderUnderTest> {
 protected:
  /// Reads `names` from lev/ with the reader under test.
  Reading read(const std::vector<std::string>& names, const Limits& limits = {}) {
    return read_from(folder_ / "lev/", names, limits);
  }
  /// Reads `names` from `folder` with the reader under test.
  static Reading read_from(const std::string& folder, const std::vector<std::string>& names,
                           Limits limits = {}) {
    limits.refuse_io_uring_setup = GetParam().io_uring_refused;
    limits.own_table = GetParam().own_table;
    return read_files(GetParam().kind, folder, names, limits);
  }

  /// Adds `count` levels to lev/, "level0" titled "Title 0" onwards (or from
  /// `first` on), to `names`, and the field each gives to `expected`.
  void add_levels(int count, std::vector<std::string>& names, std::vector<Outcome>& expected,
                  int first = 0) {
    for (int i = first; i < first + count; ++i) {
      std::string name = "level" + std::to_string(i);
      std::string title = "Title " + std::to_string(i);
      folder_.write_file("lev/" + name, level_file(title));
      names.push_back(name);
      expected.push_back(title_field(title));
    }
  }

  TestFolder folder_;
};

/// Fails the test when `reading` is not of the kind under test where that
/// kind is required (TINDRAFEL_REQUIRE_IO_URING).
#define FAIL_IF_THE_KIND_UNDER_TEST_IS_REQUIRED_AND_NOT(reading)               \
  if ((reading).kind != GetParam().kind && batched_reader_required())          \
  GTEST_FAIL() << "TINDRAFEL_REQUIRE_IO_URING is set, but the system gave no " \
               << kind_name(GetParam().kind) << " reader: " << why_no_batched_reader()

/// Skips the test, saying why, when `reading` is not of the kind under test;
/// fails it instead where that kind is required.
#define SKIP_UNLESS_THE_KIND_UNDER_TEST(reading)                              \
  FAIL_IF_THE_KIND_UNDER_TEST_IS_REQUIRED_AND_NOT(reading);                   \
  if ((reading).kind != GetParam().kind)                                      \
  GTEST_SKIP() << "the system cannot give the " << kind_name(GetParam().kind) \
               << " reader here: " << why_no_batched_reader()

TEST_P(FolderReaderTest, GivesEachFilesFieldOrWhyNot) {
  const std::string header = level_header();
  const std::string full = "A title that fills all fifty-one bytes of its fiel";
  struct Case {
    std::string name;
    std::function<void(TestFolder&, const std::string& path)> make;
    Outcome expected;
  };
  std::vector<Case> cases = {
      {"level", [](TestFolder& f, const std::string& p) { f.write_file(p, level_file("Forest")); },
       bytes(std::string("Forest") + std::string(45, '\0'))},
      {"full", [&](TestFolder& f, const std::string& p) { f.write_file(p, header + full + "d+"); },
       bytes(full + "d")},
      {"short", [&](TestFolder& f, const std::string& p) { f.write_file(p, header + "Abc"); },
       bytes("Abc")},
      {"header", [&](TestFolder& f, const std::string& p) { f.write_file(p, header); }, bytes("")},
      {"empty", [](TestFolder& f, const std::string& p) { f.write_file(p, ""); }, bytes("")},
      {"missing", [](TestFolder&, const std::string&) {}, failure(ENOENT)},
      // Every name is opened as it is, whatever its letters and however it
      // ends, and none means a device.
      {"Кирилл.lev", titled("Кирилл"), title_field("Кирилл")},
      {"日本語.lev", titled("日本語"), title_field("日本語")},
      {"café.lev", titled("café"), title_field("café")},
      {"dot.", titled("dot"), title_field("dot")},
      {"trailspace ", titled("space"), title_field("space")},
      {"con", titled("Console"), title_field("Console")},
      {"nul.txt", titled("Null"), title_field("Null")},
  };
#ifdef _WIN32
  std::unique_ptr<HeldFile> held;
  // A file another program holds without sharing cannot be opened: a reason
  // of its own, beside the missing file's in the same block.
  cases.push_back({"held",
                   [&](const TestFolder& f, const std::string& p) {
                     f.write_file(p, level_file("Held"));
                     held = std::make_unique<HeldFile>(f / p);
                   },
                   failure(EACCES)});
  // A name that became a folder since the listing: the runtime's reason,
  // which the batched reader leaves to the plain way.
  cases.push_back({"folder", [](const TestFolder& f, const std::string& p) { f.make_dir(p); },
                   failure(EACCES)});
#else
  std::unique_ptr<PipeWithWriter> held_pipe;
  const std::vector<Case> posix_cases = {
      {"folder", [](TestFolder& f, const std::string& p) { f.make_dir(p); }, failure(EISDIR)},
      {"locked",
       [](TestFolder& f, const std::string& p) {
         f.write_file(p, level_file("Locked"));
         f.make_inaccessible(p);
       },
       failure(EACCES)},
      {"dangling", [](TestFolder& f, const std::string& p) { f.make_symlink("gone", p); },
       failure(ENOENT)},
      {"pipe",
       [](TestFolder& f, const std::string& p) { ASSERT_EQ(mkfifo((f / p).c_str(), 0644), 0); },
       failure(platform::NOT_A_REGULAR_FILE)},
      {"pipe_with_writer",
       [&](TestFolder& f, const std::string& p) {
         held_pipe = std::make_unique<PipeWithWriter>(f / p);
       },
       failure(platform::NOT_A_REGULAR_FILE)},
      {"socket", [](TestFolder& f, const std::string& p) { make_socket(f / p); },
       failure(platform::NOT_A_REGULAR_FILE)},
      // A device that reads as a file gives what it reads, as pread does.
      {"null_device", [](TestFolder& f, const std::string& p) { f.make_symlink("/dev/null", p); },
       bytes("")},
  };
  cases.insert(cases.end(), posix_cases.begin(), posix_cases.end());
#endif
  folder_.make_dir("lev");
  std::vector<std::string> names;
  for (const Case& c : cases) {
    c.make(folder_, "lev/" + c.name);
    names.push_back(c.name);
  }
  Reading reading = read(names);
  SKIP_UNLESS_THE_KIND_UNDER_TEST(reading);
  ASSERT_EQ(reading.outcomes.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(reading.outcomes[i], cases[i].expected) << cases[i].name;
  EXPECT_TRUE(reading.descriptors_kept);
}

#ifndef _WIN32
/// How many threads did some work, of the work of each.
std::ptrdiff_t threads_that_read(const std::vector<std::size_t>& work) {
  return std::count_if(work.begin(), work.end(), [](std::size_t done) { return done > 0; });
}

/// The work of each thread, for a failure's message.
std::string shown(const std::vector<std::size_t>& work) {
  std::string text = "work of each thread beside the calling one:";
  for (std::size_t done : work)
    text += " " + std::to_string(done);
  return text;
}

/// Whether a read of the file `path` may ask for the bytes the page cache
/// holds alone, as the plain threads read (preadv2 with RWF_NOWAIT): where
/// it may not, they read by pread.
bool reads_ask_the_cache_first(const std::string& path) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0)
    return false;
  char byte = 0;
  iovec part{&byte, 1};
  const bool asked = preadv2(file, &part, 1, 0, RWF_NOWAIT) == 1;
  close(file);
  return asked;
}

TEST_P(FolderReaderTest, LosesNoFileUnderLowLimits) {
  // Opens fail for want of a descriptor while other files hold theirs.
  Limits taken_at_the_top{100};
  // Fewer descriptors are free than the limit and the lowest free one tell.
  taken_at_the_top.taken_at_the_top = 70;
  // Neither a thread of the reader's own nor one of io_uring's workers, which
  // open the names that are not cached, as those of files that are not
  // there.
  Limits no_thread;
  no_thread.processes = 1;
  struct Case {
    const char* name;
    int files;
    int missing_every;  // one file in this many is missing, or none at 0
    Limits limits;
  };
  // Missing files fall all over the block.
  const Case cases[] = {
      {"a block far larger than the descriptor limit", 3000, 7, Limits{40}},
      {"descriptors taken above the free ones", 2000, 0, taken_at_the_top},
      {"no thread to be had", 2000, 3, no_thread},
  };
  for (const Case& c : cases) {
    TestFolder folder;
    folder.make_dir("lev");
    std::vector<std::string> names;
    std::vector<Outcome> expected;
    for (int i = 0; i < c.files; ++i) {
      names.push_back("level" + std::to_string(i));
      if (c.missing_every > 0 && i % c.missing_every == c.missing_every / 2) {
        expected.push_back(failure(ENOENT));
        continue;
      }
      const std::string title = "Title " + std::to_string(i);
      folder.write_file("lev/" + names.back(), level_file(title));
      expected.push_back(title_field(title));
    }
    Reading reading = read_from(folder / "lev/", names, c.limits);
    SKIP_UNLESS_THE_KIND_UNDER_TEST(reading);
    ASSERT_EQ(reading.outcomes.size(), expected.size()) << c.name;
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(reading.outcomes[i], expected[i]) << c.name << ": " << names[i];
    EXPECT_TRUE(reading.descriptors_kept) << c.name;
  }
}

TEST_P(FolderReaderTest, NoThreadToBeHadOnAnOverlay) {
  // overlayfs, as under a container's root, flushes a file when it is
  // closed: io_uring cannot close an ordinary descriptor of it inline, and
  // with no worker thread to be had such a close fails and leaves the
  // descriptor open. Warm, every open and read completes inline; the closes
  // alone would fail, until no descriptor is left for the levels after.
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting an overlay file system needs root";
  OverlayMount overlay(folder_);
  if (!overlay.why_not().empty())
    GTEST_SKIP() << "no overlay file system could be mounted here: " << overlay.why_not();
  std::vector<std::string> names;
  std::vector<Outcome> expected;
  folder_.make_dir("lower/lev");
  for (int i = 0; i < 3000; ++i) {
    names.push_back("level" + std::to_string(i));
    expected.push_back(title_field("Title " + std::to_string(i)));
    folder_.write_file("lower/lev/" + names.back(), level_file("Title " + std::to_string(i)));
  }
  // Each name looked up through the overlay once, so that its opens find it
  // cached.
  for (const std::string& name : names)
    std::ifstream(overlay.merged() + "/lev/" + name).get();
  Limits limits{1024};
  limits.processes = 1;
  Reading reading = read_from(overlay.merged() + "/lev/", names, limits);
  SKIP_UNLESS_THE_KIND_UNDER_TEST(reading);
  EXPECT_EQ(reading.outcomes, expected);
  EXPECT_TRUE(reading.descriptors_kept);
}

TEST_P(FolderReaderTest, BatchedReaderOpensNoFileBySystemCall) {
  // Were the batched reader to fall back on the plain way for files it can
  // read, every test of its results would pass all the same.
  if (GetParam().kind == ReaderKind::kSequential || GetParam().io_uring_refused)
    GTEST_SKIP() << "this reader makes an openat per file";
  if (!why_the_build_reads_the_plain_way().empty())
    GTEST_SKIP() << "the batched reader here is the one of plain threads, which makes an openat "
                    "per file: "
                 << why_the_build_reads_the_plain_way();
  folder_.make_dir("lev");
  std::vector<std::string> names;
  std::vector<Outcome> expected;
  add_levels(1500, names, expected);
  Reading reading = read(names, Limits{0, true});
  SKIP_UNLESS_THE_KIND_UNDER_TEST(reading);
  EXPECT_EQ(reading.outcomes, expected);
}

TEST_P(FolderReaderTest, SeveralThreadsReadTheFiles) {
  // A batched reader that read with one thread alone, or left its files to
  // the plain way, would pass every other test: the system shows what each
  // thread did, and with pread refused, a file read the plain way fails.
  if (GetParam().kind == ReaderKind::kSequential)
    GTEST_SKIP() << "the sequential reader reads on the calling thread";
  folder_.make_dir("lev");
  std::vector<std::string> names;
  std::vector<Outcome> expected;
  add_levels(6000, names, expected);
  Limits limits = Limits::in_blocks(2048);
  // Where the plain threads read by pread too, the plain way is not told apart.
  limits.refuse_pread = reads_ask_the_cache_first(folder_ / "lev/level0");
  Reading reading = read(names, limits);
  SKIP_UNLESS_THE_KIND_UNDER_TEST(reading);
  EXPECT_EQ(reading.outcomes, expected) << "pread refused: " << limits.refuse_pread;
  if (platform::usable_processors() == 1)
    GTEST_SKIP() << "one processor: the calling thread reads alone";
  EXPECT_GE(threads_that_read(reading.work_by_thread), 2) << shown(reading.work_by_thread);
}

TEST_P(FolderReaderTest, PlainThreadsOpenInTablesOfTheirOwnWhereTheSystemAllows) {
  // Threads that share the process's table wait for one another at its
  // lock in every open and close: the bytes are the same, only slower.
  if (!GetParam().io_uring_refused)
    GTEST_SKIP() << "only the plain threads have tables of their own";
  folder_.make_dir("lev");
  std::vector<std::string> names;
  std::vector<Outcome> expected;
  add_levels(3000, names, expected);
  Reading reading = read(names, Limits::in_blocks(1500));
  SKIP_UNLESS_THE_KIND_UNDER_TEST(reading);
  EXPECT_EQ(reading.outcomes, expected);
  EXPECT_TRUE(reading.descriptors_kept);
  if (reading.threads_in_own_table < 0)
    GTEST_SKIP() << "kcmp cannot compare the threads' tables here";
  const std::vector<std::size_t>& work = reading.work_by_thread;
  // Every thread beside the waiting one, or none where the system refuses
  // (or under ThreadSanitizer, which would take two tables for one).
#if defined(__SANITIZE_THREAD__)
  const bool refused = true;
#else
  const bool refused = GetParam().own_table == OwnTable::kRefused;
#endif
  const auto expected_own = static_cast<long>(refused ? 0 : work.size());
  EXPECT_EQ(reading.threads_in_own_table, expected_own) << shown(work);
  // Each closes what it opened: its table holds the standard streams and
  // the folder, once it has read, where close_range dropped the copies of
  // the others.
  if (expected_own > 0 && GetParam().own_table == OwnTable::kAllowed) {
    EXPECT_LE(reading.most_in_an_own_table, 4);
  }
}

#ifdef __linux__
/// Drops the pages of the file `path` from the page cache, as a cold cache
/// has none of them, and says whether its first page is gone: it stays on a
/// file system in memory, and while the kernel holds it for now.
bool evict(const std::string& path) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0)
    return false;
  fdatasync(file);
  posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
  const long page = sysconf(_SC_PAGESIZE);
  void* mapped = mmap(nullptr, static_cast<std::size_t>(page), PROT_READ, MAP_SHARED, file, 0);
  close(file);
  if (mapped == MAP_FAILED)
    return false;
  unsigned char resident = 1;
  const bool gone =
      mincore(mapped, static_cast<std::size_t>(page), &resident) == 0 && (resident & 1) == 0;
  munmap(mapped, static_cast<std::size_t>(page));
  return gone;
}

TEST_P(FolderReaderTest, ReadsThatWaitForTheDiskBringMoreThreads) {
  // Once a block's reads waited for the disk, the reader of plain threads
  // reads the blocks after it with more threads than it reads warm with,
  // those submitted before that was known among them: here every block is
  // submitted before the first is waited for.
  if (!GetParam().io_uring_refused)
    GTEST_SKIP() << "the reader of plain threads alone keeps more threads for the disk";
  folder_.make_dir("lev");
  std::vector<std::string> names;
  std::vector<Outcome> expected;
  add_levels(8 * 2048, names, expected);
  sync();
  // A page that the kernel held the first time is let go later.
  std::vector<std::string> kept = names;
  for (int pass = 0; pass < 3 && !kept.empty(); ++pass) {
    kept.erase(
        std::remove_if(kept.begin(), kept.end(),
                       [&](const std::string& name) { return evict(folder_ / ("lev/" + name)); }),
        kept.end());
  }
  if (10 * kept.size() > names.size())
    GTEST_SKIP() << "the page cache keeps the files of " << folder_.path();
  Reading reading = read(names, Limits::in_blocks(2048));
  SKIP_UNLESS_THE_KIND_UNDER_TEST(reading);
  EXPECT_EQ(reading.outcomes, expected);
  // Warm, twelve threads read at most beside the waiting one.
  EXPECT_GT(threads_that_read(reading.work_by_thread), 12) << shown(reading.work_by_thread);
}
#endif

TEST_P(FolderReaderTest, LosesNoFileWhereRequestsAreRefused) {
  // A ring and its table made, but io_uring_enter refused: no request is
  // ever submitted, and none completes.
  folder_.make_dir("lev");
  std::vector<std::string> names{"missing"};
  std::vector<Outcome> expected{failure(ENOENT)};
  add_levels(100, names, expected);
  Limits limits;
  limits.refuse_io_uring_enter = true;
  Reading reading = read(names, limits);
  EXPECT_EQ(reading.outcomes, expected);
  EXPECT_TRUE(reading.descriptors_kept);
}

TEST_P(FolderReaderTest, FilesBehindAReadThatWaits) {
  // A read that waits, as reads from a cold cache do, makes a batched reader
  // read differently; the pipe's read waits for good, until it is given up.
  folder_.make_dir("lev");
  PipeWithWriter pipe(folder_ / "lev/pipe");
  std::vector<std::string> names{"pipe"};
  std::vector<Outcome> expected{failure(platform::NOT_A_REGULAR_FILE)};
  add_levels(500, names, expected);
  Reading reading = read(names);
  SKIP_UNLESS_THE_KIND_UNDER_TEST(reading);
  ASSERT_EQ(reading.outcomes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(reading.outcomes[i], expected[i]) << names[i];
  EXPECT_TRUE(reading.descriptors_kept);
}

TEST_P(FolderReaderTest, LosesNoLevelUnderFewDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' checks need descriptors of their own";
#endif
  // As under `ulimit -n` 5, 6 and 8: a short level is read again the plain
  // way, which needs a descriptor of its own beside the batched reader's.
  folder_.make_dir("lev");
  folder_.write_file("lev/short", level_header() + "Abc");
  std::vector<std::string> names{"short", "missing"};
  std::vector<Outcome> expected{bytes("Abc"), failure(ENOENT)};
  add_levels(100, names, expected);
  const Reading unlimited = read(names);
  FAIL_IF_THE_KIND_UNDER_TEST_IS_REQUIRED_AND_NOT(unlimited);
  const bool batched = unlimited.kind == ReaderKind::kBatched;
  for (long free : {2, 3, 5}) {
    Limits limits;
    limits.free_descriptors = free;
    Reading reading = read(names, limits);
    EXPECT_EQ(reading.outcomes, expected) << free << " descriptors free";
    EXPECT_TRUE(reading.descriptors_kept) << free << " descriptors free";
    // From three free on, the ring leaves two: the plain way's and a listing's.
    if (batched && free >= 3) {
      EXPECT_EQ(reading.kind, ReaderKind::kBatched) << free << " descriptors free";
    }
  }
}

TEST_P(FolderReaderTest, WaitsOfARunAddUpToAboutASecond) {
  // Names that became pipes whose writer never writes, in every block of a
  // run of many: a read of one waits for data until it is given up.
  constexpr int BLOCKS = 24;
  constexpr int PIPES_A_BLOCK = 12;
  constexpr int LEVELS_A_PIPE = 85;
  folder_.make_dir("lev");
  PipeWithWriter pipe(folder_ / "lev/pipe");
  std::vector<std::string> names;
  std::vector<Outcome> expected;
  // The same names with each pipe's missing, which nothing waits for.
  std::vector<std::string> names_without_pipes;
  for (int part = 0; part < BLOCKS * PIPES_A_BLOCK; ++part) {
    const std::string name = "pipe" + std::to_string(part);
    ASSERT_EQ(link((folder_ / "lev/pipe").c_str(), (folder_ / ("lev/" + name)).c_str()), 0);
    names.push_back(name);
    names_without_pipes.push_back("missing" + std::to_string(part));
    expected.push_back(failure(platform::NOT_A_REGULAR_FILE));
    add_levels(LEVELS_A_PIPE, names, expected, LEVELS_A_PIPE * part);
    names_without_pipes.insert(names_without_pipes.end(), names.end() - LEVELS_A_PIPE, names.end());
  }
  Limits unlimited;
  // Each block large enough for the threads to read it.
  unlimited.block = std::size_t{PIPES_A_BLOCK} * (LEVELS_A_PIPE + 1);
  Limits few = unlimited;
  few.free_descriptors = 61;  // as under `ulimit -n 64`
  const auto seconds_to_read = [&](const std::vector<std::string>& these, const Limits& limits,
                                   Reading& reading) {
    const auto start = std::chrono::steady_clock::now();
    reading = read(these, limits);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (const Limits& limits : {unlimited, few}) {
    Reading reading;
    // What reading so many files takes here, the sanitizers' checks and the
    // machine's load with it.
    const double without_waits = seconds_to_read(names_without_pipes, limits, reading);
    const double took = seconds_to_read(names, limits, reading);
    SKIP_UNLESS_THE_KIND_UNDER_TEST(reading);
    EXPECT_EQ(reading.outcomes, expected) << limits.free_descriptors;
    EXPECT_TRUE(reading.descriptors_kept) << limits.free_descriptors;
    // About a second in all; a second for each block would be 24 seconds,
    // and one for each window that meets a pipe far more. The margin is for
    // a loaded machine.
    EXPECT_LT(took - without_waits, 8.0) << limits.free_descriptors << " descriptors free; "
                                         << without_waits << " s without the pipes";
  }
}

#ifdef __linux__
TEST_P(FolderReaderTest, FilesOfAFileSystemThatServesReadsShortOrInterrupted) {
  // A FUSE file system with direct_io: each read reaches its server, which
  // gives "partial" files ten bytes a call, and fails every read of the
  // "interrupted" ones with EINTR. io_uring retried the short read at the
  // same offset and gave the first ten bytes five times over; the plain
  // loop tried an interrupted read again for good.
  folder_.make_dir("source/lev");
  folder_.make_dir("mounted");
  folder_.make_dir("lev");
  std::vector<std::string> names;
  std::vector<Outcome> expected;
  for (int i = 0; i < 3; ++i) {
    names.push_back("interrupted" + std::to_string(i));
    folder_.write_file("source/lev/" + names.back(), level_file("T " + names.back()));
    expected.push_back(failure(EINTR));
  }
  for (int i = 0; i < 300; ++i) {
    const std::string name = (i % 2 == 0 ? "partial" : "level") + std::to_string(i);
    const std::string title = "T " + name;
    folder_.write_file("source/lev/" + name, level_file(title));
    names.push_back(name);
    expected.push_back(title_field(title));
  }
  // Links from a folder of a file system that the readers trust.
  for (const std::string& name : names)
    folder_.make_symlink(folder_ / ("mounted/lev/" + name), "lev/" + name);
  FuseMount fuse(folder_ / "source", folder_ / "mounted");
  if (!fuse.why_not().empty())
    GTEST_SKIP() << "no FUSE file system could be mounted here: " << fuse.why_not();
  for (const std::string& folder : {folder_ / "mounted/lev/", folder_ / "lev/"}) {
    Reading reading = read_from(folder, names);
    SKIP_UNLESS_THE_KIND_UNDER_TEST(reading);
    ASSERT_EQ(reading.outcomes.size(), expected.size()) << folder;
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(reading.outcomes[i], expected[i]) << folder << names[i];
    EXPECT_TRUE(reading.descriptors_kept) << folder;
  }
}

TEST_P(FolderReaderTest, HandsOutEachFileBeforeOneWhoseReadDoesNotEnd) {
  // A FUSE file system whose server does not answer the read of "stuck"
  // until it is released, once the files before it are handed out: a reader
  // that handed out no file before the stuck one had been read would not
  // release it, and the child would be stopped at its deadline. Reached
  // through a link too, which the readers that trust the folder leave to the
  // plain way.
  folder_.make_dir("source/lev");
  folder_.make_dir("mounted");
  folder_.make_dir("lev");
  ASSERT_EQ(chmod((folder_ / "source").c_str(), 0777), 0);
  std::vector<std::string> names;
  std::vector<Outcome> expected;
  for (const std::string& name :
       {std::string("before"), std::string("stuck"), std::string("after")}) {
    for (int i = 0; i < (name == "stuck" ? 1 : 100); ++i) {
      names.push_back(name + std::to_string(i));
      folder_.write_file("source/lev/" + names.back(), level_file("T " + names.back()));
      expected.push_back(title_field("T " + names.back()));
    }
  }
  for (const std::string& name : names)
    folder_.make_symlink(folder_ / ("mounted/lev/" + name), "lev/" + name);
  FuseMount fuse(folder_ / "source", folder_ / "mounted");
  if (!fuse.why_not().empty())
    GTEST_SKIP() << "no FUSE file system could be mounted here: " << fuse.why_not();
  Limits limits;
  limits.release = folder_ / "source/release";
  limits.release_after = 100;
  // Well before the server answers the stuck read all the same.
  limits.deadline = std::chrono::milliseconds(10'000);
  for (const std::string& folder : {folder_ / "mounted/lev/", folder_ / "lev/"}) {
    for (std::size_t block : {std::size_t{0}, std::size_t{64}}) {
      std::remove(limits.release.c_str());
      limits.block = block;
      Reading reading = read_from(folder, names, limits);
      SKIP_UNLESS_THE_KIND_UNDER_TEST(reading);
      EXPECT_EQ(reading.outcomes, expected) << folder << ", blocks of " << block;
      EXPECT_TRUE(reading.descriptors_kept) << folder;
    }
  }
}
#endif
#endif

const ReaderUnderTest READERS_UNDER_TEST[] = {
    {"Sequential", ReaderKind::kSequential, false},
    {"Batched", ReaderKind::kBatched, false},
#ifdef __linux__
    {"Threads", ReaderKind::kBatched, true},
    {"ThreadsUnsharedAlone", ReaderKind::kBatched, true, OwnTable::kByUnshareAlone},
    {"ThreadsInTheSharedTable", ReaderKind::kBatched, true, OwnTable::kRefused},
#endif
};

INSTANTIATE_TEST_SUITE_P(Kinds, FolderReaderTest, testing::ValuesIn(READERS_UNDER_TEST),
                         [](const testing::TestParamInfo<ReaderUnderTest>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
