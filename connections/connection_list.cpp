// Connection lists and information: the paged "listConnections" list, the full information of
// one connection with its packed name lists, and the server's connection-slot summary.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "connections/fields.h"
#include "kmx/connections.h"
#include "logging/common_log.h"
#include "transport/console.h"

namespace kmx {
namespace {

using namespace kmx::conn;
using kmx::codes::kInvalid;
using kmx::codes::kNoProgress;
using kmx::codes::kOutOfMemory;

// Capacities given to RequestText for the list, information and summary requests; none of these
// requests carries caller text, so their size does not depend on input.
constexpr size_t kListRequestSize = 256;
constexpr size_t kInformationRequestSize = 512;
constexpr size_t kSummaryRequestSize = 256;

using L = ConnectionInfo_v1;
// ReadFields reads these in table order from one connection item, and the first one missing or
// unreadable fails the whole entry. A list item without, say, mfa, or with a name longer than the
// name member, is then stepped over by WalkListPage rather than handed out.
const Field kListFields[] = {
    KMX_FIELD(L, stationNumber, T_stationNumberTag, Conv::Decimal),
    KMX_TEXT(L, name, T_name),
    KMX_FIELD(L, bytesRead, T_bytesRead, Conv::Unsigned64),
    KMX_FIELD(L, bytesWritten, T_bytesWritten, Conv::Unsigned64),
    KMX_FIELD(L, kmxRequests, T_kmxRequests, Conv::Unsigned),
    KMX_TEXT(L, loginTime, T_loginTime),
    KMX_TEXT(L, licensedState, T_licensedState),
    KMX_TEXT(L, encrypted, T_encrypted),
    KMX_TEXT(L, mfa, T_mfa),
};

// The connection's own "name" is not in this table: it is looked up ahead of "openFiles" only.
using G = ConnectionGeneralInfo_v1;
// Any field missing or unreadable here makes ScanConnectionInformationReply give kInvalid.
// Versions 1 and 2 of the reply are both read with this one table.
const Field kInformationFields[] = {
    KMX_FIELD(G, stationNumber, T_stationNumberTag, Conv::Decimal),
    KMX_FIELD(G, authenticationMethod, T_authenticationMethod, Conv::Decimal),
    KMX_FIELD(G, connectionType, T_connectionType, Conv::Decimal),
    KMX_TEXT(G, loginTime, T_loginTime),
    KMX_FIELD(G, loginEpoch, T_loginEpoch, Conv::Unsigned64),
    KMX_TEXT(G, encrypted, T_encrypted),
    KMX_TEXT(G, mfa, T_mfa),
    KMX_TEXT(G, networkAddress, T_networkAddress),
    KMX_FIELD(G, status, T_status, Conv::Unsigned),
    KMX_FIELD(G, privileges, T_privileges, Conv::Unsigned),
    KMX_FIELD(G, kmxRequests, T_kmxRequests, Conv::Unsigned),
    KMX_FIELD(G, bytesRead, T_bytesRead, Conv::Unsigned64),
    KMX_FIELD(G, bytesWritten, T_bytesWritten, Conv::Unsigned64),
};

using S = ServerConnInfo_v1;
// Every summary field is a 32-bit value read in base 10, so a "0x" prefix fails the read.
const Field kSummaryFields[] = {
    KMX_FIELD(S, connectionSlotsAvailable, T_connectionSlotsAvailable, Conv::Decimal),
    KMX_FIELD(S, connectionSlotsInUse, T_connectionSlotsInUse, Conv::Decimal),
    KMX_FIELD(S, licensedConnectionCount, T_licensedConnectionCount, Conv::Decimal),
    KMX_FIELD(S, peakLicenseCount, T_peakLicenseCount, Conv::Decimal),
    KMX_FIELD(S, notLoggedInCount, T_notLoggedInCount, Conv::Decimal),
    KMX_FIELD(S, signingLevel, T_signingLevel, Conv::Decimal),
    KMX_FIELD(S, loginState, T_loginState, Conv::Decimal),
};

// The connection requests dump through the common client log (or the caller's) and log no
// error line of their own.
Exchange Quiet(Logger* log) {
  // Only the log and sendFailed are set here; every other Exchange setting keeps its default, and
  // callers change checkError afterwards.
  Exchange how;
  how.log = log;
  how.sendFailed = nullptr;
  return how;
}

// Result of WalkListPage. A page whose count is below CONNECTION_LIST_PAGE means the daemon had no
// more entries; stopped means the visitor asked to end.
struct PageWalk {
  int counted = 0;  // entries of the page, read or not
  bool stopped = false;
};

// Hands every entry of a list page that reads whole to visit, which returns true to stop. An
// entry that can't be read is stepped over and still counts toward the page.
template <typename Visit>
PageWalk WalkListPage(const Reply& reply, Visit&& visit) {
  PageWalk page;
  // With offset 0, ScanListConnectionsReply finds the first connection item; after each item it
  // points just past that item.
  int offset = 0;
  for (;;) {
    ConnectionInfo_v1 entry{};
    // A failed scan is stepped over with StepOverEntry, so the loop ends only when no further
    // connection item exists or when visit asks to stop.
    unsigned int rc = ScanListConnectionsReply(reply.text, reply.length, &offset, &entry);
    if (rc != 0 &&
        !StepOverEntry(reply.text, reply.length, tags[T_listConnections], &offset))
      break;
    // Unreadable entries count too, so a full page with bad entries is still treated as full and
    // the walk goes on to the next page.
    ++page.counted;
    if (rc == 0 && visit(entry)) {
      page.stopped = true;
      break;
    }
  }
  return page;
}

// The start index of the page after a full one. The list runs upwards: a next start not above
// the one just asked (or beyond what a start index can hold) would go nowhere.
bool NextStart(int asked, int64_t next, int* start) {
  // Example: asked 0 and the last readable station was 41, so next is 42 and the start becomes 42.
  // When a full page had no readable entry, next stays equal to asked and false is returned.
  if (next <= asked || next > INT_MAX) return false;
  *start = static_cast<int>(next);
  return true;
}

}  // namespace

namespace conn {

// Finds listTag from *position, then reads its count from countTag. It copies each name,
// terminated, one after another from *writePosition, which advances by the name's length plus one;
// the names "a" and "bc" take 2 + 3 = 5 bytes. On success, *position is left just past the last
// name.
unsigned int ScanNameList(int listTag, int countTag, char** position, char* end, int* count,
                          char* areaEnd, char** writePosition, XML_ElementInfo_s* found) {
  if (!position || !*position || !end || !count || !areaEnd || !writePosition ||
      !*writePosition || *position >= end)
    return kInvalid;
  XML_ElementInfo_s list{};
  // XML_GetTagElement takes an inclusive last character, hence end - 1. A list element with no
  // content (data null) fails.
  if (XML_GetTagElement(tags[listTag], *position, end - 1, &list) != 0 || !list.data)
    return kInvalid;
  *position = list.data;
  int32_t names = 0;
  if (xml::ReadDecimal(list, tags[countTag], &names) != 0) return kInvalid;
  *count = names;
  // A negative count is stored in *count before it is rejected, so the caller sees it alongside
  // kInvalid.
  if (names < 0) return kInvalid;
  // The names are looked for inside the list only, each behind the one before.
  char* search = list.data;
  for (int32_t i = 0; i < names; ++i) {
    XML_ElementInfo_s name{};
    // Running past the list's last character before count names are found means the list holds
    // fewer names than it claims, so the scan fails.
    if (search > list.dataLast ||
        XML_GetTagElement(tags[T_name], search, list.dataLast, &name) != 0)
      return kInvalid;
    // When the write position has reached or passed areaEnd, the room is 0. CopyContent then
    // decides the outcome, and any nonzero result it gives is returned unchanged.
    size_t room = *writePosition < areaEnd ? static_cast<size_t>(areaEnd - *writePosition) : 0;
    if (unsigned int rc = xml::CopyContent(name, *writePosition, room)) return rc;
    *writePosition += name.dataLength + 1;
    // The next name is searched for only after this element's end, so names are taken in order and
    // none is read twice.
    search = name.elementEnd + 1;
  }
  *position = search;
  if (found) *found = list;
  return 0;
}

}  // namespace conn
}  // namespace kmx

