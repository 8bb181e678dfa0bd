// The article service: "CSI_Request" texts on the caller's socket name, "CSI_Reply" answers
// walked entry by entry ("idInfo" elements).
#include <cstdlib>
#include <cstring>

#include "kmx/articles.h"
#include "kmx/tags.h"
#include "kmx/xml.h"
#include "transport/console.h"
#include "xml/item_read.h"
#include "xml/reply_walk.h"
#include "xml/tag_index.h"
#include "base/result_codes.h"

namespace kmx::csi {
namespace {

using namespace kmx::codes;
using namespace kmx::xml;

// Element names written into requests and searched for in replies: kRequest roots every request,
// kReplyRoot is the root FindVerb looks under, and the others name the body element that selects
// the operation.
constexpr char kRequest[] = "CSI_Request";
constexpr char kReplyRoot[] = "CSI_Reply";
constexpr char kEnumeration[] = "CSI_enumeration";
constexpr char kModify[] = "CSI_modify";
constexpr char kGet[] = "CSI_get";
constexpr char kInfo[] = "CSI_info";
constexpr char kRotate[] = "CSI_rotate";

// Room for the fixed texts, and for one "idInfo" element of an edit or get request
// (77 bytes at most with two ten-digit numbers).
constexpr size_t kFixedSize = 256;
// Reserved per id in BuildIdList on top of kFixedSize; three ids start the text at 256 + 3 * 80 =
// 496 bytes.
constexpr size_t kEntrySize = 80;
constexpr size_t kGrowStep = 4096;

// The fields of an entry, by the kind of list.
enum Field { kName, kId, kAttributes, kStartIndex, kCount, kFields };

// The caller's outputs for one entry; a null pointer means that field is not stored. A null name
// still has the name checked by ReadName when the list kind requires one.
struct Entry {
  char* name = nullptr;
  unsigned* id = nullptr;
  unsigned* attributes = nullptr;
  unsigned* count = nullptr;
  int* startIndex = nullptr;
};

// Which fields a list's entries must carry.
struct ListKind {
  // The reply body element GetCSIReplyBody looks for on the first call of a walk.
  const char* body;
  // Whether name, startIndex and count are read. id and attributes are read for every kind, and a
  // field that isn't flagged is neither checked nor stored.
  bool name, startIndex, count;
};
// Enumeration entries carry all five fields, get entries all but startIndex, and edit entries only
// id and attributes.
constexpr ListKind kEnumerate{kEnumeration, true, true, true};
constexpr ListKind kGetList{kGet, true, false, true};
constexpr ListKind kEditList{kModify, false, false, false};

// The entry's name into name (CSI_NAME_SIZE bytes) when given: 22 for a missing or
// empty-element "name", 75 for one that doesn't fit.
unsigned int ReadName(const XML_ElementInfo_s& found, char* name) {
  if (name) return CopyContent(found, name, CSI_NAME_SIZE);
  // Without a buffer the name is only checked; a length of CSI_NAME_SIZE or more already counts as
  // too long.
  if (found.data == nullptr) return kInvalid;
  return found.dataLength >= CSI_NAME_SIZE ? kTooLong : 0;
}

// One entry of a list reply (see ScanCSIEnumerateReply).
unsigned int ScanEntry(char* reply, int length, int* offset, const ListKind& kind,
                       const Entry& out) {
  // An *offset of 0 starts the walk at the body. Any other value resumes where the previous call
  // left off, and a negative value or one at or past length gives kPastEnd.
  if (offset == nullptr) return kInvalid;
  if (reply == nullptr || length <= 0) return kInvalid;
  char* cursor = nullptr;
  if (*offset == 0) {
    unsigned int rc = GetCSIReplyBody(reply, length, kind.body, &cursor);
    if (rc != 0) return rc;
  } else {
    if (*offset < 0 || *offset >= length) return kPastEnd;
    cursor = reply + *offset;
  }
  XML_ElementInfo_s entry{};
  // The search ends at the reply's last byte. When no further entry is found, *offset is left as
  // it was, which is how ListExchange tells the end of the walk from a bad entry.
  if (XML_GetTagElement(tags[T_idInfo], cursor, reply + length - 1, &entry) != 0)
    return kInvalid;
  // Past the entry before reading it: an unreadable entry doesn't stop a walk.
  *offset = OffsetAfter(reply, entry);

  // Built once, in the order of Field, so found[kId] holds the element named by tags[T_id], and so
  // on.
  static const char* const kNames[kFields] = {tags[T_name], tags[T_id], tags[T_attributeInfo],
                                              tags[T_startIndex], tags[T_count]};
  XML_ElementInfo_s found[kFields] = {};
  ReadItem(entry, kNames, kFields, found);
  // Each check runs only while rc is still 0, so the first failing field's code is returned. The
  // name is copied before the numbers are checked, so it may already be filled when a later field
  // fails.
  unsigned int rc = kind.name ? ReadName(found[kName], out.name) : 0;
  uint32_t id = 0, attributes = 0, count = 0;
  int32_t startIndex = 0;
  if (rc == 0) rc = ContentNumber(found[kId], &id, 0);
  if (rc == 0) rc = ContentNumber(found[kAttributes], &attributes, 0);
  if (rc == 0 && kind.startIndex) rc = ContentNumber(found[kStartIndex], &startIndex, 10);
  if (rc == 0 && kind.count) rc = ContentNumber(found[kCount], &count, 0);
  if (rc != 0) return rc;
  // The numbers reach the caller only when every required field was read; a failed entry leaves
  // them untouched.
  if (out.id) *out.id = id;
  if (out.attributes) *out.attributes = attributes;
  // Guarded by kind as well, so a caller's count or startIndex pointer stays unwritten for a list
  // whose entries don't carry that field.
  if (out.count && kind.count) *out.count = count;
  if (out.startIndex && kind.startIndex) *out.startIndex = startIndex;
  return 0;
}

// The exchange behind the three list calls: every readable entry goes to the callback.
unsigned int ListExchange(const char* socketName, Logger* log, char* request, int length,
                          const ListKind& kind, CSIArticleFunc callback, void* context) {
  // Every exchange in this file is addressed the same way: the caller's socket name and the
  // IPC_REQ_CSI request code.
  Exchange how;
  how.log = log;
  how.socketName = socketName;
  how.code = IPC_REQ_CSI;
  return Run(how, request, static_cast<unsigned long>(length), [&](const Reply& reply) {
    // One buffer for the whole walk. The name passed to the callback is valid only during that
    // call and is overwritten by the next entry.
    char name[CSI_NAME_SIZE];
    unsigned int firstUnreadable = 0;
    bool delivered = false;
    int offset = 0;
    for (;;) {
      unsigned id = 0, attributes = 0, count = 0;
      int startIndex = 0;
      // Kept to tell, after a failure, whether ScanEntry moved past an entry (unreadable, so
      // skipped) or found none (the end of the walk).
      int before = offset;
      Entry entry{kind.name ? name : nullptr, &id, &attributes, &count, &startIndex};
      unsigned int rc = ScanEntry(reply.text, reply.length, &offset, kind, entry);
      if (rc != 0) {
        if (offset != before) {  // found but unreadable: skipped
          if (firstUnreadable == 0) firstUnreadable = rc;
          continue;
        }
        // The first unreadable entry's code wins over a clean end. For example, entries good, too
        // long, good give two callbacks and a result of 75. With no entry at all the scan's own
        // code is returned, so an empty or bodiless reply gives a nonzero result.
        if (firstUnreadable != 0) return firstUnreadable;
        return delivered ? 0u : rc;
      }
      // Set even without a callback, so a walk with no callback still returns 0 for a readable
      // list.
      delivered = true;
      if (callback) {
        // count stays 0 for edit lists, and the enumeration's startIndex is read but not passed
        // on. A nonzero return ends the walk and becomes the result.
        int stop = callback(kind.name ? name : nullptr, id, attributes, count, context);
        if (stop != 0) return static_cast<unsigned int>(stop);
      }
    }
  });
}

char* BuildIdList(const char* body, int count, const unsigned* ids, const unsigned* attributes,
                  int* length) {
  // A negative count is taken as zero, which gives a request with an empty body element. ids are
  // required only when there is at least one entry.
  if (length == nullptr) return nullptr;
  if (count < 0) count = 0;
  if (count > 0 && ids == nullptr) return nullptr;
  RequestText text(kFixedSize + static_cast<size_t>(count) * kEntrySize, kGrowStep);
  text.Add("<%s><%s>", kRequest, body);
  for (int i = 0; i < count && text.Ok(); ++i) {
    // Each id becomes one idInfo element. attributes[i] is paired with ids[i] by index and is
    // written only when an attributes array is given, as edit requests do.
    text.Add("<%s><%s>%u</%s>", tags[T_idInfo], tags[T_id], ids[i], tags[T_id]);
    if (attributes)
      text.Add("<%s>%u</%s>", tags[T_attributeInfo], attributes[i], tags[T_attributeInfo]);
    text.Add("</%s>", tags[T_idInfo]);
  }
  text.Add("</%s></%s>", body, kRequest);
  return text.Release(length);
}

}  // namespace
}  // namespace kmx::csi

