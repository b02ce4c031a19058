// The code pages by Windows' own conversions. The levels are written in the
// ANSI code page of the system the game runs on, and the phrase arrives in
// it: no phrase is converted.

#include <windows.h>

#include <cstdlib>
#include <string>

#include "code_page.h"
#include "unicode.h"

namespace code_page {

namespace {

/// The number of a code page named as choose_code_page() names it
/// ("CP1252"), or 0.
UINT code_page_number(const std::string& code_page) {
  const bool named = code_page.size() > 2 && (code_page[0] == 'C' || code_page[0] == 'c') &&
                     (code_page[1] == 'P' || code_page[1] == 'p');
  return named ? static_cast<UINT>(std::strtoul(code_page.c_str() + 2, nullptr, 10)) : 0;
}

/// The characters of the UTF-16 `units`, a surrogate pair as one.
std::u32string characters_of(const std::wstring& units) {
  std::u32string characters;
  for (std::size_t at = 0; at < units.size();)
    characters.push_back(decode_utf16(units.data(), units.size(), at));
  return characters;
}

/// The UTF-16 that `number` spells by the `size` bytes at `bytes`; empty
/// where they are no whole characters of it.
std::wstring widen(UINT number, const char* bytes, int size) {
  const int units = MultiByteToWideChar(number, MB_ERR_INVALID_CHARS, bytes, size, nullptr, 0);
  if (units <= 0)
    return std::wstring();
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(number, MB_ERR_INVALID_CHARS, bytes, size, wide.data(), units);
  return wide;
}

}  // namespace

bool terminal_text_is_utf8() { return false; }

const std::string& levels_code_page() {
  static const std::string chosen = "CP" + std::to_string(GetACP());
  return chosen;
}

bool known(const std::string& code_page) {
  const UINT number = code_page_number(code_page);
  return number != 0 && IsValidCodePage(number);
}

std::optional<std::string> to_code_page(std::string_view utf8, const std::string& code_page) {
  if (!known(code_page))
    return std::nullopt;
  if (utf8.empty())
    return std::string();
  const std::wstring wide = widen(CP_UTF8, utf8.data(), static_cast<int>(utf8.size()));
  if (wide.empty())
    return std::nullopt;
  const UINT number = code_page_number(code_page);
  const int wide_size = static_cast<int>(wide.size());
  BOOL used_default = FALSE;
  const int size = WideCharToMultiByte(number, WC_NO_BEST_FIT_CHARS, wide.data(), wide_size,
                                       nullptr, 0, nullptr, &used_default);
  if (size <= 0 || used_default)
    return std::nullopt;
  std::string spelled(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(number, WC_NO_BEST_FIT_CHARS, wide.data(), wide_size, spelled.data(), size,
                      nullptr, nullptr);
  return spelled;
}

std::u32string from_code_page(std::string_view bytes, const std::string& code_page) {
  const UINT number = known(code_page) ? code_page_number(code_page) : 0;
  std::u32string characters;
  for (std::size_t at = 0; at < bytes.size();) {
    // A lead byte and the one after it spell one character.
    const std::size_t size = number != 0 &&
                                     IsDBCSLeadByteEx(number, static_cast<BYTE>(bytes[at])) &&
                                     at + 1 < bytes.size()
                                 ? 2
                                 : 1;
    const std::wstring wide =
        number != 0 ? widen(number, bytes.data() + at, static_cast<int>(size)) : std::wstring();
    if (wide.empty()) {
      characters.push_back(static_cast<unsigned char>(bytes[at]) < 0x80 ? char32_t(bytes[at])
                                                                        : U'?');
      ++at;
      continue;
    }
    characters += characters_of(wide);
    at += size;
  }
  return characters;
}

// Windows converts with nothing opened beforehand.
void prepare_levels_conversion() {}

int display_width(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0) ? -1 : 1; }

}  // namespace code_page
