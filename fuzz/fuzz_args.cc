// ArgList from a command string: items and text() agree with the input,
// every item is a NUL-terminated string made of the input's bytes, and the
// look-ups stay inside the list.
//
// input: COMMAND (up to its first NUL)

#include <cstdlib>
#include <cstring>
#include <string>

#include "args.h"
#include "fuzz_input.h"

namespace {

void check(bool condition) {
  if (!condition)
    std::abort();
}

bool is_item(const ArgList& args, const char* value) {
  for (std::size_t i = 1; i < args.count(); ++i) {
    if (args.at(i) == value)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string command = split_at_nul(data, size).first;
  ArgList args(command.c_str());
  check(args.text() == command);
  check(args.tokenize() == '\0');
  std::size_t item_bytes = 0;
  for (std::size_t i = 0; i < args.count(); ++i) {
    const char* item = args.at(i);
    std::size_t length = std::strlen(item);
    item_bytes += length;
    // Items hold neither spaces outside quotes nor quotes: each byte of an
    // item is a byte of the command.
    for (std::size_t j = 0; j < length; ++j)
      check(command.find(item[j]) != std::string::npos);
    // The value after an item is the next item, or the fallback after the last.
    static const char FALLBACK[] = "fallback";
    const char* value = args.value_after(item, FALLBACK);
    check(value == FALLBACK ? i + 1 == args.count() : is_item(args, value));
    args.int_value_after(item, 0);
  }
  check(item_bytes <= command.size());
  if (args.count() > 0)
    check(std::strcmp(args.last(), args.at(args.count() - 1)) == 0);
  return 0;
}
