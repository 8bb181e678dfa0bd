// XML message toolkit: the in-place element scanner, reply checks and value extraction.
//
// The scanner never builds a tree. It works on a byte range given as a start and `last`,
// the address of the last byte it may examine (callers holding a start and a length pass
// start + length - 1); no function looks past `last` and none needs a terminating zero.
// Names are compared byte for byte, case-sensitively.
#pragma once

#include <cstddef>

#include "kmx/export.h"

// Where an element lies in the text it was found in. Points into the caller's text and owns
// nothing. The attribute fields are written only by the two attribute lookups.
struct XML_ElementInfo_s {
  char* nameEnd;                 // first byte after the name in the start tag
  char* elementEnd;              // the '>' closing the end tag or the empty-element tag
  char* data;                    // first content byte, after the start tag's '>'; null for <a/>
  char* dataLast;                // last content byte (after CDATA unwrapping); null for <a/>
  unsigned int dataLength;       // dataLast - data + 1; 0 for <a/> and for <a></a>
  char* attrValue;               // first byte of the attribute value looked up last
  char* attrValueLast;           // last byte of that value
  unsigned int attrValueLength;  // its length
};
static_assert(offsetof(XML_ElementInfo_s, nameEnd) == 0);
static_assert(offsetof(XML_ElementInfo_s, elementEnd) == sizeof(char*));
static_assert(offsetof(XML_ElementInfo_s, data) == 2 * sizeof(char*));
static_assert(offsetof(XML_ElementInfo_s, dataLast) == 3 * sizeof(char*));
static_assert(offsetof(XML_ElementInfo_s, dataLength) == 4 * sizeof(char*));
static_assert(offsetof(XML_ElementInfo_s, attrValue) == 5 * sizeof(char*));
static_assert(offsetof(XML_ElementInfo_s, attrValueLast) == 6 * sizeof(char*));
static_assert(offsetof(XML_ElementInfo_s, attrValueLength) == 7 * sizeof(char*));
static_assert(sizeof(XML_ElementInfo_s) == 8 * sizeof(char*));

extern "C" {

// ---- Element scanner. Results: 0 found, 2 not found or malformed within the bounds,
// 22 for a missing argument (and, for the number parsers, nothing but whitespace).

// Non-zero when *p is whitespace (isspace).
KMX_API int XML_isWhiteSpace(const char* p);
// Advances *p over whitespace, never past last; all whitespace leaves it at last + 1.
KMX_API void XML_skipWhiteSpace(char** p, char* last);
// Moves *p to the last byte of the non-whitespace run starting at *p (at most last).
KMX_API void XML_findEndOfNonWhiteSpace(char** p, char* last);
// The address of the final '[' when "<![CDATA[" starts at p within the text, else null.
KMX_API char* XML_findStartCDATA(char* p, char* last);
// The address of the '>' when "]]>" starts at p within the text, else null.
KMX_API char* XML_findEndCDATA(char* p, char* last);
// Moves *p past a CDATA section that starts there and ends within the text; else leaves it.
KMX_API void XML_skipCDATA(char** p, char* last);

// Finds the first element `name` starting at or after start, at any depth, and fills
// nameEnd..dataLength. CDATA directly in the element is unwrapped in place (the content is
// moved down over the markers; dataLast/dataLength describe the unwrapped content). The
// text is changed only when the element is found.
KMX_API unsigned int XML_GetTagElement(const char* name, char* start, char* last,
                                       XML_ElementInfo_s* info);
// p is the first byte after the name in a start tag: finds the end of that element and
// fills elementEnd, data, dataLast, dataLength (unwrapping CDATA as above).
KMX_API unsigned int XML_FindEndOfElement(const char* name, int nameLength, char* p, char* last,
                                          XML_ElementInfo_s* info);
// Finds the next start tag at or after start whatever its name; reports the name (not
// terminated) and its length and fills info as XML_GetTagElement does.
KMX_API unsigned int XML_GetNextTag(char* start, char* last, XML_ElementInfo_s* info, char** name,
                                    unsigned int* nameLength);
// The content of element `name` in start..start+length-1 and its length; null and 0 when
// the element is missing or an empty-element tag.
KMX_API char* XML_getdata(char* start, int length, const char* name, unsigned int* dataLength);
// Looks up attribute attrName="value" in the start tag that info describes; fills the
// attribute fields. Only double-quoted values are accepted.
KMX_API unsigned int XML_GetTagAttribute(const char* attrName, XML_ElementInfo_s* info);
// As XML_GetTagAttribute for the last attribute of a start tag whose value may itself hold
// double quotes (a file path): the value ends at the last double quote of the tag.
KMX_API unsigned int XML_GetTagPathAttribute(const char* attrName, XML_ElementInfo_s* info);
// Finds the first start tag written exactly <name> at or after start, skipping CDATA
// sections; *found is the address of its '>'.
KMX_API unsigned int XML_ForwardFindTag(const char* name, int nameLength, char* start, char* last,
                                        char** found);
// Searches backwards from `from` towards limit for an end tag written exactly </name>;
// *found is the address of its '<'.
KMX_API unsigned int XML_BackwardFindEndTag(const char* name, char* from, char* limit,
                                            char** found);
// Parse one number token (base by prefix: 0x hexadecimal, 0 octal, else decimal; optional
// sign). 22 when only whitespace is left, 2 for a token of 80 bytes or more; *next (when
// given) is the byte after the token. QUAD/SQUAD keep 64 bits, Ulong the low 32 bits.
KMX_API unsigned int XML_UTF8ToQUAD(char* start, char* last, unsigned long long* value,
                                    char** next);
KMX_API unsigned int XML_UTF8ToSQUAD(char* start, char* last, long long* value, char** next);
KMX_API unsigned int XML_UTF8ToUlong(char* start, char* last, unsigned int* value, char** next);

// ---- Reply checks (plain names).

// 0 when the reply reports no error; else the code of <result value="N"> (N other than "0",
// converted as decimal), or 95 for a "writeResult" reply. errorText, when given, receives
// the value, a space and the "description" text (or the "error" text of a writeResult
// reply); each piece is cut at 263 bytes, so 528 bytes always suffice.
KMX_API unsigned int CheckForError(unsigned int replyLength, char* reply, char* errorText);
// Positional scan: finds the tag whose whole text is `tag` at or after *position, then
// returns the address of the content after it, its length up to the next '<' (or the end)
// in *valueLength and that index in *position. Null when not found. scratch (optional)
// receives the matched tag text.
KMX_API char* FindNextTokenValuePtr(const char* tag, unsigned int* position, int length,
                                    char* text, char* scratch, unsigned int* valueLength);
// 1 when `tag` is found before a tag equal to stopTag (*position at its '>'), else 0.
KMX_API int FindNextTokenBetween(char* tag, char* stopTag, unsigned int* position, int length,
                                 char* text, char* scratch);

}  // extern "C"

