// Runs the real tindrafel binary, or a Windows build's tindrafel.exe under
// Wine, in temporary game folders.

#ifndef TINDRAFEL_TEST_TOOL_RUNNER_H_
#define TINDRAFEL_TEST_TOOL_RUNNER_H_

#include <string>
#include <vector>

#include "process.h"
#include "test_folder.h"

using Lines = std::vector<std::string>;

/// Whether the binary under test is a Windows build's tindrafel.exe.
bool windows_build();

/// The binary under test.
std::string binary();

/// Why the ordinary user cannot run tindrafel in `folder`, or "" when it can.
std::string why_tool_cannot_run_as_ordinary_user(const std::string& folder);

/// Runs tindrafel with `args` in `folder`. Windows' CR LF line ends come back
/// as LF.
RunResult run(const std::string& folder, const std::vector<std::string>& args,
              RunOptions options = {});

/// Runs the Windows build's program `program`, one built beside
/// tindrafel.exe for the tests, with `args` in `folder`, as run() runs the
/// tool.
RunResult run_windows_program(const std::string& folder, const std::string& program,
                              const std::vector<std::string>& args, RunOptions options = {});

/// Runs tindrafel with `args` in `folder` with one of its limits lowered,
/// given as the shell's ulimit option and value: "-v" for the address space
/// and "-s" for the stack, in KiB, "-n" for the descriptors. The shell sets
/// the limit on itself alone, then becomes tindrafel, or `program` where
/// one is given.
RunResult run_limited(const std::string& folder, const std::string& limit, long value,
                      const std::vector<std::string>& args, const std::string& program = "");

/// Why the tool's own limits cannot be lowered for a test here; null where
/// they can.
const char* why_limits_cannot_be_lowered();

/// Starts the Windows build's tindrafel.exe, or its program `program`, with
/// the command line `arguments` exactly as written, from Windows: a runner
/// from this system would quote every argument it passes. The arguments
/// reach Windows in their characters, from UTF-8.
RunResult run_command_line(const std::string& folder, const std::string& arguments,
                           const std::string& program = "", const RunOptions& options = {});

/// The Windows path of the folder that holds the Windows build's
/// tindrafel.exe, ending with a backslash.
std::string binary_windows_folder();

/// Starts the Windows build's tindrafel.exe with the whole command line
/// `line`, program's name included, exactly as written: the exe is named
/// apart from the line, as a shell or a launcher names it.
RunResult run_whole_command_line(const std::string& folder, const std::string& line);

/// The line printed for a matching level.
std::string match_line(const std::string& name, const std::string& title);

/// A game folder with a level folder of the given names and title fields.
class Game {
 public:
  Game() { folder_.make_dir("lev"); }
  Game& level(const std::string& name, const std::string& title_field) {
    folder_.write_file("lev/" + name, level_file(title_field));
    return *this;
  }
  TestFolder& folder() { return folder_; }
  RunResult run(const std::vector<std::string>& args, RunOptions options = {}) {
    return ::run(folder_.path(), args, options);
  }

 private:
  TestFolder folder_;
};

#endif  // TINDRAFEL_TEST_TOOL_RUNNER_H_