using namespace kmx;
using namespace kmx::csi;
using namespace kmx::xml;

// Asks for a listing starting at startIndex, printed signed; EnumerateCSIArticles always passes 0.
char* BuildCSIEnumerateRequest(int startIndex, int* length) {
  if (length == nullptr) return nullptr;
  RequestText text(kFixedSize);
  text.Add("<%s><%s><%s><%s>%d</%s></%s></%s></%s>", kRequest, kEnumeration, tags[T_idInfo],
           tags[T_startIndex], startIndex, tags[T_startIndex], tags[T_idInfo], kEnumeration,
           kRequest);
  return text.Release(length);
}

char* BuildCSIEditArticlesRequest(int count, unsigned* ids, unsigned* attributes, int* length) {
  // Edits need one attributes value per id, so a missing array is refused here; BuildIdList would
  // otherwise leave the values out.
  if (count > 0 && attributes == nullptr) return nullptr;
  return BuildIdList(kModify, count, ids, attributes, length);
}

char* BuildCSIGetArticlesRequest(int count, unsigned* ids, int* length) {
  return BuildIdList(kGet, count, ids, nullptr, length);
}

// The level is printed unsigned, so -1 goes out as 4294967295. ScanCSIGetInfoReply can read only
// level 1 replies.
char* BuildCSIGetInfoRequest(int level, int* length) {
  if (length == nullptr) return nullptr;
  RequestText text(kFixedSize);
  text.Add("<%s><%s><%s><%s>%u</%s></%s></%s></%s>", kRequest, kInfo, tags[T_standardInfo],
           tags[T_diagLevel], static_cast<unsigned>(level), tags[T_diagLevel],
           tags[T_standardInfo], kInfo, kRequest);
  return text.Release(length);
}

