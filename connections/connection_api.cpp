// The management API for connections: the connection count, pages of connection details, one
// connection's details, clearing, messages and login control.
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "kmx/connection_api.h"
#include "kmx/connections.h"
#include "base/result_codes.h"
#include "transport/console.h"
#include "xml/item_read.h"
#include "xml/reply_walk.h"

namespace kmx {
namespace {

using kmx::codes::kInvalid;
using kmx::codes::kOutOfMemory;

// This is only the first version asked for. GetConnInfo hands back the version it answered, and
// the list loop reuses that version.
constexpr int kFirstInformationVersion = 2;
constexpr size_t kMfaShown = 4;  // "Enab"

// The 256-byte error text the management calls pass.
struct ErrorText {
  char text[kDefaultErrorTextSize] = {};
};

// Frees the names and arrays of one record and sets them to null.
void FreeNames(char*** names, int count) {
  // A null array is skipped. The pointer is set to null, so a second call frees nothing.
  if (*names) {
    for (int i = 0; i < count; ++i) std::free((*names)[i]);
    std::free(*names);
  }
  *names = nullptr;
}

void FreeRecordNames(kmx_connnection_info_s* record) {
  FreeNames(&record->openFiles, record->openFilesCount);
  FreeNames(&record->securityEquals, record->secEqualsCount);
}

// One malloc'd copy of each of the count names of a packed list; null when memory runs out.
char** CopyNames(const char* packed, int count) {
  // packed holds count strings back to back, each with its own terminator, for example "a\0bc\0"
  // for a count of 2. When an allocation fails partway, the copies made so far are freed before
  // null is returned.
  auto** names = static_cast<char**>(std::calloc(static_cast<size_t>(count), sizeof(char*)));
  if (names == nullptr) return nullptr;
  for (int i = 0; i < count; ++i) {
    size_t length = std::strlen(packed);
    names[i] = static_cast<char*>(std::malloc(length + 1));
    if (names[i] == nullptr) {
      for (int j = 0; j < i; ++j) std::free(names[j]);
      std::free(names);
      return nullptr;
    }
    std::memcpy(names[i], packed, length + 1);
    packed += length + 1;
  }
  return names;
}

// A text field of the source, when not empty, into the target's field (whole when it fits).
template <size_t To, size_t From>
void CopyTextField(char (&to)[To], const char (&from)[From]) {
  // An empty source field leaves the target's earlier text as it was.
  if (from[0] != '\0') xml::CopyField(to, To, from);
}

// The login commands: send, read the daemon's text, hand it on cut to the caller's size.
unsigned int LoginCommand(char* (*build)(int*), char* text, int textSize) {
  int length = 0;
  char* request = build(&length);
  if (request == nullptr) return kOutOfMemory;
  // If the socket reports an error, the request is freed here and that error is returned without
  // anything being sent.
  KmxservSocket socket;
  if (socket.Result() != 0) {
    std::free(request);
    return socket.Result();
  }
  Exchange how;
  how.sendFailed = nullptr;
  how.checkError = false;  // the scan reports the error result
  return Run(how, request, length, [&](const Reply& reply) {
    // The daemon's text is first read into a full-size buffer and then cut to the caller's
    // textSize. A null text or a textSize of 0 or less returns only the result.
    char said[ENABLE_DISABLE_TEXT_SIZE] = {};
    unsigned int rc = ScanEnableDisableCommandReply(reply.text, reply.length, said);
    if (text != nullptr && textSize > 0)
      xml::CopyCut(said, std::strlen(said), text, static_cast<size_t>(textSize));
    return rc;
  });
}

}  // namespace
}  // namespace kmx

using namespace kmx;

