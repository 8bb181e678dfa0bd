// Trustee and inherited-rights requests: add and remove a trustee, list a path's trustees
// page by page, set and read a path's inherited rights mask.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/result_codes.h"
#include "kmx/tags.h"
#include "kmx/trustees.h"
#include "kmx/xml.h"
#include "transport/console.h"
#include "xml/reply_walk.h"
#include "xml/tag_index.h"

namespace kmx::trustee {
namespace {

using namespace kmx::codes;

// Every request buffer holds its texts plus this much for tags and numbers.
constexpr size_t kRequestSlack = 256;
// A listing's start index when a reply names none: the last page.
constexpr unsigned int kNoMorePages = 0xFFFFFFFFu;

// Gives the capacity of a fixed RequestText: the texts' lengths plus 256 for tags and numbers.
// With a 4-byte volume, a 20-byte dn and a 30-byte path, it is 310. If the tags outgrow the slack,
// Add fails and the builder returns null.
size_t Sum(std::initializer_list<const char*> texts) {
  size_t n = kRequestSlack;
  for (const char* text : texts) n += std::strlen(text);
  return n;
}

bool AnyNull(std::initializer_list<const void*> arguments) {
  for (const void* argument : arguments)
    if (argument == nullptr) return true;
  return false;
}

// "<verb><volumeName>V</volumeName><path>P</path>" ... the middle of a path request.
void AddValue(RequestText& text, int tag, const char* value) {
  // Add's result isn't checked here. A failed text turns later Adds into no-ops, and Release then
  // returns null, which the callers check.
  text.Add("<%s>%s</%s>", tags[tag], value, tags[tag]);
}
void AddNumber(RequestText& text, int tag, unsigned long value) {
  // The number is padded to at least eight hex digits: rights 5 is written 0x00000005, and larger
  // values take more digits.
  text.Add("<%s>0x%08lx</%s>", tags[tag], value, tags[tag]);
}

// The checks and logging the single requests share around the exchange.
template <typename Build, typename Scan>
unsigned int Single(Logger* log, const char* volumeName, char* errorText, Build&& build,
                    Scan&& scan) {
  // The volume name is checked before anything is built, so a null or overlong name allocates
  // nothing.
  if (volumeName == nullptr) return kInvalid;
  if (std::strlen(volumeName) > KMX_TRUSTEE_VOLUME_NAME_MAX) {
    if (log && log->error)
      log->error("Supported Volume name max length %d", static_cast<int>(KMX_TRUSTEE_VOLUME_NAME_MAX));
    return KMX_TRUSTEE_NAME_TOO_LONG;
  }
  int length = 0;
  // build returns null both for a null argument and for text that outgrew its buffer; both are
  // reported as kOutOfMemory.
  char* request = build(&length);
  if (request == nullptr) {
    if (log && log->debug) log->debug("failed to allocate request buffer ENOMEM");
    return kOutOfMemory;
  }
  // The default Exchange uses the library socket name, dumps both sides and runs the error check.
  // The daemon's error text goes to errorText, cut to KMX_TRUSTEE_ERROR_TEXT_SIZE bytes.
  Exchange how;
  how.log = log;
  how.errorText = errorText;
  how.errorTextSize = KMX_TRUSTEE_ERROR_TEXT_SIZE;
  // Run frees the reply after scan. The result is the transport's, the error check's, or the
  // scan's.
  return Run(how, request, static_cast<unsigned long>(length), scan);
}

unsigned int NoScan(const Reply&) { return 0; }

// Finds the next outer element `outer` from *offset (0: the start of the reply).
unsigned int NextOuter(char* reply, int replyLength, int* offset, const char* outer,
                       XML_ElementInfo_s* found) {
  // The reply is not zero-terminated, so the search is bounded by replyLength rather than by a
  // terminator.
  if (reply == nullptr || offset == nullptr || replyLength <= 0) return kInvalid;
  if (*offset < 0) return kInvalid;
  // An offset at or past the end gives kPastEnd, which a caller can tell apart from a reply that
  // failed to read.
  if (*offset >= replyLength) return kPastEnd;
  // last points at the reply's final byte, which is the end bound given to XML_GetTagElement.
  char* last = reply + replyLength - 1;
  if (XML_GetTagElement(outer, reply + *offset, last, found) != 0) return kInvalid;
  return 0;
}

}  // namespace
}  // namespace kmx::trustee

using namespace kmx;
using namespace kmx::trustee;
using namespace kmx::codes;

