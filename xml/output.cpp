// The XML output buffer and the reserved-character pair.
#include "kmx/xml_output.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/result_codes.h"

namespace {

using namespace kmx::codes;

// True when n more bytes fit before `last` (the byte at last stays for the terminator of a
// full buffer and is never written).
bool Fits(const XML_Output_s* out, size_t n) {
  // A missing record or pointer fits nothing, and neither does a buffer whose write position has
  // reached last.
  if (out == nullptr || out->current == nullptr || out->last == nullptr) return false;
  if (out->current >= out->last) return false;
  // The count must stay strictly under the distance to last, so the terminator after n bytes lands
  // before last: with a size of 8, last is start + 7 and an empty buffer fits at most 6 bytes.
  return n < static_cast<size_t>(out->last - out->current);
}

// Appends the pieces (null pieces count as empty) when they fit together, then terminates.
unsigned int Append(XML_Output_s* out, std::initializer_list<const char*> pieces) {
  // The total is measured before any write, so the pieces go in all together or not at all: a
  // refused append leaves the buffer and its terminator as they were.
  size_t n = 0;
  for (const char* piece : pieces)
    if (piece) n += std::strlen(piece);
  if (!Fits(out, n)) return kPastEnd;
  for (const char* piece : pieces) {
    if (!piece) continue;
    size_t length = std::strlen(piece);
    std::memcpy(out->current, piece, length);
    out->current += length;
  }
  *out->current = '\0';
  return 0;
}

struct Entity {
  char byte;
  const char* text;
  size_t length;
};
constexpr Entity kEntities[] = {
    {'"', "&quot;", 6}, {'&', "&amp;", 5}, {'\'', "&apos;", 6}, {'<', "&lt;", 4}, {'>', "&gt;", 4},
};
// The longest entity: the room the encoder keeps before each further byte.
constexpr unsigned int kLongestEntity = 6;

}  // namespace

// Allocates the text buffer and its record separately and hands both to the caller; a failed
// allocation frees whichever one succeeded and returns kInvalid, the same code as bad arguments.
unsigned int XML_OutputInit(int size, char** buffer, XML_Output_s** output) {
  if (output == nullptr || buffer == nullptr || size <= 0) return kInvalid;
  // The buffer is not terminated until the first append.
  char* bytes = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
  auto* record = static_cast<XML_Output_s*>(std::malloc(sizeof(XML_Output_s)));
  if (bytes == nullptr || record == nullptr) {
    std::free(bytes);
    std::free(record);
    return kInvalid;
  }
  record->start = bytes;
  // last is the buffer's final byte, which Fits keeps free; with a size of 1, last equals current
  // and nothing can ever be appended.
  record->last = bytes + size - 1;
  record->current = bytes;
  record->size = size;
  *buffer = bytes;
  *output = record;
  return 0;
}

unsigned int XML_OutputReset(XML_Output_s* output) {
  if (output) output->current = output->start;
  return 0;
}

// Answers 1, not a result code, when n more bytes and their terminator don't fit.
unsigned int XML_OutputCheck(XML_Output_s* output, unsigned int n) { return Fits(output, n) ? 0 : 1; }

unsigned int XML_AddResultData(XML_Output_s* output, const char* text) {
  if (text == nullptr) return kPastEnd;
  return Append(output, {text});
}

unsigned int XML_AddResultTagForAttribute(XML_Output_s* output, const char* name) {
  if (name == nullptr) return kPastEnd;
  return Append(output, {"<", name});
}

unsigned int XML_AddAttribute(XML_Output_s* output, const char* name, const char* value,
                              int close, int empty, int newline) {
  if (name == nullptr) return kPastEnd;
  // A null value writes as empty, giving name="", and with both empty and close set the tag ends
  // in "/>".
  return Append(output, {" ", name, "=\"", value, "\"", empty ? "/" : nullptr,
                         close ? ">" : nullptr, newline ? "\n" : nullptr});
}

unsigned int XML_AddResultTag(XML_Output_s* output, const char* name, int endTag, int newline) {
  if (name == nullptr) return kPastEnd;
  return Append(output, {endTag ? "</" : "<", name, ">", newline ? "\n" : nullptr});
}

unsigned int XML_AddResultElement(XML_Output_s* output, const char* name, const char* value,
                                  int newline) {
  if (name == nullptr) return kPastEnd;
  const char* nl = newline ? "\n" : nullptr;
  // A null value gives the empty-element form <name/>, while an empty string gives <name></name>.
  if (value == nullptr) return Append(output, {"<", name, "/>", nl});
  return Append(output, {"<", name, ">", value, "</", name, ">", nl});
}

unsigned int XML_AddResultCDataElement(XML_Output_s* output, const char* name, const char* value,
                                       int newline) {
  if (name == nullptr) return kPastEnd;
  const char* nl = newline ? "\n" : nullptr;
  if (value == nullptr) return Append(output, {"<", name, "/>", nl});
  return Append(output, {"<", name, "><![CDATA[", value, "]]></", name, ">", nl});
}

// Returns the number of bytes written, also stored in *targetSize; the target is never terminated,
// and source bytes past the room are dropped without notice.
unsigned int EncodeXMLReservedCharacters(const char* source, unsigned int sourceLength,
                                         char* target, unsigned int* targetSize) {
  if (targetSize == nullptr) return 0;
  if (source == nullptr || target == nullptr || static_cast<int>(sourceLength) <= 0 ||
      *targetSize < kLongestEntity) {
    *targetSize = 0;
    return 0;
  }
  // A byte is started only while at least six bytes remain, enough for the longest entity: with a
  // target size of 10, room is 4, so "&quot;" first brings count to 6 and ends the loop, while
  // plain bytes stop after five.
  const unsigned int room = *targetSize - kLongestEntity;
  unsigned int count = 0;
  for (unsigned int i = 0; i < sourceLength && count <= room; ++i) {
    const char byte = source[i];
    const Entity* entity = nullptr;
    for (const Entity& e : kEntities)
      if (e.byte == byte) entity = &e;
    if (entity) {
      std::memcpy(target + count, entity->text, entity->length);
      count += static_cast<unsigned int>(entity->length);
    } else {
      target[count++] = byte;
    }
  }
  *targetSize = count;
  return count;
}

// Turns each of the five entities back into its byte and copies any other byte, an unknown '&'
// included, as it stands; the result is not terminated.
unsigned int DecodeXMLReservedCharacters(const char* source, int sourceLength, char* target,
                                         unsigned int* targetSize) {
  if (targetSize == nullptr) return 0;
  if (source == nullptr || target == nullptr || sourceLength < 1 || *targetSize < 1) {
    *targetSize = 0;
    return 0;
  }
  const size_t length = static_cast<size_t>(sourceLength);
  const unsigned int limit = *targetSize;
  unsigned int count = 0;
  size_t i = 0;
  // Stops when the target is full even with source left: decoding "&amp;x" with a limit of 1 gives
  // just "&".
  while (i < length && count < limit) {
    char byte = source[i];
    size_t consumed = 1;
    if (byte == '&') {
      for (const Entity& e : kEntities) {
        if (length - i >= e.length && std::memcmp(source + i, e.text, e.length) == 0) {
          byte = e.byte;
          consumed = e.length;
          break;
        }
      }
    }
    target[count++] = byte;
    i += consumed;
  }
  *targetSize = count;
  return count;
}
