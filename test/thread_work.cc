/*
 * Reads procfs afresh on every call: folders with numbers for names give the threads and
 * descriptors, text files give the counters. What cannot be opened yields an empty set or 0, not
 * an error.
 */
#include "thread_work.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

/// The numeric names of the entries of the folder `path`.
std::set<long> numbered_entries(const char* path) {
  std::set<long> numbers;
  DIR* folder = opendir(path);
  if (folder == nullptr)
    return numbers;
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    // Requires the whole name to be a number, which leaves out "." and "..".
    if (end != entry->d_name && *end == '\0')
      numbers.insert(number);
  }
  closedir(folder);
  return numbers;
}

}  // namespace

std::set<long> threads_of_this_process() { return numbered_entries("/proc/self/task"); }

std::size_t read_calls_of(long id) {
  std::ifstream io("/proc/self/task/" + std::to_string(id) + "/io");
  for (std::string field; io >> field;) {
    std::size_t value = 0;
    io >> value;
    if (field == "syscr:")
      return value;
  }
  return 0;
}

std::size_t descriptors_of(long id) {
  // When that thread shares the caller's table, the count includes the descriptor opendir() holds
  // during the listing.
  return numbered_entries(("/proc/self/task/" + std::to_string(id) + "/fd").c_str()).size();
}

std::set<int> io_uring_rings() {
  std::set<int> rings;
  for (long fd : numbered_entries("/proc/self/fd")) {
    char target[64];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t size = readlink(link.c_str(), target, sizeof target);
    // readlink() adds no NUL, so the size bounds the string. The listing's own descriptor is
    // closed by now and normally fails here.
    if (size > 0 && std::string(target, static_cast<std::size_t>(size)) == "anon_inode:[io_uring]")
      rings.insert(static_cast<int>(fd));
  }
  return rings;
}

std::size_t files_in_ring_table(int ring) {
  // After "UserFiles:", a line for each slot that holds a file, "<slot>: <path>",
  // until the next field.
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(ring));
  std::size_t files = 0;
  bool in_table = false;
  for (std::string line; std::getline(info, line);) {
    // Compares 10 characters only, so text after the colon does not matter.
    if (line.compare(0, 10, "UserFiles:") == 0) {
      in_table = true;
    } else if (in_table && !line.empty() && line[0] == ' ') {
      ++files;
    } else {
      // An unindented line ends the table, so later indented lines are not counted.
      in_table = false;
    }
  }
  return files;
}
