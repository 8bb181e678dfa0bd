// Reply walks of the storage control messages. The bridge answers in a "kmx2zaf_reply"
// envelope; every text copied out of it is bounded by the buffer it goes to.
#include "kmx/tags.h"
#include "kmx/xml.h"
#include "storage_bridge/control_text.h"
#include "xml/reply_walk.h"
#include "xml/tag_index.h"
#include "base/result_codes.h"

namespace kmx::zaf {
namespace {

using namespace kmx::codes;

// Copies the content of a found element (empty for an empty-element tag) into buffer and
// terminates it; false, leaving the buffer alone, when it does not fit.
bool CopyContent(const XML_ElementInfo_s& element, char* buffer, size_t size) {
  return xml::CopyBounded(element.data, element.dataLength, buffer, size) == 0;
}

// The first element `name` within start..last (an empty range has none).
unsigned int Find(const char* name, char* start, char* last, XML_ElementInfo_s* element) {
  if (start == nullptr || last == nullptr || start > last) return kNotFound;
  return XML_GetTagElement(name, start, last, element);
}

// The reply's first byte that is not white space, and its last byte.
bool Range(char* reply, int length, char** start, char** last) {
  if (reply == nullptr || length <= 0) return false;
  *start = reply;
  *last = reply + length - 1;
  XML_skipWhiteSpace(start, *last);
  return *start <= *last;
}

void Log(Logger* log, const char* format, const char* who, unsigned int rc) {
  if (log && log->error) log->error(format, who, static_cast<int>(rc));
}

// Hands the names of one list to the callback.
void WalkNames(const XML_ElementInfo_s& list, int which, ZAFControlListFunc callback,
               void* context, Logger* log) {
  char name[ZAF_LIST_NAME_SIZE];
  XML_ElementInfo_s volume{};
  for (char* at = list.data; Find(tags[T_volumeName], at, list.dataLast, &volume) == 0;
       at = volume.elementEnd + 1) {
    if (!CopyContent(volume, name, sizeof name)) {
      if (log && log->error)
        log->error("%s: volume name of %u bytes skipped, longer than %d", "IPCZAFControlList",
                   volume.dataLength, ZAF_LIST_NAME_SIZE - 1);
      continue;
    }
    if (callback) callback(name, which, context);
  }
}

}  // namespace

unsigned int WalkControlList(char* reply, int length, int which, ZAFControlListFunc callback,
                             void* context, Logger* log) {
  static const char kWho[] = "IPCZAFControlList";
  unsigned int rc =
      reply && length > 0 ? CheckForError(static_cast<unsigned int>(length), reply, nullptr) : 0;
  XML_ElementInfo_s envelope{}, control{};
  char *start = nullptr, *last = nullptr;
  if (rc == 0) {
    rc = Range(reply, length, &start, &last)
             ? Find(zafTags[Z_kmx2zaf_reply], start, last, &envelope)
             : kNotFound;
  }
  if (rc != 0) Log(log, "%s: [1] rc=%d", kWho, rc);
  if (rc == 0) rc = Find(zafTags[Z_exclusion_control], envelope.data, envelope.dataLast, &control);
  if (rc != 0) {
    Log(log, "%s: [2] rc=%d", kWho, rc);
    Log(log, "%s: [3] rc=%d", kWho, rc);
    Log(log, "%s: [4] rc=%d", kWho, rc);
    return rc;
  }
  static const struct {
    int bit;
    const char* element;
  } kLists[] = {{ZAF_LIST_EXCLUDED, kExcluded}, {ZAF_LIST_INCLUDED, kIncluded}};
  for (const auto& list : kLists) {
    XML_ElementInfo_s found{};
    if ((which & list.bit) && Find(list.element, control.data, control.dataLast, &found) == 0)
      WalkNames(found, list.bit, callback, context, log);
  }
  return 0;
}

unsigned int ScanMountPoint(char* reply, int length, char* mountPoint) {
  mountPoint[0] = '\0';
  char *start = nullptr, *last = nullptr;
  if (!Range(reply, length, &start, &last)) return kNotFound;
  XML_ElementInfo_s element{};
  unsigned int rc = Find(zafTags[Z_get_volume_mount_point], start, last, &element);
  if (rc != 0) return rc;
  return CopyContent(element, mountPoint, ZAF_MOUNT_POINT_SIZE) ? 0 : kInvalid;
}

unsigned int WalkFilterList(char* reply, int length, ZAFControlFilterFunc callback,
                            void* context, Logger* log) {
  static const char kWho[] = "IPCZAFControlFilterList";
  char *start = nullptr, *last = nullptr;
  XML_ElementInfo_s list{};
  unsigned int rc = Range(reply, length, &start, &last) ? Find(kList, start, last, &list)
                                                        : kNotFound;
  if (rc != 0) {
    Log(log, "%s: XML_GetTagElement(\"list\") rc=%d", kWho, rc);
    return 0;
  }
  if (list.data == nullptr) return 0;  // <list/>
  char name[ZAF_FILTER_TEXT_SIZE];
  char value[ZAF_FILTER_TEXT_SIZE];
  for (char* at = list.data; at <= list.dataLast;) {
    XML_ElementInfo_s parm{};
    rc = Find(tags[T_parm], at, list.dataLast, &parm);
    if (rc != 0) {
      if (log && log->error)
        log->error("%s: XML_GetTagElement(\"%s\") rc=%d", kWho, tags[T_parm],
                   static_cast<int>(rc));
      break;
    }
    at = parm.elementEnd + 1;
    if (parm.data == nullptr) continue;  // <parm/>
    int size = static_cast<int>(parm.dataLength);
    if (CopyString(kName, parm.data, size, sizeof name, name) == 0 &&
        CopyString(kValue, parm.data, size, sizeof value, value) == 0 && callback)
      callback(name, value, context);
  }
  return 0;
}

}  // namespace kmx::zaf
