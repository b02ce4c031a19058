// The argument list: the process's argument vector, or the tokens of one
// command string.

#ifndef TINDRAFEL_ARGS_H_
#define TINDRAFEL_ARGS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "platform.h"

class ArgList {
 public:
  /// Refers to the arguments' own texts, program name included; copies none.
  explicit ArgList(std::vector<platform::Argument>& arguments);
  /// Splits `command` at spaces into copies of its tokens; a token in double
  /// quotes may hold spaces.
  explicit ArgList(const char* command);

  std::size_t count() const { return items_.size(); }
  /// The last item; the list must not be empty.
  char* last() const { return items_.back(); }
  /// Item `i`, below count().
  char* at(std::size_t i) const;
  /// Whether the last item is spelled as the user wrote it (see
  /// platform::Argument); the list must not be empty.
  bool last_spelled() const { return last_spelled_; }
  /// Whether an item equals `s` byte for byte.
  bool contains(const char* s) const;

  /// Rebuilds the items from the command string. Returns the byte at which
  /// the scan ended: 0 once the whole text was read.
  char tokenize();
  /// The command string the list was built from; empty for an argument vector.
  std::string text() const;

  /// The item after the first item equal to `name`, or `fallback`.
  const char* value_after(const char* name, const char* fallback) const;
  /// That item read as a decimal integer (atoi's rules, saturated to the
  /// range of int), or `fallback`.
  int int_value_after(const char* name, int fallback) const;

 private:
  std::string text_;                 // the command string and one added space
  std::vector<std::string> tokens_;  // the copies the items refer to
  std::vector<char*> items_;
  bool last_spelled_ = true;
};

#endif  // TINDRAFEL_ARGS_H_
