// Reply plumbing shared by every request family: walking the items of a reply, bounded
// copies of element content, number conversions of element content, and the positional
// tag scan done in place. Everything here stays within the text it is given and never
// writes past a destination.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kmx/xml.h"

namespace kmx::xml {

// ---- Reply walk.
//
// The caller keeps an offset into the reply, 0 before the first item. At offset 0 the walk
// starts at the content of the verb element (GetReplyBody); otherwise at reply + offset.
// Results: 0 (item found, info filled), 22 (empty reply, no body, or no further item: the
// end of the walk), 34 (offset at or past the end of the reply).

// Finds the next `item` element without moving the offset.
unsigned int FindReplyItem(char* reply, int length, const char* verb, const char* item,
                           int offset, XML_ElementInfo_s* info);
// The offset just past an element found in reply (one past its elementEnd).
int OffsetAfter(const char* reply, const XML_ElementInfo_s& info);
// FindReplyItem, then *offset = OffsetAfter(...) when found.
unsigned int NextReplyItem(char* reply, int length, const char* verb, const char* item,
                           int* offset, XML_ElementInfo_s* info);

// ---- Bounded copies. `size` is the destination's whole size, terminator included.

// Copies n bytes and a terminator. 0, or 75 when n + 1 exceeds size (the buffer is then
// left as it was). 22 for a null buffer.
unsigned int CopyBounded(const char* from, size_t n, char* buffer, size_t size);
// Copies at most size - 1 of the n bytes and terminates; returns the bytes copied.
size_t CopyCut(const char* from, size_t n, char* buffer, size_t size);
// The content of an element found before: 22 for an empty-element tag, 75 when too long.
unsigned int CopyContent(const XML_ElementInfo_s& info, char* buffer, size_t size);
// The content of element `name` in [start, last]: 22 when missing or empty-element, 75.
unsigned int CopyElement(const char* name, char* start, char* last, char* buffer, size_t size);

// ---- Numbers. Conversions stop at the first byte that doesn't fit and report no error
// (a text without digits gives 0), as the daemon's own readers do. Leading whitespace and a
// sign are accepted. base 10 is decimal, 16 hexadecimal (an optional 0x), 0 by prefix
// (0x hexadecimal, 0 octal, else decimal). Out-of-range values saturate at the type's
// bounds for the 64-bit conversions; the 32-bit ones keep the low 32 bits of the 64-bit
// value (so "4294967295" reads as -1 into an int32_t, as a daemon's unsigned field should).

// Converts [p, last]; never reads past last. A null or empty range gives 0.
int64_t ParseSigned(const char* p, const char* last, int base = 10);
uint64_t ParseUnsigned(const char* p, const char* last, int base = 10);
// Floating point from the first bytes of [p, last] (at most 63 of them).
double ParseDouble(const char* p, const char* last);

// The content of an element found before. 22 for an empty-element tag.
unsigned int ContentNumber(const XML_ElementInfo_s& info, int32_t* value, int base = 10);
unsigned int ContentNumber(const XML_ElementInfo_s& info, uint32_t* value, int base = 10);
unsigned int ContentNumber(const XML_ElementInfo_s& info, int64_t* value, int base = 10);
unsigned int ContentNumber(const XML_ElementInfo_s& info, uint64_t* value, int base = 10);
unsigned int ContentNumber(const XML_ElementInfo_s& info, double* value);

// The content of element `name` in [start, last]. 22 when missing or an empty-element tag
// (the value is then left as it was).
unsigned int ElementNumber(const char* name, char* start, char* last, int32_t* value,
                           int base = 10);
unsigned int ElementNumber(const char* name, char* start, char* last, uint32_t* value,
                           int base = 10);
unsigned int ElementNumber(const char* name, char* start, char* last, int64_t* value,
                           int base = 10);
unsigned int ElementNumber(const char* name, char* start, char* last, uint64_t* value,
                           int base = 10);
unsigned int ElementNumber(const char* name, char* start, char* last, double* value);

// ---- Positional tag scan, in place, over text[0..length-1]. A tag's text is every byte
// between '<' and the next '>'; it must equal the wanted text as a whole.

// A piece of the text (not terminated).
struct Span {
  const char* data = nullptr;
  size_t length = 0;
};

// Finds the tag `tag` at or after *position; *position is then at its '>'.
bool FindToken(const char* tag, const char* text, int length, int* position);
// Finds `tag` before a tag equal to stopTag (*position at its '>'); false at stopTag or at
// the end, *position unchanged then.
bool FindTokenBetween(const char* tag, const char* stopTag, const char* text, int length,
                      int* position);
// Finds `tag`, then the content after it up to the next '<' (which must exist);
// *position is then at that '<'.
bool FindTokenValue(const char* tag, const char* text, int length, int* position, Span* value);
// As FindTokenValue, but content running to the end of the text counts (*position = length).
bool FindTokenValueToEnd(const char* tag, const char* text, int length, int* position,
                         Span* value);
// Finds the tag whose text up to its first double quote equals prefix (for example
// "result value="), scanning from the start of the text. mode 1: the quoted value,
// *position at its closing quote; mode 2: the content after the tag up to the next '<',
// *position at that '<'.
bool FindResult(const char* prefix, int mode, const char* text, int length, int* position,
                Span* value);

}  // namespace kmx::xml
