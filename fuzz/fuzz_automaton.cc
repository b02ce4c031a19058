// The automaton against std::regex alone: wherever the automaton answers for
// a phrase that std::regex accepts, the two agree, whatever length of title
// the automaton reads the phrase's counts for.
//
// input: PHRASE NUL TITLE

#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "match.h"
#include "regex_dfa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto [phrase, title] = split_at_nul(data, size);
  // Titles are at most 51 bytes long.
  title.resize(std::min<std::size_t>(title.size(), 51));
  NameMatcher plain(phrase.c_str(), MATCH_REGEX, RegexEngine::kStandardOnly);
  try {
    plain.matches("");
  } catch (const InvalidExpression&) {
    return 0;
  }
  // Built for titles of 51 bytes, and for none longer than this one, where
  // the counts the title tells apart are fewest.
  for (std::size_t longest : {LEVEL_TITLE_SIZE, title.size()}) {
    Automaton automaton(phrase, bracket_members, longest);
    for (const std::string& each : {title, std::string()}) {
      std::optional<bool> answer = automaton.matches(each);
      if (answer && *answer != plain.matches(each.c_str()))
        std::abort();
    }
  }
  return 0;
}
