// What the connection families share: reading a record's fields from one reply item by a
// field table, and stepping over an entry that can't be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kmx/tags.h"
#include "xml/item_read.h"
#include "xml/reply_walk.h"
#include "xml/tag_index.h"

namespace kmx::conn {

enum class Conv : uint8_t {
  Decimal,     // 32 bits, decimal
  Unsigned,    // 32 bits, base by prefix (0x hexadecimal, leading 0 octal, else decimal)
  Unsigned64,  // 64 bits, base by prefix
  Text,        // copied whole and terminated; longer than the field: the item fails
};

struct Field {
  int tag;
  size_t offset;
  Conv conv;
  size_t size;  // bytes of a Text field
};

#define KMX_FIELD(R, f, tag, conv) {tag, offsetof(R, f), conv, 0}
#define KMX_TEXT(R, f, tag) {tag, offsetof(R, f), Conv::Text, sizeof(R::f)}

// Reads one field from the element found for it.
inline unsigned int ReadField(const XML_ElementInfo_s& element, const Field& field, char* record) {
  char* at = record + field.offset;
  switch (field.conv) {
    case Conv::Decimal: {
      int32_t value = 0;
      if (xml::ContentNumber(element, &value, 10) != 0) return xml::kMissing;
      std::memcpy(at, &value, sizeof value);
      return 0;
    }
    case Conv::Unsigned: {
      uint32_t value = 0;
      if (xml::ContentNumber(element, &value, 0) != 0) return xml::kMissing;
      std::memcpy(at, &value, sizeof value);
      return 0;
    }
    case Conv::Unsigned64: {
      uint64_t value = 0;
      if (xml::ContentNumber(element, &value, 0) != 0) return xml::kMissing;
      std::memcpy(at, &value, sizeof value);
      return 0;
    }
    case Conv::Text:
      return xml::CopyFound(element, at, field.size);
  }
  return xml::kMissing;
}

// Reads the fields of a table from the children of item, in table order, in one pass over the
// item. The first field missing or unreadable gives 22; the fields before it keep their values.
// found (N elements) receives where each field was found.
template <size_t N>
unsigned int ReadFields(const XML_ElementInfo_s& item, const Field (&table)[N], void* record,
                        XML_ElementInfo_s (&found)[N]) {
  const char* names[N];
  for (size_t i = 0; i < N; ++i) names[i] = tags[table[i].tag];
  xml::ReadItem(item, names, N, found);
  for (size_t i = 0; i < N; ++i) {
    if (unsigned int rc = ReadField(found[i], table[i], static_cast<char*>(record))) return rc;
  }
  return 0;
}

template <size_t N>
unsigned int ReadFields(const XML_ElementInfo_s& item, const Field (&table)[N], void* record) {
  XML_ElementInfo_s found[N];
  return ReadFields(item, table, record, found);
}

// Moves *offset past the next "connectionTag" of the reply walk: an entry that could not be
// read is left behind and the walk goes on with the one after it. False when there is none.
inline bool StepOverEntry(char* reply, int length, const char* verb, int* offset) {
  XML_ElementInfo_s entry{};
  return xml::NextReplyItem(reply, length, verb, tags[T_connectionTag], offset, &entry) == 0;
}

// The name list scan of the information record and of the open-file entries. list receives
// the "openFiles" (or "securityEquals") element found.
unsigned int ScanNameList(int listTag, int countTag, char** position, char* end, int* count,
                          char* areaEnd, char** writePosition, XML_ElementInfo_s* list);

}  // namespace kmx::conn
