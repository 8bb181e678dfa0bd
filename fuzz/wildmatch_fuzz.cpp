// Fuzzes libkmxutil's name patterns: the input is split at its first zero byte into a pattern
// and a name (both copied to exact-size terminated buffers). A match must end, and "*" and the
// name itself (with its special characters escaped) must match the name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "standins/kmxutil/kmxutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const void* zero = std::memchr(bytes, 0, size);
  size_t split = zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : size;
  std::vector<char> pattern(bytes, bytes + split);
  pattern.push_back('\0');
  std::vector<char> name(zero ? bytes + split + 1 : bytes + size, bytes + size);
  name.push_back('\0');
  int rc = WildMatchUTF8(pattern.data(), name.data());
  kmxfuzz::Check(rc == 0 || rc == 1);
  kmxfuzz::Check(WildMatchUTF8("*", name.data()) == 0);
  std::string escaped;
  for (const char* p = name.data(); *p; ++p) {
    if (std::strchr("*?[\\", *p)) escaped += '\\';
    escaped += *p;
  }
  kmxfuzz::Check(WildMatchUTF8(escaped.c_str(), name.data()) == 0);
  return 0;
}
