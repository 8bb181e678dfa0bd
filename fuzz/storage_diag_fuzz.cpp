// Fuzzes the storage bridge diagnostics: the request scan, the named-value walk (plain and
// mode 1) and the parameter text walk over arbitrary bytes, and the typed request built from
// an arbitrary parameter text and scanned back (words without markup). The first input byte
// picks the function and the parameter buffer's capacity; the rest is the text, in an
// exact-size heap buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "kmxclient.h"

namespace {

using kmxfuzz::Check;
using kmxfuzz::Input;

void WalkValues(const uint8_t* data, size_t size, bool ex) {
  Input reply(data, size);
  std::vector<char> name(KMX2ZAF_DIAG_NAME_SIZE);
  unsigned int position = 0, value = 0;
  for (;;) {
    unsigned int before = position;
    unsigned int rc =
        ex ? ScanKMX2ZAFDiagReplyEx(reply.data(), reply.length(), &position, 1, name.data(),
                                    &value)
           : ScanKMX2ZAFDiagReply(reply.data(), reply.length(), &position, name.data(), &value);
    if (rc == 75) {
      Check(position > before && position <= size);
      continue;
    }
    if (rc == 0) {
      Check(position > before && position <= size);
      Check(::strnlen(name.data(), name.size()) < name.size());
      continue;
    }
    // A value without its attribute has been passed; everything else ends the walk in place.
    Check(rc == 22 || rc == 34);
    if (position == before) break;
  }
}

void WalkParameters(const uint8_t* data, size_t size, unsigned capacity) {
  Input reply(data, size);
  std::vector<char> text(capacity);
  unsigned int position = 0;
  for (;;) {
    unsigned int before = position;
    unsigned int size_ = capacity;
    unsigned int rc =
        ScanKMX2ZAFDiagReplyEx(reply.data(), reply.length(), &position, 2, text.data(), &size_);
    if (rc != 0) {
      Check(position == before);
      break;
    }
    Check(position > before && position <= size);
    Check(size_ < capacity && text[size_] == '\0');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned selector = data[0];
  data += 1;
  size -= 1;
  switch (selector % 4) {
    case 0: {
      Input request(data, size);
      unsigned int level = 0, reset = 7;
      unsigned int rc = ScanKMX2ZAFDiagRequest(request.data(), request.length(), &level, &reset);
      Check(rc == 0 || rc == 22);
      Check(reset == 0 || (rc == 0 && reset == 1));
      break;
    }
    case 1:
      WalkValues(data, size, selector & 4);
      break;
    case 2:
      WalkParameters(data, size, 1 + (selector >> 2));
      break;
    case 3: {
      std::vector<char> parameters(data, data + size);
      parameters.push_back('\0');
      unsigned int length = 0;
      char* request = BuildKMX2ZAFDiagRequestEx(&length, selector >> 2, selector & 4,
                                                parameters.data());
      // Words are written as given: one holding markup can change the request's structure,
      // so the round trip is only promised for words without it.
      bool plain = std::memchr(data, '<', size) == nullptr &&
                   std::memchr(data, '>', size) == nullptr;
      if (request) Check(length < KMX2ZAF_DIAG_REQUEST_EX_SIZE);
      if (request && plain) {
        unsigned int level = 0, reset = 0;
        Check(ScanKMX2ZAFDiagRequestEx(request, static_cast<int>(length), &level, &reset) == 0);
        Check(level == (selector >> 2) && reset == ((selector & 4) ? 1u : 0u));
      }
      std::free(request);
      break;
    }
  }
  return 0;
}
