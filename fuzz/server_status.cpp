// Fuzzes what reads a daemon's server-status replies: the typed parameter entry reader, the
// rights elements, and every scan of the statistics, configuration, threads, SET, diagnostics
// and logger replies (walks run to their end). The first input byte picks the value buffer size; the rest is the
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

// Traps unless a NUL byte lies within the first `size` bytes, so an output string that fills its
// buffer without a terminator stops the run.
void Terminated(const char* buffer, size_t size) {
  Check(std::memchr(buffer, '\0', size) != nullptr);
}

// The value buffer size is selector % 40, for example 0x55 gives 5; when it is 0 a one-byte vector
// still backs the pointer, but size 0 is passed and the value's terminator is not checked.
void ParmEntry(const uint8_t* data, size_t size, unsigned selector) {
  Text text(data, size);
  std::vector<char> name(KMX_PARM_NAME_SIZE), type(KMX_PARM_TYPE_SIZE);
  const int valueSize = static_cast<int>(selector % 40);
  std::vector<char> value(valueSize > 0 ? static_cast<size_t>(valueSize) : 1);
  unsigned int rc =
      XMLParseParmEntry(text.start(), text.last(), name.data(), type.data(), value.data(),
                        valueSize);
  // The reader may return only 0, 12 or 22; any other code traps.
  Check(rc == 0 || rc == 12 || rc == 22);
  Terminated(name.data(), name.size());
  Terminated(type.data(), type.size());
  if (valueSize > 0) Terminated(value.data(), value.size());
}

// A round trip: the bits read from the rights tags must lie inside the mask, and writing them back
// as tags and reading those tags again must give the same bits.
void Rights(const uint8_t* data, size_t size) {
  Text text(data, size);
  unsigned int rights = 0;
  Check(XML_ConvertRightsTags(text.start(), text.last(), &rights) == 0);
  Check((rights & ~KMX_RIGHTS_TAGS_MASK) == 0);
  char out[KMX_RIGHTS_TAGS_SIZE];
  unsigned int length = 0;
  Check(XML_AddRightsTags(static_cast<int>(rights), out, &length) == 0);
  unsigned int again = 0;
  // When no tags were written, `again` stays 0, so the check below passes only if `rights` was 0.
  if (length > 0) XML_ConvertRightsTags(out, out + length - 1, &again);
  Check(again == rights);
}

// Each walk ends: the offset moves forward on every step that goes on.
void StatsWalk(const uint8_t* data, size_t size) {
  Text text(data, size);
  int offset = 0;
  for (;;) {
    char* entry = nullptr;
    // Starting at -1 makes a success that never sets the length fail the check below.
    int length = -1;
    int before = offset;
    unsigned int rc = ScanServerStatsReply(text.data(), text.length(), &offset, &entry, &length);
    if (rc != 0) {
      Check(rc == 22 || rc == 34);
      break;
    }
    Check(offset > before && offset <= text.length());
    Check(length >= 0 && entry >= text.start() && entry + length <= text.start() + text.length());
  }
}

// `version` is filled by the configuration scan, and its record is viewed as the v1 layout only
// when that scan reports version 1, otherwise as the v2 set it is sized for.
void Records(const uint8_t* data, size_t size) {
  unsigned int version = 0;
  {
    Text text(data, size);
    ServerStatistics_v1 stats{};
    unsigned int rc = ScanServerStatisticsReply(text.data(), text.length(), &version, &stats);
    Check(rc == 0 || rc == 22);
  }
  {
    Text text(data, size);
    std::vector<char> record(sizeof(ServerConfigSet_v2));
    unsigned int rc = ScanServerConfigReply(text.data(), text.length(), &version, record.data());
    Check(rc == 0 || rc == 22);
    if (rc == 0 && version == 1) {
      auto* info = reinterpret_cast<ServerConfigInfo_v1*>(record.data());
      Terminated(info->kmxServerName, sizeof info->kmxServerName);
      Terminated(info->kmxServerVersion, sizeof info->kmxServerVersion);
    } else if (rc == 0) {
      auto* set = reinterpret_cast<ServerConfigSet_v2*>(record.data());
      Terminated(set->name, sizeof set->name);
      Terminated(set->value, sizeof set->value);
    }
  }
  {
    Text text(data, size);
    ServerThreadsInfo threads{};
    unsigned int rc = ScanThreadsReply(text.data(), text.length(), &threads);
    Check(rc == 0 || rc == 22);
  }
}

void SetWalk(const uint8_t* data, size_t size, unsigned selector) {
  Text text(data, size);
  std::vector<char> name(KMX_SET_TEXT_SIZE), value(KMX_SET_TEXT_SIZE);
  // Selector bits 0 and 1 choose which outputs are passed; for example, selector 2 passes only the
  // value buffer and a null names pointer.
  char* names = selector & 1 ? name.data() : nullptr;
  char* values = selector & 2 ? value.data() : nullptr;
  int offset = 0;
  for (int step = 0;; ++step) {
    int before = offset;
    unsigned int rc = ScanSetCommandReply(text.data(), text.length(), &offset, names, values);
    // Code 75 counts as a step that goes on, like 0; only 22 or 34 may end the walk.
    if (rc != 0 && rc != 75) {
      Check(rc == 22 || rc == 34);
      break;
    }
    Check(offset <= text.length());
    // Only the first step is not required to move the offset.
    if (step > 0) Check(offset > before);
    if (names) Terminated(names, KMX_SET_TEXT_SIZE);
    if (values) Terminated(values, KMX_SET_TEXT_SIZE);
  }
}

void Diagnostics(const uint8_t* data, size_t size) {
  {
    Text text(data, size);
    int level = 0, resetAll = 0;
    unsigned int rc = ScanDiagRequest(text.data(), text.length(), &level, &resetAll);
    Check(rc == 0 || rc == 22);
  }
  {
    Text text(data, size);
    char value[KMX_DIAG_VALUE_SIZE];
    int offset = 0;
    for (;;) {
      int before = offset;
      int number = 0;
      unsigned int rc = ScanDiagReply(text.data(), text.length(), &offset, value, &number);
      // Here the walk ends when the offset stays put rather than on the return code. A step that
      // moves may still return 22 or 75 and the walk goes on.
      if (offset == before) {
        Check(rc == 22 || rc == 34);
        break;
      }
      Check(offset > before && offset <= text.length());
      Check(rc == 0 || rc == 22 || rc == 75);
      Terminated(value, sizeof value);
    }
  }
  {
    Text text(data, size);
    // Starting empty keeps the terminator check meaningful when the scan writes nothing.
    char value[KMX_LOGGER_LEVEL_SIZE] = "";
    unsigned int rc = ScanLoggerLevelReply(text.data(), text.length(), value);
    Check(rc == 0 || rc == 22);
    Terminated(value, sizeof value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // At least one text byte must remain after the selector, since `last()` on an empty copy would
  // point before the buffer.
  if (size < 2) return 0;
  const unsigned selector = data[0];
  data += 1;
  size -= 1;
  // Every check gets the same text but builds its own copy, so in-place rewrites by one scan do
  // not reach the next.
  ParmEntry(data, size, selector);
  Rights(data, size);
  StatsWalk(data, size);
  Records(data, size);
  SetWalk(data, size, selector);
  Diagnostics(data, size);
  return 0;
}
