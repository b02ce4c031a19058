// Running programs and pieces of work in child processes, for the tests: with
// their output through pipes or a terminal, and as an ordinary user when the
// tests run as root, who may read anything.

#ifndef TINDRAFEL_TEST_PROCESS_H_
#define TINDRAFEL_TEST_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

/// Where a program's standard output goes.
/// kReaderGone is a pipe whose reader has closed it, SIGPIPE ignored, so that
/// a write fails with a reason; kPipeWithErrors the pipe that standard error
/// goes to as well, both read as the output.
enum class Output { kPipe, kPipeWithErrors, kDevFull, kClosed, kReaderGone, kTerminal };

/// How long a program or a piece of work that a test runs may take: one that
/// hangs is killed well before ctest's timeout, and the test fails with what
/// it gave so far.
constexpr std::chrono::milliseconds RUN_DEADLINE{30'000};

struct RunOptions {
  Output output = Output::kPipe;
  bool as_ordinary_user = false;  // when the tests run as root
  std::chrono::milliseconds deadline = RUN_DEADLINE;
  // The width of the terminal's lines, on Output::kTerminal; 0 for a
  // terminal that does not tell it.
  unsigned short terminal_columns = 0;
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
};

/// Whether a run with `options` drops root's privileges.
bool drops_privileges(const RunOptions& options);

/// Turns root into the ordinary user 65534, without root's groups. False
/// when that fails.
bool become_ordinary_user();

/// A copy of the program at `path`, made once, in a temporary folder that
/// every user can reach: a build may lie where only root can go, such as in
/// a clone under /root.
const std::string& reachable_copy(const std::string& path);

/// Why the ordinary user cannot enter `folder` and start `program`, or ""
/// when it can (or when the tests run as another user than root and keep
/// their own).
std::string why_ordinary_user_cannot_run(const std::string& folder, const std::string& program);

/// Runs `words`, a program's path and its arguments, in `folder`. Through a
/// terminal, standard error shares it with standard output, and its line ends
/// become "\n" again. Throws, with what the program printed, when it has not
/// ended by the deadline; it is killed then.
RunResult run_words(const std::string& folder, const std::vector<std::string>& words,
                    const RunOptions& options);

/// Runs `work` in a child process, as the ordinary user when
/// `as_ordinary_user` is set and the tests run as root, and returns what it
/// returned. Throws when the child fails, with what `work` threw when it
/// threw, or when it has not ended by `deadline`; it is killed then.
std::string run_in_child(const std::function<std::string()>& work, bool as_ordinary_user,
                         std::chrono::milliseconds deadline = RUN_DEADLINE);

/// `text` with each CR LF line end made LF.
std::string without_carriage_returns(const std::string& text);

/// The lines of `text`, sorted.
std::vector<std::string> sorted_lines(const std::string& text);

#endif  // TINDRAFEL_TEST_PROCESS_H_
