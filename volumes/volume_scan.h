// The reply walk of the volume families, on the toolkit's walk, copies and conversions: the
// envelope and verb element, the next item element, and the values read out of an element,
// each copy bounded by its destination. Every missing or unreadable element is 22.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kmx/xml.h"
#include "transport/result_codes.h"

namespace kmx::vol {

constexpr unsigned int kNoMemory = codes::kOutOfMemory;
constexpr unsigned int kMissing = codes::kInvalid;  // a reply element missing
constexpr unsigned int kBadVersion = codes::kPastEnd;  // a version of 0 or above 6

// Finds the element `root` (after leading white space) and the element `verb` inside it.
// An empty-element verb (<verb/>) is found too.
unsigned int FindVerb(char* text, int length, const char* root, const char* verb,
                      XML_ElementInfo_s* found);

// The next element `item` of a reply walk. At position 0 the walk starts in the content of
// the verb element of a "kmxConsoleReply"; otherwise at reply + position, which must lie
// inside the reply (22 at or past its end).
unsigned int NextItem(char* reply, int length, unsigned int position, const char* verb,
                      const char* item, XML_ElementInfo_s* found);

// The offset just past the element, where the walk goes on.
unsigned int After(const char* reply, const XML_ElementInfo_s& element);

// The first element `tag` anywhere in the content of parent.
unsigned int Child(const XML_ElementInfo_s& parent, const char* tag, XML_ElementInfo_s* child);

// The content of the element `tag` in parent, copied into buffer (size bytes) and
// terminated. An empty-element tag counts as missing; content that doesn't fit is refused
// and the buffer is then left alone.
unsigned int CopyText(const XML_ElementInfo_s& parent, const char* tag, char* buffer,
                      size_t size);
// The same for an element found before.
unsigned int CopyFound(const XML_ElementInfo_s& element, char* buffer, size_t size);

// Values of the element `tag` in parent: signed decimal, or unsigned with the base given by
// its prefix (0x hexadecimal, leading 0 octal, else decimal).
unsigned int ReadDecimal(const XML_ElementInfo_s& parent, const char* tag, int32_t* value);
unsigned int ReadUnsigned(const XML_ElementInfo_s& parent, const char* tag, uint32_t* value);
unsigned int ReadUnsigned64(const XML_ElementInfo_s& parent, const char* tag, uint64_t* value);

// Copies a terminated text into a fixed field of size bytes when it fits with its
// terminator; a text that doesn't fit leaves the field empty. Reads at most size bytes.
void CopyField(char* field, size_t size, const char* text);

}  // namespace kmx::vol
