// Test helper: starts the command line held in TINDRAFEL_COMMAND_LINE exactly
// as written, quotes and all, and exits with its status. The tests need it
// because a launcher from another system re-quotes every argument it passes.
// Where TINDRAFEL_HELD_FILE names a file, the runner holds it open for
// reading and deletion, sharing everything, while the command runs.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  const char* command = std::getenv("TINDRAFEL_COMMAND_LINE");
  if (command == nullptr) {
    std::fputs("command_line_runner: TINDRAFEL_COMMAND_LINE is not set\n", stderr);
    return 125;
  }
  HANDLE held = INVALID_HANDLE_VALUE;
  if (const char* held_name = std::getenv("TINDRAFEL_HELD_FILE")) {
    held = CreateFileA(held_name, GENERIC_READ | DELETE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "command_line_runner: cannot hold %s: error %lu\n", held_name,
                   GetLastError());
      return 125;
    }
  }
  std::string line = command;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "command_line_runner: cannot start: error %lu\n", GetLastError());
    return 126;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (held != INVALID_HANDLE_VALUE)
    CloseHandle(held);
  return static_cast<int>(status);
}
