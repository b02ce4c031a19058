// Times commands against each other: every round runs each command once, in
// turn, so that they share the machine's state alike. Prints the medians of
// the wall and the CPU time (user + system), the ratios of each to the first
// command, the peak memory, and the median at a folder twice the size over
// the median at the first.
//
// usage: bench_timer [--cold=GOAL] RUNS FOLDER_N FOLDER_2N LABEL=GOAL=COMMAND...
// COMMAND is split at spaces; GOAL is the largest ratio to the first command
// that it may take, or "-". With --cold, the folder's files leave the page
// cache before every run of every command, and every goal but "-" is GOAL.

#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

/// Runs `words` in `folder` with its output thrown away.
Run time_once(const std::vector<std::string>& words, const std::string& folder) {
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    if (chdir(folder.c_str()) != 0)
      _exit(126);
    std::vector<char*> argv;
    std::transform(words.begin(), words.end(), std::back_inserter(argv),
                   [](const std::string& word) { return const_cast<char*>(word.c_str()); });
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_timer: %s failed\n", words[0].c_str());
    std::exit(1);
  }
  return Run{std::chrono::duration<double>(end - start).count(),
             seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime), usage.ru_maxrss};
}

int evict_file(const char* path, const struct stat* /*info*/, int kind, FTW* /*walk*/) {
  if (kind == FTW_F) {
    int file = open(path, O_RDONLY | O_NONBLOCK);
    if (file >= 0) {
      posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
      close(file);
    }
  }
  return 0;
}

/// Empties the page cache before a cold run: all of it where the system
/// allows (as root), else the pages of each file in `folder`. Says how.
const char* empty_cache(const std::string& folder) {
  sync();
  if (std::FILE* drop = std::fopen("/proc/sys/vm/drop_caches", "w")) {
    bool dropped = std::fputs("3\n", drop) >= 0;
    if (std::fclose(drop) == 0 && dropped)
      return "the whole page cache dropped (drop_caches)";
  }
  nftw(folder.c_str(), evict_file, 64, FTW_PHYS);
  return "each file's pages evicted with posix_fadvise(POSIX_FADV_DONTNEED), not root: folders "
         "and inodes stay cached";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

/// Times every command `runs` times at each folder size, round by round.
/// Cold, the cache is emptied before every run; warm, one round unmeasured
/// warms it. Returns how the cache was emptied, or null when warm.
const char* measure(std::vector<Command>& commands, const std::string (&folders)[2], int runs,
                    bool cold) {
  const char* emptied = nullptr;
  for (int size = 0; size < 2; ++size) {
    for (int round = cold ? 0 : -1; round < runs; ++round) {
      for (Command& command : commands) {
        if (cold)
          emptied = empty_cache(folders[size]);
        Run run = time_once(command.words, folders[size]);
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

void print_table(const std::vector<Command>& commands, const char* emptied) {
  const double floor_seconds = median(commands.front().seconds[0]);
  const double floor_cpu_seconds = median(commands.front().cpu_seconds);
  if (emptied != nullptr)
    std::printf("cache: cold, %s before every run\n\n", emptied);
  else
    std::printf("cache: warm, after one unmeasured round\n\n");
  std::printf(
      "| command | median at N (ms) | ratio to %s | goal | CPU at N (ms) | CPU ratio | peak memory "
      "(MiB) | median at 2N (ms) | 2N / N |\n",
      commands.front().label.c_str());
  std::printf("| --- | --- | --- | --- | --- | --- | --- | --- | --- |\n");
  for (const Command& command : commands) {
    double at_n = median(command.seconds[0]);
    double cpu = median(command.cpu_seconds);
    double at_2n = median(command.seconds[1]);
    double ratio = at_n / floor_seconds;
    std::string goal = command.goal == "-" ? "-"
                       : ratio <= std::atof(command.goal.c_str())
                           ? "<= " + command.goal + ": met"
                           : "<= " + command.goal + ": MISSED";
    std::printf("| %s | %.1f | %.3f | %s | %.1f | %.2f | %.1f | %.1f | %.3f |\n",
                command.label.c_str(), at_n * 1000, ratio, goal.c_str(), cpu * 1000,
                cpu / floor_cpu_seconds, static_cast<double>(command.peak_kib) / 1024.0,
                at_2n * 1000, at_2n / at_n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  constexpr char kColdOption[] = "--cold=";
  std::string cold_goal;
  if (argc > 1 && std::strncmp(argv[1], kColdOption, sizeof kColdOption - 1) == 0) {
    cold_goal = argv[1] + sizeof kColdOption - 1;
    --argc;
    ++argv;
  }
  if (argc < 5) {
    std::fputs("usage: bench_timer [--cold=GOAL] RUNS FOLDER_N FOLDER_2N LABEL=GOAL=COMMAND...\n",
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
  }
  print_table(commands, measure(commands, folders, std::atoi(argv[1]), cold));
  return 0;
}
