#include "wide_names-win32.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <string_view>
#include <type_traits>

namespace platform {

namespace {

constexpr char32_t SURROGATES = 0xD800;
constexpr char32_t LOW_SURROGATES = 0xDC00;
constexpr char32_t PAST_SURROGATES = 0xE000;
constexpr char32_t BEYOND_PLANE0 = 0x10000;

void append_code_point(std::string& out, char32_t point) {
  auto byte = [](char32_t bits) { return static_cast<char>(bits); };
  if (point < 0x80) {
    out += byte(point);
  } else if (point < 0x800) {
    out += byte(0xC0 | (point >> 6));
    out += byte(0x80 | (point & 0x3F));
  } else if (point < BEYOND_PLANE0) {
    out += byte(0xE0 | (point >> 12));
    out += byte(0x80 | ((point >> 6) & 0x3F));
    out += byte(0x80 | (point & 0x3F));
  } else {
    out += byte(0xF0 | (point >> 18));
    out += byte(0x80 | ((point >> 12) & 0x3F));
    out += byte(0x80 | ((point >> 6) & 0x3F));
    out += byte(0x80 | (point & 0x3F));
  }
}

void append_utf16(std::wstring& out, char32_t point) {
  if (point < BEYOND_PLANE0) {
    out += static_cast<wchar_t>(point);
    return;
  }
  point -= BEYOND_PLANE0;
  out += static_cast<wchar_t>(SURROGATES + (point >> 10));
  out += static_cast<wchar_t>(LOW_SURROGATES + (point & 0x3FF));
}

bool is_high_surrogate(char32_t unit) { return unit >= SURROGATES && unit < LOW_SURROGATES; }
bool is_low_surrogate(char32_t unit) { return unit >= LOW_SURROGATES && unit < PAST_SURROGATES; }

/// The code point of the sequence at `in` that a lead byte of `size` bytes
/// begins, or none when the bytes are no such sequence (a continuation byte
/// missing, or a code point spelled longer than it needs).
bool decode_sequence(const unsigned char* in, std::size_t size, char32_t& point) {
  static constexpr char32_t LEAST[] = {0, 0, 0x80, 0x800, BEYOND_PLANE0};
  point = in[0] & (0x7F >> size);
  for (std::size_t i = 1; i < size; ++i) {
    if ((in[i] & 0xC0) != 0x80)
      return false;
    point = (point << 6) | (in[i] & 0x3F);
  }
  return point >= LEAST[size] && point < 0x110000;
}

/// How many bytes a sequence that begins with `lead` holds; 1 for a byte
/// that begins none.
std::size_t sequence_size(unsigned char lead) {
  if (lead >= 0xC0 && lead < 0xE0)
    return 2;
  if (lead >= 0xE0 && lead < 0xF0)
    return 3;
  return lead >= 0xF0 && lead < 0xF8 ? 4 : 1;
}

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
  for (std::size_t i = 0; wide[i] != L'\0'; ++i) {
    char32_t unit = static_cast<std::make_unsigned_t<wchar_t>>(wide[i]);
    auto next = static_cast<std::make_unsigned_t<wchar_t>>(wide[i + 1]);
    if (is_high_surrogate(unit) && is_low_surrogate(next)) {
      unit = BEYOND_PLANE0 + ((unit - SURROGATES) << 10) + (next - LOW_SURROGATES);
      ++i;
    }
    append_code_point(narrow, unit);
  }
  return narrow;
}

std::wstring widen_exact(const char* narrow) {
  std::wstring wide;
  const auto* in = reinterpret_cast<const unsigned char*>(narrow);
  for (std::size_t i = 0; in[i] != '\0';) {
    std::size_t size = sequence_size(in[i]);
    char32_t point = in[i];
    if (size > 1 && !decode_sequence(in + i, size, point)) {
      point = in[i];
      size = 1;
    }
    append_utf16(wide, point);
    i += size;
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

std::wstring ansi_characters(const char* bytes) {
  int size = MultiByteToWideChar(CP_ACP, 0, bytes, -1, nullptr, 0);
  if (size <= 0)
    return std::wstring();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes, -1, wide.data(), size);
  wide.pop_back();  // the terminator, counted in the size
  return wide;
}

std::size_t characters_in(const wchar_t* begin, const wchar_t* end) {
  return static_cast<std::size_t>(std::count_if(begin, end, [](wchar_t unit) {
    return !is_low_surrogate(static_cast<std::make_unsigned_t<wchar_t>>(unit));
  }));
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
