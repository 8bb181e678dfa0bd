// A volume's information: the "volumeInformation" request, the reply scan into the record of
// the reply's version, and the copies into the management API's record.
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "kmx/tags.h"
#include "kmx/volumes.h"
#include "transport/console.h"
#include "xml/item_read.h"
#include "xml/reply_walk.h"
#include "xml/tag_index.h"

namespace kmx::vol {
using namespace kmx::xml;

// Returned by ScanVolumeInformationReply when the reply's version is outside 1 to 6, and by
// GetVolumeInformation when the reply's version differs from the one asked for.
constexpr unsigned int kBadVersion = codes::kPastEnd;  // a version of 0 or above 6
namespace {

// Longest volume name the request carries.
constexpr size_t kMaxRequestName = 16;

// Sets how an element's text becomes record bytes. Decimal reads a signed 32-bit value. Unsigned
// and Unsigned64 call ContentNumber with a base argument of 0. Text copies at most Field::size
// bytes through CopyFound.
enum class Conv : uint8_t { Decimal, Unsigned, Unsigned64, Text };
// When a field is read: always, only for a volume on the storage file system
// (mountPointType not 0), or only when the volume has a shadow path.
enum class When : uint8_t { Always, Zaf, Shadow };

// One row of a version's table: the index into tags of the element to read, the byte offset in
// that version's record, the conversion, and when the row is read.
struct Field {
  int tag;
  size_t offset;
  Conv conv;
  size_t size;  // bytes of a Text field
  When when;
};

// The layout of one reply version.
struct Layout {
  // The two path buffers sit right after the record in the same block, so the block is this size
  // plus twice KMX_VOLUME_PATH_BUFFER_SIZE.
  size_t recordSize;
  // FillRecord stores here a pointer into the block's first path buffer, so the record points into
  // its own allocation.
  size_t mountPoint;       // offset of the mountPoint pointer
  size_t shadow;           // offset of the shadow pointer
  bool readsShadow;        // version 1 never reads "shadow"
  const Field* fields;
  size_t count;
};

// These macros build rows from a record type and a field name. T_##f pastes the tag constant, so
// each field listed needs a T_ tag of exactly the same name. KMX_ZAF adds the three rows that are
// read only for a storage volume.
#define KMX_DEC(R, f) {T_##f, offsetof(R, f), Conv::Decimal, 0, When::Always}
#define KMX_U32(R, f) {T_##f, offsetof(R, f), Conv::Unsigned, 0, When::Always}
#define KMX_U64(R, f) {T_##f, offsetof(R, f), Conv::Unsigned64, 0, When::Always}
#define KMX_ZAF(R) \
  {T_poolName, offsetof(R, poolName), Conv::Text, sizeof(R::poolName), When::Zaf}, \
  {T_volumeGUID, offsetof(R, volumeGUID), Conv::Text, sizeof(R::volumeGUID), When::Zaf}, \
  {T_enabledAttributes, offsetof(R, enabledAttributes), Conv::Unsigned, 0, When::Zaf}

using V2 = volume_information_version_2_;
// Layouts 1 and 2 both use this table and the version 2 record. They differ only in whether
// "shadow" is read.
const Field kVersion2[] = {
    KMX_DEC(V2, volumeNumber),     KMX_U32(V2, volumeType),
    KMX_U32(V2, status),           KMX_U32(V2, statusFlags),
    KMX_U32(V2, sectorSize),       KMX_U32(V2, sectorPerCluster),
    KMX_U32(V2, clustersPerVolume), KMX_U32(V2, freeClusters),
    KMX_U32(V2, directoryEntries), KMX_U32(V2, unusedDirectoryEntries),
    KMX_U32(V2, lastModifiedDateAndTime),
    KMX_DEC(V2, dcGetEntryCount),  KMX_DEC(V2, dcLockEntryCount),
    KMX_DEC(V2, dcCacheFiles),     KMX_DEC(V2, dcCachedSubdirs),
    KMX_DEC(V2, dcEvictedFiles),   KMX_DEC(V2, dcTrusteeCount),
    KMX_DEC(V2, mountPointType),   KMX_ZAF(V2),
};

using V3 = volume_information_version_3_;
// Has no mountPointType row, so MountPointType gives 0 for this version and the record's paths are
// the only other parts filled.
const Field kVersion3[] = {
    KMX_DEC(V3, volumeNumber),
    KMX_U32(V3, status),
    KMX_U32(V3, enforcedFlag),
};

using V4 = volume_information_version_4_;
const Field kVersion4[] = {
    KMX_DEC(V4, volumeNumber),     KMX_U32(V4, volumeType),
    KMX_U32(V4, status),           KMX_U32(V4, statusFlags),
    KMX_U32(V4, sectorSize),       KMX_U32(V4, sectorPerCluster),
    KMX_U32(V4, clustersPerVolume), KMX_U32(V4, freeClusters),
    KMX_U32(V4, directoryEntries), KMX_U32(V4, unusedDirectoryEntries),
    KMX_U32(V4, lastModifiedDateAndTime),
    KMX_DEC(V4, dcGetEntryCount),  KMX_DEC(V4, dcLockEntryCount),
    KMX_DEC(V4, dcCacheFiles),     KMX_DEC(V4, dcCachedSubdirs),
    KMX_DEC(V4, dcEvictedFiles),   KMX_DEC(V4, dcEvictedSubdirs),
    KMX_DEC(V4, dcTrusteeCount),   KMX_DEC(V4, dcNormalOpenCount),
    KMX_DEC(V4, dcLazyOpenCount),  KMX_DEC(V4, dcLazyCloseCount),
    KMX_DEC(V4, dcBackgroundCloseCount), KMX_DEC(V4, dcSecurityNodeCount),
    KMX_DEC(V4, dcOverflowEntriesFound),
    KMX_DEC(V4, mountPointType),   KMX_ZAF(V4),
};

// Versions 5 and 6 share every field but shadowFlags.
#define KMX_WIDE_FIELDS(R)                                                               \
  KMX_DEC(R, volumeNumber), KMX_U32(R, volumeType), KMX_U32(R, status),                  \
      KMX_U32(R, statusFlags), KMX_U64(R, sectorSize), KMX_U64(R, sectorPerCluster),     \
      KMX_U64(R, clustersPerVolume), KMX_U64(R, freeClusters),                           \
      KMX_U64(R, purgeableBlocks), KMX_U64(R, notYetPurgeableBlocks),                    \
      KMX_U64(R, directoryEntries), KMX_U64(R, unusedDirectoryEntries),                  \
      KMX_U64(R, lastModifiedDateAndTime), KMX_U64(R, dcGetEntryCount),                  \
      KMX_U64(R, dcLockEntryCount), KMX_U64(R, dcCacheFiles), KMX_U64(R, dcCachedSubdirs), \
      KMX_U64(R, dcEvictedFiles), KMX_U64(R, dcEvictedSubdirs), KMX_U64(R, dcTrusteeCount), \
      KMX_U64(R, dcNormalOpenCount), KMX_U64(R, dcLazyOpenCount),                        \
      KMX_U64(R, dcLazyCloseCount), KMX_U64(R, dcBackgroundCloseCount),                  \
      KMX_U64(R, dcSecurityNodeCount), KMX_U64(R, dcOverflowEntriesFound),               \
      KMX_U32(R, enforcedFlag), KMX_DEC(R, connectionCount), KMX_DEC(R, mountPointType), \
      KMX_ZAF(R)

using V5 = volume_information_version_5_;
const Field kVersion5[] = {KMX_WIDE_FIELDS(V5)};

using V6 = volume_information_version_6_;
// shadowFlags is the only When::Shadow row. It stays 0 from calloc when the reply carries no
// shadow path.
const Field kVersion6[] = {
    KMX_WIDE_FIELDS(V6),
    {T_shadowFlags, offsetof(V6, shadowFlags), Conv::Unsigned, 0, When::Shadow},
};

#undef KMX_WIDE_FIELDS
#undef KMX_ZAF
#undef KMX_U64
#undef KMX_U32
#undef KMX_DEC

// std::size(table) supplies the row count. Entry 0 of kLayouts is empty and is never used, because
// ScanVolumeInformationReply rejects version 0 before indexing.
#define KMX_LAYOUT(R, shadowRead, table) \
  {sizeof(R), offsetof(R, mountPoint), offsetof(R, shadow), shadowRead, table, std::size(table)}
// Indexed by reply version.
const Layout kLayouts[7] = {
    {},
    KMX_LAYOUT(V2, false, kVersion2),
    KMX_LAYOUT(V2, true, kVersion2),
    KMX_LAYOUT(V3, true, kVersion3),
    KMX_LAYOUT(V4, true, kVersion4),
    KMX_LAYOUT(V5, true, kVersion5),
    KMX_LAYOUT(V6, true, kVersion6),
};
#undef KMX_LAYOUT

// Writes through memcpy at record plus offset, so no typed pointer into the char block is formed.
// A failed number conversion returns kMissing and leaves the target bytes as they were, which are
// zero in a fresh block. Text returns CopyFound's code unchanged.
unsigned int ReadField(const XML_ElementInfo_s& element, const Field& field, char* record) {
  char* at = record + field.offset;
  switch (field.conv) {
    case Conv::Decimal: {
      int32_t value = 0;
      unsigned int rc = ContentNumber(element, &value);
      if (rc == 0) std::memcpy(at, &value, sizeof value);
      return rc == 0 ? 0 : kMissing;
    }
    case Conv::Unsigned: {
      uint32_t value = 0;
      unsigned int rc = ContentNumber(element, &value, 0);
      if (rc == 0) std::memcpy(at, &value, sizeof value);
      return rc == 0 ? 0 : kMissing;
    }
    case Conv::Unsigned64: {
      uint64_t value = 0;
      unsigned int rc = ContentNumber(element, &value, 0);
      if (rc == 0) std::memcpy(at, &value, sizeof value);
      return rc == 0 ? 0 : kMissing;
    }
    case Conv::Text:
      return CopyFound(element, at, field.size);
  }
  // Reached only for a conv value outside the enum.
  return kMissing;
}

// Reads the mountPointType value already stored in the record, so it gives a real value only after
// the When::Always rows are filled. A layout without that row, such as version 3, yields 0.
int32_t MountPointType(const Layout& layout, const char* record) {
  for (size_t i = 0; i < layout.count; ++i) {
    if (layout.fields[i].tag == T_mountPointType) {
      int32_t type = 0;
      std::memcpy(&type, record + layout.fields[i].offset, sizeof type);
      return type;
    }
  }
  return 0;
}

// The longest field table with the two paths.
constexpr size_t kMaxNames = 64;

// The elements of one volume's block, read in one pass over its content: the fields read
// always first, then the paths, then the fields that depend on the storage type and on the
// shadow path.
struct VolumeElements {
  // found[k] receives the element named by names[k] after ReadItem. slot maps a row of the layout
  // to its index in names.
  const char* names[kMaxNames];
  XML_ElementInfo_s found[kMaxNames];
  size_t slot[kMaxNames];  // where field i of the layout stands in names
  size_t mountPoint = 0;
  size_t shadow = 0;

