// The process entry: hands the arguments to the search driver.

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "main.h"
#include "platform.h"

namespace {

/// Ends the run with its one line when memory runs out. Throwing
/// std::bad_alloc instead would need memory of its own, which may be gone too.
[[noreturn]] void end_out_of_memory() { std::exit(report_out_of_memory()); }

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(end_out_of_memory);
  std::vector<std::string> arguments = platform::process_arguments(argc, argv);
  std::vector<char*> vector;
  vector.reserve(arguments.size() + 1);
  std::transform(arguments.begin(), arguments.end(), std::back_inserter(vector),
                 [](std::string& argument) { return argument.data(); });
  vector.push_back(nullptr);
  return search_levels(static_cast<int>(arguments.size()), vector.data());
}
