// Fuzzes the cluster volume list and the mount reply walk. The first input byte
// picks the function: the rest is a cluster volume list (parsed entry by entry with
// clusterVolumeParse, and built into a mount request with and without an options text), or
// a mount reply walked with ScanMountClusterVolumeReply (each output present or null), or a
// bind/unbind reply. Buffers are heap blocks of exactly their documented sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "kmxclient.h"

namespace {

using kmxfuzz::Check;
using kmxfuzz::Input;

// The volume list as a terminated text in an exact-size heap block.
std::vector<char> Text(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  return text;
}

// Parses every entry; returns the number of entries, or -1 on a syntax error.
int ParseAll(const uint8_t* data, size_t size) {
  std::vector<char> text = Text(data, size);
  std::vector<char> name(CLUSTER_VOLUME_NAME_SIZE), path(CLUSTER_VOLUME_PATH_SIZE),
      shadow(CLUSTER_VOLUME_PATH_SIZE);
  char* p = text.data();
  char* end = text.data() + size;
  int count = 0;
  for (;;) {
    int number = 0, length = 0, kind = 0;
    char* next = clusterVolumeParse(p, name.data(), &number, path.data(), &length, &kind,
                                    shadow.data());
    if (next == nullptr) return -1;
    Check(next >= p && next <= end);
    size_t n = ::strnlen(name.data(), name.size());
    size_t pn = ::strnlen(path.data(), path.size());
    size_t sn = ::strnlen(shadow.data(), shadow.size());
    Check(n < name.size() && pn < path.size() && sn < shadow.size());
    Check(static_cast<size_t>(length) == n + pn + sn);
    Check(kind == CLUSTER_SHADOW_VOLUME || kind == CLUSTER_SHADOW_PATH);
    if (length == 0) {
      Check(*p == '\0');
      return count;
    }
    Check(next > p);  // the walk moves forward
    ++count;
    p = next;
  }
}

void Build(const uint8_t* data, size_t size, const char* options, int entries) {
  std::vector<char> text = Text(data, size);
  unsigned int length = 0;
  char* request = BuildMountClusterVolumeRequestEx(text.data(), &length, options);
  Check((request == nullptr) == (entries < 0));
  if (request) {
    Check(::strnlen(request, length + 1) == length);
    const char closing[] = "\n</clusterResource></kmxConsoleRequest>";
    Check(length >= sizeof closing - 1 &&
          std::memcmp(request + length - (sizeof closing - 1), closing, sizeof closing - 1) == 0);
  }
  std::free(request);
}

void WalkMountReply(const uint8_t* data, size_t size, unsigned selector) {
  Input reply(data, size);
  std::vector<char> name(CLUSTER_REPLY_NAME_SIZE);
  unsigned int number = 0, code = 0, position = 0;
  for (;;) {
    unsigned int before = position;
    unsigned int rc = ScanMountClusterVolumeReply(
        reply.data(), reply.length(), &position, (selector & 4) ? name.data() : nullptr,
        (selector & 8) ? &number : nullptr, (selector & 16) ? &code : nullptr);
    if (rc == 75) {
      Check(position > before && position <= size);
      continue;
    }
    if (rc != 0) {
      Check(rc == 22 && position == before);
      break;
    }
    Check(position > before && position <= size);
    if (selector & 4) Check(::strnlen(name.data(), name.size()) < name.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned selector = data[0];
  data += 1;
  size -= 1;
  switch (selector % 3) {
    case 0: {
      int entries = ParseAll(data, size);
      Build(data, size, nullptr, entries);
      Build(data, size, (selector & 4) ? "" : "opt=1", entries);
      break;
    }
    case 1:
      WalkMountReply(data, size, selector);
      break;
    case 2: {
      Input reply(data, size);
      unsigned int rc = ScanBindUnBindReply(reply.data(), reply.length());
      Check(rc == 0 || rc == 22);
      break;
    }
  }
  return 0;
}
