// Fuzzes what reads a daemon's server-status replies: the typed parameter entry reader and
// the rights elements. The first input byte picks the value buffer size; the rest is the
// text, in an exact-size heap buffer (a fresh copy for every call that may rewrite it).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "kmxclient.h"

namespace {

using kmxfuzz::Check;
using Text = kmxfuzz::Input;

void Terminated(const char* buffer, size_t size) {
  Check(std::memchr(buffer, '\0', size) != nullptr);
}

void ParmEntry(const uint8_t* data, size_t size, unsigned selector) {
  Text text(data, size);
  std::vector<char> name(KMX_PARM_NAME_SIZE), type(KMX_PARM_TYPE_SIZE);
  const int valueSize = static_cast<int>(selector % 40);
  std::vector<char> value(valueSize > 0 ? static_cast<size_t>(valueSize) : 1);
  unsigned int rc =
      XMLParseParmEntry(text.start(), text.last(), name.data(), type.data(), value.data(),
                        valueSize);
  Check(rc == 0 || rc == 12 || rc == 22);
  Terminated(name.data(), name.size());
  Terminated(type.data(), type.size());
  if (valueSize > 0) Terminated(value.data(), value.size());
}

void Rights(const uint8_t* data, size_t size) {
  Text text(data, size);
  unsigned int rights = 0;
  Check(XML_ConvertRightsTags(text.start(), text.last(), &rights) == 0);
  Check((rights & ~KMX_RIGHTS_TAGS_MASK) == 0);
  char out[KMX_RIGHTS_TAGS_SIZE];
  unsigned int length = 0;
  Check(XML_AddRightsTags(static_cast<int>(rights), out, &length) == 0);
  unsigned int again = 0;
  if (length > 0) XML_ConvertRightsTags(out, out + length - 1, &again);
  Check(again == rights);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned selector = data[0];
  data += 1;
  size -= 1;
  ParmEntry(data, size, selector);
  Rights(data, size);
  return 0;
}
