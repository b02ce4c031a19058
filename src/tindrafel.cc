// The process entry: hands the arguments to the search driver.

#include <new>
#include <vector>

#include "ending.h"
#include "main.h"
#include "platform.h"

// The kind of reader the levels are read with where the system allows it. A
// program for the tests alone is built from this file to read the plain way.
#ifndef TINDRAFEL_READER
#define TINDRAFEL_READER kBatched
#endif

int main(int argc, char** argv) {
  // Memory that runs out anywhere, in the copy of the arguments too, ends
  // the run where the allocation fails: a std::bad_alloc thrown instead would
  // end in std::terminate wherever it met a function that lets no exception
  // pass.
  std::set_new_handler(end_out_of_memory);
  std::vector<platform::Argument> arguments = platform::process_arguments(argc, argv);
  return search_levels(arguments, platform::ReaderKind::TINDRAFEL_READER);
}
