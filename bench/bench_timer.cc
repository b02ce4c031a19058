// Times commands against each other: every round runs each command once, in
// turn, so that they share the machine's state alike. Prints the medians of
// the wall and the CPU time (user + system), the ratios of each to the first
// command, the peak memory, and the median at a folder twice the size over
// the median at the first.
//
// usage: bench_timer [--cold=GOAL [--evict-files]] [--disk=LABEL:GOAL] RUNS
//                    FOLDER_N FOLDER_2N LABEL=GOAL=COMMAND...
// COMMAND is split at spaces; GOAL is the largest ratio to the first command
// that it may take, or "-". With --cold, the folder's files leave the page
// cache before every run of every command, and every goal but "-" is GOAL:
// as root the whole page cache is dropped, unless --evict-files says to
// evict the folder's files alone, each on its own, as for any other user.
// With --disk, the command LABEL is the disk's yardstick: it prints the
// seconds its reads took, which count as its time, and every command with a
// goal may take at most GOAL times that too, in a column of its own.

#include <fcntl.h>
#include <ftw.h>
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

struct Command {
  std::string label;
  std::string goal;
  bool self_timed = false;  // prints the seconds it took
  std::vector<std::string> words;
  std::vector<double> seconds[2];   // at N and at 2N
  std::vector<double> cpu_seconds;  // at N
  long peak_kib = 0;                // at N
};

/// What one run took.
struct Run {
  double seconds = 0;
  double cpu_seconds = 0;
  long peak_kib = 0;
};

Command parse(const std::string& definition) {
  Command command;
  std::size_t first = definition.find('=');
  std::size_t second = definition.find('=', first + 1);
  command.label = definition.substr(0, first);
  command.goal = definition.substr(first + 1, second - first - 1);
  std::istringstream words(definition.substr(second + 1));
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
    if (chdir(folder.c_str()) != 0)
      _exit(126);
    std::vector<char*> argv;
    std::transform(words.begin(), words.end(), std::back_inserter(argv),
                   [](const std::string& word) { return const_cast<char*>(word.c_str()); });
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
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

/// Times every command `runs` times at each folder size, round by round,
/// and in each round at N and at 2N, so that the machine's changes of pace
/// fall on both sizes alike. Cold, the cache is emptied before every run;
/// warm, one round unmeasured warms it. Returns how the cache was emptied, or
/// null when warm.
const char* measure(std::vector<Command>& commands, const std::string (&folders)[2], int runs,
                    Cache cache) {
  const bool cold = cache != Cache::kWarm;
  const char* emptied = nullptr;
  for (int round = cold ? 0 : -1; round < runs; ++round) {
    for (int size = 0; size < 2; ++size) {
      for (Command& command : commands) {
        if (cold)
          emptied = empty_cache(folders[size], cache == Cache::kColdFilesOnly);
        Run run = time_once(command.words, folders[size], command.self_timed);
        if (round < 0)
          continue;
        command.seconds[size].push_back(run.seconds);
        if (size == 0) {
          command.cpu_seconds.push_back(run.cpu_seconds);
          command.peak_kib = std::max(command.peak_kib, run.peak_kib);
        }
      }
    }
  }
  return emptied;
}

/// What the goal column says for `command`: its largest ratios to the first
/// command and, when there is one, to the disk, and whether it kept to them.
std::string goal_of(const Command& command, double ratio, const std::string& disk_goal,
                    double disk_ratio) {
  if (command.goal == "-")
    return "-";
  bool met = ratio <= std::atof(command.goal.c_str());
  std::string goal = "<= " + command.goal;
  if (!disk_goal.empty()) {
    met = met && disk_ratio <= std::atof(disk_goal.c_str());
    goal += ", disk <= " + disk_goal;
  }
  return goal + (met ? ": met" : ": MISSED");
}

/// Prints the table; `disk` is the disk's yardstick among `commands`, or
/// null.
void print_table(const std::vector<Command>& commands, const char* emptied, const Command* disk,
                 const std::string& disk_goal) {
  const double floor_seconds = median(commands.front().seconds[0]);
  const double floor_cpu_seconds = median(commands.front().cpu_seconds);
  if (emptied != nullptr)
    std::printf("cache: cold, %s before every run\n\n", emptied);
  else
    std::printf("cache: warm, after one unmeasured round\n\n");
  std::printf("| command | median at N (ms) | ratio to %s |", commands.front().label.c_str());
  if (disk != nullptr)
    std::printf(" ratio to %s |", disk->label.c_str());
  std::printf(
      " goal | CPU at N (ms) | CPU ratio | peak memory (MiB) | median at 2N (ms) | 2N / N |\n");
  std::printf("| --- | --- | --- |%s --- | --- | --- | --- | --- | --- |\n",
              disk != nullptr ? " --- |" : "");
  const double disk_seconds = disk != nullptr ? median(disk->seconds[0]) : 0;
  for (const Command& command : commands) {
    double at_n = median(command.seconds[0]);
    double cpu = median(command.cpu_seconds);
    double at_2n = median(command.seconds[1]);
    double ratio = at_n / floor_seconds;
    double disk_ratio = disk != nullptr ? at_n / disk_seconds : 0;
    std::printf("| %s | %.1f | %.3f |", command.label.c_str(), at_n * 1000, ratio);
    if (disk != nullptr)
      std::printf(" %.3f |", disk_ratio);
    std::printf(" %s | %.1f | %.2f | %.1f | %.1f | %.3f |\n",
                goal_of(command, ratio, disk != nullptr ? disk_goal : "", disk_ratio).c_str(),
                cpu * 1000, cpu / floor_cpu_seconds, static_cast<double>(command.peak_kib) / 1024.0,
                at_2n * 1000, at_2n / at_n);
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

int main(int argc, char** argv) {
  const std::string cold_goal = take_option(argc, argv, "--cold=");
  const bool evict_files = take_flag(argc, argv, "--evict-files");
  const std::string disk_option = take_option(argc, argv, "--disk=");
  const std::size_t colon = disk_option.rfind(':');
  const std::string disk_label = disk_option.substr(0, colon);
  const std::string disk_goal = colon == std::string::npos ? "" : disk_option.substr(colon + 1);
  if (argc < 5 || (!disk_option.empty() && disk_goal.empty()) ||
      (evict_files && cold_goal.empty())) {
    std::fputs(
        "usage: bench_timer [--cold=GOAL [--evict-files]] [--disk=LABEL:GOAL] RUNS FOLDER_N "
        "FOLDER_2N LABEL=GOAL=COMMAND...\n",
        stderr);
    return 2;
  }
  const bool cold = !cold_goal.empty();
  const std::string folders[2] = {argv[2], argv[3]};
  std::vector<Command> commands;
  for (int i = 4; i < argc; ++i) {
    commands.push_back(parse(argv[i]));
    if (cold && commands.back().goal != "-")
      commands.back().goal = cold_goal;
    commands.back().self_timed = !disk_option.empty() && commands.back().label == disk_label;
  }
  const auto disk = std::find_if(commands.begin(), commands.end(),
                                 [](const Command& command) { return command.self_timed; });
  if (!disk_option.empty() && disk == commands.end()) {
    std::fprintf(stderr, "bench_timer: no command is labelled %s\n", disk_label.c_str());
    return 2;
  }
  const Cache cache = !cold ? Cache::kWarm : evict_files ? Cache::kColdFilesOnly : Cache::kCold;
  const char* emptied = measure(commands, folders, std::atoi(argv[1]), cache);
  print_table(commands, emptied, disk != commands.end() ? &*disk : nullptr, disk_goal);
  return 0;
}
