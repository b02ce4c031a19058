/*
 * Gives the phrase as typed first and, unless one of the checks ends the work early, its code page
 * spelling second.
 */
#include "phrase_spellings.h"

#include <algorithm>
#include <optional>

#include "code_page.h"

namespace {

// Where char is signed, a byte such as 0xEA is negative and would pass for ASCII without the cast.
bool is_ascii(char byte) { return static_cast<unsigned char>(byte) < 0x80; }

// The bytes E8 A1 A8 count 0, their CP932 spelling 95 5C counts 1.
std::size_t ascii_bytes(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), is_ascii));
}

}  // namespace

std::vector<std::string> phrase_spellings(std::string_view typed, MatchMode mode,
                                          bool typed_in_utf8, const std::string& code_page) {
  std::vector<std::string> spellings{std::string(typed)};
  if (!typed_in_utf8 || std::all_of(typed.begin(), typed.end(), is_ascii))
    return spellings;
  std::optional<std::string> spelled = code_page::to_code_page(typed, code_page);
  if (!spelled)
    return spellings;
  // The code page keeps ASCII as it is; more ASCII bytes are parts of
  // characters.
  if (mode != MATCH_SUBSTRING && ascii_bytes(*spelled) != ascii_bytes(typed))
    return spellings;
  spellings.push_back(std::move(*spelled));
  return spellings;
}
