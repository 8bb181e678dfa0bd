// Diagnostics and logger-level requests to kmxserv, and the storage bridge's log-level and
// version texts.
#include <strings.h>

#include <cstring>

#include "kmx/server.h"
#include "kmx/tags.h"
#include "kmx/transport.h"
#include "transport/console.h"
#include "xml/item_read.h"
#include "xml/reply_walk.h"
#include "xml/tag_index.h"

namespace kmx::server {
using namespace kmx::xml;
namespace {

constexpr size_t kRequestSize = 256;
// The diagnostics request carries only two numbers, so it gets a fixed and larger capacity than
// the others.
constexpr size_t kDiagRequestSize = 1024;

// <ROOT pid="N"><VERB>\n
void Open(RequestText& text, const char* root, const char* verb) {
  // The root and verb are passed as text, so the same pair of helpers builds both
  // kmxConsoleRequest and kmx2zaf_request texts.
  text.OpenWithPid(root);
  text.Add("<%s>\n", verb);
}

// \n</VERB></ROOT>, then the text (null when anything failed).
char* Close(RequestText& text, const char* root, const char* verb, int* length) {
  text.Add("\n</%s></%s>", verb, root);
  return text.Release(length);
}

// The level words the daemon takes as a filter, and the element each one writes.
struct LevelWord {
  const char* word;
  int tag;
};
// Both "Everything" and "All" write T_levelEverything. A word absent from this table is sent as
// free text instead of as a filter.
const LevelWord kLevelWords[] = {
    {"Debug", T_levelDebug},           {"Dump", T_levelDump},
    {"Error", T_levelError},           {"Everything", T_levelEverything},
    {"All", T_levelEverything},        {"Info", T_levelInfo},
    {"Nothing", T_levelNothing},       {"Warning", T_levelWarning},
};

// The element of a level word (any case); -1 for any other text.
int FilterTag(const char* level) {
  // The first match wins, compared without regard to case. For example, "warning" gives
  // T_levelWarning and "Verbose" gives -1.
  for (const LevelWord& entry : kLevelWords)
    if (::strcasecmp(level, entry.word) == 0) return entry.tag;
  return -1;
}

}  // namespace
}  // namespace kmx::server

using namespace kmx;
using namespace kmx::codes;
using namespace kmx::server;
using namespace kmx::xml;

char* BuildDiagRequest(int* length, int level, int resetAll) {
  RequestText text(kDiagRequestSize);
  Open(text, tags[T_kmxConsoleRequest], tags[T_diagnostics]);
  text.Add("<%s>%d</%s>", tags[T_diagLevel], level, tags[T_diagLevel]);
  // The level is always written. The resetAll element is added, holding 1, only for a nonzero
  // flag.
  if (resetAll != 0) text.Add("<%s>%d</%s>", tags[T_resetAll], 1, tags[T_resetAll]);
  return Close(text, tags[T_kmxConsoleRequest], tags[T_diagnostics], length);
}

// Reads a request shaped like BuildDiagRequest's output. A missing diagLevel gives kInvalid, an
// empty one gives level 0, and resetAll becomes 1 whenever its element is present, whatever it
// holds.
unsigned int ScanDiagRequest(char* request, int length, int* level, int* resetAll) {
  if (request == nullptr || length <= 0) return kInvalid;
  if (resetAll) *resetAll = 0;
  char* last = request + length - 1;
  XML_ElementInfo_s found{};
  if (XML_GetTagElement(tags[T_diagLevel], request, last, &found) != 0) return kInvalid;
  int32_t value = 0;
  if (found.data != nullptr) ContentNumber(found, &value);
  if (level) *level = value;
  found = XML_ElementInfo_s{};
  if (resetAll && XML_GetTagElement(tags[T_resetAll], request, last, &found) == 0) *resetAll = 1;
  return 0;
}

