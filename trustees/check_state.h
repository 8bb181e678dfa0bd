// What the trustee families share inside the library: the sync check's logger, the whole-file
// reader of the trustee files, the storage bridge's shadow query layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kmx/logger.h"
#include "kmx/trustees.h"

namespace kmx::trustee {

// The sync check's logger: set at the start of every check, kept afterwards (null: none).
Logger* CheckLogger();
void SetCheckLogger(Logger* logger);

// Reads a whole file into a malloc'd buffer of at least length + 131073 bytes, terminated
// after the data. 0; the errno of open or read (a directory at the path fails here, nothing
// is handed out); 22 for an empty file or a first buffer that can't be allocated; 12 when
// the buffer can't grow.
// *why (when given) tells where it failed and, for the allocations, the size asked for.
struct ReadFailure {
  enum Stage { kNone, kOpen, kAlloc, kRead, kGrow, kEmpty } stage = kNone;
  size_t size = 0;
};
unsigned int ReadWholeFile(const char* path, char** text, size_t* length,
                           ReadFailure* why = nullptr);

// The walks over a file's text, apart from reading it (text terminated at text[length]):
// the import of a trustee info file (sending its messages), and the sync check's readers of
// kmxserv's database and of the storage side's file into the check's table.
unsigned int ImportTrusteeText(char* text, size_t length, const char* volumeName,
                               const char* sendName, VolumeTrusteeInfoDotXMLStats_s* stats);
unsigned int ReadKmxDatabaseText(char* text, size_t length);
unsigned int ReadZafText(char* text, size_t length);
// Reads a shadow query's reply within its length into the out-parameters that are given
// (see GetZAFShadowVolumeInfo); 0, 22 or 75, nothing written on failure.
unsigned int ReadShadowReply(const char* reply, size_t replyLength, char* mountPoint,
                             uint64_t* value64, char* text, char* volumeName, int32_t* value32);
// Reports the differences in the check's table through the callbacks (either may be null);
// the first non-zero callback result becomes the result unless it is non-zero already.
unsigned int ReportCheck(unsigned int result, void* context, TrusteeIrmDiffCallback irmCallback,
                         TrusteeRightsDiffCallback trusteeCallback);
// Empties the check's table and shadow prefix.
void ClearCheckTable();

// The storage bridge's shadow query, host byte order.
struct ShadowQueryHead {
  uint32_t type;    // 29
  uint32_t zero;
  uint32_t length;  // the path's length + 17
  uint8_t flag;     // 1 when the caller's flag is 1; the path follows, terminated
};
static_assert(offsetof(ShadowQueryHead, zero) == 4);
static_assert(offsetof(ShadowQueryHead, length) == 8);
static_assert(offsetof(ShadowQueryHead, flag) == 12);
constexpr size_t kShadowQueryPath = offsetof(ShadowQueryHead, flag) + 1;
constexpr uint32_t kShadowQueryType = 29;
// The body sent: the path's length plus this many bytes (zeros behind its terminator).
constexpr size_t kShadowQueryExtra = 33;

// Its reply; the mount point follows the fixed fields, terminated.
struct ShadowReplyHead {
  char volumeName[256];
  char text[128];
  uint64_t value64;
  int32_t value32;
};
static_assert(offsetof(ShadowReplyHead, text) == 256);
static_assert(offsetof(ShadowReplyHead, value64) == 384);
static_assert(offsetof(ShadowReplyHead, value32) == 392);
constexpr size_t kShadowReplyMountPoint = offsetof(ShadowReplyHead, value32) + sizeof(int32_t);
static_assert(kShadowReplyMountPoint == 396);

}  // namespace kmx::trustee
