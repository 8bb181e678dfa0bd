// The XML output buffer and reserved characters.
//
// The output buffer appends tags, attributes and elements to a fixed-size buffer. Every
// addition of n bytes fits when current + n < last: it is then written whole, current moves
// past it and a terminating zero follows, so the byte at `last` is never written and the
// text is always terminated. An addition that doesn't fit writes nothing and returns 34.
// Nothing here encodes reserved characters: encode values first.
//
// The reserved-character pair converts between raw bytes and text with the five predefined
// entities (&quot; &amp; &apos; &lt; &gt;). Neither output is terminated.
#pragma once

#include <cstdint>

#include "kmx/export.h"

struct XML_Output_s {
  char* start;      // first byte of the buffer
  char* last;       // start + size - 1
  char* current;    // where the next addition is written
  int32_t size;     // buffer size in bytes
};

extern "C" {

// Allocates a buffer of size bytes (contents not cleared) and its record; the caller frees
// both with free. 0, or 22 for a null out-parameter, a size below 1 or no memory (nothing
// stays allocated then).
KMX_API unsigned int XML_OutputInit(int size, char** buffer, XML_Output_s** output);
// Moves current back to start (writes nothing). A null record is accepted. 0.
KMX_API unsigned int XML_OutputReset(XML_Output_s* output);
// 1 when the record is null or an addition of n bytes would not fit, else 0.
KMX_API unsigned int XML_OutputCheck(XML_Output_s* output, unsigned int n);

// The additions: 0, or 34 when it doesn't fit (also for a null record or name).
// The text unchanged.
KMX_API unsigned int XML_AddResultData(XML_Output_s* output, const char* text);
// "<name", the start tag left open for attributes.
KMX_API unsigned int XML_AddResultTagForAttribute(XML_Output_s* output, const char* name);
// ' name="value"', then "/" when empty, ">" when close, a newline when newline is set.
KMX_API unsigned int XML_AddAttribute(XML_Output_s* output, const char* name, const char* value,
                                      int close, int empty, int newline);
// "<name>" or "</name>" (endTag), then a newline when asked.
KMX_API unsigned int XML_AddResultTag(XML_Output_s* output, const char* name, int endTag,
                                      int newline);
// "<name>value</name>", or "<name/>" for a null value; then a newline when asked.
KMX_API unsigned int XML_AddResultElement(XML_Output_s* output, const char* name,
                                          const char* value, int newline);
// "<name><![CDATA[value]]></name>", or "<name/>" for a null value; then a newline.
KMX_API unsigned int XML_AddResultCDataElement(XML_Output_s* output, const char* name,
                                               const char* value, int newline);

// Writes the source with each reserved byte as its entity. Goes on only while the output
// still has room for a whole entity (count <= *targetSize - 6), so nothing is written past
// *targetSize bytes; a long source is cut at a byte boundary without error. The count is
// returned and stored in *targetSize; 0 for an empty source or *targetSize below 6.
KMX_API unsigned int EncodeXMLReservedCharacters(const char* source, unsigned int sourceLength,
                                                 char* target, unsigned int* targetSize);
// Replaces each of the five entities that lies wholly within the source by its byte; any
// other "&" and every other byte is copied unchanged (numeric references too). Stops when
// the source is used up or *targetSize bytes are written; the count is stored in
// *targetSize and returned (0 for an empty source or target).
KMX_API unsigned int DecodeXMLReservedCharacters(const char* source, int sourceLength, char* target,
                                         unsigned int* targetSize);

}  // extern "C"