// Walks the diagValue items one call at a time. The first call passes *offset 0 and starts after
// diagLevel. Each call stores the offset past the item it read, for the caller to pass back. An
// offset at or past length ends the walk with kPastEnd.
unsigned int ScanDiagReply(char* reply, int length, int* offset, char* value, int* number) {
  if (offset == nullptr || reply == nullptr || length <= 0 || *offset < 0) return kInvalid;
  char* cursor = nullptr;
  if (*offset == 0) {
    XML_ElementInfo_s diagnostics{};
    if (unsigned int rc = FindVerb(reply, length, tags[T_kmxConsoleReply], tags[T_diagnostics],
                                   &diagnostics))
      return rc;
    XML_ElementInfo_s level{};
    if (Child(diagnostics, tags[T_diagLevel], &level) != 0) return kInvalid;
    // The walk starts at diagLevel's content, or just past its element when it has no content.
    cursor = level.data ? level.data : level.elementEnd + 1;
    if (cursor > reply + length - 1) return kInvalid;
  } else {
    if (*offset >= length) return kPastEnd;
    cursor = reply + *offset;
  }
  XML_ElementInfo_s item{};
  if (XML_GetTagElement(tags[T_diagValue], cursor, reply + length - 1, &item) != 0)
    return kInvalid;
  // Past this element whatever it holds: a walk goes on behind one that doesn't fit.
  *offset = OffsetAfter(reply, item);
  if (value) {
    // Cleared first, so an item without content yields an empty text.
    value[0] = '\0';
    if (item.data != nullptr) {
      if (unsigned int rc = CopyBounded(item.data, item.dataLength, value, KMX_DIAG_VALUE_SIZE))
        return rc;
    }
  }
  // The value attribute is required. Without it the call fails, though *offset and the text are
  // already updated.
  if (XML_GetTagAttribute(tags[T_value], &item) != 0) return kInvalid;
  // Only the low 32 bits of the parsed number are kept. For example, 4294967297 becomes 1.
  if (number) {
    *number = static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(
        ParseSigned(item.attrValue, item.attrValue + item.attrValueLength - 1))));
  }
  return 0;
}

char* BuildLoggerLevelRequest(int* length, const char* level, const char* fileName) {
  // Both strings are needed. Their lengths are added to the room because both are copied into the
  // text verbatim.
  if (level == nullptr || fileName == nullptr) return nullptr;
  RequestText text(kRequestSize + std::strlen(level) + std::strlen(fileName));
  Open(text, tags[T_kmxConsoleRequest], tags[T_logger]);
  text.Add("<%s>%s</%s>", tags[T_fileName], fileName, tags[T_fileName]);
  int filter = FilterTag(level);
  if (filter >= 0)
    text.Add("<%s><%s/></%s>", tags[T_filter], tags[filter], tags[T_filter]);
  else
    text.Add("<%s>%s</%s>", tags[T_set], level, tags[T_set]);
  return Close(text, tags[T_kmxConsoleRequest], tags[T_logger], length);
}

unsigned int ScanLoggerLevelReply(char* reply, int length, char* value) {
  XML_ElementInfo_s logger{};
  if (unsigned int rc =
          FindVerb(reply, length, tags[T_kmxConsoleReply], tags[T_logger], &logger))
    return rc;
  // With no buffer, the call only confirms that the reply holds a logger verb.
  if (value == nullptr) return 0;
  // A level that doesn't fit the buffer is refused (22), the buffer left as it was.
  return CopyText(logger, tags[T_value], value, KMX_LOGGER_LEVEL_SIZE);
}

unsigned int KmxlibSetKmx2ZafLogLevel(const char* level) {
  if (level == nullptr) return kInvalid;
  // A failed open returns at once. After a successful open, every path reaches CloseIPCServLib.
  if (unsigned int rc = OpenIPCServLib(KMXSERV_SOCKET_NAME)) return rc;
  int length = 0;
  char* request = BuildLoggerLevelRequest(&length, level, "kmx2zaf.log");
  // A request that couldn't be built is reported as kOutOfMemory, and no exchange is run.
  unsigned int rc = request == nullptr
                        ? kOutOfMemory
                        : Run(Exchange{}, request, static_cast<unsigned long>(length));
  CloseIPCServLib();
  return rc;
}

// The options text is placed verbatim in an options element. That element's name comes from tags,
// while the root and verb come from zafTags.
char* BuildChangeLogLevel(const char* options, int* length) {
  if (options == nullptr) return nullptr;
  RequestText text(kRequestSize + std::strlen(options));
  Open(text, zafTags[Z_kmx2zaf_request], zafTags[Z_change_logging_level]);
  text.Add("<%s>%s</%s>", tags[T_options], options, tags[T_options]);
  return Close(text, zafTags[Z_kmx2zaf_request], zafTags[Z_change_logging_level], length);
}

// The request is an empty version verb under the kmx2zaf_request root.
char* BuildGetVersion(int* length) {
  RequestText text(kRequestSize);
  Open(text, zafTags[Z_kmx2zaf_request], tags[T_versionTag]);
  return Close(text, zafTags[Z_kmx2zaf_request], tags[T_versionTag], length);
}
