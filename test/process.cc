#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "test_folder.h"

namespace {

constexpr uid_t ORDINARY_USER = 65534;
/// The status of a child of run_in_child whose work threw; the work's own
/// _exit statuses lie above it.
constexpr int WORK_THREW = 122;

using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_system_error(const std::string& call) {
  throw std::runtime_error(call + ": " + std::strerror(errno));
}

/// Ends a child that could not start the program, saying why on its
/// standard error.
[[noreturn]] void child_failed(const char* step, int status) {
  const std::string message =
      std::string("cannot start the program: ") + step + ": " + std::strerror(errno) + "\n";
  ssize_t ignored = write(STDERR_FILENO, message.data(), message.size());
  static_cast<void>(ignored);
  _exit(status);
}

[[noreturn]] void exec_child(const std::string& folder, const std::vector<std::string>& words,
                             const RunOptions& options) {
  if (chdir(folder.c_str()) != 0)
    child_failed("chdir", 126);
  if (drops_privileges(options) && !become_ordinary_user())
    child_failed("becoming user 65534", 126);
  if (options.output == Output::kDevFull) {
    int full = open("/dev/full", O_WRONLY);
    dup2(full, STDOUT_FILENO);
    close(full);
  } else if (options.output == Output::kClosed) {
    close(STDOUT_FILENO);
  } else if (options.output == Output::kReaderGone) {
    int ends[2];
    if (pipe(ends) != 0)
      child_failed("pipe", 126);
    close(ends[0]);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
    std::signal(SIGPIPE, SIG_IGN);
  }
  // The program starts with the standard streams alone, as from a shell,
  // whatever the test runner holds open.
  if (close_range(STDERR_FILENO + 1, ~0U, 0) != 0) {
    for (int fd = STDERR_FILENO + 1; fd < 65536; ++fd)
      close(fd);
  }
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (const std::string& word : words)
    argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  child_failed(argv[0], 127);
}

int decoded_status(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int wait_status(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return decoded_status(status);
}

/// The status of `child` once it has ended, or nothing when it has not by
/// `deadline`.
std::optional<int> wait_status_until(pid_t child, Clock::time_point deadline) {
  // Most children have ended when their output has: look again soon, then
  // less often.
  std::chrono::microseconds pause{100};
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child || (ended < 0 && errno != EINTR))
      return decoded_status(status);
    if (Clock::now() >= deadline)
      return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds{10'000});
  }
}

/// One of a child's outputs: the descriptor it is read from, what it is
/// called, and where its bytes go.
struct Stream {
  int fd;
  const char* name;
  std::string* sink;
};

/// Reads `streams` until each reaches its end, or until `deadline`, and
/// closes them. False when the deadline came first.
bool drain(std::vector<Stream> streams, Clock::time_point deadline) {
  bool ended = true;
  while (!streams.empty()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      ended = false;
      break;
    }
    std::vector<pollfd> waiting;
    waiting.reserve(streams.size());
    for (const Stream& stream : streams)
      waiting.push_back(pollfd{stream.fd, POLLIN, 0});
    if (poll(waiting.data(), waiting.size(), static_cast<int>(left.count())) < 0 && errno != EINTR)
      break;
    for (std::size_t i = waiting.size(); i-- > 0;) {
      if (waiting[i].revents == 0)
        continue;
      char buffer[4096];
      ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        streams[i].sink->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(streams[i].fd);  // a terminal's end shows as EIO
        streams.erase(streams.begin() + static_cast<long>(i));
      }
    }
  }
  for (const Stream& stream : streams)
    close(stream.fd);
  return ended;
}

/// Reads `streams` and waits for `child` (`what` runs in it) until `deadline`
/// from now, and returns its status. When it has not ended by then, kills it
/// and throws with what it gave so far.
int finish(pid_t child, const std::string& what, const std::vector<Stream>& streams,
           std::chrono::milliseconds deadline) {
  const Clock::time_point end = Clock::now() + deadline;
  std::optional<int> status;
  if (drain(streams, end))
    status = wait_status_until(child, end);
  if (status)
    return *status;
  kill(child, SIGKILL);
  wait_status(child);
  std::string message = what + " did not end within " + std::to_string(deadline.count()) +
                        " ms and was killed; what it gave so far:";
  for (const Stream& stream : streams)
    message += "\n" + std::string(stream.name) + ": \"" + *stream.sink + "\"";
  throw std::runtime_error(message);
}

