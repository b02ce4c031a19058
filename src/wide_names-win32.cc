#include "wide_names-win32.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <string_view>

#include "unicode.h"

namespace platform {

namespace {

/// Whether Win32 takes `c` for the number of a COM or LPT port: 1 to 9, and
/// the superscripts 1, 2 and 3 that the Latin-1 code pages hold.
bool is_port_number(wchar_t c) {
  return (c >= L'1' && c <= L'9') || c == L'\u00b9' || c == L'\u00b2' || c == L'\u00b3';
}

bool starts_with(const std::wstring& text, std::wstring_view start) {
  return text.compare(0, start.size(), start) == 0;
}

bool is_absolute(const std::wstring& path) {
  return starts_with(path, L"\\\\") ||
         (path.size() >= 3 && path[1] == L':' && path[2] == L'\\' && iswalpha(path[0]));
}

/// The current folder's full path, without a trailing separator.
std::wstring current_folder() {
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  if (!folder.empty() && folder.back() == L'\\')
    folder.pop_back();
  return folder;
}

}  // namespace

std::string narrow_exact(const wchar_t* wide) {
  std::string narrow;
  const std::size_t size = std::wcslen(wide);
  for (std::size_t at = 0; at < size;)
    append_utf8(narrow, decode_utf16(wide, size, at));
  return narrow;
}

std::wstring widen_exact(const char* narrow) {
  std::wstring wide;
  const auto* in = reinterpret_cast<const unsigned char*>(narrow);
  while (*in != '\0') {
    const unsigned char first = *in;
    const char32_t point = decode_utf8(in);
    append_utf16(wide, point == NO_CODE_POINT ? first : point);
  }
  return wide;
}

std::string ansi_spelling(const wchar_t* wide) {
  bool complete = true;
  return ansi_spelling(wide, complete);
}

std::string ansi_spelling(const wchar_t* wide, bool& complete) {
  // UTF-8 as the ANSI code page spells all but an unpaired surrogate, which
  // it refuses where asked to; it takes neither the flag nor the question
  // of the other code pages.
  const bool utf8 = GetACP() == CP_UTF8;
  complete = !utf8 || WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0,
                                          nullptr, nullptr) > 0;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL defaulted = FALSE;
  BOOL* asked = utf8 ? nullptr : &defaulted;
  int size = WideCharToMultiByte(CP_ACP, flags, wide, -1, nullptr, 0, nullptr, asked);
  if (size <= 0)
    return std::string();
  std::string ansi(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, flags, wide, -1, ansi.data(), size, nullptr, asked);
  complete = complete && defaulted == FALSE;
  ansi.pop_back();  // the terminator, counted in the size
  return ansi;
}

bool is_device_name(const wchar_t* name) {
  std::wstring_view base(name, std::wcscspn(name, L"."));
  while (!base.empty() && base.back() == L' ')
    base.remove_suffix(1);
  auto is = [&](const wchar_t* device) { return _wcsnicmp(base.data(), device, 3) == 0; };
  if (base.size() == 4)
    return (is(L"com") || is(L"lpt")) && is_port_number(base[3]);
  return base.size() == 3 && (is(L"con") || is(L"prn") || is(L"aux") || is(L"nul"));
}

std::wstring extended_path(const char* path) {
  std::wstring wide = widen_exact(path);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  // Taken as they are, the names keep the dots and spaces that ending a
  // Win32 path with them would drop.
  std::wstring full = is_absolute(wide) ? wide : current_folder() + L"\\" + wide;
  if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\"))
    return full;
  if (starts_with(full, L"\\\\"))
    return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace platform
