// Storage bridge diagnostics: the request with its level, reset and parameter words, and the
// walks over the bridge's named values and parameter texts.
#include <climits>
#include <cstring>

#include "kmx/storage_diag.h"
#include "kmx/tags.h"
#include "kmx/xml.h"
#include "transport/console.h"
#include "xml/reply_walk.h"
#include "xml/tag_index.h"
#include "xml/text_bounds.h"
#include "base/result_codes.h"

namespace kmx::zaf {
namespace {

using namespace kmx::codes;
using namespace kmx::xml;

// This is the attribute of each value element whose text NextValue reads as a signed decimal
// number.
constexpr char kValueAttribute[] = "value";

// The request text; parameters null: no "parms" element.
char* BuildDiag(unsigned int* length, size_t capacity, int level, int resetAll,
                const char* parameters) {
  if (length == nullptr) return nullptr;
  const char* request = diagtags[D_kmx2zafDiagnosticRequest];
  RequestText text(capacity);
  // The request tag appears twice: once as the envelope that carries the pid, and once as the
  // element inside it. Both are closed together at the end.
  text.OpenWithPid(request);
  text.Add("<%s>\n", request);
  text.Add("<%s>%d</%s>", diagtags[D_level], level, diagtags[D_level]);
  if (resetAll) text.Add("<%s>1</%s>", diagtags[D_resetAll], diagtags[D_resetAll]);
  if (parameters) {
    text.Add("<%s>", diagtags[D_parms]);
    // The first ten white-space separated words, each one line.
    const char* p = parameters;
    // Each kept word becomes the parm tag with its index appended, numbered from 0 by position.
    // For example, " a  bc " gives parm0 holding "a" and parm1 holding "bc". Words past the limit
    // are dropped without error.
    for (int index = 0; index < KMX2ZAF_DIAG_MAX_PARMS; ++index) {
      while (*p && IsSpace(*p)) ++p;
      if (*p == '\0') break;
      const char* word = p;
      while (*p && !IsSpace(*p)) ++p;
      size_t n = static_cast<size_t>(p - word);
      // A word exactly KMX2ZAF_DIAG_MAX_WORD bytes long still passes. Any longer word refuses the
      // whole request.
      if (n > KMX2ZAF_DIAG_MAX_WORD) return nullptr;  // refused, never cut
      text.Add("<%s%d>%.*s</%s>\n", diagtags[D_parm], index, static_cast<int>(n), word,
               diagtags[D_parm]);
    }
    text.Add("</%s>", diagtags[D_parms]);
  }
  text.Add("\n</%s></%s>", request, request);
  return text.Release(length);
}

// The element `name` after the white space at start, within [start, last].
bool FindAfterSpace(const char* name, char* start, char* last, XML_ElementInfo_s* found) {
  // XML_skipWhiteSpace moves start itself. If start ends past last, only white space was left and
  // the element search is not tried.
  XML_skipWhiteSpace(&start, last);
  return start <= last && XML_GetTagElement(name, start, last, found) == 0;
}

// The content of an element as [start, last]; false for an empty-element tag.
bool Inside(const XML_ElementInfo_s& element, char** start, char** last) {
  // An empty-element tag leaves data null. An element with empty content sets last one byte before
  // start, which makes an empty range for the next search.
  if (element.data == nullptr) return false;
  *start = element.data;
  *last = element.data + element.dataLength - 1;
  return true;
}

unsigned int ScanRequest(char* request, int length, unsigned int* level, unsigned int* resetAll) {
  // resetAll is cleared first so that it reads 0 on every failure path, including null or empty
  // input.
  if (resetAll) *resetAll = 0;
  if (request == nullptr || length <= 0) return kInvalid;
  char* last = request + length - 1;
  XML_ElementInfo_s envelope{};
  XML_ElementInfo_s found{};
  char* start = nullptr;
  char* end = nullptr;
  if (!FindAfterSpace(diagtags[D_kmx2zafDiagnosticRequest], request, last, &envelope) ||
      !Inside(envelope, &start, &end) || !FindAfterSpace(diagtags[D_level], start, end, &found))
    return kInvalid;
  int32_t value = 0;
  // The level is read in base 10 and the signed value is cast, so -1 is stored in level as
  // UINT_MAX.
  if (ContentNumber(found, &value, 10) != 0) return kInvalid;
  if (level) *level = static_cast<unsigned int>(value);
  // start still points at the start of the envelope's content, not past level, so resetAll is
  // searched for across the whole envelope content. If it is not found, the result is still 0.
  XML_skipWhiteSpace(&start, end);
  if (resetAll && start <= end &&
      XML_GetTagElement(diagtags[D_resetAll], start, end, &found) == 0)
    *resetAll = 1;
  return 0;
}

// Where the walk goes on: the content of "level" (and of "parms" in it for parameter texts)
// at position 0, else reply + position. 22 or 34 when there is nowhere to go.
unsigned int WalkStart(char* reply, int length, unsigned int position, bool parameters,
                       char** start) {
  if (reply == nullptr || length <= 0) return kInvalid;
  // A nonzero position is an offset saved by an earlier call. It is taken as is, with only its
  // bound checked, so the envelope is parsed only when position is 0. For example, with a length
  // of 100, position 100 gives kPastEnd.
  if (position != 0) {
    if (position >= static_cast<unsigned int>(length)) return kPastEnd;
    *start = reply + position;
    return 0;
  }
  char* last = reply + length - 1;
  XML_ElementInfo_s envelope{};
  XML_ElementInfo_s level{};
  char* inside = nullptr;
  char* end = nullptr;
  if (!FindAfterSpace(diagtags[D_kmx2zafDiagnosticReply], reply, last, &envelope) ||
      !Inside(envelope, &inside, &end) ||
      !FindAfterSpace(diagtags[D_level], inside, end, &level) || !Inside(level, &inside, &end))
    return kInvalid;
  // Parameter texts go one level deeper, into parms inside level. Named values are searched
  // directly inside level.
  if (parameters) {
    XML_ElementInfo_s parms{};
    if (!FindAfterSpace(diagtags[D_parms], inside, end, &parms) || !Inside(parms, &inside, &end))
      return kInvalid;
  }
  *start = inside;
  return 0;
}

// The next element `name` from start to the reply's end.
bool NextElement(const char* name, char* start, char* reply, int length,
                 XML_ElementInfo_s* found) {
  // The search runs to the reply's last byte rather than to the end of level or parms.
  return XML_GetTagElement(name, start, reply + length - 1, found) == 0;
}

unsigned int NextValue(char* reply, int length, unsigned int* position, char* name,
                       unsigned int* value) {
  if (position == nullptr) return kInvalid;
  char* start = nullptr;
  unsigned int rc = WalkStart(reply, length, *position, false, &start);
  if (rc != 0) return rc;
  XML_ElementInfo_s element{};
  if (!NextElement(diagtags[D_kmx2zafValue], start, reply, length, &element)) return kInvalid;
  *position = static_cast<unsigned int>(OffsetAfter(reply, element));
  size_t n = element.data ? element.dataLength : 0;
  // n must stay below KMX2ZAF_DIAG_NAME_SIZE. A name of size minus one bytes fits; a name of the
  // full size gives kTooLong.
  if (n >= KMX2ZAF_DIAG_NAME_SIZE) return kTooLong;
  if (name) CopyBounded(element.data, n, name, KMX2ZAF_DIAG_NAME_SIZE);
  if (XML_GetTagAttribute(kValueAttribute, &element) != 0) return kInvalid;
  if (value)
    *value = static_cast<unsigned int>(
        static_cast<int32_t>(ParseSigned(element.attrValue, element.attrValueLast, 10)));
  return 0;
}

unsigned int NextParameter(char* reply, int length, unsigned int* position, char* text,
                           unsigned int* size) {
  if (position == nullptr || text == nullptr || size == nullptr) return kInvalid;
  char* start = nullptr;
  unsigned int rc = WalkStart(reply, length, *position, true, &start);
  if (rc != 0) return rc;
  XML_ElementInfo_s element{};
  if (!NextElement(diagtags[D_parm], start, reply, length, &element)) return kInvalid;
  size_t n = element.data ? element.dataLength : 0;
  // *size holds the buffer capacity on entry and the text length on return. The extra byte leaves
  // room past the text, so a size of 8 takes at most 7 bytes. Unlike NextValue, position is not
  // moved on kTooLong, so a retry with a larger buffer reads the same parm.
  if (n + 1 > *size) return kTooLong;
  CopyBounded(element.data, n, text, *size);
  *size = static_cast<unsigned int>(n);
  *position = static_cast<unsigned int>(OffsetAfter(reply, element));
  return 0;
}

}  // namespace
}  // namespace kmx::zaf

