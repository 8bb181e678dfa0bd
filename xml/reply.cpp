// Reply checks and value extraction: the error check every family runs on a console reply,
// the envelope lookup, single values by element, and the positional tag scans.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "kmx/tags.h"
#include "kmx/xml.h"
#include "xml/reply_walk.h"
#include "xml/tag_index.h"
#include "base/result_codes.h"

using kmx::xml::Span;

namespace {

using namespace kmx::codes;

// CheckForError's own scratch: a result value or a description up to 263 bytes.
constexpr size_t kErrorScratch = 264;

// The daemon's error elements outside the tag tables.
constexpr char kDescription[] = "description";
// The elements the writeResult fallback of CheckForError looks for.
constexpr char kWriteResult[] = "writeResult";
constexpr char kError[] = "error";

// Lengths above INT_MAX become INT_MAX for the scanners, which take int lengths.
int ClampLength(unsigned int length) {
  return length > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

// The caller's value buffer of the positional functions: sized by the caller.
void Store(const Span& span, char* value) {
  // There is no bound here: value must hold span.length bytes plus the terminator.
  if (span.length > 0) std::memcpy(value, span.data, span.length);
  value[span.length] = '\0';
}

}  // namespace

// Returns 0 for a result value of exactly "0" or when neither a result value nor a writeResult is
// found, the converted value for any other result value, and kWriteResultCode for a writeResult;
// errorText, when given, gets the value and, after a space, the description.
extern "C" unsigned int CheckForError(unsigned int replyLength, char* reply, char* errorText) {
  if (errorText) errorText[0] = '\0';
  int length = ClampLength(replyLength);
  if (!reply || length <= 0) return 0;

  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%s %s=", tags[kmx::T_result], tags[kmx::T_value]);
  char scratch[kErrorScratch];
  int position = 0;
  Span found;
  if (kmx::xml::FindResult(prefix, 1, reply, length, &position, &found)) {
    size_t valueLength = kmx::xml::CopyCut(found.data, found.length, scratch, sizeof scratch);
    // Only the exact text "0" means success; any other value takes the error branch, even one that
    // converts to 0.
    if (std::strcmp(scratch, "0") == 0) return 0;
    // Converted as a signed decimal; a value without digits gives 0.
    unsigned int result = 0;
    if (valueLength > 0)
      result = static_cast<unsigned int>(static_cast<uint64_t>(
          kmx::xml::ParseSigned(scratch, scratch + valueLength - 1, 10)));
    if (errorText) {
      // errorText must hold the value, a space, the description and a terminator.
      std::memcpy(errorText, scratch, valueLength + 1);
      // The description is looked for from where the result value was found, so only after it.
      if (kmx::xml::FindTokenValue(kDescription, reply, length, &position, &found)) {
        size_t textLength =
            kmx::xml::CopyCut(found.data, found.length, scratch, sizeof scratch);
        // The space replaces the value's terminator, joining the two parts.
        errorText[valueLength] = ' ';
        std::memcpy(errorText + valueLength + 1, scratch, textLength + 1);
      }
    }
    return result;
  }

  // The writeResult search starts again at the reply's first byte.
  position = 0;
  if (!kmx::xml::FindToken(kWriteResult, reply, length, &position)) return 0;
  if (kmx::xml::FindTokenValue(kError, reply, length, &position, &found) && errorText)
    kmx::xml::CopyCut(found.data, found.length, errorText, kErrorScratch);
  // This code is returned whether or not an error element was found.
  return kWriteResultCode;
}

// On success *body points into reply at the verb element's content, with nothing copied; *body is
// null on any failure.
unsigned int GetReplyBody(char* reply, int replyLength, const char* verb, char** body) {
  if (body) *body = nullptr;
  if (!reply || replyLength <= 0 || !verb || !body) return kInvalid;
  char* last = reply + replyLength - 1;
  char* p = reply;
  XML_skipWhiteSpace(&p, last);
  XML_ElementInfo_s envelope{};
  if (XML_GetTagElement(tags[kmx::T_kmxConsoleReply], p, last, &envelope) != 0 ||
      !envelope.data)
    return kInvalid;
  p = envelope.data;
  XML_skipWhiteSpace(&p, last);
  XML_ElementInfo_s verbElement{};
  // The verb search runs to the reply's last byte, not the envelope's.
  if (XML_GetTagElement(verb, p, last, &verbElement) != 0 || !verbElement.data)
    return kInvalid;
  *body = verbElement.data;
  return 0;
}

unsigned int GetIntValue(const char* name, char* start, int length, int* value) {
  if (!start || length <= 0) return kInvalid;
  return kmx::xml::ElementNumber(name, start, start + length - 1, value);
}

unsigned int GetIntValue(const char* name, XML_ElementInfo_s* info, int* value) {
  if (!info || !info->data) return kInvalid;
  return kmx::xml::ElementNumber(name, info->data, info->dataLast, value);
}

unsigned int CopyString(const char* name, char* start, int length, int bufferSize, char* buffer) {
  if (!start || length <= 0) return kInvalid;
  size_t size = bufferSize > 0 ? static_cast<size_t>(bufferSize) : 0;
  return kmx::xml::CopyElement(name, start, start + length - 1, buffer, size);
}

unsigned int GetBooleanValue(const char* name, char* start, char* last, int* value) {
  XML_ElementInfo_s info{};
  if (!name || !start || !last || !value || XML_GetTagElement(name, start, last, &info) != 0 ||
      !info.data)
    return kInvalid;
  *value = 0;
  // Only the first three bytes count, with case ignored: "NLI..." gives 1, "all" gives 2, and any
  // other content, "true" included, gives 0.
  if (info.dataLength >= 3) {
    if (::strncasecmp(info.data, "NLI", 3) == 0)
      *value = 1;
    else if (::strncasecmp(info.data, "All", 3) == 0)
      *value = 2;
  }
  return 0;
}

unsigned int CheckForStartingIndexValue(char* start, int length, int* value) {
  unsigned int rc = GetIntValue(tags[kmx::T_startIndex], start, length, value);
  // A missing or unreadable start index sets -1 and still returns the failure code.
  if (rc != 0 && value) *value = -1;
  return rc;
}

int FindNextToken(const char* tag, int* position, int length, char* text, char* scratch) {
  if (scratch) scratch[0] = '\0';
  if (!kmx::xml::FindToken(tag, text, length, position)) return 0;
  // scratch must hold a copy of the tag with its terminator.
  if (scratch) std::strcpy(scratch, tag);
  return 1;
}

char* FindNextTokenValue(const char* tag, int* position, int length, char* text, char* value) {
  if (value) value[0] = '\0';
  Span found;
  if (!value || !kmx::xml::FindTokenValue(tag, text, length, position, &found)) return nullptr;
  Store(found, value);
  return value;
}

extern "C" char* FindNextTokenValuePtr(const char* tag, unsigned int* position, int length,
                                       char* text, char* scratch, unsigned int* valueLength) {
  if (scratch) scratch[0] = '\0';
  if (valueLength) *valueLength = 0;
  if (!position || !valueLength || *position > static_cast<unsigned int>(INT_MAX)) return nullptr;
  int at = static_cast<int>(*position);
  Span found;
  if (!kmx::xml::FindTokenValueToEnd(tag, text, length, &at, &found)) return nullptr;
  if (scratch) std::strcpy(scratch, tag);
  *position = static_cast<unsigned int>(at);
  *valueLength = static_cast<unsigned int>(found.length);
  // The value is a pointer into text, not terminated; its length comes back through valueLength.
  return const_cast<char*>(found.data);
}

extern "C" int FindNextTokenBetween(char* tag, char* stopTag, unsigned int* position, int length,
                                    char* text, char* scratch) {
  if (scratch) scratch[0] = '\0';
  if (!position || *position > static_cast<unsigned int>(INT_MAX)) return 0;
  int at = static_cast<int>(*position);
  // *position is written back only on a find.
  if (!kmx::xml::FindTokenBetween(tag, stopTag, text, length, &at)) return 0;
  if (scratch) std::strcpy(scratch, tag);
  *position = static_cast<unsigned int>(at);
  return 1;
}

int FindResultValue(const char* prefix, int mode, int* position, int length, char* text,
                    char* value) {
  if (value) value[0] = '\0';
  // The search always starts at the reply's first byte; *position is only written, after a find.
  int at = 0;
  Span found;
  if (!value || !kmx::xml::FindResult(prefix, mode, text, length, &at, &found)) return 0;
  Store(found, value);
  if (position) *position = at;
  return 1;
}
