// The SET command: browse every parameter, read one, or set one to a value.
#include <cstring>

#include "kmx/server.h"
#include "kmx/tags.h"
#include "transport/console.h"
#include "xml/item_read.h"
#include "xml/reply_walk.h"
#include "xml/tag_index.h"

namespace kmx::server {
using namespace kmx::xml;
namespace {

// Room for the envelope and the numbers; the name and the value come on top.
constexpr size_t kRequestSize = 1024;

// Copies an element's content (empty for an empty-element tag) into a KMX_SET_TEXT_SIZE buffer.
unsigned int CopyItem(const XML_ElementInfo_s& item, char* buffer) {
  if (item.data == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  return CopyBounded(item.data, item.dataLength, buffer, KMX_SET_TEXT_SIZE);
}

}  // namespace
}  // namespace kmx::server

using namespace kmx;
using namespace kmx::codes;
using namespace kmx::server;
using namespace kmx::xml;

char* BuildSetCommandRequest(int* length, int version, int attributes, char* name,
                             char* value) {
  if (name == nullptr && value != nullptr) return nullptr;
  size_t room = kRequestSize + (name ? std::strlen(name) : 0) + (value ? std::strlen(value) : 0);
  RequestText text(room);
  text.OpenWithPid(tags[T_kmxConsoleRequest]);
  text.Add("<%s>\n", tags[T_set]);
  text.Add("<%s>%d</%s>", tags[T_versionTag], version, tags[T_versionTag]);
  text.Add("<%s>%d</%s>", tags[T_attributes], attributes, tags[T_attributes]);
  if (name == nullptr) {
    text.Add("<%s>%d</%s>", tags[T_browse], 1, tags[T_browse]);
  } else {
    text.Add("<%s>%s</%s>", tags[T_name], name, tags[T_name]);
    if (value != nullptr && value[0] != '\0')
      text.Add("<%s>%s</%s>", tags[T_string], value, tags[T_string]);
  }
  text.Add("\n</%s></%s>", tags[T_set], tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

unsigned int ScanSetCommandReply(char* reply, int length, int* offset, char* name,
                                 char* value) {
  if (offset == nullptr || reply == nullptr || *offset < 0) return kInvalid;
  const bool first = *offset == 0;
  char* cursor = nullptr;
  if (first) {
    XML_ElementInfo_s set{};
    if (unsigned int rc = FindVerb(reply, length, tags[T_kmxConsoleReply], tags[T_set], &set))
      return rc;
    // <set/> has no content: the walk goes on behind it.
    cursor = set.data ? set.data : set.elementEnd + 1;
    *offset = static_cast<int>(cursor - reply);
  } else {
    if (*offset >= length) return kPastEnd;
    cursor = reply + *offset;
  }
  if (name == nullptr && value == nullptr) return first ? 0 : kPastEnd;
  if (*offset >= length) return kInvalid;

  char* last = reply + length - 1;
  XML_ElementInfo_s item{};
  if (XML_GetTagElement(tags[name ? T_name : T_string], cursor, last, &item) != 0)
    return kInvalid;
  // Past this element whatever it holds: a walk goes on behind one that doesn't fit.
  *offset = OffsetAfter(reply, item);
  if (name == nullptr) {
    unsigned int rc = CopyItem(item, value);
    if (rc != 0) value[0] = '\0';
    return rc;
  }
  unsigned int rc = CopyItem(item, name);
  if (rc == 0 && value != nullptr) {
    value[0] = '\0';
    if (XML_GetTagAttribute(tags[T_value], &item) == 0)
      rc = CopyBounded(item.attrValue, item.attrValueLength, value, KMX_SET_TEXT_SIZE);
  }
  if (rc != 0) {
    name[0] = '\0';
    if (value) value[0] = '\0';
  }
  return rc;
}
