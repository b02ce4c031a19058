// Splits a fuzzer's input into strings without NUL bytes.

#ifndef TINDRAFEL_FUZZ_INPUT_H_
#define TINDRAFEL_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

/// The bytes before the first NUL and those between it and the next one.
inline std::pair<std::string, std::string> split_at_nul(const uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::size_t split = bytes.find('\0');
  if (split == std::string::npos)
    return {bytes, std::string()};
  std::string second = bytes.substr(split + 1);
  return {bytes.substr(0, split), second.substr(0, second.find('\0'))};
}

#endif  // TINDRAFEL_FUZZ_INPUT_H_