using namespace kmx;

// A startIndex or maxItems of 0 leaves that element out of the request entirely. A null length
// gives a null request.
char* BuildListConnectionRequest(int startIndex, int maxItems, int* length) {
  if (length == nullptr) return nullptr;
  RequestText text(kListRequestSize);
  text.OpenWithPid(tags[T_kmxConsoleRequest]);
  text.Add("<%s>\n", tags[T_listConnections]);
  if (startIndex != 0) text.Add("<%s>%d</%s>", tags[T_startIndex], startIndex, tags[T_startIndex]);
  if (maxItems != 0) text.Add("<%s>%d</%s>", tags[T_maxItems], maxItems, tags[T_maxItems]);
  text.Add("\n</%s></%s>", tags[T_listConnections], tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

unsigned int ScanListConnectionsReply(char* reply, int replyLength, int* offset,
                                      ConnectionInfo_v1* entry) {
  // Offset 0 is always accepted; a nonzero offset must lie inside the reply.
  if (offset == nullptr || entry == nullptr || reply == nullptr || replyLength <= 0 ||
      *offset < 0 || (*offset != 0 && *offset >= replyLength))
    return kInvalid;
  XML_ElementInfo_s connection{};
  if (xml::FindReplyItem(reply, replyLength, tags[T_listConnections], tags[T_connectionTag],
                         *offset, &connection) != 0)
    return kInvalid;
  if (ReadFields(connection, kListFields, entry) != 0) return kInvalid;
  *offset = xml::OffsetAfter(reply, connection);
  return 0;
}

// Walks the list page by page, CONNECTION_LIST_PAGE entries at a time, starting from index 0. Each
// readable entry goes to callback along with context and text. A nonzero callback result ends the
// walk with 0.
unsigned int GetConnectionList(ConnectionListCallback callback, void* context, const char* text) {
  if (callback == nullptr) return kInvalid;
  int start = 0;
  for (;;) {
    int length = 0;
    char* request = BuildListConnectionRequest(start, CONNECTION_LIST_PAGE, &length);
    if (request == nullptr) return kOutOfMemory;
    Exchange how = Quiet(CommonClientLog());
    how.checkError = false;  // an error result on a later page ends the list
    bool listEnded = false;
    PageWalk page;
    int64_t next = start;
    unsigned int rc = Run(how, request, length, [&](const Reply& reply) -> unsigned int {
      if (unsigned int error = CheckForError(static_cast<unsigned int>(reply.length), reply.text,
                                             nullptr)) {
        // An error on the first page is the caller's failure. On a later page it only marks the
        // end of the list.
        if (start == 0) return error;
        listEnded = true;
        return 0;
      }
      page = WalkListPage(reply, [&](ConnectionInfo_v1& entry) {
        if (callback(&entry, context, text) != 0) return true;
        // Held in 64 bits so that a station of INT_MAX gives INT_MAX + 1 without overflow;
        // NextStart then rejects it.
        next = static_cast<int64_t>(entry.stationNumber) + 1;
        return false;
      });
      return 0;
    });
    if (rc != 0) return rc;
    // The walk ends with 0 when the list has ended, the callback has stopped it, or the page came
    // back short.
    if (listEnded || page.stopped || page.counted < CONNECTION_LIST_PAGE) return 0;
    if (!NextStart(start, next, &start)) return kNoProgress;
  }
}

// *count brings in the capacity wanted and takes out the number filled. *startIndex brings in the
// first index and takes out where to resume, or -1 once the list is exhausted. *list receives the
// calloc array even when the result is nonzero, so it must always be released with std::free.
unsigned int GetKMXConnectionList(Logger* log, int* startIndex, ConnectionInfo_v1** list,
                                  unsigned int* count) {
  if (list) *list = nullptr;
  if (startIndex == nullptr || list == nullptr || count == nullptr || *startIndex < 0) {
    if (count) *count = 0;
    return kInvalid;
  }
  // Example: a *count of 0, or one above CONNECTION_LIST_MAX, gives CONNECTION_LIST_MAX; a *count
  // of 5 gives 5.
  unsigned int capacity = *count == 0 || *count > CONNECTION_LIST_MAX ? CONNECTION_LIST_MAX : *count;
  auto* array = static_cast<ConnectionInfo_v1*>(std::calloc(capacity, sizeof(ConnectionInfo_v1)));
  *count = 0;
  if (array == nullptr) return kOutOfMemory;

  unsigned int filled = 0;
  unsigned int rc = 0;
  for (;;) {
    const int asked = *startIndex;
    int length = 0;
    char* request = BuildListConnectionRequest(asked, CONNECTION_LIST_PAGE, &length);
    if (request == nullptr) {
      rc = kOutOfMemory;
      break;
    }
    Exchange how = Quiet(log);
    how.checkError = false;
    bool done = false;
    int64_t next = asked;
    rc = Run(how, request, length, [&](const Reply& reply) -> unsigned int {
      if (unsigned int error = CheckForError(static_cast<unsigned int>(reply.length), reply.text,
                                             nullptr)) {
        if (asked == 0) return error;
        *startIndex = -1;  // a later start the daemon refuses: the list is exhausted
        done = true;
        return 0;
      }
      PageWalk page = WalkListPage(reply, [&](ConnectionInfo_v1& entry) {
        // filled never reaches past capacity here, because the visitor returns true at capacity,
        // which ends both the page walk and the outer loop.
        array[filled++] = entry;
        next = static_cast<int64_t>(entry.stationNumber) + 1;
        *startIndex = static_cast<int>(static_cast<uint32_t>(next));
        return filled == capacity;
      });
      // A stopped page means the array is full and *startIndex already holds the resume point. A
      // short page means the list is done.
      if (page.stopped) {
        done = true;
      } else if (page.counted < CONNECTION_LIST_PAGE) {
        *startIndex = -1;
        done = true;
      }
      return 0;
    });
    if (rc != 0 || done) break;
    int following = 0;
    if (!NextStart(asked, next, &following)) {
      rc = kNoProgress;
      break;
    }
    *startIndex = following;
  }
  *list = array;
  *count = filled;
  // rc may be nonzero even though some entries were filled and handed out in *list.
  return rc;
}

// The first parameter is not used. Version and station go into the request's connection element.
char* BuildConnectionInformationRequest(void*, int station, int version, int* length) {
  if (length == nullptr) return nullptr;
  RequestText text(kInformationRequestSize);
  text.OpenWithPid(tags[T_kmxConsoleRequest]);
  text.Add("<%s>\n<%s><%s>%d</%s><%s>%d</%s></%s>\n</%s></%s>", tags[T_connectionInformationTag],
           tags[T_connectionTag], tags[T_versionTag], version, tags[T_versionTag],
           tags[T_stationNumberTag], station, tags[T_stationNumberTag], tags[T_connectionTag],
           tags[T_connectionInformationTag], tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

unsigned int ScanConnectionInformationReply(char* reply, int replyLength, int* version,
                                            ConnectionInformation** out) {
  if (out) *out = nullptr;
  if (version == nullptr || out == nullptr) return kInvalid;
  XML_ElementInfo_s body{};
  XML_ElementInfo_s connection{};
  if (xml::FindVerb(reply, replyLength, tags[T_kmxConsoleReply], tags[T_connectionInformationTag],
                    &body) != 0 ||
      xml::Child(body, tags[T_connectionTag], &connection) != 0)
    return kInvalid;
  int32_t replyVersion = 0;
  if (xml::ReadDecimal(connection, tags[T_versionTag], &replyVersion) != 0) return kInvalid;
  *version = replyVersion;
  // *version is written before the version is checked, so the caller learns what version the reply
  // carried even when it is rejected.
  if (replyVersion != 1 && replyVersion != 2) return kInvalid;

  // The name lists follow the record in the same block; every name was a piece of the reply.
  const size_t blockSize = sizeof(ConnectionGeneralInfo_v1) + static_cast<size_t>(replyLength);
  // The block is freed by unique_ptr on every failure return and released to the caller only at
  // the end.
  std::unique_ptr<char, decltype(&std::free)> block(static_cast<char*>(std::malloc(blockSize)),
                                                    &std::free);
  if (!block) return kOutOfMemory;
  auto* record = reinterpret_cast<ConnectionGeneralInfo_v1*>(block.get());
  // Zeroing first makes the members not in kInformationFields, such as name and the list pointers,
  // start empty.
  std::memset(record, 0, sizeof *record);
  if (ReadFields(connection, kInformationFields, record) != 0) return kInvalid;

  char* position = connection.data;
  char* end = connection.dataLast + 1;
  char* areaEnd = block.get() + blockSize;
  // The name area begins right after the record, and areaEnd bounds every copy into it.
  char* write = block.get() + sizeof *record;
  // openFiles points at the area even when the list has no names.
  record->openFiles = write;
  XML_ElementInfo_s openFiles{};
  if (unsigned int rc = ScanNameList(T_openFiles, T_openFilesCount, &position, end,
                                     &record->openFilesCount, areaEnd, &write, &openFiles))
    return rc;
  // The connection's own name lies ahead of its open files.
  char* openFilesStart = openFiles.nameEnd - std::strlen(tags[T_openFiles]) - 1;
  // When the openFiles tag starts right at the beginning of the content, there is no room for a
  // name and the reply is rejected.
  if (openFilesStart <= connection.data ||
      xml::CopyElement(tags[T_name], connection.data, openFilesStart - 1, record->name,
                       sizeof record->name) != 0)
    return kInvalid;
  // The security-equals names follow the open-file names in the same area. The scan continues from
  // the position left after the last open file.
  record->securityEquals = write;
  if (unsigned int rc = GetSecurityEquals(&position, end, &record->secEqualsCount, areaEnd, &write))
    return rc;
  *out = record;
  block.release();
  return 0;
}

// *version brings in the version to ask for and takes out the version the reply carried.
unsigned int GetConnInfo(unsigned long station, int* version, ConnectionGeneralInfo_v1** out) {
  if (out) *out = nullptr;
  if (version == nullptr || out == nullptr) return kInvalid;
  int length = 0;
  char* request =
      BuildConnectionInformationRequest(nullptr, static_cast<int>(station), *version, &length);
  // A request that can't be built gives 0xFFFFFFFF here, not kOutOfMemory.
  if (request == nullptr) return 0xFFFFFFFFu;
  Exchange how = Quiet(CommonClientLog());
  how.checkError = false;  // an error reply fails the scan
  return Run(how, request, length, [&](const Reply& reply) {
    return ScanConnectionInformationReply(reply.text, reply.length, version, out);
  });
}

// Same scan as ScanNameList for the openFiles list; the list element found is not passed back.
unsigned int GetOpenFiles(char** position, char* end, int* count, char* areaEnd,
                          char** writePosition) {
  return ScanNameList(T_openFiles, T_openFilesCount, position, end, count, areaEnd, writePosition,
                      nullptr);
}

unsigned int GetSecurityEquals(char** position, char* end, int* count, char* areaEnd,
                               char** writePosition) {
  return ScanNameList(T_securityEquals, T_secEqualsCount, position, end, count, areaEnd,
                      writePosition, nullptr);
}

// Unlike the other request builders, this one writes the console request tag directly instead of
// using OpenWithPid.
char* BuildServerConnInfoRequest(int* length) {
  if (length == nullptr) return nullptr;
  RequestText text(kSummaryRequestSize);
  text.Add("<%s><%s></%s></%s>", tags[T_kmxConsoleRequest], tags[T_serverConnInfo],
           tags[T_serverConnInfo], tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

unsigned int ScanServerConnInfoReply(char* reply, int replyLength, int* version,
                                     ServerConnInfo_v1* info) {
  if (version == nullptr || info == nullptr) return kInvalid;
  XML_ElementInfo_s summary{};
  if (xml::FindVerb(reply, replyLength, tags[T_kmxConsoleReply], tags[T_serverConnInfo],
                    &summary) != 0)
    return kInvalid;
  int32_t replyVersion = 0;
  if (xml::ReadDecimal(summary, tags[T_versionTag], &replyVersion) != 0) return kInvalid;
  *version = replyVersion;
  // Only version 1 is read. The fields are read only after the version check passes.
  if (replyVersion != 1) return kInvalid;
  return ReadFields(summary, kSummaryFields, info);
}

unsigned int GetServerConnInfo(ServerConnInfo_v1* info, unsigned long errorTextSize,
                               char* errorText) {
  if (info == nullptr) return kInvalid;
  *info = ServerConnInfo_v1{};
  int length = 0;
  char* request = BuildServerConnInfoRequest(&length);
  // A request that can't be built gives kInvalid here.
  if (request == nullptr) return kInvalid;
  Exchange how = Quiet(CommonClientLog());
  // errorText and its size are handed on through the Exchange.
  how.errorText = errorText;
  how.errorTextSize = errorTextSize;
  return Run(how, request, length, [&](const Reply& reply) {
    // The reply's version is checked inside the scan and then discarded.
    int version = 0;
    return ScanServerConnInfoReply(reply.text, reply.length, &version, info);
  });
}
