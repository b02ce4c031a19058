// Temporary folders and level files for the tests.

#ifndef TINDRAFEL_TEST_FOLDER_H_
#define TINDRAFEL_TEST_FOLDER_H_

#include <filesystem>
#include <string>
#include <vector>

/// A new, empty folder under the system's temporary folder, removed with
/// everything in it when the object goes out of scope.
class TestFolder {
 public:
  TestFolder();
  ~TestFolder();
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  /// The folder's absolute path, without a trailing separator.
  const std::string& path() const { return path_; }
  /// The absolute path of `relative` inside the folder.
  std::string operator/(const std::string& relative) const;

  void make_dir(const std::string& relative) const;
  void write_file(const std::string& relative, const std::string& bytes) const;
  void make_symlink(const std::string& target, const std::string& relative) const;
  /// Takes every permission away until the folder is removed.
  void make_inaccessible(const std::string& relative);

 private:
  /// Where `relative` (UTF-8, "" for the folder itself) lies, as the file
  /// system names it: on Windows in the extended-length form, so that a name
  /// ending in a dot or a space is made and removed as it is.
  std::filesystem::path native(const std::string& relative) const;

  std::string path_;
  std::vector<std::string> inaccessible_;
};

/// The bytes of a level file before its title field: 43 of them.
std::string level_header();

/// The bytes of a level file whose 51-byte title field holds `title_field`
/// (padded with NULs, cut at 51 bytes), after 43 bytes of header and before
/// `body_size` bytes of level data.
std::string level_file(const std::string& title_field, std::size_t body_size = 100);

#endif  // TINDRAFEL_TEST_FOLDER_H_
