// Test helper: prints the arguments that the Windows runtime split from the
// command line and those that tindrafel takes from it, one bracketed line
// each, for the tests to compare the two splits.

#include <cstdio>
#include <string>
#include <vector>

#include "platform.h"

namespace {

void print(const char* heading, const std::vector<std::string>& arguments) {
  std::printf("%s\n", heading);
  for (const std::string& argument : arguments)
    std::printf("[%s]\n", argument.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  print("runtime", std::vector<std::string>(argv, argv + argc));
  print("tindrafel", platform::process_arguments(argc, argv));
}
