#include "args.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <iterator>

namespace {

bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/// Reads a decimal integer as atoi does, but gives the nearest int instead of
/// overflowing.
int parse_int_saturated(const char* s) {
  while (is_c_space(*s))
    ++s;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+')
    ++s;
  // Accumulate towards the negative side, which holds INT_MIN.
  long long value = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    value = value * 10 - (*s - '0');
    if (value < INT_MIN) {
      value = INT_MIN - 1LL;
      break;
    }
  }
  if (negative)
    return value < INT_MIN ? INT_MIN : static_cast<int>(value);
  return -value > INT_MAX ? INT_MAX : static_cast<int>(-value);
}

}  // namespace

ArgList::ArgList(std::vector<platform::Argument>& arguments) {
  std::transform(arguments.begin(), arguments.end(), std::back_inserter(items_),
                 [](platform::Argument& argument) { return argument.text.data(); });
  if (!arguments.empty())
    last_spelled_ = arguments.back().spelled;
}

ArgList::ArgList(const char* command) : text_(command) {
  // The added space ends the last token like every other.
  text_ += ' ';
  tokenize();
}

char* ArgList::at(std::size_t i) const {
  assert(i < items_.size());
  return items_[i];
}

bool ArgList::contains(const char* s) const {
  return std::any_of(items_.begin(), items_.end(),
                     [s](const char* item) { return std::strcmp(item, s) == 0; });
}

char ArgList::tokenize() {
  tokens_.clear();
  items_.clear();
  const char* scan = text_.c_str();
  const std::size_t end = text_.size();
  std::size_t pos = 0;
  while (scan[pos] != '\0') {
    if (scan[pos] == ' ') {
      pos += std::strspn(scan + pos, " ");
      if (scan[pos] == '\0')
        break;
    }
    if (scan[pos] == '"') {
      const char* close = std::strchr(scan + pos + 1, '"');
      if (close == nullptr) {
        // An unclosed quote runs to the end of the command string.
        tokens_.emplace_back(scan + pos + 1, end - 1 - (pos + 1));
        pos = end;
      } else {
        tokens_.emplace_back(scan + pos + 1, close);
        // The byte after the closing quote is the separator, whatever it is.
        pos = static_cast<std::size_t>(close - scan) + 2;
      }
    } else {
      std::size_t size = std::strcspn(scan + pos, " ");
      tokens_.emplace_back(scan + pos, size);
      pos += size + 1;
    }
  }
  // Point the items at the tokens only now that no token moves any more.
  std::transform(tokens_.begin(), tokens_.end(), std::back_inserter(items_),
                 [](std::string& token) { return token.data(); });
  return scan[pos];
}

std::string ArgList::text() const {
  return text_.empty() ? std::string() : text_.substr(0, text_.size() - 1);
}

const char* ArgList::value_after(const char* name, const char* fallback) const {
  for (std::size_t i = 0; i + 1 < items_.size(); ++i) {
    if (std::strcmp(items_[i], name) == 0)
      return items_[i + 1];
  }
  return fallback;
}

int ArgList::int_value_after(const char* name, int fallback) const {
  const char* value = value_after(name, nullptr);
  return value == nullptr ? fallback : parse_int_saturated(value);
}
