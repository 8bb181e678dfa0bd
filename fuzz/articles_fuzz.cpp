// Fuzzes the article service's reply scans with arbitrary reply bytes: the three entry walks
// (every entry either read or passed, the offset always moving forward) and the standard
// information scan. The first input byte picks the scan; the rest is the reply, in an
// exact-size heap buffer. Output buffers are heap blocks of exactly their documented size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "kmxclient.h"

namespace {

using kmxfuzz::Check;
using kmxfuzz::Input;

void Walk(const uint8_t* data, size_t size, unsigned kind, bool withOutputs) {
  Input reply(data, size);
  std::vector<char> name(CSI_NAME_SIZE);
  unsigned id = 0, attributes = 0, count = 0;
  int startIndex = 0;
  int offset = 0;
  char* n = withOutputs ? name.data() : nullptr;
  for (;;) {
    int before = offset;
    unsigned int rc;
    switch (kind) {
      case 0:
        rc = ScanCSIEnumerateReply(reply.data(), reply.length(), &offset, n,
                                   withOutputs ? &id : nullptr, &attributes, &count,
                                   &startIndex);
        break;
      case 1:
        rc = ScanCSIGetArticlesReply(reply.data(), reply.length(), &offset, n, &id, &count,
                                     &attributes);
        break;
      default:
        rc = ScanCSIEditArticlesReply(reply.data(), reply.length(), &offset, &id, &attributes);
        break;
    }
    if (offset != before) {
      Check(offset > before && offset <= static_cast<int>(size));
      Check(rc == 0 || rc == 22 || rc == 75);
      if (rc == 0 && n && kind < 2) Check(::strnlen(n, name.size()) < name.size());
      continue;
    }
    Check(rc != 0);
    break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned selector = data[0];
  data += 1;
  size -= 1;
  if (selector % 4 == 3) {
    Input reply(data, size);
    std::vector<CSIStandardInfo> info(1);
    unsigned int rc = ScanCSIGetInfoReply(reply.data(), reply.length(), 1, info.data());
    if (rc == 0) {
      Check(info[0].diagLevel == 1);
      Check(::strnlen(info[0].nameSpace, CSI_NAME_SIZE) < CSI_NAME_SIZE);
      Check(::strnlen(info[0].fileName, CSI_NAME_SIZE) < CSI_NAME_SIZE);
    }
    return 0;
  }
  Walk(data, size, selector % 4, selector & 4);
  return 0;
}
