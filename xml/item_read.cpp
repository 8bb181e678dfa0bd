#include "xml/item_read.h"

#include <climits>
#include <cstring>

#include "kmx/tags.h"
#include "xml/element_search.h"
#include "xml/reply_walk.h"
#include "xml/text_bounds.h"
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

namespace {

// Most field tables are far smaller; a longer one is read name by name.
constexpr size_t kMaxOnePassNames = 64;
constexpr size_t kBuckets = 64;

size_t Bucket(char first, size_t length) {
  return (static_cast<unsigned char>(first) * 7u + length) % kBuckets;
}

constexpr bool EndsName(char c) { return IsSpace(c) || c == '>' || c == '/'; }

// EndsName as a table, for the byte-wise walk over tag names.
struct NameEnds {
  bool ends[256] = {};
  constexpr NameEnds() {
    for (int c = 0; c < 256; ++c) ends[c] = EndsName(static_cast<char>(c));
  }
  bool operator()(char c) const { return ends[static_cast<unsigned char>(c)]; }
};
constexpr NameEnds kNameEnds;

// The length of a name, and whether the one pass can look for it: a name token runs from '<'
// to the first byte that ends a name, so a name holding such a byte, or a '<', is searched for
// on its own.
size_t NameLength(const char* name, bool* token) {
  bool plain = true;
  size_t n = 0;
  for (; name[n] != '\0'; ++n)
    if (kNameEnds(name[n]) || name[n] == '<') plain = false;
  *token = plain && n > 0;
  return n;
}

}  // namespace

size_t ReadItem(const XML_ElementInfo_s& item, const char* const* names, size_t count,
                XML_ElementInfo_s* found) {
  for (size_t i = 0; i < count; ++i) found[i] = XML_ElementInfo_s{};
  char* start = nullptr;
  char* last = nullptr;
  if (!Content(item, &start, &last)) return 0;

  // One pass over the content's start tags records where each wanted name first starts:
  // where a search for that name alone would stop. Names are looked up by first byte and
  // length in a small hash, so a tag costs the same whatever the table's size.
  size_t lengths[kMaxOnePassNames];  // 0 for a name the pass doesn't look for
  size_t sizes[kMaxOnePassNames];    // every name's length
  char* first[kMaxOnePassNames];
  signed char next[kMaxOnePassNames];
  signed char bucket[kBuckets];
  bool onePass = count <= kMaxOnePassNames;
  size_t wanted = 0;
  if (onePass) {
    std::memset(bucket, -1, sizeof bucket);
    for (size_t i = count; i-- > 0;) {
      first[i] = nullptr;
      bool token = false;
      sizes[i] = names[i] != nullptr ? NameLength(names[i], &token) : 0;
      lengths[i] = token ? sizes[i] : 0;
      if (!token) continue;
      ++wanted;
      size_t b = Bucket(names[i][0], lengths[i]);
      next[i] = bucket[b];
      bucket[b] = static_cast<signed char>(i);
    }
    for (char* p = start; wanted > 0;) {
      char* lt = FindByte(p, Left(p, last), '<');
      if (lt == nullptr) break;
      p = lt + 1;
      if (p <= last && *p == '/') continue;  // an end tag names nothing new
      char* end = p;
      while (end <= last && !kNameEnds(*end)) ++end;
      // No later name can end either: every '<' after this one runs to the end as well.
      if (end > last) break;
      size_t n = static_cast<size_t>(end - p);
      if (n == 0) continue;
      for (int i = bucket[Bucket(*p, n)]; i >= 0; i = next[i]) {
        if (first[i] == nullptr && lengths[i] == n && std::memcmp(p, names[i], n) == 0) {
          first[i] = lt;
          --wanted;
        }
      }
    }
  }

  // Then each name in table order, as the searches one by one would go. Unwrapping CDATA in
  // an element rewrites its content in place, which can move what a later search finds: after
  // that, the remaining names are searched for again.
  size_t hits = 0;
  bool stale = !onePass;
  for (size_t i = 0; i < count; ++i) {
    if (names[i] == nullptr) continue;
    size_t n = onePass ? sizes[i] : std::strlen(names[i]);
    if (n == 0) continue;
    bool rewrote = false;
    unsigned int rc;
    if (stale || lengths[i] == 0)
      rc = FindElement(names[i], n, start, last, &found[i], &rewrote);
    else if (first[i] != nullptr)
      rc = ElementAt(names[i], n, first[i], last, &found[i], &rewrote);
    else
      continue;
    if (rc == 0)
      ++hits;
    else
      found[i] = XML_ElementInfo_s{};
    if (rewrote) stale = true;
  }
  return hits;
}

}  // namespace kmx::xml
