// The listing of lev/ alone, as tindrafel lists it (in parts where the folder
// allows), with no level read: the yardstick of the time to the first line,
// which waits for the listing's end. Prints how many entries it listed.
//
// usage: listing (in a game's folder)

#include <cstdio>

#include "dirlist.h"

int main() {
  const auto listing = list_dir("lev/", false);
  std::printf("%zu\n", listing->entries.size());
  return 0;
}
