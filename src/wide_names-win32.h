// Windows names as the program handles them: exact wide-character names
// carried as bytes, the ANSI code page's spelling for output, device names
// and the paths that open a name without Win32's rewriting of it.

#ifndef TINDRAFEL_WIDE_NAMES_WIN32_H_
#define TINDRAFEL_WIDE_NAMES_WIN32_H_

#include <cstddef>
#include <string>

namespace platform {

/// The UTF-16 name `wide` as UTF-8, an unpaired surrogate encoded as a code
/// point of its own (the generalized UTF-8 known as WTF-8), so that every
/// name a Windows file system holds comes back exact from widen_exact().
std::string narrow_exact(const wchar_t* wide);

/// The UTF-16 name that narrow_exact() made `narrow` from. A byte that
/// begins no sequence stands for itself, as in the ANSI names of Latin-1.
std::wstring widen_exact(const char* narrow);

/// `wide` as the ANSI code page spells it, "?" for each character it cannot
/// spell, never a look-alike that could be another file's name.
std::string ansi_spelling(const wchar_t* wide);
/// The same, `complete` telling whether the code page spelled every
/// character.
std::string ansi_spelling(const wchar_t* wide, bool& complete);

/// Whether Win32 paths take the file name `name` for a device: CON, PRN,
/// AUX, NUL, COM1 to COM9 or LPT1 to LPT9 in any letter case, the port's 1,
/// 2 or 3 also as a superscript (U+00B9, U+00B2, U+00B3), alone or before an
/// extension ("nul.txt"), spaces before the extension ignored.
bool is_device_name(const wchar_t* name);

/// The extended-length form ("\\?\C:\...") of `path`, made of names to open
/// by and relative to the current folder unless absolute, so that its names
/// are opened as they are: no trailing dot or space is dropped and no device
/// name means the device.
std::wstring extended_path(const char* path);

}  // namespace platform

#endif  // TINDRAFEL_WIDE_NAMES_WIN32_H_
