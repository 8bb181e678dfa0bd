// The in-place element scanner: whitespace and CDATA routines, element search, end-of-element
// matching with nesting, attribute lookup and number parsing. Every routine stays within
// [start, last]; none needs a terminating zero.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kmx/xml.h"
#include "xml/element_search.h"
#include "xml/reply_walk.h"
#include "xml/text_bounds.h"
#include "base/result_codes.h"

using kmx::xml::At;
using kmx::xml::FindByte;
using kmx::xml::IsSpace;
using kmx::xml::Left;
using kmx::xml::Seeker;

namespace {

constexpr unsigned int kFound = 0;
using namespace kmx::codes;

constexpr char kCdataOpen[] = "<![CDATA[";
constexpr size_t kCdataOpenLength = sizeof kCdataOpen - 1;
constexpr char kCdataClose[] = "]]>";
constexpr size_t kCdataCloseLength = sizeof kCdataClose - 1;

// Longest number token the parsers take (the scratch holds it and its terminator).
constexpr size_t kNumberScratch = 80;

bool EndsName(char c) { return IsSpace(c) || c == '>' || c == '/'; }

// Where an element's content ends.
struct EndMatch {
  char* endTag = nullptr;    // the '>' of the end tag
  char* writeEnd = nullptr;  // one past the last content byte after unwrapping
  bool dropped = false;      // CDATA markers at the element's own level were dropped
};

// Past this many bytes of content, the walk looks for the end with whole-text searches.
constexpr size_t kLongContent = 1024;
// Longest element name the whole-text search is used for.
constexpr size_t kFastNameMax = 256;

enum class Tail { kFound, kNotFound, kWalk };

// The rest of an end match from r, where the walk stands outside any CDATA section with
// `depth` open elements of the same name: when no CDATA section starts before the end, only
// "<name" start tags and "</name>" end tags decide where the element ends, and both are
// found with memmem. kWalk: a section comes first, so the byte-wise walk must go on.
Tail MatchEndTail(const char* name, size_t n, char* r, char* last, long depth, char** endTag) {
  char endPattern[kFastNameMax + 3];  // "</name>"
  char startPattern[kFastNameMax + 1];  // "<name"
  endPattern[0] = '<';
  endPattern[1] = '/';
  std::memcpy(endPattern + 2, name, n);
  endPattern[n + 2] = '>';
  startPattern[0] = '<';
  std::memcpy(startPattern + 1, name, n);
  Seeker nextGt(">", 1, last);
  char* p = r;
  for (;;) {
    size_t left = Left(p, last);
    char* end = kmx::xml::FindText(p, left, endPattern, n + 3);
    if (!end) return Tail::kNotFound;
    size_t span = std::min(left, static_cast<size_t>(end - p) + kCdataOpenLength - 1);
    if (kmx::xml::FindText(p, span, kCdataOpen, kCdataOpenLength)) return Tail::kWalk;
    // Start tags of the same name before the end tag raise the depth, unless they are
    // empty-element tags.
    for (char* q = p;;) {
      char* lt = kmx::xml::FindText(q, static_cast<size_t>(end - q), startPattern, n + 1);
      if (!lt) break;
      char* nameEnd = lt + 1 + n;
      q = nameEnd;
      if (!EndsName(*nameEnd)) continue;
      const char* gt = *nameEnd == '>' ? nameEnd : nextGt.From(nameEnd);
      if (!(gt && gt[-1] == '/' && gt - 1 >= nameEnd)) ++depth;
    }
    if (depth == 0) {
      *endTag = end + n + 2;
      return Tail::kFound;
    }
    --depth;
    p = end + n + 3;
  }
}

// Walks the content of an element named name[0..n) from data on, counting children and
// nested elements of the same name, until the matching end tag "</name>". CDATA sections
// directly in the element are unwrapped: their markers are dropped and, when kWrite is set,
// the content is moved down over them. Sections inside child elements are passed over
// unchanged, so a '<' inside them is content. The walk decides nothing from bytes it has
// written (writes stay behind the read position), so a dry run and a writing run agree.
template <bool kWrite>
bool MatchEnd(const char* name, size_t n, char* data, char* last, EndMatch* out) {
  char* r = data;
  char* w = data;
  long sameNameDepth = 0;
  long openChildren = 0;
  bool inSection = false;
  bool dropped = false;
  Seeker nextGt(">", 1, last);
  Seeker nextClose(kCdataClose, kCdataCloseLength, last);
  auto keep = [&](size_t count) {
    if (kWrite && w != r) std::memmove(w, r, count);
    w += count;
    r += count;
  };

  bool triedTail = kWrite || n == 0 || n > kFastNameMax || *name == '!' || *name == '?';
  for (;;) {
    if (Left(r, last) < 2) return false;

    if (!triedTail && !inSection && static_cast<size_t>(r - data) >= kLongContent) {
      triedTail = true;
      char* endTag = nullptr;
      switch (MatchEndTail(name, n, r, last, sameNameDepth, &endTag)) {
        case Tail::kFound:
          // Nothing after r is rewritten: the content runs on unchanged to the end tag.
          out->endTag = endTag;
          out->writeEnd = w + (endTag - n - 2 - r);
          out->dropped = dropped;
          return true;
        case Tail::kNotFound:
          return false;
        case Tail::kWalk:
          break;
      }
    }

    if (inSection) {
      // Everything up to "]]>" is content.
      const char* close = nextClose.From(r);
      if (!close) return false;
      keep(static_cast<size_t>(close - r));
      inSection = false;
      r += kCdataCloseLength;
      continue;
    }

    // Bytes before the next '<' are content as they stand.
    char* lt = FindByte(r, Left(r, last), '<');
    if (!lt) return false;
    keep(static_cast<size_t>(lt - r));
    if (Left(r, last) < 2) return false;

    if (r[1] == '!' && At(r, last, kCdataOpen, kCdataOpenLength)) {
      if (openChildren == 0) {
        inSection = true;
        dropped = true;
        r += kCdataOpenLength;
        continue;
      }
      // A section inside a child element is left as it stands.
      const char* close = nextClose.From(r + kCdataOpenLength);
      if (close) {
        keep(static_cast<size_t>(close - r) + kCdataCloseLength);
        continue;
      }
    }

    if (r[1] == '/') {
      char* after = r + 2;
      if (Left(after, last) >= n && *after == *name && std::memcmp(after, name, n) == 0) {
        char* reached = after + n;
        if (reached <= last && *reached == '>') {
          if (sameNameDepth == 0) {
            out->endTag = reached;
            out->writeEnd = w;
            out->dropped = dropped;
            return true;
          }
          --sameNameDepth;
        }
        if (openChildren > 0) --openChildren;
        keep(static_cast<size_t>(reached - r));
        continue;
      }
      if (openChildren > 0) --openChildren;
      keep(1);
      continue;
    }

    // A start tag inside the content. Comments, declarations and processing instructions
    // ("<!", "<?") have no end tag and open nothing; neither does an empty-element tag.
    if (r[1] != '!' && r[1] != '?') {
      // The tag's first '>' closes it ('>' ends a name, so it can't lie inside the name); a
      // '/' just before it makes an empty-element tag.
      char* nameStart = r + 1;
      const char* gt = nextGt.From(nameStart);
      if (!(gt && gt[-1] == '/')) {
        ++openChildren;
        char* after = nameStart + n;
        if (Left(nameStart, last) >= n && *nameStart == *name &&
            std::memcmp(nameStart, name, n) == 0 && (after > last || EndsName(*after))) {
          ++sameNameDepth;
          keep(1 + n);
          continue;
        }
      }
    }
    keep(1);
  }
}

// Matches the end of the element whose start tag continues at p and fills info. The text is
// changed only when the element is found, and then only inside its content (*rewrote says
// whether it was).
unsigned int FindEnd(const char* name, size_t n, char* p, char* last, XML_ElementInfo_s* info,
                     bool* rewrote = nullptr) {
  if (rewrote) *rewrote = false;
  char* gt = FindByte(p, Left(p, last), '>');
  if (!gt) return kNotFound;
  if (gt > p && gt[-1] == '/') {
    info->elementEnd = gt;
    info->data = nullptr;
    info->dataLast = nullptr;
    info->dataLength = 0;
    return kFound;
  }
  char* data = gt + 1;
  EndMatch match;
  // Most elements hold text alone: when the first '<' of the content starts the element's own
  // end tag, that is where the walk below would stop too.
  char* lt = FindByte(data, Left(data, last), '<');
  if (lt && Left(lt, last) >= n + 3 && lt[1] == '/' && std::memcmp(lt + 2, name, n) == 0 &&
      lt[n + 2] == '>') {
    match.endTag = lt + n + 2;
    match.writeEnd = lt;
  } else if (!MatchEnd<false>(name, n, data, last, &match)) {
    return kNotFound;
  }
  if (match.dropped) {
    MatchEnd<true>(name, n, data, last, &match);
    if (rewrote) *rewrote = true;
  }
  info->elementEnd = match.endTag;
  info->data = data;
  info->dataLast = match.writeEnd - 1;
  info->dataLength = static_cast<unsigned int>(match.writeEnd - data);
  return kFound;
}

// The attribute range of the start tag that info describes: from nameEnd up to `mark`, the
// start tag's closing '>' or the '/' of "/>".
bool AttributeRange(const XML_ElementInfo_s* info, char** begin, char** mark) {
  if (!info || !info->nameEnd) return false;
  char* m = info->data ? info->data - 1 : info->elementEnd ? info->elementEnd - 1 : nullptr;
  if (!m || m < info->nameEnd) return false;
  *begin = info->nameEnd;
  *mark = m;
  return true;
}

// Finds attrName="..." among the attributes in [p, mark): names are taken whole (a longer
// name that ends in attrName is another attribute) and quoted values are passed over. On
// success *quote is the value's opening double quote.
unsigned int FindAttribute(const char* attrName, char* p, char* mark, char** quote) {
  size_t m = std::strlen(attrName);
  if (m == 0) return kInvalid;
  for (;;) {
    while (p < mark && IsSpace(*p)) ++p;
    if (p >= mark) return kNotFound;
    char* nameStart = p;
    while (p < mark && !IsSpace(*p) && *p != '=') ++p;
    bool wanted =
        static_cast<size_t>(p - nameStart) == m && std::memcmp(nameStart, attrName, m) == 0;
    while (p < mark && IsSpace(*p)) ++p;
    if (p >= mark) return kNotFound;
    if (*p != '=') continue;  // an attribute without a value; p is at the next name
    ++p;
    while (p < mark && IsSpace(*p)) ++p;
    if (wanted) {
      if (p >= mark || *p != '"') return kNotFound;
      *quote = p;
      return kFound;
    }
    if (p < mark && (*p == '"' || *p == '\'')) {
      char* close = static_cast<char*>(std::memchr(p + 1, *p, static_cast<size_t>(mark - p - 1)));
      if (!close) return kNotFound;
      p = close + 1;
    } else {
      while (p < mark && !IsSpace(*p)) ++p;
    }
  }
}

// The first byte of attribute attrName's value in the start tag that info describes, and the
// end mark of the attribute range.
unsigned int AttributeValueStart(const char* attrName, XML_ElementInfo_s* info, char** first,
                                 char** mark) {
  char* begin;
  if (!attrName || !AttributeRange(info, &begin, mark)) return kInvalid;
  char* quote;
  unsigned int rc = FindAttribute(attrName, begin, *mark, &quote);
  if (rc == kFound) *first = quote + 1;
  return rc;
}

void SetAttribute(XML_ElementInfo_s* info, char* first, char* end) {
  info->attrValue = first;
  info->attrValueLast = end - 1;
  info->attrValueLength = static_cast<unsigned int>(end - first);
}

// Converts the number token at start with base by prefix to 64 bits (a leading minus wraps
// around; beyond 64 bits saturates), as strtoull would on the token alone.
unsigned int ParseNumber(char* start, char* last, unsigned long long* value, char** next) {
  if (!start || !last || !value) return kInvalid;
  char* p = start;
  XML_skipWhiteSpace(&p, last);
  if (p > last) return kInvalid;
  char* tokenLast = p;
  XML_findEndOfNonWhiteSpace(&tokenLast, last);
  size_t length = static_cast<size_t>(tokenLast - p) + 1;
  if (length >= kNumberScratch) return kNotFound;
  *value = kmx::xml::ParseUnsigned(p, tokenLast, 0);
  if (next) *next = tokenLast + 1;
  return kFound;
}

}  // namespace

