// The security details report: its two requests, and its scan into a tree of records: the
// server's settings, then per resource, per volume and per path which enforcement applies.
// The tree's release lives here too.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "base/result_codes.h"
#include "kmx/security.h"
#include "kmx/tags.h"
#include "transport/console.h"
#include "xml/item_read.h"
#include "xml/reply_walk.h"
#include "xml/tag_index.h"

namespace kmx::sec {
using namespace kmx::xml;
namespace {

// No item element of the report is shorter than this: counts that would need more of them
// than the reply holds are no counts the daemon could have meant.
constexpr int kShortestItem = 11;

// What one scan carries down its levels: the settings that the volume and path flags are
// filtered with, and how many records the reply could still fill. Every record of a tree
// stands for an element of its own, so the counts of all levels together stay within it.
struct ScanState {
  // Copies of the server's encryption and enforceMFA settings, which Filtered uses to mask volume
  // and path flags.
  uint32_t encryption = 0;
  uint32_t mfa = 0;
  // Records the reply can still fill; Allocate takes from it at every level, so one budget covers
  // the whole tree.
  int32_t room = 0;
};

// The settings of the last report read, for volume and path scans called on their own.
std::atomic<uint32_t> g_encryption{0};
// Written by ScanSecurityDetailsReply and read by the standalone scans; each value is atomic on
// its own, so the pair can come from two different reports.
std::atomic<uint32_t> g_mfa{0};

// The budget is this reply's own length divided by 11: a 1100-byte reply allows 100 records.
ScanState Remembered(int replyLength) {
  return {g_encryption.load(std::memory_order_relaxed), g_mfa.load(std::memory_order_relaxed),
          replyLength / kShortestItem};
}

uint32_t Filtered(uint32_t reported, const ScanState& scan) {
  uint32_t flag = 0;
  // The encryption bit survives only when encryption is 1 or 3, and the MFA bit only when mfa is 0
  // or 2; with encryption 2 and mfa 0, a reported pair of bits keeps only the MFA bit. Every other
  // reported bit is dropped.
  if (scan.encryption == 1 || scan.encryption == 3)
    flag |= reported & KMX_SEC_ENFORCED_ENCRYPTION;
  if (scan.mfa == 0 || scan.mfa == 2) flag |= reported & KMX_SEC_ENFORCED_MFA;
  return flag;
}

// The zero-filled array of `count` records that a count from the reply asks for: 22 for a
// negative count or one larger than the reply could still fill, 12 without memory.
template <typename Record>
unsigned int Allocate(int32_t count, ScanState& scan, Record** array) {
  // With room 100, a count of 101 is refused before any memory is taken.
  if (count < 0 || count > scan.room) return kMissing;
  // The count is charged before allocating, so nested levels scanned later see the smaller budget.
  scan.room -= count;
  *array = static_cast<Record*>(std::calloc(static_cast<size_t>(count), sizeof(Record)));
  return *array != nullptr ? 0 : kNoMemory;
}

// An optional number: left as it is when absent or written as <tag/>.
template <typename T>
void Optional(const XML_ElementInfo_s& found, T* value) {
  // Callers set the field to 0 beforehand, so an absent count reads as zero.
  if (Found(found) && found.data != nullptr) ContentNumber(found, value);
}

// An optional text: left as it is when absent or <tag/>; present, it must fit its field.
unsigned int OptionalText(const XML_ElementInfo_s& found, char* field, size_t size) {
  // An absent or empty grace time keeps whatever the field already held.
  if (!Found(found) || found.data == nullptr) return 0;
  return CopyFound(found, field, size);
}

// Where a volume or path scan goes on: 22 for an empty reply or offset 0, 34 at or past the
// reply end.
unsigned int Position(char* reply, int replyLength, const int* offset, char** start) {
  // Offsets are byte positions in the whole reply; 0 is accepted only by ScanResource, where it
  // means "start at the reply body".
  if (reply == nullptr || replyLength <= 0 || offset == nullptr || *offset <= 0) return kMissing;
  if (*offset >= replyLength) return codes::kPastEnd;
  *start = reply + *offset;
  return 0;
}

// The next element `tag` from start to the reply end.
unsigned int Next(int tag, char* start, char* reply, int replyLength, XML_ElementInfo_s* found) {
  // The search runs to the last byte of the reply, and every failure of the lookup is returned as
  // kMissing.
  return XML_GetTagElement(tags[tag], start, reply + replyLength - 1, found) == 0 ? 0 : kMissing;
}

// Children are searched from the start of the element's content, past its opening tag, so the
// first child found is the element's own.
int ContentOffset(const char* reply, const XML_ElementInfo_s& element) {
  return static_cast<int>(element.data - reply);
}

unsigned int ScanPath(char* reply, int replyLength, int* offset, KmxSecPathDetails_s* path,
                      ScanState& scan) {
  char* start = nullptr;
  unsigned int rc = Position(reply, replyLength, offset, &start);
  if (rc != 0) return rc;
  if (path == nullptr) return kMissing;
  XML_ElementInfo_s info{};
  if (Next(T_pathInfo, start, reply, replyLength, &info) != 0) return kMissing;
  enum { kPath, kFlag, kCount };
  const char* const names[kCount] = {tags[T_path], tags[T_enforcedFlag]};
  XML_ElementInfo_s found[kCount];
  ReadItem(info, names, kCount, found);
  uint32_t flag = 0;
  // The path needs content and its flag must parse; there is no optional field here.
  if (found[kPath].data == nullptr || ContentNumber(found[kFlag], &flag) != 0) return kMissing;
  // One extra byte for the terminator; the string belongs to the record and is freed by
  // KmxlibFreeSecurityVolDetails.
  size_t size = static_cast<size_t>(found[kPath].dataLength) + 1;
  char* text = static_cast<char*>(std::malloc(size));
  if (text == nullptr) return kNoMemory;
  CopyFound(found[kPath], text, size);
  // The offset then moves past the whole pathInfo element, so the next call finds the next
  // sibling.
  path->path = text;
  path->enforcedFlag = Filtered(flag, scan);
  *offset = OffsetAfter(reply, info);
  return 0;
}

unsigned int ScanVolume(char* reply, int replyLength, int* offset, KmxSecVolDetails_s* volume,
                        ScanState& scan) {
  char* start = nullptr;
  unsigned int rc = Position(reply, replyLength, offset, &start);
  if (rc != 0) return rc;
  if (volume == nullptr) return kMissing;
  XML_ElementInfo_s info{};
  if (Next(T_volumeInformation, start, reply, replyLength, &info) != 0) return kMissing;
  enum { kId, kName, kFlag, kEntries, kCount };
  const char* const names[kCount] = {tags[T_volumeID], tags[T_volumeName], tags[T_enforcedFlag],
                                     tags[T_numberOfEntries]};
  XML_ElementInfo_s found[kCount];
  ReadItem(info, names, kCount, found);
  uint32_t flag = 0;
  // The ID, the name (which must fit volumeName) and the flag are all required.
  if (ContentNumber(found[kId], &volume->volumeID) != 0 ||
      CopyFound(found[kName], volume->volumeName, sizeof volume->volumeName) != 0 ||
      ContentNumber(found[kFlag], &flag) != 0)
    return kMissing;
  volume->enforcedFlag = Filtered(flag, scan);
  // Preset to 0, so a volume without a count gets no paths array.
  volume->numberOfEntries = 0;
  Optional(found[kEntries], &volume->numberOfEntries);
  if (volume->numberOfEntries != 0) {
    // When a later path fails, the paths scanned so far stay in volume->paths and the rest remain
    // zeroed; the free functions handle both, since free ignores null.
    rc = Allocate(volume->numberOfEntries, scan, &volume->paths);
    if (rc != 0) return rc;
    // Each path is searched from inside this volume's content; afterwards the offset skips the
    // whole volumeInformation element, paths included.
    int position = ContentOffset(reply, info);
    for (int32_t i = 0; i < volume->numberOfEntries; ++i) {
      rc = ScanPath(reply, replyLength, &position, &volume->paths[i], scan);
      if (rc != 0) return rc;
    }
  }
  *offset = OffsetAfter(reply, info);
  return 0;
}

unsigned int ScanResource(char* reply, int replyLength, int* offset,
                          KmxSecResourceDetails_s* resource, ScanState& scan) {
  if (reply == nullptr || replyLength <= 0 || offset == nullptr || resource == nullptr)
    return kMissing;
  char* start = nullptr;
  // Offset 0 starts at the body of the securityDetails reply; a positive offset continues from an
  // earlier scan.
  if (*offset == 0) {
    unsigned int rc = GetReplyBody(reply, replyLength, tags[T_securityDetails], &start);
    if (rc != 0) return rc;
  } else if (*offset < 0) {
    return kMissing;
  } else if (*offset >= replyLength) {
    return codes::kPastEnd;
  } else {
    start = reply + *offset;
  }
  XML_ElementInfo_s info{};
  if (Next(T_resource, start, reply, replyLength, &info) != 0) return kMissing;
  enum { kName, kFlag, kVolumes, kCount };
  const char* const names[kCount] = {tags[T_name], tags[T_enforcedFlag], tags[T_volumeCount]};
  XML_ElementInfo_s found[kCount];
  ReadItem(info, names, kCount, found);
  if (CopyFound(found[kName], resource->name, sizeof resource->name) != 0 ||
      ContentNumber(found[kFlag], &resource->enforcedFlag) != 0)
    return kMissing;
  resource->volumeCount = 0;
  Optional(found[kVolumes], &resource->volumeCount);
  // Volumes follow the same steps as paths: allocate, scan from inside the resource, and keep
  // partial results on failure.
  if (resource->volumeCount != 0) {
    unsigned int rc = Allocate(resource->volumeCount, scan, &resource->volumes);
    if (rc != 0) return rc;
    int position = ContentOffset(reply, info);
    for (int32_t i = 0; i < resource->volumeCount; ++i) {
      rc = ScanVolume(reply, replyLength, &position, &resource->volumes[i], scan);
      if (rc != 0) return rc;
    }
  }
  *offset = OffsetAfter(reply, info);
  return 0;
}

}  // namespace
}  // namespace kmx::sec

