// The management API for volumes, on the volume request families and the storage bridge's
// control requests.
#include <strings.h>
#include <sys/xattr.h>
#include <syslog.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/result_codes.h"
#include "kmx/connections.h"
#include "kmx/shadow.h"
#include "kmx/storage_bridge.h"
#include "kmx/volume_api.h"
#include "kmx/volume_list.h"
#include "kmx/volumes.h"
#include "transport/console.h"

namespace kmx::volapi {
namespace {

using namespace kmx::codes;

// Returned for null or out-of-range arguments by most functions here; remove and the attribute
// reader use kInvalid instead.
constexpr unsigned int kBadArgument = KMX_VOLAPI_INVALID_ARGUMENT;
// The extended attribute ZAFGetVolumeInformationXattr reads from a mount point.
constexpr char kVolumeInfoAttribute[] = "corvane.volumeinfo";
// A volume that is created with `flag` set carries this attribute.
constexpr unsigned int kFlaggedAttributes = 8192;
// The mount answer for a volume that is already mounted: as good as mounted here.
constexpr unsigned int kAlreadyMounted = 146;
// The remove option that takes a storage volume out of the file service.
constexpr int kRemoveForStorage = 1;
// The message buffers the requests fill with the daemon's error text.
constexpr size_t kMessageSize = 256;

// Attribute word bit -> volume status bit.
constexpr struct {
  // Each set attribute bit adds its status bit, and several combine: a word of 0x00000003 gives
  // 0x00280000.
  uint64_t attribute;
  uint32_t status;
} kAttributeStatus[] = {
    {0x00000001, 0x00200000}, {0x00000002, 0x00080000}, {0x01000000, 0x00100000},
    {0x00000008, 0x02000000}, {0x10000000, 0x01000000}, {0x04000000, 0x00800000},
};

struct FreeBlock {
  // Records and lists from the volume requests are released with free when their owner goes out of
  // scope.
  void operator()(void* block) const { std::free(block); }
};
template <typename R>
using Record = std::unique_ptr<R, FreeBlock>;

template <typename R>
Record<R> Information(const char* name, unsigned int version) {
  // The request only reads the name; it gets its own copy all the same.
  std::vector<char> copy(name, name + std::strlen(name) + 1);
  // The block is cast to the version's record type; a null answer gives an empty Record, which
  // callers test before trying another version.
  return Record<R>(static_cast<R*>(GetVolumeInformation(copy.data(), version)));
}

// A storage volume's record gets the status bits of its mount point's attribute.
template <typename R>
void AddAttributeStatus(R* record) {
  // Only records with a nonzero mount point type and a mount point get the bits; an unreadable
  // attribute adds nothing.
  if (record->mountPointType != 0 && record->mountPoint != nullptr)
    record->status |= ZAFVolumeXAttrStatus(record->mountPoint);
}

// A copy of a name for the requests that split or rewrite their text: the whole name in at
// least KMX_VOLUME_NAME_SIZE bytes.
std::vector<char> Copy(const char* name) {
  // Zero-filled, so the copy is always terminated: a 4-character name gets KMX_VOLUME_NAME_SIZE
  // bytes with everything after the fourth NUL, and a longer name gets exactly strlen + 1.
  std::vector<char> copy(std::max(std::strlen(name) + 1, KMX_VOLUME_NAME_SIZE), '\0');
  std::memcpy(copy.data(), name, std::strlen(name));
  return copy;
}

// 0, or the errno of the check (and, with create, of making the missing path).
unsigned int CheckPath(char* path, int create) {
  unsigned int rc = KmxVolVerifyLinuxPath(path);
  // Any failed check, not only a missing path, leads to the create call when create is set; its
  // result replaces the check's.
  if (rc == 0 || !create) return rc;
  return KmxVolCreateLinuxPath(path);
}

void GiveMessage(char* message, int messageSize, const char* text) {
  // A null buffer or a size below 1 takes no message; longer text is cut to messageSize - 1
  // characters.
  if (message == nullptr || messageSize < 1) return;
  std::snprintf(message, static_cast<size_t>(messageSize), "%s", text);
}

// Fills one record of the list walk; false when no information could be had.
bool FillListed(const volume_list_entry_s& entry, kmx_volume_information_s* out) {
  // Mounted volumes try version 6 and then 5 and take the mount point's attribute bits; others get
  // version 3 only, without them.
  if ((entry.status & VOLUME_STATUS_MOUNTED) != 0) {
    if (auto v6 = Information<volume_information_version_6_>(entry.name, 6)) {
      AddAttributeStatus(v6.get());
      CopyVolInfoV6(v6.get(), out);
      return true;
    }
    if (auto v5 = Information<volume_information_version_5_>(entry.name, 5)) {
      AddAttributeStatus(v5.get());
      CopyVolInfoV5(v5.get(), out);
      return true;
    }
    return false;
  }
  if (auto v3 = Information<volume_information_version_3_>(entry.name, 3)) {
    CopyVolInfoV3(v3.get(), out);
    return true;
  }
  return false;
}

}  // namespace
}  // namespace kmx::volapi

