#include "code_page.h"

#include <algorithm>
#include <iterator>

namespace code_page {

namespace {

/// A language and the Windows ANSI code page of its letters.
struct LanguageCodePage {
  std::string_view language;  // as a locale names it, with its modifier
  // cppcheck-suppress unusedStructMember ; read through find_if
  const char* code_page;
};

/// Where Windows' ANSI code page for a language is not 1252. A language with
/// a script of its own names the script as a locale's modifier does.
constexpr LanguageCodePage LANGUAGE_CODE_PAGES[] = {
    {"cs", "CP1250"},  {"hu", "CP1250"},       {"pl", "CP1250"},          {"ro", "CP1250"},
    {"sk", "CP1250"},  {"sl", "CP1250"},       {"hr", "CP1250"},          {"sq", "CP1250"},
    {"bs", "CP1250"},  {"sr@latin", "CP1250"}, {"tk", "CP1250"},          {"hsb", "CP1250"},
    {"dsb", "CP1250"}, {"ru", "CP1251"},       {"uk", "CP1251"},          {"be", "CP1251"},
    {"bg", "CP1251"},  {"mk", "CP1251"},       {"sr", "CP1251"},          {"kk", "CP1251"},
    {"ky", "CP1251"},  {"tt", "CP1251"},       {"mn", "CP1251"},          {"ba", "CP1251"},
    {"tg", "CP1251"},  {"sah", "CP1251"},      {"uz@cyrillic", "CP1251"}, {"el", "CP1253"},
    {"tr", "CP1254"},  {"az", "CP1254"},       {"uz", "CP1254"},          {"he", "CP1255"},
    {"yi", "CP1255"},  {"ar", "CP1256"},       {"fa", "CP1256"},          {"ur", "CP1256"},
    {"ps", "CP1256"},  {"ug", "CP1256"},       {"et", "CP1257"},          {"lt", "CP1257"},
    {"lv", "CP1257"},  {"vi", "CP1258"},       {"th", "CP874"},           {"ja", "CP932"},
    {"ko", "CP949"},
};

/// Chinese is written in two code pages: traditional where its territory
/// writes it so.
const char* chinese_code_page(std::string_view territory) {
  return territory == "TW" || territory == "HK" || territory == "MO" ? "CP950" : "CP936";
}

/// Windows' ANSI code page for `language`, or null where it is 1252 or not
/// known.
const char* language_code_page(std::string_view language) {
  const auto* found = std::find_if(
      std::begin(LANGUAGE_CODE_PAGES), std::end(LANGUAGE_CODE_PAGES),
      [language](const LanguageCodePage& entry) { return entry.language == language; });
  return found != std::end(LANGUAGE_CODE_PAGES) ? found->code_page : nullptr;
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string choose_code_page(const char* setting, std::string_view locale_name) {
  if (setting != nullptr && *setting != '\0')
    return all_digits(setting) ? std::string("CP") + setting : std::string(setting);
  // language[_territory][.codeset][@modifier]
  const std::size_t modifier_at = std::min(locale_name.find('@'), locale_name.size());
  const std::string_view modifier = locale_name.substr(modifier_at);
  const std::string_view name = locale_name.substr(0, modifier_at);
  const std::string_view language = name.substr(0, name.find_first_of("_."));
  std::string_view territory;
  if (const std::size_t at = name.find('_'); at != std::string_view::npos)
    territory = name.substr(at + 1, name.find('.', at) - at - 1);
  if (language == "zh")
    return chinese_code_page(territory);
  // A script named by the modifier comes before the language's own.
  const char* code_page = language_code_page(std::string(language) + std::string(modifier));
  if (code_page == nullptr)
    code_page = language_code_page(language);
  return code_page != nullptr ? code_page : "CP1252";
}

std::optional<std::string> to_levels_code_page(std::string_view utf8) {
  return to_code_page(utf8, levels_code_page());
}

std::u32string from_levels_code_page(std::string_view bytes) {
  return from_code_page(bytes, levels_code_page());
}

}  // namespace code_page