using namespace kmx;
using namespace kmx::sec;
using namespace kmx::xml;

char* BuildSecurityDetailsRequest(int* length, int withServerConfig) {
  if (length == nullptr) return nullptr;
  RequestText text(256);
  text.Add("<%s><%s>", tags[T_kmxConsoleRequest], tags[T_securityDetails]);
  // The empty serverConfig element is requested only when withServerConfig is nonzero.
  if (withServerConfig != 0) text.Add("<%s/>", tags[T_serverConfig]);
  text.Add("</%s></%s>", tags[T_securityDetails], tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

char* BuildSharesSecurityDetailsRequest(int volumeCount, char** volumeNames, int pageNum,
                                        int size, int* length) {
  if (length == nullptr) return nullptr;
  *length = 0;
  // Checked before building, so a missing name gives a null request with length 0.
  if (volumeCount > 0 && volumeNames == nullptr) return nullptr;
  for (int i = 0; i < volumeCount; ++i)
    if (volumeNames[i] == nullptr) return nullptr;
  RequestText text(512, 512);
  text.OpenWithPid(tags[T_kmxConsoleRequest]);
  text.Add("<%s>\n", tags[T_securityDetails]);
  text.Add("<%s>%d</%s>", tags[T_pageNum], pageNum, tags[T_pageNum]);
  text.Add("<%s>%d</%s>", tags[T_size], size, tags[T_size]);
  text.Add("<%s>%d</%s>", tags[T_volumeCount], volumeCount, tags[T_volumeCount]);
  // Each name goes in its own volume element, in the order given.
  for (int i = 0; i < volumeCount; ++i)
    text.Add("<%s><%s>%s</%s></%s>", tags[T_volume], tags[T_name], volumeNames[i], tags[T_name],
             tags[T_volume]);
  text.Add("\n</%s></%s>", tags[T_securityDetails], tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

unsigned int ScanSecurityDetailsReply(char* reply, int replyLength, KmxSecDetails_s* details) {
  if (details == nullptr) return kMissing;
  XML_ElementInfo_s body{};
  // FindVerb locates the securityDetails body inside kmxConsoleReply; any failure becomes
  // kMissing.
  if (FindVerb(reply, replyLength, tags[T_kmxConsoleReply], tags[T_securityDetails], &body) != 0)
    return kMissing;
  enum { kResources, kDataSize, kConfig, kBodyCount };
  const char* const bodyNames[kBodyCount] = {tags[T_resourceCount], tags[T_totalDataSize],
                                             tags[T_serverConfig]};
  XML_ElementInfo_s found[kBodyCount];
  ReadItem(body, bodyNames, kBodyCount, found);
  // Both counts start at zero, so absent elements read as zero.
  details->resourceCount = 0;
  details->totalDataSize = 0;
  Optional(found[kResources], &details->resourceCount);
  Optional(found[kDataSize], &details->totalDataSize);
  // The serverConfig block is required, and the resources are searched only after it.
  if (!Found(found[kConfig])) return kMissing;

  enum { kEncryption, kMfa, kCipher, kEncGrace, kMfaGrace, kConfigCount };
  const char* const configNames[kConfigCount] = {tags[T_encryption], tags[T_enforceMFA],
                                                 tags[T_cipherStrength], tags[T_encGraceTime],
                                                 tags[T_MFAGraceTime]};
  XML_ElementInfo_s config[kConfigCount];
  ReadItem(found[kConfig], configNames, kConfigCount, config);
  ScanState scan;
  // One budget for every level of this reply.
  scan.room = replyLength / kShortestItem;
  if (ContentNumber(config[kEncryption], &details->encryption) != 0) return kMissing;
  scan.encryption = details->encryption;
  // Stored as soon as each value parses, so later failures still leave the globals set from this
  // reply.
  g_encryption.store(scan.encryption, std::memory_order_relaxed);
  if (ContentNumber(config[kMfa], &details->enforceMFA) != 0) return kMissing;
  scan.mfa = details->enforceMFA;
  g_mfa.store(scan.mfa, std::memory_order_relaxed);
  if (ContentNumber(config[kCipher], &details->cipherStrength) != 0 ||
      OptionalText(config[kEncGrace], details->encGraceTime, sizeof details->encGraceTime) != 0 ||
      OptionalText(config[kMfaGrace], details->MFAGraceTime, sizeof details->MFAGraceTime) != 0)
    return kMissing;

  // No resources means no array and no further scanning; resources stays as the caller left it.
  if (details->resourceCount == 0) return 0;
  unsigned int rc = Allocate(details->resourceCount, scan, &details->resources);
  if (rc != 0) return rc;
  // The first resource is searched from the end of the serverConfig element.
  int position = OffsetAfter(reply, found[kConfig]);
  for (int32_t i = 0; i < details->resourceCount; ++i) {
    rc = ScanResource(reply, replyLength, &position, &details->resources[i], scan);
    if (rc != 0) return rc;
  }
  return 0;
}

unsigned int ScanSecurityResDetailsReply(char* reply, int replyLength, int* offset,
                                         KmxSecResourceDetails_s* resource) {
  // Each standalone scan gets its own budget from this reply's length, together with the settings
  // of the last full report.
  ScanState scan = Remembered(replyLength);
  return ScanResource(reply, replyLength, offset, resource, scan);
}

unsigned int ScanSecurityVolDetailsReply(char* reply, int replyLength, int* offset,
                                         KmxSecVolDetails_s* volume) {
  ScanState scan = Remembered(replyLength);
  return ScanVolume(reply, replyLength, offset, volume, scan);
}

unsigned int ScanSecurityPathDetailsReply(char* reply, int replyLength, int* offset,
                                          KmxSecPathDetails_s* path) {
  ScanState scan = Remembered(replyLength);
  return ScanPath(reply, replyLength, offset, path, scan);
}

unsigned int GetSecurityDetails(Logger* log, KmxSecDetails_s* details, int withServerConfig) {
  if (details == nullptr) return codes::kInvalid;
  int length = 0;
  char* request = BuildSecurityDetailsRequest(&length, withServerConfig);
  Exchange how;
  how.log = log;
  how.dumpRequest = false;
  // The reply is scanned into details by ScanSecurityDetailsReply; only the request dump is
  // switched off.
  return Run(how, request, static_cast<unsigned long>(length), [&](const Reply& reply) {
    return ScanSecurityDetailsReply(reply.text, reply.length, details);
  });
}

unsigned int GetSharesSecurityDetails(Logger* log, int volumeCount, char** volumeNames,
                                      int pageNum, int size, KmxSecDetails_s* details) {
  // The same checks as the builder, done first so that a null name returns kInvalid instead of
  // sending a null request.
  if (details == nullptr || (volumeCount > 0 && volumeNames == nullptr)) return codes::kInvalid;
  for (int i = 0; i < volumeCount; ++i)
    if (volumeNames[i] == nullptr) return codes::kInvalid;
  int length = 0;
  char* request = BuildSharesSecurityDetailsRequest(volumeCount, volumeNames, pageNum, size,
                                                    &length);
  Exchange how;
  how.log = log;
  how.dumpRequest = false;
  return Run(how, request, static_cast<unsigned long>(length), [&](const Reply& reply) {
    return ScanSecurityDetailsReply(reply.text, reply.length, details);
  });
}

void KmxlibFreeSecurityVolDetails(KmxSecVolDetails_s* volume) {
  if (volume == nullptr || volume->paths == nullptr) return;
  // numberOfEntries must still match the array length; entries whose scan never ran hold null
  // paths, which free ignores.
  for (int32_t i = 0; i < volume->numberOfEntries; ++i) std::free(volume->paths[i].path);
  std::free(volume->paths);
  // Nulled so a second call does nothing.
  volume->paths = nullptr;
}

void KmxlibFreeSecurityResDetails(KmxSecResourceDetails_s* resource) {
  if (resource == nullptr || resource->volumes == nullptr) return;
  for (int32_t i = 0; i < resource->volumeCount; ++i)
    KmxlibFreeSecurityVolDetails(&resource->volumes[i]);
  std::free(resource->volumes);
  resource->volumes = nullptr;
}

void KmxlibFreeSecurityDetails(KmxSecDetails_s* details) {
  if (details == nullptr) return;
  if (details->resources != nullptr) {
    for (int32_t i = 0; i < details->resourceCount; ++i)
      KmxlibFreeSecurityResDetails(&details->resources[i]);
    std::free(details->resources);
  }
  // details itself is freed too, so it must come from malloc or calloc, and the caller must not
  // use it afterwards.
  std::free(details);
}
