// The code page the levels' titles are written in, and the text of the
// user's terminal. The game stores its titles in a Windows code page, which a
// UTF-8 terminal shows as letters only once they are converted, and in which a
// phrase typed in UTF-8 must be spelled to find them. Each platform has a
// source of its own: code_page-posix.cc (iconv) or code_page-win32.cc.

#ifndef TINDRAFEL_CODE_PAGE_H_
#define TINDRAFEL_CODE_PAGE_H_

#include <optional>
#include <string>
#include <string_view>

namespace code_page {

/// Whether the environment's locale (LC_ALL, LC_CTYPE, LANG) writes text in
/// UTF-8. Always false on Windows, whose phrase arrives in the ANSI code page.
bool terminal_text_is_utf8();

/// The code page the levels are written in, as iconv names it ("CP1252"):
/// the one TINDRAFEL_CODEPAGE names, else the ANSI code page that Windows
/// uses for the environment's language. Chosen once.
const std::string& levels_code_page();

/// The code page chosen by `setting` (a number such as "1251" or an iconv
/// name; null or empty where not set), else the ANSI code page that Windows
/// uses for the locale named `locale_name` ("ru_RU.UTF-8"), else CP1252.
std::string choose_code_page(const char* setting, std::string_view locale_name);

/// Whether `code_page` can be converted from and to.
bool known(const std::string& code_page);

/// `utf8` spelled in `code_page`; none where it is no valid UTF-8, or holds a
/// character that the code page cannot spell.
std::optional<std::string> to_code_page(std::string_view utf8, const std::string& code_page);
std::optional<std::string> to_levels_code_page(std::string_view utf8);

/// The characters that `code_page` spells by `bytes`. A byte that the code
/// page leaves undefined, or that starts no whole character, gives '?'.
std::u32string from_code_page(std::string_view bytes, const std::string& code_page);
std::u32string from_levels_code_page(std::string_view bytes);
/// Makes ready, on the calling thread, what from_levels_code_page() needs
/// there, so that its first call costs no more than the others.
void prepare_levels_conversion();

/// How many columns a terminal gives `c`; -1 for what it would not print as
/// a character (a control character, or no character at all).
int display_width(char32_t c);

}  // namespace code_page

#endif  // TINDRAFEL_CODE_PAGE_H_