using namespace kmx;
using namespace kmx::volapi;

// ---- lists and details

unsigned int KmxlibListVolumes(int* startIndex, kmx_volume_information_s** records, int* count,
                               int* total) {
  // A negative start is refused, so the -1 a finished walk hands back cannot be passed in again.
  if (records == nullptr || startIndex == nullptr || *startIndex < 0) return kBadArgument;
  // Lives until the function returns, across every request below.
  KmxservSocket socket;
  // Writes the results; count and total are optional.
  auto answer = [&](kmx_volume_information_s* array, int filled, int listed) {
    *records = array;
    if (count) *count = filled;
    if (total) *total = listed;
  };

  volume_list_entry_s* list = nullptr;
  int volumes = 0;
  unsigned int rc = GetKMXVolumes(nullptr, &list, &volumes);
  // The list is owned from here, so it is freed on every return, including after a failure.
  std::unique_ptr<volume_list_entry_s, FreeBlock> owned(list);
  if (rc != 0) {
    // After a failure total still reports whatever count the list request gave.
    answer(nullptr, 0, volumes);
    return rc;
  }
  if (list == nullptr || volumes <= 0) {
    answer(nullptr, 0, 0);
    return KMX_VOLAPI_NO_VOLUMES;
  }
  if (*startIndex >= volumes) {
    answer(nullptr, 0, volumes);
    return KMX_VOLAPI_START_BEYOND_LIST;
  }

  int wanted = volumes;
  // *count is also an input: a value from 1 to one less than the list size limits the batch,
  // anything else asks for all; with 10 volumes and *count 4, four records are allocated.
  if (count != nullptr && *count >= 1 && *count < volumes) wanted = *count;
  // Zeroed, so records left unfilled are all zero.
  auto* array = static_cast<kmx_volume_information_s*>(
      std::calloc(static_cast<size_t>(wanted), sizeof(kmx_volume_information_s)));
  if (array == nullptr) {
    answer(nullptr, 0, volumes);
    return kOutOfMemory;
  }
  int filled = 0;
  int index = *startIndex;
  // Entries without information are skipped, so fewer than wanted may be filled while the index
  // still moves past them.
  for (; index < volumes && filled < wanted; ++index)
    if (FillListed(list[index], &array[filled])) ++filled;
  *startIndex = index < volumes ? index : -1;
  // The caller owns the array and frees it.
  answer(array, filled, volumes);
  return 0;
}

unsigned int KmxlibGetVolumeDetails(kmx_volume_information_s* record) {
  if (record == nullptr) return kBadArgument;
  size_t length = ::strnlen(record->name, sizeof record->name);
  // The name must be non-empty and terminated inside its field.
  if (length == 0 || length == sizeof record->name) return kBadArgument;
  KmxservSocket socket;
  // Version 6, then 3; version 5 is not tried here, unlike in the list walk.
  if (auto v6 = Information<volume_information_version_6_>(record->name, 6)) {
    AddAttributeStatus(v6.get());
    CopyVolInfoV6(v6.get(), record);
    return 0;
  }
  if (auto v3 = Information<volume_information_version_3_>(record->name, 3)) {
    CopyVolInfoV3(v3.get(), record);
    return 0;
  }
  return KMX_VOLAPI_NO_INFORMATION;
}

