// Reply plumbing shared by the request families: reply walk, bounded copies, number
// conversions of element content, and the in-place positional tag scan.
#include "xml/reply_walk.h"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "xml/text_bounds.h"
#include "base/result_codes.h"

namespace kmx::xml {

namespace {

using namespace kmx::codes;

// ---- Numbers.

int DigitValue(char c) {
  // Letters count 10 to 35 in either case, so base 36 uses the whole alphabet. Any other byte
  // gives 99, which is above every allowed base and so ends the digit loop.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Sign and magnitude are kept apart, so each caller decides for itself how to saturate or wrap.
struct Digits {
  bool negative = false;
  // Set once the value passes 64 bits. Later digits are still consumed, but magnitude keeps its
  // last in-range value.
  bool overflow = false;
  uint64_t magnitude = 0;
};

// The strtoull-style scan of [p, last]: whitespace, sign, base prefix, digits.
Digits ScanDigits(const char* p, const char* last, int base) {
  Digits d;
  // An invalid base or a null bound gives 0 with no sign.
  if (!p || !last || (base != 0 && (base < 2 || base > 36))) return d;
  while (p <= last && IsSpace(*p)) ++p;
  if (p <= last && (*p == '+' || *p == '-')) {
    d.negative = *p == '-';
    ++p;
  }
  // The prefix is taken only when a hex digit follows it. For "0xg" in base 16 the scan reads the
  // '0', stops at 'x' and gives 0.
  if ((base == 0 || base == 16) && Left(p, last) >= 3 && p[0] == '0' &&
      (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    // Base 0 falls back to octal on a leading zero, so "012" reads as 10, and to decimal
    // otherwise.
    base = p <= last && *p == '0' ? 8 : 10;
  }
  const uint64_t ubase = static_cast<uint64_t>(base);
  for (; p <= last; ++p) {
    int digit = DigitValue(*p);
    if (digit >= base) break;
    uint64_t next;
    // Each step computes magnitude * base + digit, and both operations are checked. For example,
    // "ff" in base 16 gives 15 * 16 + 15 = 255.
    if (__builtin_mul_overflow(d.magnitude, ubase, &next) ||
        __builtin_add_overflow(next, static_cast<uint64_t>(digit), &next))
      d.overflow = true;
    else
      d.magnitude = next;
  }
  return d;
}

// ---- Positional scan.

// The next tag at or after `from`: the index of its '<' and of the '>' after it. False when
// no tag closes before length.
bool NextTag(const char* text, int length, int from, int* lt, int* gt) {
  // from must lie inside the text. The '>' is looked for only after the '<', so a '<' with no
  // later '>' ends the scan.
  if (from < 0 || from >= length) return false;
  auto* open = static_cast<const char*>(
      std::memchr(text + from, '<', static_cast<size_t>(length - from)));
  if (!open) return false;
  const char* end = text + length;
  auto* close = static_cast<const char*>(
      std::memchr(open + 1, '>', static_cast<size_t>(end - open - 1)));
  if (!close) return false;
  *lt = static_cast<int>(open - text);
  *gt = static_cast<int>(close - text);
  return true;
}

// The whole tag text must match: with want "a", "<a>" matches but "<ab>" and "<a x>" do not.
bool TagIs(const char* text, int lt, int gt, const char* want, size_t n) {
  return static_cast<size_t>(gt - lt - 1) == n && std::memcmp(text + lt + 1, want, n) == 0;
}

// Index of the first c in text[from..length-1], or -1.
int IndexOf(const char* text, int length, int from, char c) {
  if (from < 0 || from >= length) return -1;
  auto* hit = static_cast<const char*>(
      std::memchr(text + from, c, static_cast<size_t>(length - from)));
  return hit ? static_cast<int>(hit - text) : -1;
}

bool Usable(const char* want, const char* text, int length, const int* position) {
  return want && text && length > 0 && position;
}

}  // namespace

// ---- Reply walk.

unsigned int FindReplyItem(char* reply, int length, const char* verb, const char* item,
                           int offset, XML_ElementInfo_s* info) {
  if (!reply || length <= 0 || !item || !info || offset < 0) return kInvalid;
  char* cursor = nullptr;
  if (offset == 0) {
    unsigned int rc = GetReplyBody(reply, length, verb, &cursor);
    if (rc != 0) return rc;
  } else {
    // A nonzero offset is a position in the reply itself, the value NextReplyItem leaves behind.
    if (offset >= length) return kPastEnd;
    cursor = reply + offset;
  }
  // Any failure of the element search, not-found included, comes back as kInvalid, which ends a
  // walk.
  if (XML_GetTagElement(item, cursor, reply + length - 1, info) != 0) return kInvalid;
  return 0;
}

int OffsetAfter(const char* reply, const XML_ElementInfo_s& info) {
  // elementEnd is the '>' that closes the item, so the next search starts right after it.
  return static_cast<int>(info.elementEnd + 1 - reply);
}

unsigned int NextReplyItem(char* reply, int length, const char* verb, const char* item,
                           int* offset, XML_ElementInfo_s* info) {
  if (!offset) return kInvalid;
  unsigned int rc = FindReplyItem(reply, length, verb, item, *offset, info);
  // The offset moves only on success, so a loop that runs until a nonzero result stops with the
  // offset just past the last item found.
  if (rc == 0) *offset = OffsetAfter(reply, *info);
  return rc;
}

// ---- Bounded copies.

unsigned int CopyBounded(const char* from, size_t n, char* buffer, size_t size) {
  // A null source is accepted only when n is 0, which writes an empty string.
  if (!buffer || (n > 0 && !from)) return kInvalid;
  // There must be room for the terminator: n of 5 needs a size of 6 or more, and a size of 0
  // always fails.
  if (n >= size) return kTooLong;
  // memmove allows the source to overlap the destination.
  if (n > 0) std::memmove(buffer, from, n);
  buffer[n] = '\0';
  return 0;
}

size_t CopyCut(const char* from, size_t n, char* buffer, size_t size) {
  // A null source yields an empty string rather than a failure.
  if (!buffer || size == 0) return 0;
  if (!from) n = 0;
  // For size 10 and n 20, 9 bytes are copied and the tenth byte holds the terminator.
  if (n > size - 1) n = size - 1;
  if (n > 0) std::memmove(buffer, from, n);
  buffer[n] = '\0';
  return n;
}

unsigned int CopyContent(const XML_ElementInfo_s& info, char* buffer, size_t size) {
  // data is null for an empty-element tag, which counts here as no content.
  if (!info.data) return kInvalid;
  return CopyBounded(info.data, info.dataLength, buffer, size);
}

unsigned int CopyElement(const char* name, char* start, char* last, char* buffer, size_t size) {
  if (!buffer) return kInvalid;
  XML_ElementInfo_s info{};
  if (!name || !start || !last || XML_GetTagElement(name, start, last, &info) != 0)
    return kInvalid;
  // An element found as an empty-element tag fails here, in CopyContent, after the search
  // succeeded.
  return CopyContent(info, buffer, size);
}

// ---- Numbers.

int64_t ParseSigned(const char* p, const char* last, int base) {
  Digits d = ScanDigits(p, last, base);
  if (d.negative) {
    // "-9223372036854775808" has magnitude 2^63, which is exactly INT64_MIN. Anything larger, or
    // overflowing, saturates there.
    constexpr uint64_t kMinMagnitude = static_cast<uint64_t>(INT64_MAX) + 1;
    if (d.overflow || d.magnitude >= kMinMagnitude) return INT64_MIN;
    return -static_cast<int64_t>(d.magnitude);
  }
  if (d.overflow || d.magnitude > static_cast<uint64_t>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(d.magnitude);
}

uint64_t ParseUnsigned(const char* p, const char* last, int base) {
  Digits d = ScanDigits(p, last, base);
  if (d.overflow) return UINT64_MAX;
  // A minus sign wraps as strtoull does: "-1" gives UINT64_MAX and "-5" gives UINT64_MAX - 4.
  return d.negative ? 0 - d.magnitude : d.magnitude;
}

namespace {

// The C locale for number conversions, made once: a daemon writes "2.5" whatever locale the
// calling program has chosen (a comma-decimal one would read it as 2). Null when it can't be
// made; the conversion then reads the text by hand.
locale_t CLocale() {
  // The static is built on first use and shared by every later call.
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

}  // namespace

double ParseDouble(const char* p, const char* last) {
  char scratch[64];
  // strtod_l needs a terminated string, so the range is copied into scratch, keeping at most 63
  // bytes. A null bound gives an empty string and so 0.
  size_t n = CopyCut(p, p && last ? Left(p, last) : 0, scratch, sizeof scratch);
  // errno is saved and put back, so an unreadable or out-of-range text leaves no trace, matching
  // the no-error rule.
  int savedErrno = errno;
  double value = 0;
  if (locale_t c = CLocale()) {
    value = ::strtod_l(scratch, nullptr, c);
  } else {
    // from_chars accepts neither leading whitespace nor '+', so both are skipped by hand. On text
    // it can't read, it leaves value at 0.
    const char* from = scratch;
    const char* end = scratch + n;
    while (from < end && IsSpace(*from)) ++from;
    if (from < end && *from == '+') ++from;
    std::from_chars(from, end, value);
  }
  errno = savedErrno;
  return value;
}

// Only the low 32 bits of the signed result are kept, so "4294967296" becomes 0.
unsigned int ContentNumber(const XML_ElementInfo_s& info, int32_t* value, int base) {
  if (!info.data || !value) return kInvalid;
  *value = static_cast<int32_t>(
      static_cast<uint32_t>(static_cast<uint64_t>(ParseSigned(info.data, info.dataLast, base))));
  return 0;
}

unsigned int ContentNumber(const XML_ElementInfo_s& info, uint32_t* value, int base) {
  if (!info.data || !value) return kInvalid;
  *value = static_cast<uint32_t>(ParseUnsigned(info.data, info.dataLast, base));
  return 0;
}

unsigned int ContentNumber(const XML_ElementInfo_s& info, int64_t* value, int base) {
  if (!info.data || !value) return kInvalid;
  *value = ParseSigned(info.data, info.dataLast, base);
  return 0;
}

unsigned int ContentNumber(const XML_ElementInfo_s& info, uint64_t* value, int base) {
  if (!info.data || !value) return kInvalid;
  *value = ParseUnsigned(info.data, info.dataLast, base);
  return 0;
}

unsigned int ContentNumber(const XML_ElementInfo_s& info, double* value) {
  if (!info.data || !value) return kInvalid;
  *value = ParseDouble(info.data, info.dataLast);
  return 0;
}

namespace {

// The base pack is empty for double, which lets that overload reuse the same lookup. The value is
// written only after the element is found.
template <typename T, typename... Base>
unsigned int ElementNumberOf(const char* name, char* start, char* last, T* value, Base... base) {
  XML_ElementInfo_s info{};
  if (!name || !start || !last || !value || XML_GetTagElement(name, start, last, &info) != 0)
    return kInvalid;
  return ContentNumber(info, value, base...);
}

}  // namespace

unsigned int ElementNumber(const char* name, char* start, char* last, int32_t* value,
                           int base) {
  return ElementNumberOf(name, start, last, value, base);
}

unsigned int ElementNumber(const char* name, char* start, char* last, uint32_t* value,
                           int base) {
  return ElementNumberOf(name, start, last, value, base);
}

unsigned int ElementNumber(const char* name, char* start, char* last, int64_t* value,
                           int base) {
  return ElementNumberOf(name, start, last, value, base);
}

unsigned int ElementNumber(const char* name, char* start, char* last, uint64_t* value,
                           int base) {
  return ElementNumberOf(name, start, last, value, base);
}

unsigned int ElementNumber(const char* name, char* start, char* last, double* value) {
  return ElementNumberOf(name, start, last, value);
}

// ---- Positional scan.

bool FindToken(const char* tag, const char* text, int length, int* position) {
  if (!Usable(tag, text, length, position)) return false;
  size_t n = std::strlen(tag);
  int lt, gt;
  // Each round resumes at the '>' of the tag just tested. A tag whose '<' lies at *position is
  // included, and *position ends on the found tag's '>', so calling again finds the next
  // occurrence.
  for (int from = *position; NextTag(text, length, from, &lt, &gt); from = gt) {
    if (TagIs(text, lt, gt, tag, n)) {
      *position = gt;
      return true;
    }
  }
  return false;
}

bool FindTokenBetween(const char* tag, const char* stopTag, const char* text, int length,
                      int* position) {
  if (!Usable(tag, text, length, position) || !stopTag) return false;
  size_t n = std::strlen(tag);
  size_t stopLength = std::strlen(stopTag);
  int lt, gt;
  for (int from = *position; NextTag(text, length, from, &lt, &gt); from = gt) {
    // The wanted tag is tested before the stop tag, so a tag equal to both counts as found.
    if (TagIs(text, lt, gt, tag, n)) {
      *position = gt;
      return true;
    }
    if (TagIs(text, lt, gt, stopTag, stopLength)) return false;
  }
  return false;
}

namespace {

bool TokenValue(const char* tag, const char* text, int length, int* position, Span* value,
                bool toEnd) {
  if (!value || !position) return false;
  // The search works on a copy, so *position moves only when a value is returned.
  int at = *position;
  if (!FindToken(tag, text, length, &at)) return false;
  // For "<a>12</a>" from 0: the '>' is at 2, content starts at 3 and the next '<' is at 5, giving
  // "12" with *position 5.
  int contentStart = at + 1;
  int next = IndexOf(text, length, contentStart, '<');
  // When the tag closes the text, contentStart equals length and IndexOf gives -1, so only the
  // ToEnd form succeeds, with an empty span at length.
  if (next < 0) {
    if (!toEnd) return false;
    next = length;
  }
  value->data = text + contentStart;
  value->length = static_cast<size_t>(next - contentStart);
  *position = next;
  return true;
}

}  // namespace

bool FindTokenValue(const char* tag, const char* text, int length, int* position, Span* value) {
  return TokenValue(tag, text, length, position, value, false);
}

bool FindTokenValueToEnd(const char* tag, const char* text, int length, int* position,
                         Span* value) {
  return TokenValue(tag, text, length, position, value, true);
}

bool FindResult(const char* prefix, int mode, const char* text, int length, int* position,
                Span* value) {
  // *position is only written, never read; the scan always starts at index 0.
  if (!Usable(prefix, text, length, position) || !value || (mode != 1 && mode != 2))
    return false;
  size_t n = std::strlen(prefix);
  int lastLt = -1;  // the nearest '<' before the quote under test
  int scanned = 0;  // text[0..scanned) has been searched for '<'
  int from = 0;
  for (;;) {
    int quote = IndexOf(text, length, from, '"');
    if (quote < 0) return false;
    // Only the bytes between the last searched point and this quote are searched for '<', so each
    // byte is searched once over the whole scan.
    for (int lt; (lt = IndexOf(text, quote, scanned, '<')) >= 0; scanned = lt + 1) lastLt = lt;
    scanned = quote;
    // A quote in the text's first tag, or before any tag, belongs to no tag that can match
    // (a tag at index 0 is never matched); the scan goes on after it.
    if (lastLt > 0 && static_cast<size_t>(quote - lastLt - 1) == n &&
        std::memcmp(text + lastLt + 1, prefix, n) == 0) {
      // In "<r><result value="7">ok</result>" with prefix "result value=", mode 1 gives "7" with
      // *position 19, and mode 2 gives "ok" with *position 23.
      if (mode == 1) {
        int close = IndexOf(text, length, quote + 1, '"');
        if (close < 0) return false;
        value->data = text + quote + 1;
        value->length = static_cast<size_t>(close - quote - 1);
        *position = close;
        return true;
      }
      int gt = IndexOf(text, length, quote + 1, '>');
      int next = gt < 0 ? -1 : IndexOf(text, length, gt + 1, '<');
      if (next < 0) return false;
      value->data = text + gt + 1;
      value->length = static_cast<size_t>(next - gt - 1);
      *position = next;
      return true;
    }
    // A quote in a tag that doesn't match skips to that tag's '>', so the quotes around its other
    // values are never tested as openings.
    int gt = IndexOf(text, length, quote + 1, '>');
    if (gt < 0) return false;
    from = gt + 1;
  }
}

}  // namespace kmx::xml
