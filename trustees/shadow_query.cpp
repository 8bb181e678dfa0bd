// The storage bridge's shadow volume query: which storage volume holds a path, and where
// that volume is mounted.
#include <cstdlib>
#include <cstring>

#include "base/result_codes.h"
#include "kmx/transport.h"
#include "kmx/trustees.h"
#include "trustees/check_state.h"

namespace kmx::trustee {
namespace {

using namespace kmx::codes;

// Shared by this file's functions and set through SetCheckLogger; null means nothing is logged.
Logger* g_checkLogger = nullptr;

// The format receives the query function's name and the result code as an int.
void LogRc(const char* format, unsigned int rc) {
  if (Logger* log = CheckLogger(); log && log->error)
    log->error(format, "GetZAFShadowVolumeInfo", static_cast<int>(rc));
}

// Length of the terminated text in the n bytes at p, or n when no terminator lies there.
size_t TextIn(const char* p, size_t n) {
  // For "ab\0" within n = 5 this gives 2; a result equal to n marks the text as unterminated.
  const void* end = std::memchr(p, '\0', n);
  return end ? static_cast<size_t>(static_cast<const char*>(end) - p) : n;
}

}  // namespace

unsigned int ReadShadowReply(const char* reply, size_t replyLength, char* mountPoint,
                             uint64_t* value64, char* text, char* volumeName, int32_t* value32) {
  // Everything is read within the reply: its fixed fields whole, each text ended in its
  // field, the mount point ended within the reply.
  if (replyLength <= kShadowReplyMountPoint || reply == nullptr) return kInvalid;
  // The fixed part is copied into a local struct so its fields are read through an aligned object.
  ShadowReplyHead fixed;
  std::memcpy(&fixed, reply, kShadowReplyMountPoint);
  const char* mount = reply + kShadowReplyMountPoint;
  const size_t mountRoom = replyLength - kShadowReplyMountPoint;
  const size_t mountLength = TextIn(mount, mountRoom);
  unsigned int result = 0;
  // Each text must end inside its own field and the mount point inside the reply, or the reply is
  // refused.
  if (TextIn(fixed.volumeName, sizeof fixed.volumeName) == sizeof fixed.volumeName ||
      TextIn(fixed.text, sizeof fixed.text) == sizeof fixed.text || mountLength == mountRoom)
    result = kInvalid;
  else if (mountLength >= KMX_ZAF_SHADOW_MOUNT_POINT_SIZE)
    result = kTooLong;
  // Outputs are written only on success, and any of them may be null to be skipped.
  if (result == 0) {
    // mountLength is below KMX_ZAF_SHADOW_MOUNT_POINT_SIZE here, so the copy with its terminator
    // fits a buffer of that size.
    if (mountPoint) std::memcpy(mountPoint, mount, mountLength + 1);
    if (value64) *value64 = fixed.value64;
    if (text) std::memcpy(text, fixed.text, std::strlen(fixed.text) + 1);
    if (volumeName) std::memcpy(volumeName, fixed.volumeName, std::strlen(fixed.volumeName) + 1);
    if (value32) *value32 = fixed.value32;
    if (Logger* log = CheckLogger(); log && log->debug)
      log->debug("%s: volumeName %s", "GetZAFShadowVolumeInfo", fixed.volumeName);
  }
  return result;
}

Logger* CheckLogger() { return g_checkLogger; }
void SetCheckLogger(Logger* logger) { g_checkLogger = logger; }

}  // namespace kmx::trustee

using namespace kmx::trustee;
using namespace kmx::codes;

unsigned int GetZAFShadowVolumeInfo(const char* path, int flag, char* mountPoint,
                                    uint64_t* value64, char* text, char* volumeName,
                                    int32_t* value32) {
  if (path == nullptr) return kInvalid;
  const size_t pathLength = std::strlen(path);
  const size_t size = pathLength + kShadowQueryExtra;
  // calloc zeroes the request, so the bytes after the head and path stay zero.
  char* request = static_cast<char*>(std::calloc(1, size));
  if (request == nullptr) {
    LogRc("%s: struct zafrpcmsg malloc failed rc=%d", kOutOfMemory);
    return kOutOfMemory;
  }
  ShadowQueryHead head{};
  head.type = kShadowQueryType;
  head.length = static_cast<uint32_t>(pathLength + 17);
  // Any flag other than 1 is sent as 0.
  head.flag = flag == 1 ? 1 : 0;
  std::memcpy(request, &head, kShadowQueryPath);
  std::memcpy(request + kShadowQueryPath, path, pathLength);

  unsigned long replyLength = 0;
  char* reply = nullptr;
  unsigned int rc = 0;
  // A successful exchange with an empty reply is asked once more.
  for (int attempt = 0; attempt < 2 && rc == 0 && replyLength == 0; ++attempt) {
    std::free(reply);
    reply = nullptr;
    rc = IPCServRequestEx(KMX2ZAF_SOCKET_NAME, IPC_REQ_ZAF_SHADOW_INFO, size, request,
                          &replyLength, &reply);
  }
  std::free(request);
  // A transport failure frees any reply and returns the transport's code.
  if (rc != 0) {
    std::free(reply);
    LogRc("%s: IPCServRequest failed rc=%d", rc);
    return rc;
  }
  // A reply still empty after both attempts gives kNoLine.
  if (replyLength == 0) {
    std::free(reply);
    if (Logger* log = CheckLogger(); log && log->error)
      log->error("%s: IPCServRequest replen==0", "GetZAFShadowVolumeInfo");
    return kNoLine;
  }
  // Outputs are valid only when the result is 0, because the reply is freed right after parsing.
  unsigned int result = ReadShadowReply(reply, replyLength, mountPoint, value64, text,
                                        volumeName, value32);
  std::free(reply);
  return result;
}
