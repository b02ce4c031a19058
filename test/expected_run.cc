#include "expected_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "process.h"

namespace {

// A level's title is the text of the 51 bytes from byte 43 up to a NUL.
constexpr off_t TITLE_OFFSET = 43;
constexpr std::size_t TITLE_SIZE = 51;
/// A folder is listed by its path and "*", which must fit 259 characters.
constexpr std::size_t MOST_PATH_CHARACTERS = 259;
constexpr std::size_t NAME_WIDTH = 12;

/// `text` with each control byte, 0 to 31 and 127, as "?".
std::string controls_as_question_marks(std::string text) {
  std::replace_if(
      text.begin(), text.end(),
      [](char byte) { return static_cast<unsigned char>(byte) < 32 || byte == 127; }, '?');
  return text;
}

/// The characters of UTF-8 `text`: its bytes that begin one.
std::size_t characters(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  }));
}

/// UTF-8 `text` as Wine's console shows it: each character beyond 16 bits,
/// two UTF-16 units, as two replacement characters.
std::string as_wine_shows(const std::string& text) {
  std::string shown;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xF8) == 0xF0) {
      shown += "\uFFFD\uFFFD";
      at += 3;
    } else {
      shown += text[at];
    }
  }
  return shown;
}

/// The bytes of `text`, in code page 1252, as UTF-8; a byte the code page
/// leaves undefined as "?".
std::string from_code_page_1252(const std::string& text) {
  iconv_t conversion = iconv_open("UTF-8", "CP1252");
  if (reinterpret_cast<std::intptr_t>(conversion) == -1)
    throw std::runtime_error("iconv cannot convert from CP1252");
  std::string converted;
  for (char byte : text) {
    char in[1] = {byte};
    char out[8];
    char* in_at = in;
    char* out_at = out;
    std::size_t in_left = 1;
    std::size_t out_left = sizeof out;
    if (iconv(conversion, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1))
      converted += '?';
    else
      converted.append(out, out_at);
  }
  iconv_close(conversion);
  return converted;
}

/// A file directly in the level folder.
struct LevelEntry {
  std::string name;
  bool is_special;  // the listing shows it as no regular file
};

/// The expected run, built as the folder is walked and its levels read.
class Expectation {
 public:
  Expectation(const TitleMatches& matches, Shown shown) : matches_(matches), shown_(shown) {}

  /// Walks `folder`, ending with "/", and every folder below it once, depth
  /// first; the files of the level folder are kept for read_levels().
  void walk(const std::string& folder, bool is_level_folder) {
    if (folder.size() + 1 > MOST_PATH_CHARACTERS) {
      unlistable(folder, "File name too long");
      return;
    }
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) {
      std::string reason = std::strerror(errno);
      if (is_level_folder && errno == ENOENT)
        reason += " (run tindrafel from the game's folder)";
      unlistable(folder, reason);
      return;
    }
    struct stat info {};
    const bool walked_before =
        fstat(dirfd(listing), &info) == 0 && !walked_.insert({info.st_dev, info.st_ino}).second;
    std::vector<std::string> names;
    while (!walked_before) {
      const dirent* entry = readdir(listing);
      if (entry == nullptr)
        break;
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        names.emplace_back(entry->d_name);
    }
    closedir(listing);
    std::vector<std::string> folders;
    for (const std::string& name : names) {
      const bool found = stat((folder + name).c_str(), &info) == 0;
      if (found && S_ISDIR(info.st_mode))
        folders.push_back(folder + name + "/");
      else if (is_level_folder)
        levels_.push_back({name, found && !S_ISREG(info.st_mode)});
    }
    for (const std::string& below : folders)
      walk(below, false);
  }

  /// Reads each file of the level folder in the listing's order, for its
  /// line or its warning.
  void read_levels() {
    for (const LevelEntry& level : levels_) {
      std::string title;
      const std::string path = "lev/" + level.name;
      if (level.is_special)
        warn(path, "Not a regular file");
      else if (const char* failure = read_title(path, title))
        warn(path, failure);
      else if (matches_(title))
        print(line(level.name, title), run_.out);
    }
  }

  const ExpectedRun& run() const { return run_; }

 private:
  /// Reads the title of the file at `path` into `title`; the reason where it
  /// cannot be read, else null.
  static const char* read_title(const std::string& path, std::string& title) {
    const int file = open(path.c_str(), O_RDONLY);
    if (file < 0)
      return std::strerror(errno);
    char field[TITLE_SIZE];
    const ssize_t size = pread(file, field, sizeof field, TITLE_OFFSET);
    const int failure = errno;
    close(file);
    if (size < 0)
      return std::strerror(failure);
    title.assign(field, std::find(field, field + size, '\0'));
    return nullptr;
  }

  std::string line(const std::string& name, const std::string& title) const {
    const bool console = shown_ == Shown::kWindowsConsole;
    const std::string shown_name = shown(name);
    // The console pads the name by its characters, the others by its bytes.
    const std::size_t width = console ? characters(shown_name) : shown_name.size();
    return (console ? as_wine_shows(shown_name) : shown_name) +
           std::string(width < NAME_WIDTH ? NAME_WIDTH - width : 0, ' ') + "    \"" +
           shown(console ? from_code_page_1252(title) : title) + "\"\n";
  }

  std::string shown(const std::string& text) const {
    return shown_ == Shown::kBytes ? text : controls_as_question_marks(text);
  }

  void unlistable(const std::string& folder, const std::string& reason) {
    print("errik\n", run_.out);
    warn(folder, reason);
  }

  void warn(const std::string& path, const std::string& reason) {
    print("tindrafel: " + shown(path) + ": " + reason + "\n", run_.err);
  }

  void print(const std::string& text, std::string& stream) {
    stream += text;
    run_.combined += text;
  }

  const TitleMatches& matches_;
  const Shown shown_;
  std::set<std::pair<dev_t, ino_t>> walked_;
  std::vector<LevelEntry> levels_;
  ExpectedRun run_;
};

}  // namespace

TitleMatches title_contains(const std::string& phrase, bool case_sensitive) {
  const auto folded = [case_sensitive](std::string text) {
    if (!case_sensitive) {
      for (char& byte : text) {
        if (byte >= 'A' && byte <= 'Z')
          byte = static_cast<char>(byte - 'A' + 'a');
      }
    }
    return text;
  };
  return [folded, phrase = folded(phrase)](const std::string& title) {
    return folded(title).find(phrase) != std::string::npos;
  };
}

ExpectedRun expected_run(const std::string& game, const TitleMatches& matches, Shown shown,
                         bool as_ordinary_user) {
  // Built in a child, which reads and lists as the user the tool runs as;
  // none of the three streams holds a NUL, which parts them.
  const std::string streams = run_in_child(
      [&] {
        if (chdir(game.c_str()) != 0)
          throw std::runtime_error("cannot enter " + game + ": " + std::strerror(errno));
        Expectation expectation(matches, shown);
        expectation.walk("lev/", true);
        expectation.read_levels();
        const ExpectedRun& run = expectation.run();
        return run.out + '\0' + run.err + '\0' + run.combined;
      },
      as_ordinary_user);
  const std::size_t out_end = streams.find('\0');
  const std::size_t err_end = streams.find('\0', out_end + 1);
  return {streams.substr(0, out_end), streams.substr(out_end + 1, err_end - out_end - 1),
          streams.substr(err_end + 1)};
}
