// The process entry: hands the arguments to the search driver.

#include <string>
#include <vector>

#include "main.h"
#include "platform.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments = platform::process_arguments(argc, argv);
  std::vector<char*> vector;
  for (std::string& argument : arguments)
    vector.push_back(argument.data());
  vector.push_back(nullptr);
  return search_levels(static_cast<int>(arguments.size()), vector.data());
}
