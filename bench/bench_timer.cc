// Times commands against each other: every round runs each command once, in
// turn, so that they share the machine's state alike. Prints the medians of
// the wall and the CPU time (user + system), the ratios of each to the first
// command and to the other yardsticks named, the peak memory, the medians at
// folders half and twice the size, the scaling from one size to the next,
// the median time to the first line, and each command's goals with whether
// it kept to them.
//
// usage: bench_timer [--cold [--evict-files]] [--self-timed=LABEL]
//                    [--against=LABEL]... RUNS FOLDER_HALF FOLDER_N FOLDER_2N
//                    LABEL=GOALS=COMMAND...
// COMMAND is split at spaces. GOALS is "-" or a list joined by commas of
//   RATIO        the largest ratio to the first command's time,
//   LABEL:RATIO  the largest ratio to the time of the command LABEL,
//   peak:MIB     the most peak memory at N, in MiB,
//   scaling:X    the largest ratio of the time at N to that at N/2, and of
//                that at 2N to that at N,
//   first:LABEL+MS  the longest time to the first line at N: the whole time
//                of the command LABEL and MS milliseconds more.
// The time to the first line is taken in a run of its own at N in every
// round, after the command's timed one (the cache emptied again when cold),
// with standard output on a pseudo-terminal, as a user at a terminal sees
// it, and standard error thrown away: from the start to the first byte out.
// --against=LABEL gives the ratios to the command LABEL a column; the first
// command has one always. With --cold, the folder's files leave the page
// cache before every run of every command: as root the whole page cache is
// dropped, unless --evict-files says to evict the folder's files alone, each
// on its own, as for any other user. With --self-timed, the command LABEL
// prints the seconds that its work took, which count as its time (the
// disk's yardstick).

#include <fcntl.h>
#include <ftw.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

/// The folders' sizes, each round in this order.
enum Size { kHalf, kN, kDouble, kSizes };

/// A figure that a command's goal bounds.
struct Goal {
  enum Kind { kRatio, kPeak, kScaling, kFirstLine } kind;
  std::string against;  // kRatio, kFirstLine: the label of the yardstick
  std::string limit;
};

struct Command {
  std::string label;
  std::vector<Goal> goals;
  bool self_timed = false;  // prints the seconds it took
  std::vector<std::string> words;
  std::vector<double> seconds[kSizes];
  std::vector<double> cpu_seconds;         // at N
  std::vector<double> first_line_seconds;  // at N
  long peak_kib = 0;                       // at N
};

/// What one run took.
struct Run {
  double seconds = 0;
  double cpu_seconds = 0;
  long peak_kib = 0;
};

/// The goals of GOALS (see the usage), a bare ratio one to `first`, the
/// first command's label.
std::vector<Goal> parse_goals(const std::string& list, const std::string& first) {
  std::vector<Goal> goals;
  if (list == "-")
    return goals;
  std::istringstream items(list);
  for (std::string item; std::getline(items, item, ',');) {
    if (item.rfind("first:", 0) == 0) {
      const std::size_t plus = item.find('+');
      goals.push_back(Goal{Goal::kFirstLine, item.substr(6, plus - 6), item.substr(plus + 1)});
      continue;
    }
    const std::size_t colon = item.rfind(':');
    const std::string name = colon == std::string::npos ? first : item.substr(0, colon);
    const std::string limit = item.substr(colon + 1);
    const Goal::Kind kind = name == "peak"      ? Goal::kPeak
                            : name == "scaling" ? Goal::kScaling
                                                : Goal::kRatio;
    goals.push_back(Goal{kind, name, limit});
  }
  return goals;
}

Command parse(const std::string& definition, const std::string& first) {
  Command command;
  std::size_t first_equals = definition.find('=');
  std::size_t second_equals = definition.find('=', first_equals + 1);
  command.label = definition.substr(0, first_equals);
  command.goals = parse_goals(definition.substr(first_equals + 1, second_equals - first_equals - 1),
                              first.empty() ? command.label : first);
  std::istringstream words(definition.substr(second_equals + 1));
  for (std::string word; words >> word;)
    command.words.push_back(word);
  return command;
}

