// Typed parameter entries: <parm><name>N</name><value type="T">V</value></parm>, one a line.
#include <cstdarg>
#include <cstdio>

#include "base/result_codes.h"
#include "kmx/parameters.h"
#include "kmx/tags.h"
#include "xml/reply_walk.h"
#include "xml/tag_index.h"

// The names written into the value element's type attribute; XMLParseParmEntry copies that
// attribute back as plain text.
const char* XMLParmTypeString = "string";
const char* XMLParmTypeInt32 = "int";
const char* XMLParmTypeUInt32 = "unsignedInt";
const char* XMLParmTypeInt64 = "long";
const char* XMLParmTypeUInt64 = "unsignedLong";
const char* XMLParmTypeBool = "boolean";
const char* XMLParmTypeFloat = "float";
const char* XMLParmTypeGuid = "guid";
const char* XMLParmTypeTime = "time";
const char* XMLParmTypeDiffSecs = "diffSeconds";
const char* XMLParmTypeIPV4Address = "ipv4";

namespace {

using namespace kmx;
using namespace kmx::codes;

// Writes one whole entry with no bound, so output must hold it; null name, type or value are
// written as empty, and the count returned leaves out the terminator, 0 for a null output or a
// format failure.
int Entry(char* output, const char* name, const char* type, const char* value) {
  if (output == nullptr) return 0;
  int n = std::sprintf(output, "<%s><%s>%s</%s><%s %s=\"%s\">%s</%s></%s>\n", tags[T_parm],
                       tags[T_name], name ? name : "", tags[T_name], tags[T_value], tags[T_type],
                       type ? type : "", value ? value : "", tags[T_value], tags[T_parm]);
  return n < 0 ? 0 : n;
}

// Room for the longest number any writer puts in a value.
constexpr size_t kNumberRoom = 24;

}  // namespace

int XMLAddParmEntry(char* output, const char* name, const char* type, const char* value) {
  return Entry(output, name, type, value);
}

int XMLAddParmUINTEntryEx(char* output, const char* name, const char* type, unsigned int value) {
  // 24 bytes hold the 20 digits of the largest unsigned 64-bit value, or a sign and 19 digits,
  // with the terminator.
  char text[kNumberRoom];
  std::snprintf(text, sizeof text, "%u", value);
  return Entry(output, name, type, text);
}

int XMLAddParmUINTEntry(char* output, const char* name, unsigned int value) {
  return XMLAddParmUINTEntryEx(output, name, XMLParmTypeUInt32, value);
}

int XMLAddParmINTEntry(char* output, const char* name, int value) {
  char text[kNumberRoom];
  std::snprintf(text, sizeof text, "%d", value);
  return Entry(output, name, XMLParmTypeInt32, text);
}

int XMLAddParmBooleanEntry(char* output, const char* name, int value) {
  // Any non-zero value is written as "1".
  return Entry(output, name, XMLParmTypeBool, value != 0 ? "1" : "0");
}

int XMLAddParmULONGEntry(char* output, const char* name, unsigned long long value) {
  char text[kNumberRoom];
  std::snprintf(text, sizeof text, "%llu", value);
  return Entry(output, name, XMLParmTypeUInt64, text);
}

int XMLAddParmLONGEntry(char* output, const char* name, long long value) {
  char text[kNumberRoom];
  std::snprintf(text, sizeof text, "%lld", value);
  return Entry(output, name, XMLParmTypeInt64, text);
}

// Writes nothing and reports 0 bytes, whatever the arguments.
int XMLAddParmMVEntry(char*, const char*, ...) { return 0; }

unsigned int XMLParseParmEntry(char* start, char* last, char* name, char* type, char* value,
                               int valueSize) {
  if (name == nullptr || type == nullptr || value == nullptr) return kInvalid;
  // Name and type are cleared before any check and the value only once valueSize allows it, so
  // even a refused call leaves name and type empty.
  name[0] = type[0] = '\0';
  if (valueSize < 1) return kInvalid;
  value[0] = '\0';
  if (start == nullptr || last == nullptr || last < start) return kInvalid;

  XML_ElementInfo_s found{};
  // Without a name element the entry is refused; a name that doesn't fit KMX_PARM_NAME_SIZE bytes
  // gives kOutOfMemory.
  if (XML_GetTagElement(tags[T_name], start, last, &found) != 0) return kInvalid;
  if (found.data != nullptr &&
      xml::CopyBounded(found.data, found.dataLength, name, KMX_PARM_NAME_SIZE) != 0)
    return kOutOfMemory;

  found = XML_ElementInfo_s{};
  // A missing value element is no failure: the call succeeds with the name filled and value and
  // type empty.
  if (XML_GetTagElement(tags[T_value], start, last, &found) != 0) return 0;
  if (found.data != nullptr &&
      xml::CopyBounded(found.data, found.dataLength, value, static_cast<size_t>(valueSize)) != 0)
    return kOutOfMemory;

  // The type comes from the value element's attribute; an absent or empty one leaves type empty
  // and still succeeds.
  if (XML_GetTagAttribute(tags[T_type], &found) != 0 || found.attrValueLength == 0) return 0;
  if (xml::CopyBounded(found.attrValue, found.attrValueLength, type, KMX_PARM_TYPE_SIZE) != 0)
    return kOutOfMemory;
  return 0;
}

// Refuses every call.
unsigned int XMLParseParmMVEntry(...) { return kInvalid; }
