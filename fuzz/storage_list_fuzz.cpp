// Fuzzes the volume list scan and the storage bridge's reply walks with arbitrary reply
// bytes: ScanListVolumesReply page by page (each output present or null, both passes of the
// collecting walk), the bridge's list walk for every list selector, its mount point scan and
// its filter list walk. The first input byte picks the function and its options; the rest is
// the reply, in an exact-size heap buffer (a fresh copy for every walk, since the scanner may
// rewrite CDATA in place). Output buffers are heap blocks of exactly their documented size.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "kmxclient.h"
#include "storage_bridge/control_text.h"

namespace {

using kmxfuzz::Check;
using Reply = kmxfuzz::Input;

// A Logger whose error lines are formatted (so that every argument is read) and dropped.
void Error(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
}

Logger* FuzzLogger() {
  static Logger log = [] {
    Logger l{};
    l.error = Error;
    return l;
  }();
  return &log;
}

int OnName(char* name, int list, void*) {
  Check(std::strlen(name) < static_cast<size_t>(ZAF_LIST_NAME_SIZE));
  Check(list == ZAF_LIST_EXCLUDED || list == ZAF_LIST_INCLUDED);
  return 0;
}

int OnParm(char* name, char* value, void*) {
  Check(std::strlen(name) < static_cast<size_t>(ZAF_FILTER_TEXT_SIZE));
  Check(std::strlen(value) < static_cast<size_t>(ZAF_FILTER_TEXT_SIZE));
  return 0;
}

// Scans every volume of a page; returns the number read.
size_t ScanPage(const uint8_t* data, size_t size, bool withName, bool withStatus,
                bool withNumber) {
  Reply reply(data, size);
  std::vector<char> name(VOLUME_LIST_NAME_SIZE);
  unsigned int status = 0;
  int number = 0;
  unsigned int position = 0;
  size_t count = 0;
  for (;;) {
    unsigned int before = position;
    unsigned int rc =
        ScanListVolumesReply(reply.data(), reply.length(), &position,
                             withName ? name.data() : nullptr, withStatus ? &status : nullptr,
                             withNumber ? &number : nullptr);
    if (rc != 0) {
      Check(position == before);
      break;
    }
    Check(position > before && position <= size);
    if (withName) Check(std::memchr(name.data(), '\0', name.size()) != nullptr);
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned selector = data[0];
  data += 1;
  size -= 1;

  switch (selector % 4) {
    case 0: {
      // The counting pass reads no child; a pass with outputs never reads more volumes.
      size_t counted = ScanPage(data, size, false, false, false);
      size_t read = ScanPage(data, size, selector & 4, selector & 8, selector & 16);
      Check(read <= counted);
      break;
    }
    case 1: {
      Reply reply(data, size);
      int which = static_cast<int>((selector >> 2) & 7);
      kmx::zaf::WalkControlList(reply.data(), reply.length(), which, OnName, nullptr,
                                (selector & 32) ? FuzzLogger() : nullptr);
      break;
    }
    case 2: {
      Reply reply(data, size);
      std::vector<char> mountPoint(ZAF_MOUNT_POINT_SIZE, 'Z');
      unsigned int rc = kmx::zaf::ScanMountPoint(reply.data(), reply.length(), mountPoint.data());
      size_t n = ::strnlen(mountPoint.data(), mountPoint.size());
      Check(n < mountPoint.size());
      if (rc != 0) Check(n == 0);
      break;
    }
    case 3: {
      Reply reply(data, size);
      Check(kmx::zaf::WalkFilterList(reply.data(), reply.length(), OnParm, nullptr,
                                     (selector & 4) ? FuzzLogger() : nullptr) == 0);
      break;
    }
  }
  return 0;
}
