// Makes a synthetic game folder for the benchmarks: N level files of 2 to
// 20 KB with titles of 1 to 51 bytes at offset 43, about a fifth of them with
// names longer than 12 characters, and a few subfolders of levels that are
// walked but never read. The same N always gives the same folder.
//
// usage: make_game_folder FOLDER N

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

constexpr int SUBFOLDERS = 4;
constexpr int LEVELS_PER_SUBFOLDER = 50;

std::string random_title(std::mt19937& random) {
  static const char* const WORDS[] = {"forest", "Forest", "ice", "CAVE", "run", "climb", "tunnel",
                                      "glass",  "Deep",   "x",   "of",   "the", "1",     "42"};
  std::uniform_int_distribution<std::size_t> word(0, sizeof WORDS / sizeof WORDS[0] - 1);
  std::uniform_int_distribution<std::size_t> length(1, 51);
  std::size_t wanted = length(random);
  std::string title;
  while (title.size() < wanted)
    title += std::string(WORDS[word(random)]) + " ";
  title.resize(wanted);
  return title;
}

std::string level_name(std::mt19937& random, long index) {
  std::string name = std::to_string(index) + ".lev";
  // About a fifth of the names run past the 12 columns they are padded to.
  if (std::uniform_int_distribution<int>(0, 4)(random) == 0)
    name = "a_longer_level_name_" + name;
  return name;
}

bool write_level(const std::string& path, std::mt19937& random) {
  std::string bytes(43, 'H');
  std::string title = random_title(random);
  title.resize(51, '\0');
  bytes += title;
  bytes.resize(std::uniform_int_distribution<std::size_t>(2048, 20480)(random), 'L');
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: make_game_folder FOLDER N\n", stderr);
    return 2;
  }
  const std::string levels = std::string(argv[1]) + "/lev/";
  const long count = std::atol(argv[2]);
  mkdir(argv[1], 0755);
  mkdir(levels.c_str(), 0755);
  std::mt19937 random(20261220);
  for (long i = 0; i < count; ++i) {
    if (!write_level(levels + level_name(random, i), random)) {
      std::perror("make_game_folder");
      return 1;
    }
  }
  for (int folder = 0; folder < SUBFOLDERS; ++folder) {
    std::string subfolder = levels + "pack" + std::to_string(folder) + "/";
    mkdir(subfolder.c_str(), 0755);
    for (int i = 0; i < LEVELS_PER_SUBFOLDER; ++i)
      write_level(subfolder + std::to_string(i) + ".lev", random);
  }
  return 0;
}