namespace kmx::xml {

unsigned int FindElement(const char* name, size_t n, char* start, char* last,
                         XML_ElementInfo_s* info, bool* rewrote) {
  *rewrote = false;
  char* p = start;
  while (Left(p, last) >= n + 2) {
    char* lt = FindByte(p, Left(p, last) - n - 1, '<');
    if (!lt) return kNotFound;
    if (lt[1] != *name || std::memcmp(lt + 1, name, n) != 0) {
      p = lt + 1;
      continue;
    }
    char* after = lt + 1 + n;
    if (EndsName(*after)) {
      info->nameEnd = after;
      return FindEnd(name, n, after, last, info, rewrote);
    }
    p = after;
  }
  return kNotFound;
}

unsigned int ElementAt(const char* name, size_t n, char* lt, char* last, XML_ElementInfo_s* info,
                       bool* rewrote) {
  info->nameEnd = lt + 1 + n;
  return FindEnd(name, n, lt + 1 + n, last, info, rewrote);
}

}  // namespace kmx::xml

extern "C" {

int XML_isWhiteSpace(const char* p) { return p && IsSpace(*p) ? 1 : 0; }

void XML_skipWhiteSpace(char** p, char* last) {
  if (!p || !*p || !last) return;
  char* q = *p;
  while (q <= last && IsSpace(*q)) ++q;
  *p = q;
}

void XML_findEndOfNonWhiteSpace(char** p, char* last) {
  if (!p || !*p || !last) return;
  char* q = *p;
  if (q > last || IsSpace(*q)) return;
  while (q < last && !IsSpace(q[1])) ++q;
  *p = q;
}

char* XML_findStartCDATA(char* p, char* last) {
  if (!p || !last || !At(p, last, kCdataOpen, kCdataOpenLength)) return nullptr;
  return p + kCdataOpenLength - 1;
}

char* XML_findEndCDATA(char* p, char* last) {
  if (!p || !last || !At(p, last, kCdataClose, kCdataCloseLength)) return nullptr;
  return p + kCdataCloseLength - 1;
}

void XML_skipCDATA(char** p, char* last) {
  if (!p || !*p) return;
  char* bracket = XML_findStartCDATA(*p, last);
  if (!bracket) return;
  char* from = bracket + 1;
  void* close = kmx::xml::FindText(from, Left(from, last), kCdataClose, kCdataCloseLength);
  if (close) *p = static_cast<char*>(close) + kCdataCloseLength;
}

unsigned int XML_FindEndOfElement(const char* name, int nameLength, char* p, char* last,
                                  XML_ElementInfo_s* info) {
  if (!name || nameLength < 0 || !p || !last || !info) return kInvalid;
  return FindEnd(name, static_cast<size_t>(nameLength), p, last, info);
}

unsigned int XML_GetTagElement(const char* name, char* start, char* last,
                               XML_ElementInfo_s* info) {
  if (!name || !start || !last || !info) return kInvalid;
  size_t n = std::strlen(name);
  if (n == 0) return kInvalid;
  bool rewrote;
  return kmx::xml::FindElement(name, n, start, last, info, &rewrote);
}

unsigned int XML_GetNextTag(char* start, char* last, XML_ElementInfo_s* info, char** name,
                            unsigned int* nameLength) {
  if (!start || !last || !info || !name || !nameLength) return kInvalid;
  char* lt = FindByte(start, Left(start, last), '<');
  if (!lt) return kNotFound;
  char* nameStart = lt + 1;
  char* nameEnd = nameStart;
  while (nameEnd <= last && !EndsName(*nameEnd)) ++nameEnd;
  // A name running past the text, or none at all (an end tag): no start tag here.
  if (nameEnd > last || nameEnd == nameStart) return kNotFound;
  *name = nameStart;
  *nameLength = static_cast<unsigned int>(nameEnd - nameStart);
  info->nameEnd = nameEnd;
  return FindEnd(nameStart, *nameLength, nameEnd, last, info);
}

char* XML_getdata(char* start, int length, const char* name, unsigned int* dataLength) {
  if (dataLength) *dataLength = 0;
  if (!start || length <= 0 || !name || !dataLength) return nullptr;
  XML_ElementInfo_s info{};
  if (XML_GetTagElement(name, start, start + length - 1, &info) != kFound || !info.data)
    return nullptr;
  *dataLength = info.dataLength;
  return info.data;
}

unsigned int XML_GetTagAttribute(const char* attrName, XML_ElementInfo_s* info) {
  char* first;
  char* mark;
  unsigned int rc = AttributeValueStart(attrName, info, &first, &mark);
  if (rc != kFound) return rc;
  char* close = static_cast<char*>(std::memchr(first, '"', static_cast<size_t>(mark - first)));
  if (!close) return kNotFound;
  SetAttribute(info, first, close);
  return kFound;
}

unsigned int XML_GetTagPathAttribute(const char* attrName, XML_ElementInfo_s* info) {
  char* first;
  char* mark;
  unsigned int rc = AttributeValueStart(attrName, info, &first, &mark);
  if (rc != kFound) return rc;
  // The value may hold double quotes: it ends at the last one before the tag closes.
  char* close = nullptr;
  for (char* q = mark - 1; q >= first; --q) {
    if (*q == '"') {
      close = q;
      break;
    }
  }
  if (!close) return kNotFound;
  SetAttribute(info, first, close);
  return kFound;
}

unsigned int XML_ForwardFindTag(const char* name, int nameLength, char* start, char* last,
                                char** found) {
  if (!name || nameLength <= 0 || !start || !last || !found) return kInvalid;
  size_t n = static_cast<size_t>(nameLength);
  Seeker nextClose(kCdataClose, kCdataCloseLength, last);
  char* p = start;
  while (Left(p, last) >= n + 2) {
    if (At(p, last, kCdataOpen, kCdataOpenLength)) {
      const char* close = nextClose.From(p + kCdataOpenLength);
      if (close) {
        p = const_cast<char*>(close) + kCdataCloseLength;
        continue;
      }
    }
    if (*p == '<' && std::memcmp(p + 1, name, n) == 0 && p[n + 1] == '>') {
      *found = p + n + 1;
      return kFound;
    }
    ++p;
  }
  return kNotFound;
}

unsigned int XML_BackwardFindEndTag(const char* name, char* from, char* limit, char** found) {
  if (!name || !from || !limit || !found) return kInvalid;
  size_t n = std::strlen(name);
  if (n == 0) return kInvalid;
  // The whole "</name>" must lie within [limit, from].
  if (from < limit || static_cast<size_t>(from - limit) < n + 2) return kNotFound;
  for (char* gt = from; gt >= limit + n + 2; --gt) {
    if (*gt != '>') continue;
    char* lt = gt - n - 2;
    if (lt[0] == '<' && lt[1] == '/' && std::memcmp(lt + 2, name, n) == 0) {
      *found = lt;
      return kFound;
    }
  }
  return kNotFound;
}

unsigned int XML_UTF8ToQUAD(char* start, char* last, unsigned long long* value, char** next) {
  return ParseNumber(start, last, value, next);
}

unsigned int XML_UTF8ToSQUAD(char* start, char* last, long long* value, char** next) {
  if (!value) return kInvalid;
  unsigned long long wide = 0;
  unsigned int rc = ParseNumber(start, last, &wide, next);
  if (rc == kFound) *value = static_cast<long long>(wide);
  return rc;
}

unsigned int XML_UTF8ToUlong(char* start, char* last, unsigned int* value, char** next) {
  if (!value) return kInvalid;
  unsigned long long wide = 0;
  unsigned int rc = ParseNumber(start, last, &wide, next);
  if (rc == kFound) *value = static_cast<unsigned int>(wide);
  return rc;
}

}  // extern "C"
