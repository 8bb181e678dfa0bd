// What every fuzz target shares: the input as an exact-size heap copy (so AddressSanitizer
// sees any byte read past its end), a pick from a table by selector bits, and a check that
// stops the run on a broken promise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kmxfuzz {

inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

template <typename T, size_t N>
const T& Pick(const T (&table)[N], unsigned selector) {
  return table[selector % N];
}

struct Input {
  std::vector<char> bytes;
  Input(const uint8_t* data, size_t size) : bytes(data, data + size) {}
  explicit Input(const std::string& s) : bytes(s.begin(), s.end()) {}
  char* data() { return bytes.empty() ? nullptr : bytes.data(); }
  char* start() { return bytes.data(); }
  char* last() { return bytes.data() + bytes.size() - 1; }
  int length() const { return static_cast<int>(bytes.size()); }
};

}  // namespace kmxfuzz
