// Test helper: starts the command line held in TINDRAFEL_COMMAND_LINE exactly
// as written, quotes and all, in the characters written, and exits with its
// status. The tests need it because a launcher from another system re-quotes
// every argument it passes. Where TINDRAFEL_PROGRAM names a program, the
// runner starts that one, named apart from the command line, as a shell or a
// launcher does; else the program that the command line begins with.
// Where TINDRAFEL_HELD_FILE names a file, the runner holds it open for
// reading and deletion, sharing everything, while the command runs.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

/// Whether the environment variable `name` is set, its characters in
/// `value`: from the process's own environment, where the runtime's copy
/// would hold them in the ANSI code page.
bool environment(const wchar_t* name, std::wstring& value) {
  value.assign(GetEnvironmentVariableW(name, nullptr, 0), L'\0');
  if (value.empty())
    return false;
  value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
  return true;
}

}  // namespace

int main() {
  std::wstring line;
  if (!environment(L"TINDRAFEL_COMMAND_LINE", line)) {
    std::fputs("command_line_runner: TINDRAFEL_COMMAND_LINE is not set\n", stderr);
    return 125;
  }
  HANDLE held = INVALID_HANDLE_VALUE;
  if (std::wstring held_name; environment(L"TINDRAFEL_HELD_FILE", held_name)) {
    held = CreateFileW(held_name.c_str(), GENERIC_READ | DELETE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "command_line_runner: cannot hold %ls: error %lu\n", held_name.c_str(),
                   GetLastError());
      return 125;
    }
  }
  std::wstring program;
  const bool named_apart = environment(L"TINDRAFEL_PROGRAM", program);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(named_apart ? program.c_str() : nullptr, line.data(), nullptr, nullptr, TRUE,
                      0, nullptr, nullptr, &startup, &process)) {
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
