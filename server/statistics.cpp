// Server statistics: the typed entries of "serverStatistics" handed to a callback, and the same
// figures read into the fixed record.
#include <cstdint>
#include <cstring>
#include <iterator>

#include "kmx/server.h"
#include "kmx/tags.h"
#include "transport/console.h"
#include "xml/item_read.h"
#include "xml/reply_walk.h"
#include "xml/tag_index.h"

namespace kmx::server {
using namespace kmx::xml;
namespace {

constexpr size_t kRequestSize = 256;

// Picks the reader for an entry and the width written into the record: Unsigned64 stores 8 bytes,
// Unsigned and Decimal store 4 each, through ReadUnsigned64, ReadUnsigned and ReadDecimal.
enum class Conv : uint8_t { Unsigned64, Unsigned, Decimal };

// One row of the read table: an index into tags, the byte offset of the matching
// ServerStatistics_v1 member, and its conversion. The conversion's width must match the member's
// width, because Store copies exactly that many bytes at the offset.
struct Field {
  int tag;
  size_t offset;
  Conv conv;
};

// Pastes the member name onto T_, so the tag index and the offset come from one name; each listed
// member needs a tag of the same name.
#define KMX_FIELD(f, conv) {T_##f, offsetof(ServerStatistics_v1, f), Conv::conv}
// The record's fields in the order the reply is read.
const Field kStatistics[] = {
    KMX_FIELD(packetsAccepted, Unsigned64),
    KMX_FIELD(packetsDumped, Unsigned64),
    KMX_FIELD(kmxRequests, Unsigned64),
    KMX_FIELD(kmxDuplicateReplies, Unsigned64),
    KMX_FIELD(bytesRead, Unsigned64),
    KMX_FIELD(bytesWritten, Unsigned64),
    KMX_FIELD(serverUpTime, Unsigned),
    KMX_FIELD(logAllowed, Decimal),
    KMX_FIELD(maximumConnectionSlots, Decimal),
    KMX_FIELD(peakConnectionSlots, Decimal),
    KMX_FIELD(connectionSlotsInUse, Decimal),
    KMX_FIELD(connectionSlotsAvailable, Decimal),
    KMX_FIELD(numberOfOpenFiles, Decimal),
    KMX_FIELD(numberOfMountedVolumes, Decimal),
};
#undef KMX_FIELD

// Writes only on success, so a failed read leaves that record field as it was. Copying bytes
// through a char pointer needs no typed access to the record.
template <typename T>
unsigned int Store(unsigned int rc, const T& value, char* at) {
  if (rc == 0) std::memcpy(at, &value, sizeof value);
  return rc;
}

unsigned int ReadField(const XML_ElementInfo_s& parent, const Field& field, char* record) {
  const char* tag = tags[field.tag];
  char* at = record + field.offset;
  switch (field.conv) {
    case Conv::Unsigned64: {
      uint64_t value = 0;
      return Store(ReadUnsigned64(parent, tag, &value), value, at);
    }
    case Conv::Unsigned: {
      uint32_t value = 0;
      return Store(ReadUnsigned(parent, tag, &value), value, at);
    }
    case Conv::Decimal: {
      int32_t value = 0;
      return Store(ReadDecimal(parent, tag, &value), value, at);
    }
  }
  // Reached only for a conv value outside the three enumerators.
  return kMissing;
}

}  // namespace
}  // namespace kmx::server

using namespace kmx;
using namespace kmx::server;
using namespace kmx::xml;

// Builds the compact request with no pid and no line breaks. BuildServerStatisticsRequest builds
// the same request opened with the pid.
char* BuildServerStatsRequest(int version, int* length) {
  RequestText text(kRequestSize);
  text.Add("<%s><%s>", tags[T_kmxConsoleRequest], tags[T_serverStatistics]);
  text.Add("<%s>%d</%s>", tags[T_versionTag], version, tags[T_versionTag]);
  text.Add("</%s></%s>", tags[T_serverStatistics], tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

// Each call yields the next parm entry under serverStatistics through NextReplyItem, with *offset
// keeping the place between calls; a walk starts with *offset at 0 and ends at the first nonzero
// result.
unsigned int ScanServerStatsReply(char* reply, int length, int* offset, char** data,
                                  int* dataLength) {
  // A null offset fails before anything in the reply is read.
  if (offset == nullptr) return kMissing;
  XML_ElementInfo_s parm{};
  unsigned int rc =
      NextReplyItem(reply, length, tags[T_serverStatistics], tags[T_parm], offset, &parm);
  if (rc != 0) return rc;
  // An empty-element entry (<parm/>) has no content: length 0 at the end of its name.
  if (data) *data = parm.data ? parm.data : parm.nameEnd;
  if (dataLength) *dataLength = parm.data ? static_cast<int>(parm.dataLength) : 0;
  return 0;
}

// Builds the request and runs one exchange with the given logger. The reply handler passes each
// entry's content to callback in reply order. A nonzero callback result stops the walk and becomes
// the result.
unsigned int GetServerStats(int version, ServerStatsCallback callback, Logger* logger,
                            void* context) {
  if (callback == nullptr) return kMissing;
  int length = 0;
  char* request = BuildServerStatsRequest(version, &length);
  if (request == nullptr) return kNoMemory;
  Exchange how;
  how.log = logger;
  return Run(how, request, static_cast<unsigned long>(length), [&](const Reply& reply) {
    int offset = 0;
    char* data = nullptr;
    int dataLength = 0;
    // The end of the entries (or a reply without any) is no error.
    while (ScanServerStatsReply(reply.text, reply.length, &offset, &data, &dataLength) == 0) {
      // data is not terminated; dataLength gives its size.
      int rc = callback(context, data, static_cast<unsigned int>(dataLength));
      if (rc != 0) return static_cast<unsigned int>(rc);
    }
    return 0u;
  });
}

// The first argument is ignored.
char* BuildServerStatisticsRequest(void*, int version, int* length) {
  RequestText text(kRequestSize);
  text.OpenWithPid(tags[T_kmxConsoleRequest]);
  text.Add("<%s>\n", tags[T_serverStatistics]);
  text.Add("<%s>%d</%s>", tags[T_versionTag], version, tags[T_versionTag]);
  text.Add("\n</%s></%s>", tags[T_serverStatistics], tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

// After leading whitespace, the reply must start with the serverStatistics element. The version is
// read first and handed back even when stats is null. The fields are read only for version 1, in
// table order; the first failing field stops the read, leaving earlier fields written and later
// ones untouched.
unsigned int ScanServerStatisticsReply(char* reply, int length, unsigned int* version,
                                       ServerStatistics_v1* stats) {
  if (reply == nullptr || length <= 0) return kMissing;
  char* start = reply;
  // last points at the final byte (an inclusive end), as the XML helpers take it.
  char* last = reply + length - 1;
  XML_skipWhiteSpace(&start, last);
  XML_ElementInfo_s body{};
  if (start > last || XML_GetTagElement(tags[T_serverStatistics], start, last, &body) != 0)
    return kMissing;
  int32_t found = 0;
  if (unsigned int rc = ReadDecimal(body, tags[T_versionTag], &found)) return rc;
  if (version) *version = static_cast<unsigned int>(found);
  if (stats == nullptr) return 0;
  // Only the version 1 layout is known. Any other version is still returned through *version, but
  // the record is not filled.
  if (found != 1) return kMissing;
  for (const Field& field : kStatistics) {
    if (unsigned int rc = ReadField(body, field, reinterpret_cast<char*>(stats))) return rc;
  }
  return 0;
}
