#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>

#include "test_folder.h"

namespace {

constexpr uid_t kOrdinaryUser = 65534;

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

int wait_status(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/// Reads `fds` until each reaches its end, appending to the matching string.
void drain(std::vector<int> fds, std::vector<std::string*> sinks) {
  while (!fds.empty()) {
    std::vector<pollfd> waiting;
    waiting.reserve(fds.size());
    for (int fd : fds)
      waiting.push_back(pollfd{fd, POLLIN, 0});
    if (poll(waiting.data(), waiting.size(), -1) < 0 && errno != EINTR)
      return;
    for (std::size_t i = waiting.size(); i-- > 0;) {
      if (waiting[i].revents == 0)
        continue;
      char buffer[4096];
      ssize_t got = read(fds[i], buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i]);  // a terminal's end shows as EIO
        fds.erase(fds.begin() + static_cast<long>(i));
        sinks.erase(sinks.begin() + static_cast<long>(i));
      }
    }
  }
}

RunResult run_on_terminal(const std::string& folder, const std::vector<std::string>& words,
                          const RunOptions& options) {
  RunResult result;
  int terminal = -1;
  pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child < 0)
    throw_system_error("forkpty");
  if (child == 0)
    exec_child(folder, words, options);
  drain({terminal}, {&result.out});
  result.status = wait_status(child);
  result.out = without_carriage_returns(result.out);
  return result;
}

}  // namespace

bool drops_privileges(const RunOptions& options) {
  return options.as_ordinary_user && geteuid() == 0;
}

bool become_ordinary_user() {
  return setgroups(0, nullptr) == 0 && setgid(kOrdinaryUser) == 0 && setuid(kOrdinaryUser) == 0;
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
  drain({out[0], err[0]}, {&result.out, &result.err});
  result.status = wait_status(child);
  return result;
}

std::string run_in_child(const std::function<std::string()>& work, bool as_ordinary_user) {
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
    const std::string out = work();
    for (std::size_t done = 0; done < out.size();) {
      ssize_t written = write(channel[1], out.data() + done, out.size() - done);
      if (written <= 0)
        _exit(125);
      done += static_cast<std::size_t>(written);
    }
    _exit(0);
  }
  close(channel[1]);
  std::string in;
  drain({channel[0]}, {&in});
  if (wait_status(child) != 0)
    throw std::runtime_error("the child process failed");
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