// ---- Value extraction (C++ names).

// *body = content start of the verb element inside "kmxConsoleReply". 22 (body null) when
// either element is missing or the verb element is empty.
KMX_API unsigned int GetReplyBody(char* reply, int replyLength, const char* verb, char** body);
// Content of the first element `name` in the range, as a signed decimal (low 32 bits of the
// 64-bit conversion). 22 when missing or an empty-element tag.
KMX_API unsigned int GetIntValue(const char* name, char* start, int length, int* value);
// The same, searching the content of the element that info describes.
KMX_API unsigned int GetIntValue(const char* name, XML_ElementInfo_s* info, int* value);
// Copies the content of element `name` into buffer and terminates it. 22 when missing or an
// empty-element tag, 75 when content length + 1 exceeds bufferSize (nothing copied).
KMX_API unsigned int CopyString(const char* name, char* start, int length, int bufferSize,
                                char* buffer);
// *value = 1 for content beginning "NLI", 2 for "All" (case-insensitive), else 0. 22 when
// the element is missing or an empty-element tag.
KMX_API unsigned int GetBooleanValue(const char* name, char* start, char* last, int* value);
// GetIntValue of "startIndex"; on failure *value = -1 and the failure is returned.
KMX_API unsigned int CheckForStartingIndexValue(char* start, int length, int* value);

// Positional scans over text[0..length-1] from the index *position. The tag text is every
// byte between '<' and the next '>'; it must equal the wanted text as a whole.
// The value copies are not limited: the caller sizes `value` for the longest value the
// text can hold (length + 1 always suffices). scratch (optional) receives the matched tag.
//
// 1 when found; *position is then at the tag's '>'.
KMX_API int FindNextToken(const char* tag, int* position, int length, char* text, char* scratch);
// Found: copies the bytes after the tag up to the next '<' into value (terminated), sets
// *position to that '<' and returns value. Null (value emptied) when not found or when no
// '<' follows.
KMX_API char* FindNextTokenValue(const char* tag, int* position, int length, char* text,
                                 char* value);
// Finds the tag whose text before its first double quote equals prefix (for example
// "result value="), scanning from the start. mode 1: value = the quoted attribute value;
// mode 2: value = the content after the tag up to the next '<'. 1 when found, else 0 with
// value emptied.
KMX_API int FindResultValue(const char* prefix, int mode, int* position, int length, char* text,
                            char* value);
