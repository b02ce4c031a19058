// Test helper: prints the arguments that the Windows runtime split from the
// command line and those that tindrafel takes from it, one bracketed line
// each, for the tests to compare the two splits and to see which arguments
// tindrafel takes as unspelled.

#include <cstdio>
#include <string>
#include <vector>

#include "platform.h"

namespace {

/// Prints each argument in brackets, an unspelled one followed by
/// " unspelled".
void print(const char* heading, const std::vector<platform::Argument>& arguments) {
  std::printf("%s\n", heading);
  for (const platform::Argument& argument : arguments)
    std::printf("[%s]%s\n", argument.text.c_str(), argument.spelled ? "" : " unspelled");
}

}  // namespace

int main(int argc, char** argv) {
  print("runtime", std::vector<platform::Argument>(argv, argv + argc));
  print("tindrafel", platform::process_arguments(argc, argv));
}
