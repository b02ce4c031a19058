// The code pages by iconv, and the terminal's text by the environment's
// locale, which the program never makes its own: it is asked for in a
// locale object, so that nothing else of the program reads by it.

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <memory>

#include "code_page.h"

namespace code_page {

namespace {

/// A conversion from one character set to another, closed when it goes.
class Conversion {
 public:
  Conversion(const char* to, const char* from) : descriptor_(iconv_open(to, from)) {}
  ~Conversion() {
    if (opened())
      iconv_close(descriptor_);
  }
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  // iconv_open() says it failed by the descriptor (iconv_t)-1.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  bool opened() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }

  /// Converts from `in` into `out`, moving both on, as iconv() does.
  std::size_t convert(char*& in, std::size_t& in_left, char*& out, std::size_t& out_left) {
    return iconv(descriptor_, &in, &in_left, &out, &out_left);
  }

  /// Writes into `out`, moving it on, what the conversion still holds once
  /// the input has ended.
  std::size_t finish(char*& out, std::size_t& out_left) {
    return iconv(descriptor_, nullptr, nullptr, &out, &out_left);
  }

 private:
  iconv_t descriptor_;
};

/// The environment's locale for characters, or none where it names no locale
/// that the system has.
class EnvironmentLocale {
 public:
  EnvironmentLocale() : locale_(newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {}
  ~EnvironmentLocale() {
    if (locale_ != static_cast<locale_t>(nullptr))
      freelocale(locale_);
  }
  EnvironmentLocale(const EnvironmentLocale&) = delete;
  EnvironmentLocale& operator=(const EnvironmentLocale&) = delete;

  locale_t get() const { return locale_; }

 private:
  locale_t locale_;
};

const EnvironmentLocale& environment_locale() {
  static const EnvironmentLocale locale;
  return locale;
}

/// The locale's name for characters, as setlocale() takes it from the
/// environment.
std::string_view environment_locale_name() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0')
      return value;
  }
  return "C";
}

/// Whether a terminal shows `c` as a character: no C0, DEL or C1 control.
bool printable(char32_t c) { return c >= 0x20 && !(c >= 0x7F && c < 0xA0); }

}  // namespace

bool terminal_text_is_utf8() {
  const locale_t locale = environment_locale().get();
  if (locale == static_cast<locale_t>(nullptr))
    return false;
  const char* codeset = nl_langinfo_l(CODESET, locale);
  return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
}

const std::string& levels_code_page() {
  static const std::string chosen =
      choose_code_page(std::getenv("TINDRAFEL_CODEPAGE"), environment_locale_name());
  return chosen;
}

bool known(const std::string& code_page) {
  return Conversion("UTF-8", code_page.c_str()).opened() &&
         Conversion(code_page.c_str(), "UTF-8").opened();
}

std::optional<std::string> to_code_page(std::string_view utf8, const std::string& code_page) {
  Conversion conversion(code_page.c_str(), "UTF-8");
  if (!conversion.opened())
    return std::nullopt;
  std::string input(utf8);
  // No code page spells a character in more bytes than UTF-8 does.
  std::string output(input.size() + 1, '\0');
  char* in = input.data();
  std::size_t in_left = input.size();
  char* out = output.data();
  std::size_t out_left = output.size();
  if (conversion.convert(in, in_left, out, out_left) == static_cast<std::size_t>(-1))
    return std::nullopt;
  output.resize(output.size() - out_left);
  return output;
}

namespace {

/// The conversion from `code_page` to characters, kept for the next title:
/// opening one took longer than converting a whole line. Each use ends it in
/// its first state.
Conversion& conversion_to_characters(const std::string& code_page) {
  thread_local std::string opened_for;
  thread_local std::unique_ptr<Conversion> conversion;
  if (conversion == nullptr || opened_for != code_page) {
    conversion = std::make_unique<Conversion>("WCHAR_T", code_page.c_str());
    opened_for = code_page;
  }
  return *conversion;
}

}  // namespace

void prepare_levels_conversion() { conversion_to_characters(levels_code_page()); }

std::u32string from_code_page(std::string_view bytes, const std::string& code_page) {
  static_assert(sizeof(wchar_t) == sizeof(char32_t), "wchar_t holds a character");
  std::u32string characters;
  Conversion& conversion = conversion_to_characters(code_page);
  if (!conversion.opened()) {
    // Only ASCII is known of a code page that cannot be converted.
    std::transform(bytes.begin(), bytes.end(), std::back_inserter(characters), [](char byte) {
      return static_cast<unsigned char>(byte) < 0x80 ? char32_t(byte) : U'?';
    });
    return characters;
  }
  std::string input(bytes);
  char* in = input.data();
  std::size_t in_left = input.size();
  wchar_t converted[64];
  while (in_left > 0) {
    char* out = reinterpret_cast<char*>(converted);
    std::size_t out_left = sizeof converted;
    const bool stopped =
        conversion.convert(in, in_left, out, out_left) == static_cast<std::size_t>(-1);
    characters.append(converted, reinterpret_cast<wchar_t*>(out));
    // A full buffer stops a conversion too (E2BIG): it goes on from there.
    if (stopped && errno != E2BIG) {
      characters.push_back(U'?');
      ++in;
      --in_left;
    }
  }
  // A code page that composes a letter with the marks after it (1255,
  // 1258) holds the last letter until it is told the bytes have ended.
  char* out = reinterpret_cast<char*>(converted);
  std::size_t out_left = sizeof converted;
  conversion.finish(out, out_left);
  characters.append(converted, reinterpret_cast<wchar_t*>(out));
  return characters;
}

int display_width(char32_t c) {
  if (!printable(c))
    return -1;
  const locale_t locale = environment_locale().get();
  if (locale == static_cast<locale_t>(nullptr))
    return c < 0x80 ? 1 : -1;
  const locale_t previous = uselocale(locale);
  const int width = wcwidth(static_cast<wchar_t>(c));
  uselocale(previous);
  return width;
}

}  // namespace code_page