using namespace kmx::zaf;

char* BuildKMX2ZAFDiagRequest(unsigned int* length, int level, int resetAll) {
  // This builds the same text as the Ex form but without parms, in a KMX2ZAF_DIAG_REQUEST_SIZE
  // buffer.
  return BuildDiag(length, KMX2ZAF_DIAG_REQUEST_SIZE, level, resetAll, nullptr);
}

char* BuildKMX2ZAFDiagRequestEx(unsigned int* length, unsigned int level, int resetAll,
                                const char* parameters) {
  return BuildDiag(length, KMX2ZAF_DIAG_REQUEST_EX_SIZE, static_cast<int>(level), resetAll,
                   parameters);
}

unsigned int ScanKMX2ZAFDiagRequest(char* request, int length, unsigned int* level,
                                    unsigned int* resetAll) {
  return ScanRequest(request, length, level, resetAll);
}

unsigned int ScanKMX2ZAFDiagRequestEx(char* request, int length, unsigned int* level,
                                      unsigned int* resetAll) {
  // The Ex request is read the same way as the plain one. Its parms element is not looked at.
  return ScanRequest(request, length, level, resetAll);
}

unsigned int ScanKMX2ZAFDiagReply(char* reply, int length, unsigned int* position, char* name,
                                  unsigned int* value) {
  return NextValue(reply, length, position, name, value);
}

unsigned int ScanKMX2ZAFDiagReplyEx(char* reply, int length, unsigned int* position, int mode,
                                    char* text, unsigned int* sizeOrValue) {
  // Mode 1 walks named values, with sizeOrValue receiving the number. Any higher mode walks
  // parameter texts, with sizeOrValue holding the buffer size on entry and the text length on
  // return.
  if (mode < 1) return kmx::codes::kInvalid;
  if (mode == 1) return NextValue(reply, length, position, text, sizeOrValue);
  return NextParameter(reply, length, position, text, sizeOrValue);
}