// ---- create, remove, mount

unsigned int KmxlibCreateVolume(char* name, char* path, int createPath, char* shadowPath,
                                int createShadowPath, int flag) {
  KmxservSocket socket;
  if (name == nullptr || path == nullptr) return kBadArgument;
  unsigned int rc = CheckPath(path, createPath);
  if (rc != 0) return rc;
  // The shadow path is checked, and made, only when one is given, after the main path.
  if (shadowPath != nullptr && (rc = CheckPath(shadowPath, createShadowPath)) != 0) return rc;

  char message[kMessageSize] = "";
  // A set flag gives the volume kFlaggedAttributes; 0xFFFFFFFFu reaches the builder as -1, so no
  // volume number is sent.
  rc = IPCCreateVolume(name, path, nullptr, sizeof message, message,
                       flag ? kFlaggedAttributes : 0, 0xFFFFFFFFu);
  // Nothing was created: nothing to roll back (an existing volume of that name stays).
  if (rc != 0) return rc;
  // A failed shadow creation also leads to the roll-back below.
  if (shadowPath != nullptr) rc = IPCCreateShadowVolume(name, shadowPath, nullptr, sizeof message, message, 0);
  if (rc == 0) {
    // Mounting splits and rewrites its text in place, so it gets a copy rather than the caller's
    // name.
    std::vector<char> mount = Copy(name);
    rc = MountKMXVolume(mount.data());
    // kAlreadyMounted counts as success.
    if (rc == 0 || rc == kAlreadyMounted) return 0;
  }
  // Roll back: the new volume goes again.
  std::vector<char> dismount = Copy(name);
  // The roll-back's own results are ignored; the code that caused it is returned.
  DismountKMXVolume(dismount.data());
  RemoveVolume(name, nullptr, 0, nullptr);
  return rc;
}

unsigned int KmxLibRemoveVolume(char* name, char* message, int messageSize) {
  KmxservSocket socket;
  // A null name gives kInvalid here rather than kBadArgument.
  if (name == nullptr) return kInvalid;
  char text[kMessageSize] = "";
  unsigned int rc = RemoveVolume(name, nullptr, sizeof text, text);
  // The daemon's text is handed out only on failure.
  if (rc != 0) GiveMessage(message, messageSize, text);
  return rc;
}

unsigned int KmxlibMountVolume(char* name) {
  KmxservSocket socket;
  return name == nullptr ? kBadArgument : MountKMXVolume(name);
}

unsigned int KmxlibDismountVolume(char* name) {
  KmxservSocket socket;
  return name == nullptr ? kBadArgument : DismountKMXVolume(name);
}

unsigned int KmxlibVolWriteSetting(const char* name, int enableWrite, char* message,
                                   int messageSize) {
  KmxservSocket socket;
  if (name == nullptr) return kBadArgument;
  // Four bytes hold "yes" or "no" with the terminator.
  char readOnly[4];
  char note[128];
  // Enabling write sends "no", which picks the enableLogin verb; disabling sends "yes" and
  // disableLogin.
  std::snprintf(readOnly, sizeof readOnly, "%s", enableWrite ? "no" : "yes");
  // For long names the note is cut at 127 characters.
  std::snprintf(note, sizeof note,
                enableWrite ? "Enabled write permission on volume: %s"
                            : "Disabled write permission on volume: %s",
                name);
  std::vector<char> volume = Copy(name);
  unsigned int length = 0;
  char* request = BuildMakeVolumeReadOnlyRequest(volume.data(), readOnly, note, &length);
  if (request == nullptr) return kOutOfMemory;
  Exchange how;
  how.checkError = false;  // the answer's scan reads the error result itself
  return Run(how, request, length, [&](const Reply& reply) {
    char text[ENABLE_DISABLE_TEXT_SIZE] = "";
    unsigned int rc = ScanEnableDisableCommandReply(reply.text, reply.length, text);
    // The text is handed out whether or not the command succeeded.
    GiveMessage(message, messageSize, text);
    return rc;
  });
}

