// Open files and locks: the open files of the connections on a volume (one page per
// connection, "listOpenFilesByConnection"), the locks on one file ("listFileLocksByFile"),
// closing a file and releasing a connection's locks.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "connections/fields.h"
#include "kmx/connections.h"
#include "transport/console.h"

namespace kmx {
namespace {

using kmx::codes::kInvalid;
using kmx::codes::kNoProgress;
using kmx::codes::kOutOfMemory;
using kmx::codes::kPastEnd;

// The request buffer is the name's length plus this much, which covers the tags around the name.
constexpr size_t kRequestRoom = 256;  // beyond the name a request carries
// Returned by BuildFileLockRequest when RequestText can't hand out its text.
constexpr unsigned int kRequestTooLong = 119;
constexpr int kOpenFilesPageSize = 1;  // one connection per page

// The text of a request with a name in it: 0, 12 when the buffer can't be had, or
// `tooLong` when the text would not fit.
template <typename Write>
unsigned int NamedRequest(const char* name, char** request, int* length, unsigned int tooLong,
                          Write&& write) {
  // The outputs are cleared first, so every failure leaves a null request and a length of 0.
  if (request) *request = nullptr;
  if (length) *length = 0;
  if (name == nullptr || request == nullptr || length == nullptr) return kInvalid;
  RequestText text(std::strlen(name) + kRequestRoom);
  if (!text.Ok()) return kOutOfMemory;
  text.OpenWithPid(tags[T_kmxConsoleRequest]);
  // write adds the command body after the opening tag.
  write(text);
  *request = text.Release(length);
  return *request ? 0 : tooLong;
}

// The close scanners' complaint about a reply without its envelope or command.
unsigned int ReplyStartMissing() {
  // fflush(nullptr) flushes every open output stream, not only stdout.
  std::fputs("error from reply start\n", stdout);
  std::fflush(nullptr);
  return kInvalid;
}

// What a page of the open-file list says, and where its entries start.
struct OpenFilesPage {
  // more comes from the moreFlag element, count is how many connections the page holds, and next
  // is the start index of the following page. offset is where the body begins;
  // ScanVolumeOpenFilesReply advances it past each entry.
  bool more = false;
  int count = 0;
  int next = 0;
  int offset = 0;
};

unsigned int ReadPage(const Reply& reply, OpenFilesPage* page) {
  if (unsigned int rc =
          GetIterationInfo(reply.text, reply.length, &page->more, &page->count, &page->next))
    return rc;
  char* body = nullptr;
  if (unsigned int rc =
          GetReplyBody(reply.text, reply.length, tags[T_listOpenFilesByConnection], &body))
    return rc;
  page->offset = static_cast<int>(body - reply.text);
  return 0;
}

// The name block of an open-file record. The record owns it while its openFiles points at it;
// a callback that sets openFiles to null (or elsewhere) has taken it over.
class NameBlock {
 public:
  // record must outlive the NameBlock; the destructor reads record->openFiles.
  explicit NameBlock(ConnOpenFileInfo* record) : record_(record) {}
  // Frees the block only while the record still points at it.
  ~NameBlock() { std::free(Owned()); }
  NameBlock(const NameBlock&) = delete;
  NameBlock& operator=(const NameBlock&) = delete;

  // Zeroes the record and gives it a block of at least size bytes: the one it still owns when
  // that is large enough, else a new one. False when memory runs out.
  bool Renew(size_t size) {
    // Example: Renew(1000) allocates 1000 bytes; Renew(800) then reuses them; Renew(1200) frees
    // them and allocates 1200. A block the callback has taken over is never freed here, and a new
    // one is allocated instead.
    char* block = Owned();
    if (block != nullptr && size_ < size) {
      std::free(block);
      block = nullptr;
    }
    if (block == nullptr) {
      // A size of 0 still gets one byte, so openFiles is never left null merely because the size
      // was 0.
      block = static_cast<char*>(std::malloc(size > 0 ? size : 1));
      size_ = size;
    }
    *record_ = ConnOpenFileInfo{};
    record_->openFiles = block_ = block;
    return block != nullptr;
  }

