// Times commands against each other: every round runs each command once, in
// turn, so that they share the machine's state alike. Prints the medians, the
// ratio of each to the first command, the peak memory, and the median at a
// folder twice the size over the median at the first.
//
// usage: bench_timer RUNS FOLDER_N FOLDER_2N LABEL=GOAL=COMMAND...
// COMMAND is split at spaces; GOAL is the largest ratio to the first command
// that it may take, or "-".

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Command {
  std::string label;
  std::string goal;
  std::vector<std::string> words;
  std::vector<double> seconds[2];  // at N and at 2N
  long peak_kib = 0;               // at N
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

/// Runs `words` in `folder` with its output thrown away; returns the wall
/// time in seconds and sets `peak_kib` to its largest resident size.
double time_once(const std::vector<std::string>& words, const std::string& folder, long* peak_kib) {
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
  *peak_kib = usage.ru_maxrss;
  return std::chrono::duration<double>(end - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: bench_timer RUNS FOLDER_N FOLDER_2N LABEL=GOAL=COMMAND...\n", stderr);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const std::string folders[2] = {argv[2], argv[3]};
  std::vector<Command> commands;
  for (int i = 4; i < argc; ++i)
    commands.push_back(parse(argv[i]));

  for (int size = 0; size < 2; ++size) {
    // One round unmeasured, to warm the caches.
    for (int round = -1; round < runs; ++round) {
      for (Command& command : commands) {
        long peak = 0;
        double seconds = time_once(command.words, folders[size], &peak);
        if (round < 0)
          continue;
        command.seconds[size].push_back(seconds);
        if (size == 0)
          command.peak_kib = std::max(command.peak_kib, peak);
      }
    }
  }

  const double floor_seconds = median(commands.front().seconds[0]);
  std::printf(
      "| command | median at N (ms) | ratio to %s | goal | peak memory (MiB) | median at 2N (ms) | "
      "2N / N |\n",
      commands.front().label.c_str());
  std::printf("| --- | --- | --- | --- | --- | --- | --- |\n");
  for (const Command& command : commands) {
    double at_n = median(command.seconds[0]);
    double at_2n = median(command.seconds[1]);
    double ratio = at_n / floor_seconds;
    std::string goal = command.goal == "-" ? "-"
                       : ratio <= std::atof(command.goal.c_str())
                           ? "<= " + command.goal + ": met"
                           : "<= " + command.goal + ": MISSED";
    std::printf("| %s | %.1f | %.3f | %s | %.1f | %.1f | %.3f |\n", command.label.c_str(),
                at_n * 1000, ratio, goal.c_str(), static_cast<double>(command.peak_kib) / 1024.0,
                at_2n * 1000, at_2n / at_n);
  }
  return 0;
}
