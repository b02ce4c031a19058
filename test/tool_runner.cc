#include "tool_runner.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace {

/// A Windows build folder whose tindrafel.exe is under test instead of this
/// build's binary, run by that folder's Wine runner; empty for this build.
std::string windows_build_folder() {
  const char* folder = std::getenv("TINDRAFEL_WIN32_BUILD");
  return folder != nullptr ? folder : "";
}

/// The words that start `program` with `args`, behind Wine where it is needed.
std::vector<std::string> command_words(const std::string& program,
                                       const std::vector<std::string>& args) {
  std::vector<std::string> words;
  if (windows_build())
    words.push_back(windows_build_folder() + "/wine-run");
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

RunResult run_in_build(const std::string& folder, const std::vector<std::string>& words,
                       const RunOptions& options) {
  RunResult result = run_words(folder, words, options);
  if (windows_build()) {
    result.out = without_carriage_returns(result.out);
    result.err = without_carriage_returns(result.err);
  }
  return result;
}

/// The Windows build's program `name`, where the user that Wine runs as can
/// start it: the build's runner runs Wine as the ordinary user whenever the
/// tests run as root.
std::string windows_program(const std::string& name) {
  const std::string program = windows_build_folder() + "/" + name;
  return geteuid() == 0 ? reachable_copy(program) : program;
}

/// The binary under test, where the user it runs as can start it.
std::string binary_for(const RunOptions& options) {
  return drops_privileges(options) && !windows_build() ? reachable_copy(binary()) : binary();
}

/// Where Wine finds a file of this system.
std::string windows_path(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

/// Starts `line` by the Windows build's command-line runner in `folder`,
/// with the program named apart from it where `program` is not empty.
RunResult run_by_runner(const std::string& folder, const std::string& line,
                        const std::string& program, const RunOptions& options) {
  setenv("TINDRAFEL_COMMAND_LINE", line.c_str(), 1);
  if (!program.empty())
    setenv("TINDRAFEL_PROGRAM", windows_path(program).c_str(), 1);
  RunResult result =
      run_in_build(folder, command_words(windows_program("command_line_runner.exe"), {}), options);
  unsetenv("TINDRAFEL_PROGRAM");
  unsetenv("TINDRAFEL_COMMAND_LINE");
  return result;
}

}  // namespace

std::string match_line(const std::string& name, const std::string& title) {
  return name + std::string(name.size() < 12 ? 12 - name.size() : 0, ' ') + "    \"" + title + "\"";
}

bool windows_build() { return !windows_build_folder().empty(); }

std::string binary() {
  return windows_build() ? windows_program("tindrafel.exe") : TINDRAFEL_BINARY;
}

std::string why_tool_cannot_run_as_ordinary_user(const std::string& folder) {
  return why_ordinary_user_cannot_run(folder, binary_for(RunOptions{Output::kPipe, true}));
}

RunResult run(const std::string& folder, const std::vector<std::string>& args, RunOptions options) {
  const std::string program = binary_for(options);
  // A Windows build's runner drops root's privileges itself, to run Wine
  // with the ordinary user's own prefix.
  if (windows_build())
    options.as_ordinary_user = false;
  return run_in_build(folder, command_words(program, args), options);
}

RunResult run_windows_program(const std::string& folder, const std::string& program,
                              const std::vector<std::string>& args, RunOptions options) {
  options.as_ordinary_user = false;  // as for the tool, the runner drops them
  return run_in_build(folder, command_words(windows_program(program), args), options);
}

RunResult run_limited(const std::string& folder, const std::string& limit, long value,
                      const std::vector<std::string>& args, const std::string& program) {
  std::vector<std::string> words{
      "/bin/sh", "-c", "ulimit " + limit + " " + std::to_string(value) + R"( && exec "$0" "$@")",
      program.empty() ? binary() : program};
  words.insert(words.end(), args.begin(), args.end());
  return run_words(folder, words, {});
}

const char* why_limits_cannot_be_lowered() {
#if defined(__SANITIZE_ADDRESS__)
  return "AddressSanitizer reserves a vast address space, takes far more stack and needs "
         "descriptors of its own";
#else
  return windows_build() ? "Wine's own needs would meet the limit first" : nullptr;
#endif
}

RunResult run_command_line(const std::string& folder, const std::string& arguments,
                           const std::string& program, const RunOptions& options) {
  const std::string started = program.empty() ? binary() : windows_program(program);
  return run_by_runner(folder, windows_path(started) + " " + arguments, "", options);
}

std::string binary_windows_folder() {
  const std::string program = binary();
  return windows_path(program.substr(0, program.rfind('/') + 1));
}

RunResult run_whole_command_line(const std::string& folder, const std::string& line) {
  return run_by_runner(folder, line, binary(), {});
}
