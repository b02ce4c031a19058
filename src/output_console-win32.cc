#include <string>

#include "output.h"
#include "platform.h"
#include "wide_names-win32.h"

namespace {

/// Whether a console would take `c` for a control: C0, DEL and C1, which
/// the ANSI code page gives for its bytes that spell nothing.
bool is_control(wchar_t c) { return c < 32 || c == 127 || (c >= 0x80 && c < 0xA0); }

wchar_t* append_shown_characters(wchar_t* out, const wchar_t* text, bool escape) {
  for (; *text != L'\0'; ++text)
    *out++ = escape && is_control(*text) ? L'?' : *text;
  return out;
}

}  // namespace

bool write_match_on_console(const DirEntry& entry, const char* title, bool escape) {
  const std::wstring name = platform::widen_exact(entry.open_name());
  const std::wstring characters = platform::ansi_characters(title);
  std::wstring line(name.size() + characters.size() + MATCH_NAME_WIDTH + 8, L'\0');
  wchar_t* end = lay_out_match(
      line.data(), name.c_str(), characters.c_str(),
      [escape](wchar_t* out, const wchar_t* text) {
        return append_shown_characters(out, text, escape);
      },
      platform::characters_in);
  *end++ = L'\r';
  *end++ = L'\n';
  return platform::write_console(stdout, line.data(), static_cast<std::size_t>(end - line.data()));
}