RunResult run_on_terminal(const std::string& folder, const std::vector<std::string>& words,
                          const RunOptions& options) {
  RunResult result;
  int terminal = -1;
  winsize size{};
  size.ws_col = options.terminal_columns;
  pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
  if (child < 0)
    throw_system_error("forkpty");
  if (child == 0)
    exec_child(folder, words, options);
  result.status = finish(child, words[0], {{terminal, "terminal", &result.out}}, options.deadline);
  result.out = without_carriage_returns(result.out);
  return result;
}

}  // namespace

bool drops_privileges(const RunOptions& options) {
  return options.as_ordinary_user && geteuid() == 0;
}

bool become_ordinary_user() {
  return setgroups(0, nullptr) == 0 && setgid(ORDINARY_USER) == 0 && setuid(ORDINARY_USER) == 0;
}

const std::string& reachable_copy(const std::string& path) {
  namespace fs = std::filesystem;
  static const TestFolder folder;
  static std::map<std::string, std::string> copies;
  auto [place, added] = copies.try_emplace(path);
  if (added) {
    // A folder of its own keeps the program's name, which a test may show.
    const std::string subfolder = std::to_string(copies.size());
    folder.make_dir(subfolder);
    place->second = folder / subfolder + "/" + fs::path(path).filename().string();
    fs::copy_file(path, place->second);
    fs::permissions(place->second, fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
  }
  return place->second;
}

std::string why_ordinary_user_cannot_run(const std::string& folder, const std::string& program) {
  if (geteuid() != 0)
    return "";
  pid_t child = fork();
  if (child < 0)
    throw_system_error("fork");
  if (child == 0) {
    if (!become_ordinary_user())
      _exit(1);
    _exit(chdir(folder.c_str()) != 0 ? 2 : access(program.c_str(), X_OK) != 0 ? 3 : 0);
  }
  switch (wait_status(child)) {
    case 0:
      return "";
    case 1:
      return "root cannot become user 65534 here";
    case 2:
      return "user 65534 cannot enter " + folder;
    case 3:
      return "user 65534 cannot start " + program;
    default:
      return "the check whether user 65534 can start the program failed";
  }
}

RunResult run_words(const std::string& folder, const std::vector<std::string>& words,
                    const RunOptions& options) {
  if (options.output == Output::kTerminal)
    return run_on_terminal(folder, words, options);
  RunResult result;
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0)
    throw_system_error("pipe");
  pid_t child = fork();
  if (child < 0)
    throw_system_error("fork");
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(options.output == Output::kPipeWithErrors ? out[1] : err[1], STDERR_FILENO);
    for (int fd : {out[0], out[1], err[0], err[1]})
      close(fd);
    exec_child(folder, words, options);
  }
  close(out[1]);
  close(err[1]);
  result.status =
      finish(child, words[0],
             {{out[0], "standard output", &result.out}, {err[0], "standard error", &result.err}},
             options.deadline);
  return result;
}

std::string run_in_child(const std::function<std::string()>& work, bool as_ordinary_user,
                         std::chrono::milliseconds deadline) {
  int channel[2];
  if (pipe(channel) != 0)
    throw_system_error("pipe");
  pid_t child = fork();
  if (child < 0)
    throw_system_error("fork");
  if (child == 0) {
    close(channel[0]);
    if (as_ordinary_user && geteuid() == 0 && !become_ordinary_user())
      _exit(126);
    // What the work throws ends the child here, reported to the parent: it
    // must never reach the test runner, which would run the rest of the suite
    // in the child.
    std::string out;
    int status = 0;
    try {
      out = work();
    } catch (const std::exception& error) {
      out = error.what();
      status = WORK_THREW;
    } catch (...) {
      out = "something that is no std::exception";
      status = WORK_THREW;
    }
    for (std::size_t done = 0; done < out.size();) {
      ssize_t written = write(channel[1], out.data() + done, out.size() - done);
      if (written <= 0)
        _exit(125);
      done += static_cast<std::size_t>(written);
    }
    _exit(status);
  }
  close(channel[1]);
  std::string in;
  const int status =
      finish(child, "the child process", {{channel[0], "to the parent", &in}}, deadline);
  if (status == WORK_THREW)
    throw std::runtime_error("the child process threw: " + in);
  if (status != 0)
    throw std::runtime_error("the child process failed with status " + std::to_string(status));
  return in;
}

std::string without_carriage_returns(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
      plain += text[i];
  }
  return plain;
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}