// ---- storage volumes and the file service

unsigned int KmxlibDisableKMXAccess(char* name) {
  KmxservSocket socket;
  if (name == nullptr) return kBadArgument;
  std::vector<char> volume = Copy(name);
  // Version 3 is enough to read the mounted bit.
  auto v3 = Information<volume_information_version_3_>(volume.data(), 3);
  // A volume with no information gives kInvalid and nothing is changed.
  if (!v3) return kInvalid;
  if ((v3->status & VOLUME_STATUS_MOUNTED) != 0) {
    std::vector<char> dismount = Copy(volume.data());
    // The dismount result is ignored; removal is tried either way.
    DismountKMXVolume(dismount.data());
    ::syslog(LOG_INFO, "kmxlb: %s is dismounted\n", volume.data());
  }
  unsigned int rc = RemoveVolumeEx(volume.data(), nullptr, kRemoveForStorage, 0, nullptr);
  // The file service removal runs only once the volume is removed.
  if (rc == 0) rc = IPCZAFControlAction(nullptr, ZAF_ACTION_REMOVE, volume.data());
  return rc;
}

unsigned int KmxlibEnableKMXAccess(char* name) {
  KmxservSocket socket;
  if (name == nullptr) return kBadArgument;
  // One action both creates and mounts the volume in the file service.
  return IPCZAFControlAction(nullptr, ZAF_ACTION_CREATE | ZAF_ACTION_MOUNT, name);
}

unsigned int ZAFGetVolumeInformationXattr(char* path, char* value) {
  if (path == nullptr || value == nullptr) return kInvalid;
  // value must hold ZAF_VOLUME_XATTR_SIZE bytes; a shorter attribute or a failed read gives
  // kInvalid.
  ssize_t got = ::getxattr(path, kVolumeInfoAttribute, value, ZAF_VOLUME_XATTR_SIZE);
  return got == ZAF_VOLUME_XATTR_SIZE ? 0 : kInvalid;
}

unsigned int ZAFVolumeXAttrStatus(char* path) {
  char value[ZAF_VOLUME_XATTR_SIZE];
  // An unreadable attribute gives no status bits rather than an error.
  if (ZAFGetVolumeInformationXattr(path, value) != 0) return 0;
  uint64_t word = 0;
  // memcpy reads the 8-byte word whatever its alignment, in the host's byte order.
  std::memcpy(&word, value + ZAF_VOLUME_XATTR_WORD_OFFSET, sizeof word);
  uint32_t status = 0;
  for (const auto& bit : kAttributeStatus)
    if ((word & bit.attribute) != 0) status |= bit.status;
  return status;
}

int ZAFControlListCallback(char* volumeName, int list, void* context) {
  auto* marked = static_cast<ZAFControlListContext_s*>(context);
  // Missing input is skipped and the walk goes on, since 0 is returned.
  if (volumeName == nullptr || marked == nullptr || marked->records == nullptr) return 0;
  uint32_t state = list == ZAF_LIST_EXCLUDED   ? KMX_ACCESS_EXCLUDED
                   : list == ZAF_LIST_INCLUDED ? KMX_ACCESS_INCLUDED
                                               : 0;
  // Names from lists other than excluded and included leave records unchanged.
  if (state == 0) return 0;
  size_t length = std::strlen(volumeName);
  for (int i = 0; i < marked->count; ++i) {
    kmx_volume_information_s& record = marked->records[i];
    // Equal lengths plus a case-insensitive compare make an exact match ignoring case: "vol1"
    // marks "VOL1" but not "VOL10"; every matching record is marked.
    if (::strnlen(record.name, sizeof record.name) == length &&
        ::strncasecmp(record.name, volumeName, length) == 0)
      record.kmxAccessState = state;
  }
  return 0;
}

// An empty or missing array returns at once.
unsigned int ZAFControlList(kmx_volume_information_s* records, int count, int which) {
  if (records == nullptr || count <= 0) return 0;
  ZAFControlListContext_s context{records, count};
  // The list request's result is ignored; the function always returns 0.
  IPCZAFControlList(ZAFControlListCallback, &context, nullptr, which);
  return 0;
}