// Numbers and counts are copied first, then the texts, then deep copies of both name lists. On
// running out of memory, both counts are set to 0 and both list pointers to null, and no copied
// name is left allocated. The security-equals list is copied before the open-files list, so an
// open-files failure frees the finished security-equals copy through FreeRecordNames.
unsigned int copy_conn_info(ConnectionGeneralInfo_v1* source, kmx_connnection_info_s* target) {
  if (source == nullptr || target == nullptr) return kInvalid;
  target->stationNumber = source->stationNumber;
  target->kmxRequests = source->kmxRequests;
  target->bytesRead = source->bytesRead;
  target->bytesWritten = source->bytesWritten;
  target->loginEpoch = source->loginEpoch;
  target->status = source->status;
  target->privileges = source->privileges;
  target->authenticationMethod = source->authenticationMethod;
  target->connectionType = source->connectionType;
  target->openFilesCount = source->openFilesCount;
  target->secEqualsCount = source->secEqualsCount;
  CopyTextField(target->name, source->name);
  CopyTextField(target->networkAddress, source->networkAddress);
  CopyTextField(target->loginTime, source->loginTime);
  CopyTextField(target->licensedState, source->licensedState);
  CopyTextField(target->encrypted, source->encrypted);
  // The MFA text is cut to at most kMfaShown characters, so "Enabled" becomes "Enab".
  if (source->mfa[0] != '\0')
    xml::CopyCut(source->mfa, ::strnlen(source->mfa, kMfaShown), target->mfa, sizeof target->mfa);
  // These pointers are cleared before copying, so any failure return leaves no pointer taken from
  // an earlier use of the record.
  target->openFiles = nullptr;
  target->securityEquals = nullptr;
  if (source->secEqualsCount > 0 && source->securityEquals != nullptr) {
    target->securityEquals = CopyNames(source->securityEquals, source->secEqualsCount);
    if (target->securityEquals == nullptr) {
      target->openFilesCount = target->secEqualsCount = 0;
      return kOutOfMemory;
    }
  }
  if (source->openFilesCount > 0 && source->openFiles != nullptr) {
    target->openFiles = CopyNames(source->openFiles, source->openFilesCount);
    if (target->openFiles == nullptr) {
      FreeRecordNames(target);
      target->openFilesCount = target->secEqualsCount = 0;
      return kOutOfMemory;
    }
  }
  return 0;
}

unsigned int KmxlibGetConnectionsCount(unsigned int* count) {
  if (count == nullptr) return KMXLIB_INVALID_ARGUMENT;
  KmxservSocket socket;
  if (socket.Result() != 0) return socket.Result();
  ServerConnInfo_v1 summary{};
  ErrorText error;
  unsigned int rc = GetServerConnInfo(&summary, sizeof error.text, error.text);
  if (rc == 0) *count = static_cast<unsigned int>(summary.connectionSlotsInUse);
  return rc;
}