  // Fills names in the order Always rows, mountPoint, shadow, then the other rows. For version 3
  // this gives rows 0 to 2 in slots 0 to 2, mountPoint at 3, shadow at 4, and count 5. When the
  // layout does not read shadow, that slot's name is nullptr.
  VolumeElements(const XML_ElementInfo_s& volume, const Layout& layout) {
    size_t count = 0;
    auto add = [&](const char* name) {
      names[count] = name;
      return count++;
    };
    for (size_t i = 0; i < layout.count; ++i)
      if (layout.fields[i].when == When::Always) slot[i] = add(tags[layout.fields[i].tag]);
    mountPoint = add(tags[T_mountPoint]);
    shadow = add(layout.readsShadow ? tags[T_shadow] : nullptr);
    for (size_t i = 0; i < layout.count; ++i)
      if (layout.fields[i].when != When::Always) slot[i] = add(tags[layout.fields[i].tag]);
    ReadItem(volume, names, count, found);
  }
};

// Fills the block of one volume.
unsigned int FillRecord(const XML_ElementInfo_s& volume, const Layout& layout, char* record) {
  // Version 6's table is the longest. Adding the two path names, it must still fit kMaxNames.
  static_assert(std::size(kVersion6) + 2 <= kMaxNames);
  VolumeElements elements(volume, layout);
  for (size_t i = 0; i < layout.count; ++i) {
    if (layout.fields[i].when != When::Always) continue;
    // The first Always row that fails ends the fill with its code, and the caller then frees the
    // whole block.
    unsigned int rc = ReadField(elements.found[elements.slot[i]], layout.fields[i], record);
    if (rc != 0) return rc;
  }
  // The paths start where the record ends. The mountPoint pointer is stored before the copy, so it
  // is set even if the copy then fails.
  char* paths = record + layout.recordSize;
  char* mountPoint = paths;
  std::memcpy(record + layout.mountPoint, &mountPoint, sizeof mountPoint);
  unsigned int rc =
      CopyFound(elements.found[elements.mountPoint], mountPoint, KMX_VOLUME_PATH_BUFFER_SIZE);
  if (rc != 0) return rc;

  bool hasShadow = false;
  const XML_ElementInfo_s& shadow = elements.found[elements.shadow];
  // "<shadow/>" is no shadow path.
  if (Found(shadow) && shadow.data != nullptr) {
    char* shadowPath = paths + KMX_VOLUME_PATH_BUFFER_SIZE;
    rc = CopyFound(shadow, shadowPath, KMX_VOLUME_PATH_BUFFER_SIZE);
    if (rc != 0) return rc;
    std::memcpy(record + layout.shadow, &shadowPath, sizeof shadowPath);
    hasShadow = true;
  }

  // Must run after the Always loop has stored mountPointType. Any non-zero type enables the
  // storage rows.
  bool onStorage = MountPointType(layout, record) != 0;
  for (size_t i = 0; i < layout.count; ++i) {
    const Field& field = layout.fields[i];
    if ((field.when == When::Zaf && onStorage) || (field.when == When::Shadow && hasShadow)) {
      rc = ReadField(elements.found[elements.slot[i]], field, record);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

}  // namespace
}  // namespace kmx::vol

using namespace kmx;
using namespace kmx::vol;
using namespace kmx::xml;

// Rejects a name longer than 16 bytes. strnlen bounded at 17 never reads more than 17 bytes, so a
// 16-character name passes and a 17-character one returns nullptr. The version is written in
// decimal.
char* BuildVolumeInformationRequest(char* name, unsigned int* length, int version) {
  if (name == nullptr || length == nullptr) return nullptr;
  if (::strnlen(name, kMaxRequestName + 1) > kMaxRequestName) return nullptr;
  RequestText text(1024);
  text.OpenWithPid(tags[T_kmxConsoleRequest]);
  text.Add("<%s>\n<%s>", tags[T_volumeInformation], tags[T_volume]);
  text.Add("<%s>%s</%s>", tags[T_name], name, tags[T_name]);
  text.Add("<%s>%d</%s>", tags[T_versionTag], version, tags[T_versionTag]);
  text.Add("</%s>\n</%s></%s>", tags[T_volume], tags[T_volumeInformation],
           tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

// Position 0 starts at the verb's first volume; a non-zero position resumes at that byte offset.
// On success the position moves past the volume element, and *record is a calloc block that the
// caller releases with free.
unsigned int ScanVolumeInformationReply(char* reply, int replyLength, unsigned int* position,
                                        unsigned int* version, void** record) {
  if (position == nullptr || version == nullptr || record == nullptr) return kMissing;
  XML_ElementInfo_s volume{};
  unsigned int rc =
      NextItem(reply, replyLength, *position, tags[T_volumeInformation], tags[T_volume], &volume);
  if (rc != 0) return rc;
  int32_t replyVersion = 0;
  // A missing or unreadable version tag gives kMissing before any allocation.
  if (ReadDecimal(volume, tags[T_versionTag], &replyVersion) != 0) return kMissing;
  *version = static_cast<unsigned int>(replyVersion);
  // A negative reply version turns large in the cast above, for example -1 becomes 4294967295, so
  // it is rejected here too.
  if (*version == 0 || *version > 6) return kBadVersion;
  // The name is sized by version 2's name field and copied to offset 0 of every version's block.
  char name[sizeof(volume_information_version_2_::name)] = {};
  if (CopyText(volume, tags[T_name], name, sizeof name) != 0) return kMissing;

  const Layout& layout = kLayouts[*version];
  char* block = static_cast<char*>(
      std::calloc(1, layout.recordSize + 2 * KMX_VOLUME_PATH_BUFFER_SIZE));
  if (block == nullptr) return kNoMemory;
  std::memcpy(block, name, sizeof name);  // every record begins with the name
  rc = FillRecord(volume, layout, block);
  if (rc != 0) {
    std::free(block);
    return rc;
  }
  *position = After(reply, volume);
  *record = block;
  return 0;
}

// Scans only the first volume of the reply. Any failure frees the record and returns nullptr, so a
// non-null result always has the layout of the version asked for.
void* GetVolumeInformation(char* name, unsigned int version) {
  unsigned int length = 0;
  char* request = BuildVolumeInformationRequest(name, &length, static_cast<int>(version));
  if (request == nullptr) return nullptr;
  void* record = nullptr;
  unsigned int rc = Run(Exchange{}, request, length, [&](const Reply& reply) {
    unsigned int position = 0;
    unsigned int replyVersion = 0;
    unsigned int scanned =
        ScanVolumeInformationReply(reply.text, reply.length, &position, &replyVersion, &record);
    // A successful scan in another version returns a record in a different layout, so it is
    // dropped.
    if (scanned == 0 && replyVersion != version) {
      // A record is only ever read with the layout of the version asked for.
      std::free(record);
      record = nullptr;
      return kBadVersion;
    }
    return scanned;
  });
  if (rc != 0) {
    std::free(record);
    return nullptr;
  }
  return record;
}

namespace {

// The fields that every copy carries.
template <typename Source>
void CopyCommon(const Source& source, kmx_volume_information_s* destination) {
  // An empty source name leaves the destination name untouched. Paths are copied only through
  // non-null pointers. A text too long for its destination arrives as an empty string, through
  // CopyField.
  if (source.name[0] != '\0') CopyField(destination->name, sizeof destination->name, source.name);
  destination->volumeNumber = source.volumeNumber;
  destination->status = source.status;
  destination->enforcedFlag = source.enforcedFlag;
  if (source.mountPoint)
    CopyField(destination->mountPoint, sizeof destination->mountPoint, source.mountPoint);
  if (source.shadow) CopyField(destination->shadow, sizeof destination->shadow, source.shadow);
}

// The fields that versions 5 and 6 carry beyond those.
template <typename Source>
void CopyWide(const Source& source, kmx_volume_information_s* d) {
  // Of the storage rows, only poolName and volumeGUID are copied; enabledAttributes is not. Each
  // is copied only when the source is non-empty.
  CopyCommon(source, d);
  d->sectorSize = source.sectorSize;
  d->sectorPerCluster = source.sectorPerCluster;
  d->clustersPerVolume = source.clustersPerVolume;
  d->freeClusters = source.freeClusters;
  d->purgeableBlocks = source.purgeableBlocks;
  d->notYetPurgeableBlocks = source.notYetPurgeableBlocks;
  d->dcGetEntryCount = source.dcGetEntryCount;
  d->dcLockEntryCount = source.dcLockEntryCount;
  d->dcCacheFiles = source.dcCacheFiles;
  d->dcCachedSubdirs = source.dcCachedSubdirs;
  d->dcEvictedFiles = source.dcEvictedFiles;
  d->dcEvictedSubdirs = source.dcEvictedSubdirs;
  d->dcTrusteeCount = source.dcTrusteeCount;
  d->dcNormalOpenCount = source.dcNormalOpenCount;
  d->dcLazyOpenCount = source.dcLazyOpenCount;
  d->dcLazyCloseCount = source.dcLazyCloseCount;
  d->dcBackgroundCloseCount = source.dcBackgroundCloseCount;
  d->dcSecurityNodeCount = source.dcSecurityNodeCount;
  d->dcOverflowEntriesFound = source.dcOverflowEntriesFound;
  d->connectionCount = source.connectionCount;
  d->mountPointType = source.mountPointType;
  if (source.poolName[0] != '\0') CopyField(d->poolName, sizeof d->poolName, source.poolName);
  if (source.volumeGUID[0] != '\0')
    CopyField(d->volumeGUID, sizeof d->volumeGUID, source.volumeGUID);
}

}  // namespace

// Does nothing if either pointer is null.
void CopyVolInfoV3(volume_information_version_3_* source, kmx_volume_information_s* destination) {
  if (source && destination) CopyCommon(*source, destination);
}

void CopyVolInfoV5(volume_information_version_5_* source, kmx_volume_information_s* destination) {
  if (source && destination) CopyWide(*source, destination);
}

// Both pointers must be non-null, or nothing is written.
void CopyVolInfoV6(volume_information_version_6_* source, kmx_volume_information_s* destination) {
  if (source == nullptr || destination == nullptr) return;
  CopyWide(*source, destination);
  destination->shadowFlags = source->shadowFlags;
}
