// The yardstick for the benchmarks: the least code that prints the same lines
// as a substring search, "floor PHRASE" run from a game folder. It lists lev/,
// walks its subfolders, and per file makes one openat, one pread of the title
// field and one close. Not a product: it checks and reports nothing.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

void fold(char* s) {
  for (; *s != '\0'; ++s) {
    if (*s >= 'A' && *s <= 'Z')
      *s = static_cast<char>(*s + 32);
  }
}

void walk(int folder) {
  DIR* dir = fdopendir(folder);
  if (dir == nullptr)
    return;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_type == DT_DIR && entry->d_name[0] != '.')
      walk(openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY));
  }
  closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  char* phrase = argv[argc - 1];
  fold(phrase);
  DIR* levels = opendir("lev/");
  if (levels == nullptr)
    return 1;
  while (const dirent* entry = readdir(levels)) {
    if (entry->d_type == DT_DIR) {
      if (entry->d_name[0] != '.')
        walk(openat(dirfd(levels), entry->d_name, O_RDONLY | O_DIRECTORY));
      continue;
    }
    int file = openat(dirfd(levels), entry->d_name, O_RDONLY);
    char title[52] = {};
    ssize_t got = pread(file, title, 51, 43);
    close(file);
    title[got > 0 ? got : 0] = '\0';
    char folded[52];
    std::memcpy(folded, title, sizeof folded);
    fold(folded);
    if (std::strstr(folded, phrase) != nullptr)
      std::printf("%-12s    \"%s\"\n", entry->d_name, title);
  }
  closedir(levels);
  return 0;
}
