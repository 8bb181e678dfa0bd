/*
 * Finds elements in a console reply and reads their content into C values. FindVerb checks the
 * reply's root envelope and the verb element inside it, after skipping whitespace. NextItem uses
 * FindVerb to reach the first item, or resumes the search at a byte offset. Child, CopyText,
 * ReadDecimal, ReadUnsigned and ReadUnsigned64 read one named child of an element. Every lookup or
 * conversion failure becomes kMissing. Content turns an element's data and length into the
 * inclusive start and last pointers that the XML_ helpers take.
 */
#include "volumes/volume_scan.h"

#include <climits>
#include <cstring>

#include "kmx/tags.h"
#include "xml/tag_index.h"

namespace kmx::vol {

namespace {

// The content of an element as start and last; false when it has none.
bool Content(const XML_ElementInfo_s& element, char** start, char** last) {
  // Refusing a zero length keeps last from pointing before data.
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
  // last is inclusive, so a 10-byte reply gives text plus 9.
  char* last = text + length - 1;
  XML_skipWhiteSpace(&start, last);
  XML_ElementInfo_s envelope{};
  // start past last means the text was all whitespace.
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
  if (reply == nullptr || length <= 0) return kMissing;
  char* last = reply + length - 1;
  char* cursor = nullptr;
  if (position == 0) {
    XML_ElementInfo_s body{};
    unsigned int rc = FindVerb(reply, length, tags[T_kmxConsoleReply], verb, &body);
    if (rc != 0) return rc;
    // A self-closed verb has no content to search for items.
    if (body.data == nullptr) return kMissing;  // <verb/>: no items
    cursor = body.data;
  } else {
    // Offsets at or past the reply's end are rejected, not clamped.
    if (position >= static_cast<unsigned int>(length)) return kMissing;
    cursor = reply + position;
  }
  // The search runs to the reply's end, not to the end of the verb.
  return XML_GetTagElement(item, cursor, last, found) == 0 ? 0 : kMissing;
}

unsigned int Child(const XML_ElementInfo_s& parent, const char* tag, XML_ElementInfo_s* child) {
  char* start = nullptr;
  char* last = nullptr;
  if (!Content(parent, &start, &last)) return kMissing;
  return XML_GetTagElement(tag, start, last, child) == 0 ? 0 : kMissing;
}

unsigned int CopyText(const XML_ElementInfo_s& parent, const char* tag, char* buffer,
                      size_t size) {
  if (buffer == nullptr || parent.data == nullptr || parent.dataLength == 0) return kMissing;
  // Sizes above INT_MAX are clamped so the int parameter stays positive.
  int limit = size > INT_MAX ? INT_MAX : static_cast<int>(size);
  unsigned int rc =
      CopyString(tag, parent.data, static_cast<int>(parent.dataLength), limit, buffer);
  return rc == 0 ? 0 : kMissing;  // missing, or longer than the buffer
}

unsigned int ReadDecimal(const XML_ElementInfo_s& parent, const char* tag, int32_t* value) {
  if (parent.data == nullptr || parent.dataLength == 0) return kMissing;
  int number = 0;
  // Parses the tag looked up in the parent's whole content.
  if (GetIntValue(tag, parent.data, static_cast<int>(parent.dataLength), &number) != 0)
    return kMissing;
  *value = number;
  return 0;
}

unsigned int ReadUnsigned(const XML_ElementInfo_s& parent, const char* tag, uint32_t* value) {
  XML_ElementInfo_s child{};
  char* start = nullptr;
  char* last = nullptr;
  if (Child(parent, tag, &child) != 0 || !Content(child, &start, &last)) return kMissing;
  unsigned int number = 0;
  // Parses only the child's own content, so an empty child is kMissing.
  if (XML_UTF8ToUlong(start, last, &number, nullptr) != 0) return kMissing;
  *value = number;
  return 0;
}

unsigned int ReadUnsigned64(const XML_ElementInfo_s& parent, const char* tag, uint64_t* value) {
  XML_ElementInfo_s child{};
  char* start = nullptr;
  char* last = nullptr;
  if (Child(parent, tag, &child) != 0 || !Content(child, &start, &last)) return kMissing;
  unsigned long long number = 0;
  if (XML_UTF8ToQUAD(start, last, &number, nullptr) != 0) return kMissing;
  *value = number;
  return 0;
}

// A text of size bytes or more is stored as an empty string rather than truncated; with size 4,
// "abcd" gives length 4 and so "". The field needs at least one byte for the terminator.
void CopyField(char* field, size_t size, const char* text) {
  size_t length = ::strnlen(text, size);
  if (length >= size) length = 0;
  std::memcpy(field, text, length);
  field[length] = '\0';
}

}  // namespace kmx::vol
