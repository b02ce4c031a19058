/*
 * Checks the name conversions on literal names alone, so no file needs to exist. Names go from
 * wide to bytes and back, malformed bytes are widened, and names are sorted into devices and
 * files. The last test depends on the process's current folder, because a relative path is
 * completed from it.
 */
#include "wide_names-win32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::extended_path;
using platform::is_device_name;
using platform::narrow_exact;
using platform::widen_exact;

TEST(ExactNames, EveryWideNameComesBackAsItWas) {
  // Surrogates are appended as single units because a literal cannot spell one. In the reversed
  // pair the low unit comes first, so decoding must not join the two.
  const std::wstring names[] = {
      L"plain.lev",
      L"caf\u00e9.lev",
      L"\u041a\u0438\u0440\u0438\u043b\u043b.lev",
      L"\u65e5\u672c\u8a9e.lev",
      L"\U0001F600 beyond the first plane",
      std::wstring(L"lone high ") + wchar_t(0xD800) + L"x",
      std::wstring(L"lone low ") + wchar_t(0xDFFF),
      std::wstring(L"reversed ") + wchar_t(0xDC00) + wchar_t(0xD800),
  };
  for (const std::wstring& name : names) {
    std::string narrow = narrow_exact(name.c_str());
    EXPECT_EQ(widen_exact(narrow.c_str()), name) << narrow;
  }
  // Exact bytes are pinned too: a round trip alone would also pass if both directions shared a
  // mistake.
  EXPECT_EQ(narrow_exact(L"caf\u00e9"), "caf\xC3\xA9");
  EXPECT_EQ(narrow_exact(L"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(ExactNames, BytesThatBeginNoSequenceStandForThemselves) {
  struct Case {
    const char* narrow;
    std::wstring wide;
  };
  // After a failed sequence decoding resumes one byte later, so F4 90 80 80 gives four characters,
  // not one.
  const Case cases[] = {
      {"caf\xE9", L"caf\u00e9"},                          // a Latin-1 byte
      {"\xC3", L"\u00c3"},                                // a sequence cut short by the end
      {"\xC0\x80", L"\u00c0\u0080"},                      // a NUL spelled long
      {"\xF4\x90\x80\x80", L"\u00f4\u0090\u0080\u0080"},  // past the last code point
      {"\xFF!", L"\u00ff!"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(widen_exact(c.narrow), c.wide) << c.narrow;
}

TEST(DeviceNames, AloneOrBeforeAnExtensionInAnyLetterCase) {
  const wchar_t* devices[] = {L"con", L"PRN", L"Aux", L"nul", L"com1", L"COM9", L"lpt1", L"LpT9",
                              L"con.", L"prn ", L"aux .txt", L"nul.txt", L"con.tar.gz",
                              // Superscript 1, 2 and 3 are port numbers too.
                              L"COM\u00b9", L"com\u00b2", L"Lpt\u00b3", L"LPT\u00b3.lev",
                              L"com\u00b2 .txt"};
  for (const wchar_t* name : devices)
    EXPECT_TRUE(is_device_name(name)) << narrow_exact(name);
  // Only trailing spaces are stripped, so " con" stays four characters long and matches neither
  // COM nor LPT.
  const wchar_t* files[] = {L"com0", L"lpt10", L"console", L"conx.lev", L"nul_", L"com1x", L"xcon",
                            L".con", L" con", L"co",
                            // No other superscript, subscript or fraction is.
                            L"com\u2074", L"com\u2070", L"lpt\u2081", L"com\u00bc",
                            L"com\u00b9\u00b9", L"con\u00b9", L"nul\u00b2.lev"};
  for (const wchar_t* name : files)
    EXPECT_FALSE(is_device_name(name)) << narrow_exact(name);
}

TEST(ExtendedPaths, NamesAsTheyAreBehindTheirPrefix) {
  EXPECT_EQ(extended_path("C:/games/ravo/lev/dot."), L"\\\\?\\C:\\games\\ravo\\lev\\dot.");
  EXPECT_EQ(extended_path("\\\\server\\share/lev/"), L"\\\\?\\UNC\\server\\share\\lev\\");
  EXPECT_EQ(extended_path("\\\\?\\C:\\lev\\"), L"\\\\?\\C:\\lev\\");
  const std::wstring relative = extended_path("lev/\xD0\x9A ");
  EXPECT_EQ(relative.rfind(L"\\\\?\\", 0), 0u);
  // The current folder varies, so only the prefix and the last seven characters are compared, the
  // final space included.
  EXPECT_EQ(relative.substr(relative.size() - 7), L"\\lev\\\u041a ");
}

}  // namespace