char* BuildAddTrusteeRequest(const char* volumeName, const char* dn, const char* path,
                             unsigned long rights, int* length) {
  // Any null argument returns null, the same answer as a build that ran out of room.
  if (AnyNull({volumeName, dn, path, length})) return nullptr;
  RequestText text(Sum({volumeName, dn, path}));
  text.Add("<%s><%s>", tags[T_kmxConsoleRequest], tags[T_addTrustee]);
  AddValue(text, T_volumeName, volumeName);
  AddValue(text, T_dn, dn);
  AddValue(text, T_path, path);
  AddNumber(text, T_rights, rights);
  text.Add("</%s></%s>", tags[T_addTrustee], tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

char* BuildRemoveTrusteeRequest(const char* volumeName, const char* dn, const char* path,
                                int* length) {
  if (AnyNull({volumeName, dn, path, length})) return nullptr;
  RequestText text(Sum({volumeName, dn, path}));
  text.Add("<%s><%s>", tags[T_kmxConsoleRequest], tags[T_removeTrustee]);
  AddValue(text, T_volumeName, volumeName);
  AddValue(text, T_dn, dn);
  AddValue(text, T_path, path);
  text.Add("</%s></%s>", tags[T_removeTrustee], tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

char* BuildViewTrusteewRequest(const char* volumeName, const char* path, unsigned long startIndex,
                               int* length) {
  if (AnyNull({volumeName, path, length})) return nullptr;
  RequestText text(Sum({volumeName, path}));
  text.Add("<%s><%s>", tags[T_kmxConsoleRequest], tags[T_trusteeList]);
  AddValue(text, T_volumeName, volumeName);
  AddValue(text, T_path, path);
  AddNumber(text, T_startIndex, startIndex);
  text.Add("</%s></%s>", tags[T_trusteeList], tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

char* BuildSetInheritedRightsMaskRequest(const char* volumeName, const char* path,
                                         unsigned long mask, int* length) {
  if (AnyNull({volumeName, path, length})) return nullptr;
  RequestText text(Sum({volumeName, path}));
  // Setting the mask nests three elements deep, so its closing Add must name all three in reverse
  // order.
  text.Add("<%s><%s><%s>", tags[T_kmxConsoleRequest], tags[T_inheritedRightsFilter], tags[T_set]);
  AddValue(text, T_volumeName, volumeName);
  AddValue(text, T_path, path);
  AddNumber(text, T_rights, mask);
  text.Add("</%s></%s></%s>", tags[T_set], tags[T_inheritedRightsFilter],
           tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

char* BuildGetInheritedRightsMaskRequest(const char* volumeName, const char* path, int* length) {
  if (AnyNull({volumeName, path, length})) return nullptr;
  RequestText text(Sum({volumeName, path}));
  text.Add("<%s><%s><%s>", tags[T_kmxConsoleRequest], tags[T_inheritedRightsFilter],
           tags[T_getAllEffectiveRights]);
  AddValue(text, T_volumeName, volumeName);
  AddValue(text, T_path, path);
  text.Add("</%s></%s></%s>", tags[T_getAllEffectiveRights], tags[T_inheritedRightsFilter],
           tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

unsigned int ScanViewTrusteeReply(char* reply, int replyLength, int* offset, unsigned long* rights,
                                  char* dn) {
  XML_ElementInfo_s outer{};
  if (unsigned int rc = NextOuter(reply, replyLength, offset, tags[T_rights], &outer)) return rc;
  // The offset moves past the trustee whether or not it reads whole.
  *offset = xml::OffsetAfter(reply, outer);
  // An empty trustee element fails only after the offset has already moved past it, so the next
  // call goes on from there.
  if (outer.data == nullptr || outer.dataLength == 0) return kInvalid;
  uint64_t value = 0;
  if (xml::ElementNumber(tags[T_rights], outer.data, outer.dataLast, &value, 0) != 0)
    return kInvalid;
  // The dn is read into a local buffer first, so rights and dn are written only when both elements
  // read. The caller's dn must hold KMX_TRUSTEE_DN_SIZE bytes.
  char name[KMX_TRUSTEE_DN_SIZE];
  if (xml::CopyElement(tags[T_dn], outer.data, outer.dataLast, name, sizeof name) != 0)
    return kInvalid;
  if (rights) *rights = value;
  if (dn) std::memcpy(dn, name, std::strlen(name) + 1);
  return 0;
}

unsigned int ScanGetInheritedRightsMaskReply(char* reply, int replyLength, int* offset,
                                             unsigned long* mask) {
  XML_ElementInfo_s outer{};
  if (unsigned int rc =
          NextOuter(reply, replyLength, offset, tags[T_inheritedRightsFilter], &outer))
    return rc;
  *offset = xml::OffsetAfter(reply, outer);
  // Only the first inheritedRightsFilter element from *offset is read, and it must contain a
  // rights element.
  if (outer.data == nullptr || outer.dataLength == 0) return kInvalid;
  uint64_t value = 0;
  if (xml::ElementNumber(tags[T_rights], outer.data, outer.dataLast, &value, 0) != 0)
    return kInvalid;
  if (mask) *mask = value;
  return 0;
}

unsigned int IPCAddTrustee(Logger* logger, const char* volumeName, const char* dn,
                           const char* path, unsigned long rights, char* errorText) {
  // The volume name is checked in Single; here only dn and path are checked, and errorText may be
  // null.
  if (AnyNull({dn, path})) return kInvalid;
  return Single(logger, volumeName, errorText, [&](int* length) {
    return BuildAddTrusteeRequest(volumeName, dn, path, rights, length);
  }, NoScan);
}

unsigned int IPCRemoveTrustee(Logger* logger, const char* volumeName, const char* dn,
                              const char* path, char* errorText) {
  if (AnyNull({dn, path})) return kInvalid;
  return Single(logger, volumeName, errorText, [&](int* length) {
    return BuildRemoveTrusteeRequest(volumeName, dn, path, length);
  }, NoScan);
}

unsigned int IPCModifyIRM(Logger* logger, const char* volumeName, const char* path,
                          unsigned long mask, char* errorText) {
  if (path == nullptr) return kInvalid;
  return Single(logger, volumeName, errorText, [&](int* length) {
    return BuildSetInheritedRightsMaskRequest(volumeName, path, mask, length);
  }, NoScan);
}

unsigned int IPCViewIRM(Logger* logger, const char* volumeName, const char* path,
                        unsigned long* mask, char* errorText) {
  // mask is required because reading it is the whole point of the call.
  if (AnyNull({path, mask})) return kInvalid;
  return Single(logger, volumeName, errorText, [&](int* length) {
    return BuildGetInheritedRightsMaskRequest(volumeName, path, length);
  }, [&](const Reply& reply) {
    int offset = 0;
    // With offset 0 the mask comes from the first filter element. An empty or null reply, or one
    // without that element, gives kInvalid.
    return ScanGetInheritedRightsMaskReply(reply.text, reply.length, &offset, mask);
  });
}

unsigned int IPCViewTrustees(Logger* logger, const char* volumeName, const char* path,
                             void* /*unused*/, void* context, ViewTrusteesCallback callback) {
  // Listing doesn't go through Single, so the volume name is checked here and its length is never
  // checked.
  if (AnyNull({volumeName, path, reinterpret_cast<const void*>(callback)})) return kInvalid;
  unsigned int startIndex = 0;
  // The dn buffer is reused for every trustee on every page; a callback that keeps the name must
  // copy it.
  char dn[KMX_TRUSTEE_DN_SIZE];
  for (;;) {
    int length = 0;
    char* request = BuildViewTrusteewRequest(volumeName, path, startIndex, &length);
    if (request == nullptr) return kOutOfMemory;
    Exchange how;
    how.log = logger;
    // next stays kNoMorePages unless the reply names a start index, so an empty reply ends the
    // listing after one page.
    unsigned int next = kNoMorePages;
    unsigned int rc = Run(how, request, static_cast<unsigned long>(length), [&](const Reply& reply) {
      if (reply.text == nullptr || reply.length <= 0) return 0u;
      int value = -1;
      // If the value is left at -1, the cast gives 0xFFFFFFFF, which is kNoMorePages, and the
      // listing ends after this page.
      CheckForStartingIndexValue(reply.text, reply.length, &value);
      next = static_cast<unsigned int>(value);
      // A trustee that can't be read is passed over while the offset still moves.
      int offset = 0;
      // The loop ends only when a scan fails without moving the offset. That happens at the
      // reply's end (kPastEnd) or when no further rights element is found.
      for (;;) {
        int before = offset;
        unsigned long rights = 0;
        unsigned int scanned = ScanViewTrusteeReply(reply.text, reply.length, &offset, &rights, dn);
        if (scanned == 0) {
          // A non-zero callback result stops the listing and becomes the result of
          // IPCViewTrustees.
          if (int result = callback(context, volumeName, path, dn, rights))
            return static_cast<unsigned int>(result);
        } else if (offset <= before) {
          return 0u;
        }
      }
    });
    if (rc != 0) return rc;
    if (next == kNoMorePages) return 0;
    // A daemon that names the page just asked for, or an earlier one, would keep the
    // listing going for ever.
    if (next <= startIndex) return kNoProgress;
    // For example, a reply naming start index 50 makes the next request ask from 50.
    startIndex = next;
  }
}
