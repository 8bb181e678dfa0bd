// The resource shift: kmxserv moves one file of a volume paired with a shadow tree to the
// shadow or the primary side and tells where the file lies afterwards.
#include <cstring>

#include "base/result_codes.h"
#include "kmx/shadow_files.h"
#include "kmx/tags.h"
#include "kmx/xml.h"
#include "shadow/shift_reply.h"
#include "transport/console.h"
#include "xml/tag_index.h"

namespace kmx::shadow {
namespace {

using namespace kmx::codes;

constexpr char kScanFailed[] = "ScanShiftReply rc=%d";

// A text the request carries as element content: a '<' in it would start an element of the
// caller's making.
bool Safe(const char* text) { return std::strchr(text, '<') == nullptr; }

char* BuildShiftRequest(const char* volumeName, const char* path, int direction,
                        unsigned int* length) {
  RequestText text(std::strlen(volumeName) + std::strlen(path) + 256);
  text.OpenWithPid(tags[T_kmxConsoleRequest]);
  text.Add("<%s>\n", tags[T_shift]);
  text.Add("<%s>%d</%s>", tags[T_versionTag], 1, tags[T_versionTag]);
  text.Add("<%s>%s</%s>", tags[T_volumeName], volumeName, tags[T_volumeName]);
  text.Add("<%s><%s>%s</%s>", tags[T_resource], tags[T_path], path, tags[T_path]);
  if (direction == 0) text.Add("<%s/>", tags[T_shadow]);
  if (direction == 1) text.Add("<%s/>", tags[T_primary]);
  text.Add("</%s>", tags[T_resource]);
  text.Add("\n</%s></%s>", tags[T_shift], tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

}  // namespace

unsigned int ScanShiftReply(char* reply, int length, unsigned int* location) {
  if (reply == nullptr || length <= 0) return kInvalid;
  char* body = nullptr;
  unsigned int rc = GetReplyBody(reply, length, tags[T_shift], &body);
  if (rc != 0) return rc;
  char* last = reply + length - 1;
  XML_ElementInfo_s resource{};
  if (body == nullptr || body > last ||
      XML_GetTagElement(tags[T_resource], body, last, &resource) != 0)
    return kInvalid;
  if (location) *location = 0;
  if (resource.data == nullptr || resource.dataLength == 0) return kNotFound;
  // The check starts at the start tag's '>', so that a result element opening the content
  // is seen too.
  rc = CheckForError(resource.dataLength + 1, resource.data - 1, nullptr);
  if (rc != 0) return rc;
  char* first = resource.data;
  char* end = resource.data + resource.dataLength - 1;
  XML_ElementInfo_s side{};
  if (XML_GetTagElement(tags[T_shadow], first, end, &side) == 0) return 0;
  rc = XML_GetTagElement(tags[T_primary], first, end, &side);
  if (rc == 0 && location) *location = 1;
  return rc;
}

}  // namespace kmx::shadow

using namespace kmx;
using namespace kmx::shadow;

unsigned int IPCShiftResource(char* volumeName, char* path, int direction, Logger* logger,
                              unsigned long, char*, unsigned int* location) {
  if (volumeName == nullptr || path == nullptr || !Safe(volumeName) || !Safe(path))
    return kInvalid;
  unsigned int length = 0;
  char* request = BuildShiftRequest(volumeName, path, direction, &length);
  if (request == nullptr) {
    if (logger && logger->debug) logger->debug("failed to allocate request buffer ENOMEM");
    return kOutOfMemory;
  }
  Exchange how;
  how.log = logger;
  how.checkError = false;  // the check runs over "resource" only
  return Run(how, request, length, [&](const Reply& reply) {
    unsigned int rc = ScanShiftReply(reply.text, reply.length, location);
    if (rc != 0 && logger && logger->debug) logger->debug(kScanFailed, static_cast<int>(rc));
    return rc;
  });
}
