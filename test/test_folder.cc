/*
 * Gives each test a scratch folder of its own and builds the bytes of level files to put in it.
 * The constructor claims a fresh folder, the methods that change it reach the disk through
 * native(), and the destructor deletes the tree. Failures while setting up throw, so a test stops
 * there, whereas failures while cleaning up are dropped.
 */
#include "test_folder.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "main.h"

namespace fs = std::filesystem;

TestFolder::TestFolder() {
  std::random_device random;
  // A name already taken makes create_directory return false, and the next round draws another
  // number; other errors throw at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / ("tindrafel-" + std::to_string(random()));
    if (fs::create_directory(candidate)) {
      // Readable by others too, for the runs that drop root's privileges.
      fs::permissions(candidate, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
      path_ = candidate.generic_string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TestFolder::~TestFolder() {
  std::error_code ignored;
  // Without its permissions back, a folder could not be listed by an ordinary user, and remove_all
  // would leave it behind.
  for (const std::string& relative : inaccessible_)
    fs::permissions(native(relative), fs::perms::owner_all, ignored);
  fs::remove_all(native(""), ignored);
}

std::string TestFolder::operator/(const std::string& relative) const {
  return path_ + "/" + relative;
}

fs::path TestFolder::native(const std::string& relative) const {
  const std::string full = relative.empty() ? path_ : *this / relative;
#ifdef _WIN32
  // Windows takes a path with this prefix literally, so its forward slashes must become
  // backslashes.
  return fs::u8path("\\\\?\\" + full).make_preferred();
#else
  return full;
#endif
}

void TestFolder::make_dir(const std::string& relative) const {
  // Folder by folder: the parents of an extended-length path are not all
  // folders to make.
  for (std::size_t end = 0; end != std::string::npos;) {
    // For "a/b", `end` is 1 and makes "a", then npos and makes "a/b"; a folder that exists already
    // is no error.
    end = relative.find('/', end + 1);
    fs::create_directory(native(relative.substr(0, end)));
  }
}

void TestFolder::write_file(const std::string& relative, const std::string& bytes) const {
  std::ofstream file(native(relative), std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file)
    throw std::runtime_error("cannot write " + relative);
}

void TestFolder::make_symlink(const std::string& target, const std::string& relative) const {
  fs::create_symlink(target, native(relative));
}

void TestFolder::make_inaccessible(const std::string& relative) {
  fs::permissions(native(relative), fs::perms::none);
  inaccessible_.push_back(relative);
}

std::string level_header() {
  std::string header(LEVEL_TITLE_OFFSET, '#');
  return header;
}

std::string level_file(const std::string& title_field, std::size_t body_size) {
  // Cut first, then padded: a title of 5 bytes gets 46 NULs, so the body starts at the same offset
  // whatever the title.
  std::string field = title_field.substr(0, LEVEL_TITLE_SIZE);
  field.resize(LEVEL_TITLE_SIZE, '\0');
  return level_header() + field + std::string(body_size, '\x7f');
}
