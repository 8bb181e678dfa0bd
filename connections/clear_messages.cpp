// Commands that act on connections: clear one, those not logged in, or all but a list of
// exceptions; send a message to one connection or to all; enable or disable logins. Also the
// check and conversion of a typed list of exception stations.
#include <cstdarg>
#include <cstring>

#include "connections/fields.h"
#include "kmx/connections.h"
#include "logging/common_log.h"
#include "transport/console.h"

namespace kmx {
namespace {

using kmx::codes::kInvalid;

constexpr size_t kClearRequestSize = 256;
constexpr size_t kClearRoomPerStation = 64;  // "<exceptionNumberTag>-2147483648</...>" fits
// This fixed room covers the tags; the message's own length is added on top, plus
// kMessageRoomPerStation for each listed station.
constexpr size_t kMessageRequestSize = 512 + 32;
constexpr size_t kMessageRoomPerStation = 48;
constexpr size_t kLoginRequestSize = 256;
// This is the longest daemon text handed back: one byte less than the buffer, which leaves room
// for the terminator.
constexpr size_t kCommandTextMax = ENABLE_DISABLE_TEXT_SIZE - 1;

// Sends a command and, when the daemon reports no error, checks its reply with scan. The
// request and reply are dumped through the common client log; no error line is written.
template <typename Scan>
unsigned int SendCommand(char* request, int length, Scan&& scan) {
  // Builders return null on bad arguments; that case is reported as kInvalid and nothing is sent.
  if (request == nullptr) return kInvalid;
  Exchange how;
  how.log = CommonClientLog();
  how.sendFailed = nullptr;
  return Run(how, request, length,
             [&](const Reply& reply) { return scan(reply.text, reply.length); });
}

// 0 when the reply is a "kmxConsoleReply" holding the element verb.
unsigned int HasVerb(char* reply, int replyLength, int verb) {
  XML_ElementInfo_s found{};
  // Any nonzero result from FindVerb, whatever its cause, collapses to kInvalid.
  return xml::FindVerb(reply, replyLength, tags[T_kmxConsoleReply], tags[verb], &found) == 0
             ? 0
             : kInvalid;
}

// The verb element wraps a single empty word element, for example an enableLogin element holding
// an empty enable element.
char* LoginRequest(int verb, int word, int* length) {
  if (length == nullptr) return nullptr;
  RequestText text(kLoginRequestSize);
  text.OpenWithPid(tags[T_kmxConsoleRequest]);
  text.Add("<%s>\n<%s/>\n</%s></%s>", tags[verb], tags[word], tags[verb],
           tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace
}  // namespace kmx

using namespace kmx;

// CLEAR_NOT_LOGGED_IN adds allStations "NLI". CLEAR_ALL_BUT_EXCEPTIONS adds "All" and tags each
// number as an exception. Any other mode lists plain station numbers with no allStations element.
// Room is 256 + 64 per station, so 3 stations reserve 448 bytes.
char* BuildClearConnectionRequest(int mode, int count, int* stations, int* length) {
  // count 0 with a null list is accepted; the "not logged in" and "clear all" callers pass exactly
  // that.
  if (length == nullptr || count < 0 || (count > 0 && stations == nullptr)) return nullptr;
  RequestText text(kClearRequestSize + static_cast<size_t>(count) * kClearRoomPerStation);
  text.Add("<%s><%s>", tags[T_kmxConsoleRequest], tags[T_clearConnection]);
  if (mode == CLEAR_NOT_LOGGED_IN || mode == CLEAR_ALL_BUT_EXCEPTIONS)
    text.Add("<%s>%s</%s>", tags[T_allStations], mode == CLEAR_NOT_LOGGED_IN ? "NLI" : "All",
             tags[T_allStations]);
  text.Add("<%s>%d</%s>", tags[T_stationNumberCount], count, tags[T_stationNumberCount]);
  const char* each = tags[mode == CLEAR_ALL_BUT_EXCEPTIONS ? T_exceptionNumberTag
                                                           : T_stationNumberTag];
  for (int i = 0; i < count && text.Ok(); ++i) text.Add("<%s>%d</%s>", each, stations[i], each);
  text.Add("</%s></%s>", tags[T_clearConnection], tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

unsigned int ScanClearConnectionReply(char* reply, int replyLength) {
  return HasVerb(reply, replyLength, T_clearConnection);
}

unsigned int ClearAConnection(int station) {
  int length = 0;
  // The station parameter's own address serves as a one-entry list.
  char* request = BuildClearConnectionRequest(CLEAR_LISTED_STATIONS, 1, &station, &length);
  return SendCommand(request, length, ScanClearConnectionReply);
}

unsigned int ClearAllNLIConnections() {
  int length = 0;
  char* request = BuildClearConnectionRequest(CLEAR_NOT_LOGGED_IN, 0, nullptr, &length);
  return SendCommand(request, length, ScanClearConnectionReply);
}

unsigned int ClearConnectionWithExceptions(int* exceptions, int count) {
  int length = 0;
  char* request =
      BuildClearConnectionRequest(CLEAR_ALL_BUT_EXCEPTIONS, count, exceptions, &length);
  return SendCommand(request, length, ScanClearConnectionReply);
}

// The first argument is unused. The count variadic ints are read only when toAll is 0 and count is
// at least 1. Otherwise the stationList element stays empty. A 100-character message to two
// stations reserves 544 + 100 + 96 = 740 bytes.
char* BuildSendMessageRequest(void*, int* length, char* message, int toAll, int count, ...) {
  if (length == nullptr || message == nullptr) return nullptr;
  const bool listed = toAll == 0 && count >= 1;
  size_t size = kMessageRequestSize + std::strlen(message);
  if (listed) size += static_cast<size_t>(count) * kMessageRoomPerStation;
  RequestText text(size);
  text.OpenWithPid(tags[T_kmxConsoleRequest]);
  text.Add("<%s>\n<%s>", tags[T_broadcastMessage], tags[T_stationList]);
  if (listed) {
    va_list stations;
    va_start(stations, count);
    for (int i = 0; i < count && text.Ok(); ++i)
      text.Add("<%s>%d</%s>", tags[T_stationNumberTag], va_arg(stations, int),
               tags[T_stationNumberTag]);
    va_end(stations);
  }
  text.Add("</%s><%s>%s</%s>\n</%s></%s>", tags[T_stationList], tags[T_message], message,
           tags[T_message], tags[T_broadcastMessage], tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

unsigned int ScanSendMessageReply(char* reply, int replyLength) {
  return HasVerb(reply, replyLength, T_broadcastMessage);
}

unsigned int SendMessageToAll(char* message) {
  int length = 0;
  // With toAll 1 and count 0, no variadic argument is read.
  char* request = BuildSendMessageRequest(nullptr, &length, message, 1, 0);
  return SendCommand(request, length, ScanSendMessageReply);
}

unsigned int SendMessageToConnection(int station, char* message) {
  int length = 0;
  char* request = BuildSendMessageRequest(nullptr, &length, message, 0, 1, station);
  return SendCommand(request, length, ScanSendMessageReply);
}

char* BuildEnableLoginRequest(int* length) {
  return LoginRequest(T_enableLogin, T_enable, length);
}

char* BuildDisableLoginRequest(int* length) {
  return LoginRequest(T_disableLogin, T_disable, length);
}

unsigned int ScanEnableDisableCommandReply(char* reply, int replyLength, char* text) {
  // The error check's result is returned whether or not text is filled. A negative reply length is
  // passed as 0.
  unsigned int rc = CheckForError(replyLength > 0 ? static_cast<unsigned int>(replyLength) : 0,
                                  reply, nullptr);
  if (text == nullptr) return rc;
  // text must hold ENABLE_DISABLE_TEXT_SIZE bytes. It stays empty unless a string element is found
  // whose data fits in kCommandTextMax bytes.
  text[0] = '\0';
  XML_ElementInfo_s found{};
  if (reply != nullptr && replyLength > 0 &&
      XML_GetTagElement(tags[T_string], reply, reply + replyLength - 1, &found) == 0 &&
      found.data != nullptr && found.dataLength <= kCommandTextMax)
    xml::CopyContent(found, text, ENABLE_DISABLE_TEXT_SIZE);
  return rc;
}

// The text must start and end with a digit and hold only digits, commas and spaces. Spaces may
// follow any character, but two commas with only spaces between them are refused. "3,5, 7" and "1
// ,2" pass; "3,,5", "3, ,5", " 3" and "3," give 0xFFFFFFFF.
unsigned int ValidateExceptionInput(char* text) {
  constexpr unsigned int kNotValid = 0xFFFFFFFFu;
  if (text == nullptr) return kNotValid;
  size_t n = std::strlen(text);
  if (n == 0 || !IsDigit(text[0]) || !IsDigit(text[n - 1])) return kNotValid;
  // The last character is a digit, so a run of spaces always ends before the terminator.
  for (size_t i = 0;;) {
    char c = text[i];
    if (!IsDigit(c) && c != ',') return kNotValid;
    size_t next = i + 1;
    if (text[next] == '\0') return 0;
    while (text[next] == ' ') ++next;
    if (text[next] == ',' && c == ',') return kNotValid;  // two commas, only spaces between
    i = next;
  }
}

// The text is split in place, with a terminator written over each comma, so the caller's string is
// changed. ids needs one slot per comma plus one. "3,5,7" gives ids 3, 5, 7 and a count of 3.
unsigned int GetExceptionIDs(int* ids, char* text, int* count) {
  if (count) *count = 0;
  if (ids == nullptr || text == nullptr || count == nullptr) return kInvalid;
  for (char* piece = text;;) {
    char* comma = std::strchr(piece, ',');
    char* end = comma ? comma : piece + std::strlen(piece);
    if (comma) *comma = '\0';
    // An empty piece, such as the one between two adjacent commas, stores 0.
    int64_t value = end > piece ? xml::ParseSigned(piece, end - 1, 10) : 0;
    // Only the low 32 bits are kept, so 4294967297 becomes 1.
    ids[(*count)++] = static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
    if (!comma) return 0;
    piece = comma + 1;
  }
}