char* BuildCSILogRotateRequest(int* length) {
  if (length == nullptr) return nullptr;
  RequestText text(kFixedSize);
  // The rotation body element carries no content.
  text.Add("<%s><%s></%s></%s>", kRequest, kRotate, kRotate, kRequest);
  return text.Release(length);
}

// *body is cleared first, so every failure after the null check leaves it null. On success it
// points at the body content FindVerb found under the CSI_Reply root, which ScanEntry treats as a
// position inside reply.
unsigned int GetCSIReplyBody(char* reply, int replyLength, const char* tag, char** body) {
  if (body == nullptr) return kInvalid;
  *body = nullptr;
  if (tag == nullptr) return kInvalid;
  XML_ElementInfo_s found{};
  unsigned int rc = FindVerb(reply, replyLength, kReplyRoot, tag, &found);
  if (rc != 0) return rc;
  // A body found without content is treated like a missing one.
  if (found.data == nullptr) return kInvalid;
  *body = found.data;
  return 0;
}

// Callers walk a reply by setting *offset to 0 and calling until the result is nonzero with
// *offset unchanged. A nonzero result with *offset moved marks an unreadable entry that can be
// skipped.
unsigned int ScanCSIEnumerateReply(char* reply, int replyLength, int* offset, char* name,
                                   unsigned* id, unsigned* attributes, unsigned* count,
                                   int* startIndex) {
  return ScanEntry(reply, replyLength, offset, kEnumerate,
                   Entry{name, id, attributes, count, startIndex});
}

// count comes before attributes in this signature; the Entry puts each one where ScanEntry expects
// it.
unsigned int ScanCSIGetArticlesReply(char* reply, int replyLength, int* offset, char* name,
                                     unsigned* id, unsigned* count, unsigned* attributes) {
  return ScanEntry(reply, replyLength, offset, kGetList,
                   Entry{name, id, attributes, count, nullptr});
}

// Edit entries carry no name or count, so only id and attributes are filled.
unsigned int ScanCSIEditArticlesReply(char* reply, int replyLength, int* offset, unsigned* id,
                                      unsigned* attributes) {
  return ScanEntry(reply, replyLength, offset, kEditList,
                   Entry{nullptr, id, attributes, nullptr, nullptr});
}