// On entry *count is the number of connections asked for; on return it is the number of records
// filled. The caller owns the returned array and each record's name arrays. Stations whose details
// cannot be fetched are left out of the array.
unsigned int KmxlibListConnections(int* startIndex, kmx_connnection_info_s** list,
                                   unsigned int* count, unsigned int* inUse) {
  if (count == nullptr || startIndex == nullptr || list == nullptr || *startIndex < 0)
    return KMXLIB_INVALID_ARGUMENT;
  *list = nullptr;
  KmxservSocket socket;
  if (socket.Result() != 0) return socket.Result();
  ServerConnInfo_v1 summary{};
  ErrorText error;
  unsigned int rc = GetServerConnInfo(&summary, sizeof error.text, error.text);
  if (rc != 0) {
    *count = 0;
    return rc;
  }
  ConnectionInfo_v1* connections = nullptr;
  unsigned int listed = *count;
  rc = GetKMXConnectionList(nullptr, startIndex, &connections, &listed);
  // owned frees the connection list on every return path below.
  std::unique_ptr<ConnectionInfo_v1, decltype(&std::free)> owned(connections, &std::free);
  *count = 0;
  if (rc != 0) return rc;
  // An empty list is reported as KMXLIB_NO_CONNECTION, and *list stays null.
  if (connections == nullptr || listed == 0) return KMXLIB_NO_CONNECTION;

  auto* records =
      static_cast<kmx_connnection_info_s*>(std::calloc(listed, sizeof(kmx_connnection_info_s)));
  if (records == nullptr) return kOutOfMemory;
  unsigned int filled = 0;
  int version = kFirstInformationVersion;
  for (unsigned int i = 0; i < listed; ++i) {
    ConnectionGeneralInfo_v1* information = nullptr;
    int answered = version;
    rc = GetConnInfo(connections[i].stationNumber, &answered, &information);
    if (rc != 0) continue;  // left out
    version = answered;     // the version last accepted is asked from now on
    rc = copy_conn_info(information, &records[filled]);
    std::free(information);
    // After a copy failure, the names of the records already filled are freed and the loop stops.
    // The whole array is then released below, and kOutOfMemory is returned.
    if (rc != 0) {
      for (unsigned int j = 0; j < filled; ++j) FreeRecordNames(&records[j]);
      filled = 0;
      break;
    }
    ++filled;
  }
  // When no record was filled, the array is freed and the last result is returned. If every
  // station failed, that is the last GetConnInfo error.
  if (filled == 0) {
    std::free(records);
    return rc;
  }
  *list = records;
  *count = filled;
  if (inUse) *inUse = static_cast<unsigned int>(summary.connectionSlotsInUse);
  // rc comes from the last station handled, so a nonzero result can come with a filled list when
  // only the last station was left out.
  return rc;
}

unsigned int KmxlibGetConnDetails(kmx_connnection_info_s* info) {
  if (info == nullptr) return KMXLIB_INVALID_ARGUMENT;
  KmxservSocket socket;
  ConnectionGeneralInfo_v1* information = nullptr;
  int version = kFirstInformationVersion;
  unsigned int rc = GetConnInfo(info->stationNumber, &version, &information);
  if (rc != 0) return rc;
  // The caller's record is overwritten in place, with stationNumber as input. Any of its text
  // fields that the daemon leaves empty keep their earlier values.
  rc = copy_conn_info(information, info);
  std::free(information);
  return rc;
}

unsigned int KmxlibClearAConn(int station) {
  KmxservSocket socket;
  if (socket.Result() != 0) return socket.Result();
  return ClearAConnection(station);
}

unsigned int KmxlibClearAllUnauthConnections() {
  KmxservSocket socket;
  if (socket.Result() != 0) return socket.Result();
  return ClearAllNLIConnections();
}

unsigned int KmxlibClearAllConn() {
  KmxservSocket socket;
  if (socket.Result() != 0) return socket.Result();
  // A null list with count 0 builds an "All" request with no exceptions.
  return ClearConnectionWithExceptions(nullptr, 0);
}

unsigned int KmxlibBroadcastMsg(char* message) {
  if (message == nullptr) return KMXLIB_INVALID_ARGUMENT;
  KmxservSocket socket;
  unsigned int rc = SendMessageToAll(message);
  // A failure is written to syslog, and the same result is still returned.
  if (rc != 0)
    ::syslog(LOG_ERR, "Failed to broadcast message to all connections : %d", static_cast<int>(rc));
  return rc;
}

unsigned int KmxlibSendMsgToConn(int station, char* message) {
  if (message == nullptr) return KMXLIB_INVALID_ARGUMENT;
  KmxservSocket socket;
  unsigned int rc = SendMessageToConnection(station, message);
  if (rc != 0)
    ::syslog(LOG_ERR, "Failed to send message to connection number %d, err : %d", station,
             static_cast<int>(rc));
  return rc;
}

unsigned int KmxlibEnableLogin(char* text, int textSize) {
  // text receives the daemon's reply text, cut to textSize.
  return LoginCommand(BuildEnableLoginRequest, text, textSize);
}

unsigned int KmxlibDisableLogin(char* text, int textSize) {
  return LoginCommand(BuildDisableLoginRequest, text, textSize);
}
