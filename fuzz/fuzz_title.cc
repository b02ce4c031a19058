// A level file of any bytes and any length, through the whole search: its
// title is at most 51 bytes of the file from offset 43, up to the first NUL,
// and its line has the exact format.
//
// input: the level file's bytes

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "main.h"

namespace {

int output = -1;  // where standard output goes

std::string take_output() {
  std::fflush(stdout);
  std::string text;
  char buffer[4096];
  lseek(output, 0, SEEK_SET);
  for (ssize_t got; (got = read(output, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  if (ftruncate(output, 0) != 0)
    std::abort();
  lseek(output, 0, SEEK_SET);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  char folder[] = "/tmp/tindrafel-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr || chdir(folder) != 0 || mkdir("lev", 0755) != 0)
    std::abort();
  output = open("output", O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (output < 0 || dup2(output, STDOUT_FILENO) < 0)
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  {
    std::ofstream level("lev/f", std::ios::binary | std::ios::trunc);
    level.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string file(reinterpret_cast<const char*>(data), size);
  std::string title = size > 43 ? file.substr(43, 51) : std::string();
  if (std::size_t nul = title.find('\0'); nul != std::string::npos)
    title.resize(nul);

  std::vector<platform::Argument> arguments{platform::Argument("tindrafel"),
                                            platform::Argument("")};
  if (search_levels(arguments) != 0)
    std::abort();
  if (take_output() != "f" + std::string(11, ' ') + "    \"" + title + "\"\n")
    std::abort();
  return 0;
}
