/*
 * Makes a folder of its own under the system's temporary directory, fills it through paths
 * relative to it, and removes it with its contents when the object is destroyed. A folder, file or
 * link that cannot be made throws, while errors in the final removal are swallowed.
 */
#include "test_folder.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

TestFolder::TestFolder() {
  // mkdtemp writes the unique name over the X's in place, so it needs a writable buffer.
  std::string templ = (std::filesystem::temp_directory_path() / "tindrafel-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary folder");
  // Readable by others too, for the runs that drop root's privileges.
  chmod(templ.c_str(), 0755);
  path_ = templ;
}

TestFolder::~TestFolder() {
  // Modes come back before the removal: without root's privileges, remove_all could not list a
  // folder of mode 0.
  for (const std::string& relative : inaccessible_)
    chmod((*this / relative).c_str(), 0755);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TestFolder::operator/(const std::string& relative) const {
  return path_ + "/" + relative;
}

void TestFolder::make_dir(const std::string& relative) const {
  std::filesystem::create_directories(*this / relative);
}

// The parent folder must exist already, since ofstream makes none.
void TestFolder::write_file(const std::string& relative, const std::string& bytes) const {
  std::ofstream file(*this / relative, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file)
    throw std::runtime_error("cannot write " + relative);
}

void TestFolder::make_symlink(const std::string& target, const std::string& relative) const {
  std::filesystem::create_symlink(target, *this / relative);
}

void TestFolder::make_inaccessible(const std::string& relative) {
  chmod((*this / relative).c_str(), 0);
  inaccessible_.push_back(relative);
}

std::string level_file(const std::string& title_field, std::size_t body_size) {
  // The title field begins at byte 43 and is 51 bytes: "abc" gets 48 NULs after it, and a title of
  // 51 bytes or more leaves no terminator.
  std::string bytes(43, '#');
  std::string field = title_field.substr(0, 51);
  field.resize(51, '\0');
  return bytes + field + std::string(body_size, '\x7f');
}
