// The item readers every request family shares, on the toolkit's walk, copies and
// conversions: the envelope and verb element, the next item element, the children of an
// item read in one pass, and the values read out of an element, each copy bounded by its
// destination. Every missing or unreadable element is 22.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kmx/xml.h"
#include "base/result_codes.h"

namespace kmx::xml {

constexpr unsigned int kNoMemory = codes::kOutOfMemory;
constexpr unsigned int kMissing = codes::kInvalid;  // a reply element missing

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

// ---- The item reader: the children of one item in one pass.
//
// Fills found[i], for each names[i] of a family's field table, with the element that
// Child(item, names[i], ...) would find: the first element of that name in the item's
// content, at any depth, with the scanner's end matching, CDATA unwrapping and empty-element
// rules. A name the item doesn't hold leaves found[i] zeroed, which every reader below
// (CopyFound, ContentNumber) takes as missing (22). Returns how many names were found.
size_t ReadItem(const XML_ElementInfo_s& item, const char* const* names, size_t count,
                XML_ElementInfo_s* found);

// True when ReadItem found the element.
inline bool Found(const XML_ElementInfo_s& element) { return element.elementEnd != nullptr; }

}  // namespace kmx::xml