 private:
  char* Owned() {
    // When the record no longer points at the block, ownership has passed elsewhere, and the claim
    // on it is dropped.
    if (block_ != nullptr && record_->openFiles != block_) block_ = nullptr;
    return block_;
  }
  ConnOpenFileInfo* record_;
  char* block_ = nullptr;
  size_t size_ = 0;
};

}  // namespace
}  // namespace kmx

using namespace kmx;

// maxItems is fixed at kOpenFilesPageSize. GetVolumeOpenFiles passes -1 for the first page, while
// GetConnVolumeOpenFiles passes the station as the start index.
char* BuildVolumeOpenFilesRequest(const char* volumeName, int startIndex, int* length) {
  if (volumeName == nullptr || length == nullptr) return nullptr;
  RequestText text(std::strlen(volumeName) + kRequestRoom);
  text.OpenWithPid(tags[T_kmxConsoleRequest]);
  text.Add("<%s>\n<%s>%s</%s><%s>%d</%s><%s>%d</%s>\n</%s></%s>", tags[T_listOpenFilesByConnection],
           tags[T_volumeName], volumeName, tags[T_volumeName], tags[T_startIndex], startIndex,
           tags[T_startIndex], tags[T_maxItems], kOpenFilesPageSize, tags[T_maxItems],
           tags[T_listOpenFilesByConnection], tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

unsigned int GetIterationInfo(char* reply, int replyLength, bool* more, int* count,
                              int* nextStartIndex) {
  // All outputs that were given are cleared first, so any failure leaves false and zeros.
  if (more) *more = false;
  if (count) *count = 0;
  if (nextStartIndex) *nextStartIndex = 0;
  if (reply == nullptr || replyLength <= 0 || more == nullptr || count == nullptr ||
      nextStartIndex == nullptr)
    return kInvalid;
  char* last = reply + replyLength - 1;
  char* start = reply;
  XML_skipWhiteSpace(&start, last);
  XML_ElementInfo_s iteration{};
  if (start > last || XML_GetTagElement(tags[T_iterationInfo], start, last, &iteration) != 0 ||
      iteration.data == nullptr)
    return kInvalid;
  // The paging elements are looked for from the content of "iterationInfo" on.
  char* from = iteration.data;
  XML_skipWhiteSpace(&from, last);
  XML_ElementInfo_s flag{};
  if (from > last || XML_GetTagElement(tags[T_moreFlag], from, last, &flag) != 0 ||
      flag.data == nullptr)
    return kInvalid;
  const char* yes = "yes";
  *more = flag.dataLength >= 3;
  for (int i = 0; i < 3 && *more; ++i) *more = (flag.data[i] | 0x20) == yes[i];
  // The count and the next start index are searched for from the content of iterationInfo up to
  // the end of the reply.
  if (xml::ElementNumber(tags[T_stationNumberCount], from, last, count) != 0) return kInvalid;
  if (xml::ElementNumber(tags[T_startIndex], from, last, nextStartIndex) != 0) return kInvalid;
  return 0;
}

unsigned int ScanVolumeOpenFilesReply(char* reply, int replyLength, int* offset, int areaSize,
                                      ConnOpenFileInfo* entry) {
  if (reply == nullptr || replyLength <= 0 || offset == nullptr || entry == nullptr ||
      *offset < 0)
    return kInvalid;
  // An offset at or past the end gives kPastEnd, which is kept apart from kInvalid so a caller can
  // tell the end of the reply from a bad entry.
  if (*offset >= replyLength) return kPastEnd;
  // entry->openFiles must already point at a writable area of areaSize bytes; the names are copied
  // there.
  if (entry->openFiles == nullptr || areaSize < 0) return kInvalid;
  XML_ElementInfo_s connection{};
  if (XML_GetTagElement(tags[T_connectionTag], reply + *offset, reply + replyLength - 1,
                        &connection) != 0 ||
      connection.dataLength == 0)
    return kInvalid;
  // Everything of the entry is looked for inside it.
  XML_ElementInfo_s station{};
  int32_t stationNumber = 0;
  // The station number is read in base 10 and must appear inside this entry.
  if (xml::Child(connection, tags[T_stationNumberTag], &station) != 0 ||
      xml::ContentNumber(station, &stationNumber, 10) != 0)
    return kInvalid;
  entry->stationNumber = stationNumber;
  // The open-file list is looked for only after the station element.
  char* position = station.elementEnd + 1;
  char* write = entry->openFiles;
  XML_ElementInfo_s list{};
  if (unsigned int rc = conn::ScanNameList(T_openFiles, T_openFilesCount, &position,
                                           connection.dataLast + 1, &entry->openFilesCount,
                                           entry->openFiles + areaSize, &write, &list))
    return rc;
  XML_ElementInfo_s user{};
  // userName is searched from the start of the openFiles content to the end of the entry.
  if (XML_GetTagElement(tags[T_userName], list.data, connection.dataLast, &user) != 0 ||
      xml::CopyFound(user, entry->userName, sizeof entry->userName) != 0)
    return kInvalid;
  *offset = xml::OffsetAfter(reply, connection);
  return 0;
}

// One record and one name block are reused for every entry. Each callback sees the same record,
// refilled, and a nonzero callback result ends the walk and is returned.
unsigned int GetVolumeOpenFiles(char* volumeName, VolumeOpenFilesCallback callback, Logger* log,
                                void* context) {
  if (volumeName == nullptr || callback == nullptr) return kInvalid;
  ConnOpenFileInfo record{};
  NameBlock names(&record);
  // -1 asks for the first page, so any next index of 0 or more counts as progress.
  int start = -1;
  for (;;) {
    int length = 0;
    char* request = BuildVolumeOpenFilesRequest(volumeName, start, &length);
    if (request == nullptr) return kOutOfMemory;
    Exchange how;
    how.log = log;
    OpenFilesPage page;
    unsigned int rc = Run(how, request, length, [&](const Reply& reply) -> unsigned int {
      if (unsigned int failed = ReadPage(reply, &page)) return failed;
      for (int pass = 0; pass < page.count; ++pass) {
        // Names are copied out of the reply, so a block of the reply's length always holds them.
        // The same length is passed as areaSize.
        if (!names.Renew(static_cast<size_t>(reply.length))) return kOutOfMemory;
        if (ScanVolumeOpenFilesReply(reply.text, reply.length, &page.offset, reply.length,
                                     &record) != 0) {
          // Stepped over; the page ends where no further entry is.
          if (!conn::StepOverEntry(reply.text, reply.length, tags[T_listOpenFilesByConnection],
                                   &page.offset))
            break;
          // An entry that was stepped over still uses up one of page.count passes.
          continue;
        }
        if (int stop = callback(&record, context)) return static_cast<unsigned int>(stop);
      }
      return 0;
    });
    if (rc != 0) return rc;
    if (!page.more) return 0;
    // The pages run upwards; one that starts no higher than this one would go nowhere.
    if (page.next <= start) return kNoProgress;
    start = page.next;
  }
}

// Asks for a single page starting at station. The entry is handed to callback only when the page
// holds exactly one entry, it reads whole, and it belongs to that station; otherwise the result is
// 0 without a call.
unsigned int GetConnVolumeOpenFiles(int station, char* volumeName,
                                    ConnVolumeOpenFilesCallback callback, Logger* log,
                                    void* context) {
  if (volumeName == nullptr || callback == nullptr) return kInvalid;
  int length = 0;
  char* request = BuildVolumeOpenFilesRequest(volumeName, station, &length);
  if (request == nullptr) return kOutOfMemory;
  ConnOpenFileInfo record{};
  NameBlock names(&record);
  Exchange how;
  how.log = log;
  return Run(how, request, length, [&](const Reply& reply) -> unsigned int {
    OpenFilesPage page;
    if (unsigned int rc = ReadPage(reply, &page)) return rc;
    if (page.count != 1) return 0;
    if (!names.Renew(static_cast<size_t>(reply.length))) return kOutOfMemory;
    if (ScanVolumeOpenFilesReply(reply.text, reply.length, &page.offset, reply.length,
                                 &record) != 0 ||
        record.stationNumber != station)
      return 0;
    return static_cast<unsigned int>(callback(&record, volumeName, context));
  });
}

unsigned int BuildFileLockRequest(char* fileName, char** request, int* length) {
  // Any failure to produce the text gives kRequestTooLong.
  return NamedRequest(fileName, request, length, kRequestTooLong, [&](RequestText& text) {
    text.Add("<%s>\n<%s>%s</%s>\n</%s></%s>", tags[T_listFileLocksByFile], tags[T_fileName],
             fileName, tags[T_fileName], tags[T_listFileLocksByFile], tags[T_kmxConsoleRequest]);
  });
}

unsigned int GetActualCount(char* reply, int replyLength, int* count) {
  if (reply == nullptr || replyLength <= 0 || count == nullptr) return kInvalid;
  char* last = reply + replyLength - 1;
  char* start = reply;
  XML_skipWhiteSpace(&start, last);
  if (start > last) return kInvalid;
  // actualLockCount is searched from the first non-blank character to the end of the reply.
  return xml::ElementNumber(tags[T_actualLockCount], start, last, count) == 0 ? 0 : kInvalid;
}

// The fourth parameter is not used. stationNumber, taskNumber, accessRights and kmxFileHandle are
// read in base 10 in that order, then userName; each is looked for after the one before, so a
// field out of order fails the entry.
unsigned int ScanFileLocksByFileReply(char* reply, int replyLength, int* offset, int,
                                      FileLockInfo* entry) {
  if (reply == nullptr || replyLength <= 0 || offset == nullptr || entry == nullptr ||
      *offset < 0)
    return kInvalid;
  if (*offset >= replyLength) return kPastEnd;
  XML_ElementInfo_s connection{};
  if (XML_GetTagElement(tags[T_connectionTag], reply + *offset, reply + replyLength - 1,
                        &connection) != 0 ||
      connection.dataLength == 0)
    return kInvalid;
  // In this order, each behind the one before, inside the entry.
  struct {
    int tag;
    uint32_t* value;
  } const numbers[] = {
      {T_stationNumberTag, &entry->stationNumber},
      {T_taskNuber, &entry->taskNumber},
      {T_accessRights, &entry->accessRights},
      {T_kmxFileHandle, &entry->kmxFileHandle},
  };
  char* from = connection.data;
  char* last = connection.dataLast;
  XML_ElementInfo_s found{};
  for (const auto& number : numbers) {
    if (from > last || XML_GetTagElement(tags[number.tag], from, last, &found) != 0 ||
        xml::ContentNumber(found, number.value, 10) != 0)
      return kInvalid;
    // The next field is searched for after this element, which enforces the order.
    from = found.elementEnd + 1;
  }
  if (from > last || XML_GetTagElement(tags[T_userName], from, last, &found) != 0 ||
      xml::CopyFound(found, entry->userName, sizeof entry->userName) != 0)
    return kInvalid;
  *offset = xml::OffsetAfter(reply, connection);
  return 0;
}

unsigned int GetFileLockInfo(char* fileName, FileLockCallback callback, Logger* log,
                             void* context) {
  if (fileName == nullptr || callback == nullptr) return kInvalid;
  char* request = nullptr;
  int length = 0;
  if (unsigned int rc = BuildFileLockRequest(fileName, &request, &length)) return rc;
  Exchange how;
  how.log = log;
  return Run(how, request, length, [&](const Reply& reply) -> unsigned int {
    // An empty reply gives 0 without calling the callback.
    if (reply.text == nullptr || reply.length <= 0) return 0;
    int count = 0;
    if (unsigned int rc = GetActualCount(reply.text, reply.length, &count)) return rc;
    char* body = nullptr;
    if (unsigned int rc =
            GetReplyBody(reply.text, reply.length, tags[T_listFileLocksByFile], &body))
      return rc;
    int offset = static_cast<int>(body - reply.text);
    // Unreadable entries are stepped over, and the last scan failure is returned once the walk
    // ends, unless a callback stops the walk first.
    unsigned int lastFailure = 0;
    // Passes are bounded by actualLockCount, not by how many connection items the reply holds.
    for (int pass = 0; pass < count; ++pass) {
      // Each pass starts from a zeroed record, so fields from the previous entry never carry over.
      FileLockInfo record{};
      unsigned int scanned =
          ScanFileLocksByFileReply(reply.text, reply.length, &offset, 0, &record);
      if (scanned != 0) {
        lastFailure = scanned;
        if (!conn::StepOverEntry(reply.text, reply.length, tags[T_listFileLocksByFile],
                                 &offset))
          break;
        continue;
      }
      if (int stop = callback(&record, context)) return static_cast<unsigned int>(stop);
    }
    return lastFailure;
  });
}

unsigned int BuildCloseFileRequest(char* fileName, char** request, int* length) {
  // Here any failure to produce the text gives kOutOfMemory.
  return NamedRequest(fileName, request, length, kOutOfMemory, [&](RequestText& text) {
    text.Add("<%s>\n<%s>%s</%s>\n</%s></%s>", tags[T_fileClose], tags[T_fileName], fileName,
             tags[T_fileName], tags[T_fileClose], tags[T_kmxConsoleRequest]);
  });
}

unsigned int ScanCloseFileReply(char* reply, int replyLength, void*) {
  if (reply == nullptr || replyLength <= 0) return kInvalid;
  XML_ElementInfo_s command{};
  // A reply without the envelope or the fileClose command prints a line and gives kInvalid.
  // Success also needs a fileName child.
  if (xml::FindVerb(reply, replyLength, tags[T_kmxConsoleReply], tags[T_fileClose], &command) != 0)
    return ReplyStartMissing();
  XML_ElementInfo_s name{};
  return xml::Child(command, tags[T_fileName], &name) == 0 ? 0 : kInvalid;
}

namespace {

// The close requests dump only the reply and log no failure of their own.
template <typename Scan>
unsigned int SendClose(char* request, int length, Logger* log, Scan&& scan) {
  Exchange how;
  how.log = log;
  // Only the reply is dumped; the request is not.
  how.dumpRequest = false;
  how.sendFailed = nullptr;
  return Run(how, request, length,
             [&](const Reply& reply) { return scan(reply.text, reply.length); });
}

}  // namespace

unsigned int CloseFileRequest(char* fileName, Logger* log) {
  char* request = nullptr;
  int length = 0;
  if (unsigned int rc = BuildCloseFileRequest(fileName, &request, &length)) return rc;
  return SendClose(request, length, log, [](char* reply, int replyLength) {
    return ScanCloseFileReply(reply, replyLength, nullptr);
  });
}

unsigned int BuildCloseConnectionLocksRequest(int station, char** request, int* length) {
  // The empty name makes the buffer exactly kRequestRoom bytes.
  return NamedRequest("", request, length, kOutOfMemory, [&](RequestText& text) {
    text.Add("<%s>\n<%s>%d</%s>\n</%s></%s>", tags[T_closeConnectionLocksTag],
             tags[T_stationNumberTag], station, tags[T_stationNumberTag],
             tags[T_closeConnectionLocksTag], tags[T_kmxConsoleRequest]);
  });
}

unsigned int ScanCloseConnectionLocksReply(char* reply, int replyLength) {
  if (reply == nullptr || replyLength <= 0) return kInvalid;
  XML_ElementInfo_s command{};
  if (xml::FindVerb(reply, replyLength, tags[T_kmxConsoleReply], tags[T_closeConnectionLocksTag],
                    &command) != 0)
    return ReplyStartMissing();
  // Success needs only the command element in the reply; nothing inside it is checked.
  return 0;
}

unsigned int CloseConnectionLocksRequest(int station, Logger* log) {
  char* request = nullptr;
  int length = 0;
  if (unsigned int rc = BuildCloseConnectionLocksRequest(station, &request, &length)) return rc;
  return SendClose(request, length, log, ScanCloseConnectionLocksReply);
}