unsigned int ScanCSIGetInfoReply(char* reply, int replyLength, int level, CSIStandardInfo* info) {
  if (info == nullptr) return kInvalid;
  // Only level 1 is understood. The arguments are checked before info is cleared, so on these
  // failures info keeps its old contents.
  if (level != 1 || reply == nullptr || replyLength <= 0) return kInvalid;
  std::memset(info, 0, sizeof *info);
  XML_ElementInfo_s body{};
  XML_ElementInfo_s block{};
  if (FindVerb(reply, replyLength, kReplyRoot, kInfo, &body) != 0 ||
      Child(body, tags[T_standardInfo], &block) != 0)
    return kInvalid;

  enum { kLevel, kStatus, kDisable, kNameSpace, kFileName, kCount };
  static const char* const kNames[kCount] = {tags[T_diagLevel], tags[T_status], tags[T_disable],
                                             tags[T_nameSpace], tags[T_fileName]};
  XML_ElementInfo_s found[kCount] = {};
  ReadItem(block, kNames, kCount, found);
  int32_t diagLevel = 0;
  // The reply must report the same diagnostic level that was asked for.
  if (ContentNumber(found[kLevel], &diagLevel, 10) != 0 || diagLevel != level) return kInvalid;
  info->diagLevel = static_cast<uint32_t>(diagLevel);
  // status, disable and nameSpace are required; the first one to fail ends the read and leaves
  // info partly filled.
  unsigned int rc = ContentNumber(found[kStatus], &info->status, 10);
  if (rc == 0) rc = ContentNumber(found[kDisable], &info->disable, 0);
  if (rc == 0) rc = CopyContent(found[kNameSpace], info->nameSpace, sizeof info->nameSpace);
  if (rc != 0) return rc;
  // The file name is optional: missing or too long leaves it empty.
  if (CopyContent(found[kFileName], info->fileName, sizeof info->fileName) != 0)
    info->fileName[0] = '\0';
  return 0;
}

unsigned int EnumerateCSIArticles(const char* socketName, CSIArticleFunc callback, Logger* log,
                                  void* context) {
  int length = 0;
  // Asks once, from start index 0, so the walk covers only the entries of that one reply.
  char* request = BuildCSIEnumerateRequest(0, &length);
  return ListExchange(socketName, log, request, length, kEnumerate, callback, context);
}

unsigned int GetCSIArticles(const char* socketName, CSIArticleFunc callback, Logger* log,
                            void* context, int count, unsigned* ids) {
  int length = 0;
  char* request = BuildCSIGetArticlesRequest(count, ids, &length);
  return ListExchange(socketName, log, request, length, kGetList, callback, context);
}

unsigned int EditCSIArticles(const char* socketName, CSIArticleFunc callback, Logger* log,
                             void* context, int count, unsigned* ids, unsigned* attributes) {
  int length = 0;
  char* request = BuildCSIEditArticlesRequest(count, ids, attributes, &length);
  return ListExchange(socketName, log, request, length, kEditList, callback, context);
}

unsigned int GetCSIInfo(const char* socketName, unsigned level, Logger* log,
                        CSIStandardInfo* info) {
  // Checked before sending, so no exchange happens when there is nowhere to put the result.
  if (info == nullptr) return kInvalid;
  int length = 0;
  char* request = BuildCSIGetInfoRequest(static_cast<int>(level), &length);
  Exchange how;
  how.log = log;
  how.socketName = socketName;
  how.code = IPC_REQ_CSI;
  return Run(how, request, static_cast<unsigned long>(length), [&](const Reply& reply) {
    // The level went out through BuildCSIGetInfoRequest and must come back unchanged in the reply.
    return ScanCSIGetInfoReply(reply.text, reply.length, static_cast<int>(level), info);
  });
}

unsigned int CSILogRotate(const char* socketName, Logger* log) {
  int length = 0;
  char* request = BuildCSILogRotateRequest(&length);
  Exchange how;
  how.log = log;
  how.socketName = socketName;
  how.code = IPC_REQ_CSI;
  how.sendFailed = nullptr;  // the transport's code is returned unlogged
  how.dumpReply = false;
  how.checkError = false;
  // No reply handler is given, so the result is only Run's own status for the exchange.
  return Run(how, request, static_cast<unsigned long>(length));
}
