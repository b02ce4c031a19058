// The process entry: hands the arguments to the search driver.

#include <algorithm>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "main.h"
#include "platform.h"

int main(int argc, char** argv) {
  try {
    std::vector<std::string> arguments = platform::process_arguments(argc, argv);
    std::vector<char*> vector;
    vector.reserve(arguments.size() + 1);
    std::transform(arguments.begin(), arguments.end(), std::back_inserter(vector),
                   [](std::string& argument) { return argument.data(); });
    vector.push_back(nullptr);
    return search_levels(static_cast<int>(arguments.size()), vector.data());
  } catch (const std::bad_alloc&) {
    // Copying the arguments can run out of memory too.
    return report_out_of_memory();
  }
}