double seconds_of(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

/// Reads all that `fd` gives, then closes it.
std::string read_all(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) != 0;) {
    if (got > 0)
      text.append(chunk, static_cast<std::size_t>(got));
    else if (errno != EINTR)
      break;
  }
  close(fd);
  return text;
}

/// In a child: runs `words` in `folder`; never returns.
[[noreturn]] void exec_in(const std::string& folder, const std::vector<std::string>& words) {
  if (chdir(folder.c_str()) != 0)
    _exit(126);
  std::vector<char*> argv;
  std::transform(words.begin(), words.end(), std::back_inserter(argv),
                 [](const std::string& word) { return const_cast<char*>(word.c_str()); });
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

/// Runs `words` in `folder` with its output thrown away; or, when it is
/// `self_timed`, taken as the seconds it took.
Run time_once(const std::vector<std::string>& words, const std::string& folder, bool self_timed) {
  int output[2] = {-1, -1};
  if (self_timed && pipe(output) != 0) {
    std::perror("bench_timer: pipe");
    std::exit(1);
  }
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    int null = self_timed ? output[1] : open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    if (self_timed)
      close(output[0]);
    exec_in(folder, words);
  }
  std::string printed;
  if (self_timed) {
    close(output[1]);
    printed = read_all(output[0]);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_timer: %s failed\n", words[0].c_str());
    std::exit(1);
  }
  Run run{std::chrono::duration<double>(end - start).count(),
          seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime), usage.ru_maxrss};
  if (self_timed) {
    char* end_of_number = nullptr;
    run.seconds = std::strtod(printed.c_str(), &end_of_number);
    if (end_of_number == printed.c_str() || run.seconds <= 0) {
      std::fprintf(stderr, "bench_timer: %s printed no seconds: %s\n", words[0].c_str(),
                   printed.c_str());
      std::exit(1);
    }
  }
  return run;
}

