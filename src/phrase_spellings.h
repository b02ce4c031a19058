// The phrases that a phrase typed by the user stands for. A UTF-8 terminal
// sends "forêt" in UTF-8, but the game titles its levels in a Windows code
// page: the phrase finds them only as that code page spells it.

#ifndef TINDRAFEL_PHRASE_SPELLINGS_H_
#define TINDRAFEL_PHRASE_SPELLINGS_H_

#include <string>
#include <string_view>
#include <vector>

#include "match.h"

/// `typed` itself, and where it was typed in UTF-8 (`typed_in_utf8`) and
/// holds non-ASCII UTF-8 that `code_page` spells, `typed` as spelled there.
/// In wildcard and expression mode a spelling that writes a character with
/// ASCII bytes, as a double-byte code page may, is left out: its bytes would
/// read as wildcards or operators.
std::vector<std::string> phrase_spellings(std::string_view typed, MatchMode mode,
                                          bool typed_in_utf8, const std::string& code_page);

#endif  // TINDRAFEL_PHRASE_SPELLINGS_H_
