#include "xml/item_read.h"

#include <climits>
#include <cstring>

#include "kmx/tags.h"
#include "xml/reply_walk.h"
#include "xml/tag_index.h"

namespace kmx::xml {

namespace {

// The content of an element as start and last; false when it has none.
bool Content(const XML_ElementInfo_s& element, char** start, char** last) {
  if (element.data == nullptr || element.dataLength == 0) return false;
  *start = element.data;
  *last = element.data + element.dataLength - 1;
  return true;
}

}  // namespace

unsigned int FindVerb(char* text, int length, const char* root, const char* verb,
                      XML_ElementInfo_s* found) {
  if (text == nullptr || length <= 0) return kMissing;
  char* start = text;
  char* last = text + length - 1;
  XML_skipWhiteSpace(&start, last);
  XML_ElementInfo_s envelope{};
  if (start > last || XML_GetTagElement(root, start, last, &envelope) != 0) return kMissing;
  char* inside = nullptr;
  char* insideLast = nullptr;
  if (!Content(envelope, &inside, &insideLast)) return kMissing;
  XML_skipWhiteSpace(&inside, insideLast);
  if (inside > insideLast || XML_GetTagElement(verb, inside, insideLast, found) != 0)
    return kMissing;
  return 0;
}

unsigned int NextItem(char* reply, int length, unsigned int position, const char* verb,
                      const char* item, XML_ElementInfo_s* found) {
  if (position > static_cast<unsigned int>(INT_MAX)) return kMissing;
  // The end of the walk (34 from the toolkit) is a missing element to these families.
  return FindReplyItem(reply, length, verb, item, static_cast<int>(position), found) == 0
             ? 0
             : kMissing;
}

unsigned int After(const char* reply, const XML_ElementInfo_s& element) {
  return static_cast<unsigned int>(OffsetAfter(reply, element));
}

unsigned int Child(const XML_ElementInfo_s& parent, const char* tag, XML_ElementInfo_s* child) {
  char* start = nullptr;
  char* last = nullptr;
  if (!Content(parent, &start, &last)) return kMissing;
  return XML_GetTagElement(tag, start, last, child) == 0 ? 0 : kMissing;
}

unsigned int CopyText(const XML_ElementInfo_s& parent, const char* tag, char* buffer,
                      size_t size) {
  char* start = nullptr;
  char* last = nullptr;
  if (!Content(parent, &start, &last)) return kMissing;
  return CopyElement(tag, start, last, buffer, size) == 0 ? 0 : kMissing;
}

unsigned int CopyFound(const XML_ElementInfo_s& element, char* buffer, size_t size) {
  return CopyContent(element, buffer, size) == 0 ? 0 : kMissing;
}

namespace {

template <typename T>
unsigned int ReadNumber(const XML_ElementInfo_s& parent, const char* tag, T* value, int base) {
  char* start = nullptr;
  char* last = nullptr;
  if (!Content(parent, &start, &last)) return kMissing;
  return ElementNumber(tag, start, last, value, base) == 0 ? 0 : kMissing;
}

}  // namespace

unsigned int ReadDecimal(const XML_ElementInfo_s& parent, const char* tag, int32_t* value) {
  return ReadNumber(parent, tag, value, 10);
}

unsigned int ReadUnsigned(const XML_ElementInfo_s& parent, const char* tag, uint32_t* value) {
  return ReadNumber(parent, tag, value, 0);
}

unsigned int ReadUnsigned64(const XML_ElementInfo_s& parent, const char* tag, uint64_t* value) {
  return ReadNumber(parent, tag, value, 0);
}

void CopyField(char* field, size_t size, const char* text) {
  if (CopyBounded(text, ::strnlen(text, size), field, size) != 0) field[0] = '\0';
}

size_t ReadItem(const XML_ElementInfo_s& item, const char* const* names, size_t count,
                XML_ElementInfo_s* found) {
  size_t hits = 0;
  for (size_t i = 0; i < count; ++i) {
    found[i] = XML_ElementInfo_s{};
    if (names[i] != nullptr && Child(item, names[i], &found[i]) == 0)
      ++hits;
    else
      found[i] = XML_ElementInfo_s{};
  }
  return hits;
}

}  // namespace kmx::xml