/// Runs `words` in `folder`, its standard output a pseudo-terminal and its
/// standard error thrown away, and returns the seconds from its start to
/// the first byte it wrote, or to its end when it wrote none.
double time_to_first_line(const std::vector<std::string>& words, const std::string& folder) {
  int terminal = -1;
  const auto start = std::chrono::steady_clock::now();
  pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child < 0) {
    std::perror("bench_timer: forkpty");
    std::exit(1);
  }
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    exec_in(folder, words);
  }
  double first = -1;
  char chunk[4096];
  // A terminal whose program has ended gives EIO.
  for (ssize_t got; (got = read(terminal, chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno != EINTR)
      break;
    if (got > 0 && first < 0)
      first = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  close(terminal);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_timer: %s failed on a terminal\n", words[0].c_str());
    std::exit(1);
  }
  return first >= 0
             ? first
             : std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int evict_file(const char* path, const struct stat* /*info*/, int kind, FTW* /*walk*/) {
  if (kind == FTW_F) {
    int file = open(path, O_RDONLY | O_NONBLOCK);
    if (file >= 0) {
      // Dirty pages stay: write them first.
      fdatasync(file);
      posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
      close(file);
    }
  }
  return 0;
}

/// Empties the page cache before a cold run: all of it where the system
/// allows (as root) unless `files_only`, else the pages of each file in
/// `folder`. Says how.
const char* empty_cache(const std::string& folder, bool files_only) {
  if (!files_only) {
    sync();
    if (std::FILE* drop = std::fopen("/proc/sys/vm/drop_caches", "w")) {
      bool dropped = std::fputs("3\n", drop) >= 0;
      if (std::fclose(drop) == 0 && dropped)
        return "the whole page cache dropped (drop_caches)";
    }
  }
  nftw(folder.c_str(), evict_file, 64, FTW_PHYS);
  return files_only ? "each file's pages evicted with posix_fadvise(POSIX_FADV_DONTNEED) "
                      "(--evict-files): folders and inodes stay cached"
                    : "each file's pages evicted with posix_fadvise(POSIX_FADV_DONTNEED), not "
                      "root: folders and inodes stay cached";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

/// How the page cache is emptied before each run, if it is.
enum class Cache { kWarm, kCold, kColdFilesOnly };

/// Keeps what `run`, a run of `command` in `folder` at N, gave, and times
/// the command's first line in a run of its own there.
void measure_at_n(Command& command, const Run& run, const std::string& folder, Cache cache) {
  command.cpu_seconds.push_back(run.cpu_seconds);
  command.peak_kib = std::max(command.peak_kib, run.peak_kib);
  // The disk's yardstick prints no lines.
  if (command.self_timed)
    return;
  if (cache != Cache::kWarm)
    empty_cache(folder, cache == Cache::kColdFilesOnly);
  command.first_line_seconds.push_back(time_to_first_line(command.words, folder));
}

/// Times every command `runs` times at each folder size, round by round,
/// and in each round at every size, so that the machine's changes of pace
/// fall on all sizes alike. Cold, the cache is emptied before every run;
/// warm, one round unmeasured warms it. Returns how the cache was emptied, or
/// null when warm.
const char* measure(std::vector<Command>& commands, const std::string (&folders)[kSizes], int runs,
                    Cache cache) {
  const bool cold = cache != Cache::kWarm;
  const char* emptied = nullptr;
  for (int round = cold ? 0 : -1; round < runs; ++round) {
    for (int size = 0; size < kSizes; ++size) {
      for (Command& command : commands) {
        if (cold)
          emptied = empty_cache(folders[size], cache == Cache::kColdFilesOnly);
        Run run = time_once(command.words, folders[size], command.self_timed);
        if (round < 0)
          continue;
        command.seconds[size].push_back(run.seconds);
        if (size == kN)
          measure_at_n(command, run, folders[size], cache);
      }
    }
  }
  return emptied;
}

std::vector<Command>::const_iterator find_command(const std::vector<Command>& commands,
                                                  const std::string& label) {
  return std::find_if(commands.begin(), commands.end(),
                      [&](const Command& command) { return command.label == label; });
}

const Command& named(const std::vector<Command>& commands, const std::string& label) {
  return *find_command(commands, label);
}

/// What the goal column says for `command`: each of its goals and whether it
/// kept to it.
std::string goals_of(const Command& command, const std::vector<Command>& commands) {
  if (command.goals.empty())
    return "-";
  const double at_n = median(command.seconds[kN]);
  std::string text;
  for (const Goal& goal : command.goals) {
    const double limit = std::atof(goal.limit.c_str());
    bool met = false;
    if (!text.empty())
      text += "; ";
    switch (goal.kind) {
      case Goal::kRatio:
        met = at_n / median(named(commands, goal.against).seconds[kN]) <= limit;
        text += goal.against + " <= " + goal.limit;
        break;
      case Goal::kPeak:
        met = static_cast<double>(command.peak_kib) / 1024.0 <= limit;
        text += "peak <= " + goal.limit + " MiB";
        break;
      case Goal::kScaling:
        met = at_n / median(command.seconds[kHalf]) <= limit &&
              median(command.seconds[kDouble]) / at_n <= limit;
        text += "N / (N/2), 2N / N <= " + goal.limit;
        break;
      case Goal::kFirstLine:
        met = median(command.first_line_seconds) * 1000 <=
              median(named(commands, goal.against).seconds[kN]) * 1000 + limit;
        text += "first line <= " + goal.against + " + " + goal.limit + " ms";
        break;
    }
    text += met ? ": met" : ": MISSED";
  }
  return text;
}

/// Prints the table, with a column of ratios to the first command and to
/// each of `yardsticks`.
void print_table(const std::vector<Command>& commands, const char* emptied,
                 const std::vector<std::string>& yardsticks) {
  const double floor_cpu_seconds = median(commands.front().cpu_seconds);
  if (emptied != nullptr)
    std::printf("cache: cold, %s before every run\n\n", emptied);
  else
    std::printf("cache: warm, after one unmeasured round\n\n");
  std::printf("| command | median at N (ms) |");
  for (const std::string& yardstick : yardsticks)
    std::printf(" ratio to %s |", yardstick.c_str());
  std::printf(
      " first line at N (ms) | CPU at N (ms) | CPU ratio | peak memory (MiB) | median at N/2 (ms) "
      "| median at 2N (ms) | N / (N/2) | 2N / N | goal |\n|");
  for (std::size_t column = 0; column < yardsticks.size() + 11; ++column)
    std::printf(" --- |");
  std::printf("\n");
  for (const Command& command : commands) {
    const double at_half = median(command.seconds[kHalf]);
    const double at_n = median(command.seconds[kN]);
    const double at_double = median(command.seconds[kDouble]);
    const double cpu = median(command.cpu_seconds);
    std::printf("| %s | %.1f |", command.label.c_str(), at_n * 1000);
    for (const std::string& yardstick : yardsticks)
      std::printf(" %.3f |", at_n / median(named(commands, yardstick).seconds[kN]));
    if (command.first_line_seconds.empty())
      std::printf(" - |");
    else
      std::printf(" %.1f |", median(command.first_line_seconds) * 1000);
    std::printf(" %.1f | %.2f | %.1f | %.1f | %.1f | %.3f | %.3f | %s |\n", cpu * 1000,
                cpu / floor_cpu_seconds, static_cast<double>(command.peak_kib) / 1024.0,
                at_half * 1000, at_double * 1000, at_n / at_half, at_double / at_n,
                goals_of(command, commands).c_str());
  }
}

}  // namespace

/// Takes the option `name` ("--name=") off the front of the arguments, if it
/// is there, and returns its value; empty otherwise.
std::string take_option(int& argc, char**& argv, const char* name) {
  const std::size_t size = std::strlen(name);
  if (argc < 2 || std::strncmp(argv[1], name, size) != 0)
    return "";
  std::string value = argv[1] + size;
  --argc;
  ++argv;
  return value;
}

/// Takes the flag `name` off the front of the arguments, if it is there.
bool take_flag(int& argc, char**& argv, const char* name) {
  if (argc < 2 || std::strcmp(argv[1], name) != 0)
    return false;
  --argc;
  ++argv;
  return true;
}

/// The first label among `goals` and `labels` that no command has; empty when
/// every one names a command.
std::string unknown_label(const std::vector<Command>& commands, std::vector<std::string> labels) {
  for (const Command& command : commands) {
    for (const Goal& goal : command.goals) {
      if (goal.kind == Goal::kRatio)
        labels.push_back(goal.against);
    }
  }
  const auto unknown = std::find_if(labels.begin(), labels.end(), [&](const std::string& label) {
    return find_command(commands, label) == commands.end();
  });
  return unknown == labels.end() ? "" : *unknown;
}

int main(int argc, char** argv) {
  const bool cold = take_flag(argc, argv, "--cold");
  const bool evict_files = take_flag(argc, argv, "--evict-files");
  const std::string self_timed = take_option(argc, argv, "--self-timed=");
  std::vector<std::string> against;
  for (std::string label; !(label = take_option(argc, argv, "--against=")).empty();)
    against.push_back(label);
  if (argc < 6 || (evict_files && !cold)) {
    std::fputs(
        "usage: bench_timer [--cold [--evict-files]] [--self-timed=LABEL] [--against=LABEL]... "
        "RUNS FOLDER_HALF FOLDER_N FOLDER_2N LABEL=GOALS=COMMAND...\n",
        stderr);
    return 2;
  }
  const std::string folders[kSizes] = {argv[2], argv[3], argv[4]};
  std::vector<Command> commands;
  for (int i = 5; i < argc; ++i) {
    commands.push_back(parse(argv[i], commands.empty() ? "" : commands.front().label));
    commands.back().self_timed = commands.back().label == self_timed;
  }
  std::vector<std::string> yardsticks{commands.front().label};
  yardsticks.insert(yardsticks.end(), against.begin(), against.end());
  std::vector<std::string> labels = yardsticks;
  if (!self_timed.empty())
    labels.push_back(self_timed);
  if (const std::string unknown = unknown_label(commands, labels); !unknown.empty()) {
    std::fprintf(stderr, "bench_timer: no command is labelled %s\n", unknown.c_str());
    return 2;
  }
  const Cache cache = !cold ? Cache::kWarm : evict_files ? Cache::kColdFilesOnly : Cache::kCold;
  const char* emptied = measure(commands, folders, std::atoi(argv[1]), cache);
  print_table(commands, emptied, yardsticks);
  return 0;
}
