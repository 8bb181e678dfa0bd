// Volume requests to kmxserv: a volume's information in one of six reply versions and the
// management API's fixed-size volume record; mounting and dismounting; creating, removing
// and modifying volumes, purge, flush, the read-only switch and volume table control; and
// the directory paths new volumes are created on.
//
// Every request here is a console request on the library socket name: call
// OpenIPCServLib first. Request texts are malloc'd and released by the caller with free
// (the exchange functions release their own). Reply scanners read in place and may rewrite
// CDATA sections of the reply text. A text copied out of a reply never goes past its
// destination: a value longer than its field fails the scan with 22.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kmx/export.h"
#include "kmx/logger.h"

// ---------------------------------------------------------------------------------------
// Volume information

// Size of each of the two path buffers (mount point, shadow path) behind a version record.
constexpr size_t KMX_VOLUME_PATH_BUFFER_SIZE = 4104;

// Reply versions 1 and 2.
struct volume_information_version_2_ {
  char name[32];
  int32_t volumeNumber;
  uint32_t volumeType;
  uint32_t status;
  uint32_t statusFlags;
  uint32_t sectorSize;
  uint32_t sectorPerCluster;
  uint32_t clustersPerVolume;
  uint32_t freeClusters;
  uint32_t directoryEntries;
  uint32_t unusedDirectoryEntries;
  uint32_t lastModifiedDateAndTime;
  int32_t dcGetEntryCount;
  int32_t dcLockEntryCount;
  int32_t dcCacheFiles;
  int32_t dcCachedSubdirs;
  int32_t dcEvictedFiles;
  int32_t dcTrusteeCount;
  int32_t mountPointType;
  char poolName[256];    // only for mountPointType != 0
  char volumeGUID[256];  // only for mountPointType != 0
  uint32_t enabledAttributes;  // only for mountPointType != 0
  char* mountPoint;      // the first path buffer behind the record
  char* shadow;          // the second path buffer, or null without a shadow (always in version 1)
};

// Reply version 3, the short form.
struct volume_information_version_3_ {
  char name[32];
  int32_t volumeNumber;
  uint32_t status;
  char* mountPoint;
  char* shadow;
  uint32_t enforcedFlag;
};

// Reply version 4.
struct volume_information_version_4_ {
  char name[32];
  int32_t volumeNumber;
  uint32_t volumeType;
  uint32_t status;
  uint32_t statusFlags;
  uint32_t sectorSize;
  uint32_t sectorPerCluster;
  uint32_t clustersPerVolume;
  uint32_t freeClusters;
  uint32_t directoryEntries;
  uint32_t unusedDirectoryEntries;
  uint32_t lastModifiedDateAndTime;
  int32_t dcGetEntryCount;
  int32_t dcLockEntryCount;
  int32_t dcCacheFiles;
  int32_t dcCachedSubdirs;
  int32_t dcEvictedFiles;
  int32_t dcEvictedSubdirs;
  int32_t dcTrusteeCount;
  int32_t dcNormalOpenCount;
  int32_t dcLazyOpenCount;
  int32_t dcLazyCloseCount;
  int32_t dcBackgroundCloseCount;
  int32_t dcSecurityNodeCount;
  int32_t dcOverflowEntriesFound;
  int32_t mountPointType;
  char poolName[256];
  char volumeGUID[256];
  uint32_t enabledAttributes;
  char* mountPoint;
  char* shadow;
};

// Reply version 5.
struct volume_information_version_5_ {
  char name[32];
  int32_t volumeNumber;
  uint32_t volumeType;
  uint32_t status;
  uint32_t statusFlags;
  uint64_t sectorSize;
  uint64_t sectorPerCluster;
  uint64_t clustersPerVolume;
  uint64_t freeClusters;
  uint64_t purgeableBlocks;
  uint64_t notYetPurgeableBlocks;
  uint64_t directoryEntries;
  uint64_t unusedDirectoryEntries;
  uint64_t lastModifiedDateAndTime;
  uint64_t dcGetEntryCount;
  uint64_t dcLockEntryCount;
  uint64_t dcCacheFiles;
  uint64_t dcCachedSubdirs;
  uint64_t dcEvictedFiles;
  uint64_t dcEvictedSubdirs;
  uint64_t dcTrusteeCount;
  uint64_t dcNormalOpenCount;
  uint64_t dcLazyOpenCount;
  uint64_t dcLazyCloseCount;
  uint64_t dcBackgroundCloseCount;
  uint64_t dcSecurityNodeCount;
  uint64_t dcOverflowEntriesFound;
  uint32_t enforcedFlag;
  int32_t connectionCount;
  int32_t mountPointType;
  char poolName[256];
  char volumeGUID[256];
  uint32_t enabledAttributes;
  char* mountPoint;
  char* shadow;
};

// Reply version 6.
struct volume_information_version_6_ {
  char name[32];
  int32_t volumeNumber;
  uint32_t volumeType;
  uint32_t status;
  uint32_t statusFlags;
  uint64_t sectorSize;
  uint64_t sectorPerCluster;
  uint64_t clustersPerVolume;
  uint64_t freeClusters;
  uint64_t purgeableBlocks;
  uint64_t notYetPurgeableBlocks;
  uint64_t directoryEntries;
  uint64_t unusedDirectoryEntries;
  uint64_t lastModifiedDateAndTime;
  uint64_t dcGetEntryCount;
  uint64_t dcLockEntryCount;
  uint64_t dcCacheFiles;
  uint64_t dcCachedSubdirs;
  uint64_t dcEvictedFiles;
  uint64_t dcEvictedSubdirs;
  uint64_t dcTrusteeCount;
  uint64_t dcNormalOpenCount;
  uint64_t dcLazyOpenCount;
  uint64_t dcLazyCloseCount;
  uint64_t dcBackgroundCloseCount;
  uint64_t dcSecurityNodeCount;
  uint64_t dcOverflowEntriesFound;
  uint32_t shadowFlags;  // 0 without a shadow
  uint32_t enforcedFlag;
  int32_t connectionCount;
  int32_t mountPointType;
  char poolName[256];
  char volumeGUID[256];
  char reserved[32];  // not filled, stays zero
  uint32_t enabledAttributes;
  char* mountPoint;
  char* shadow;
};

// The management API's fixed-size volume record.
struct kmx_volume_information_s {
  char name[32];
  int32_t volumeNumber;
  uint32_t volumeType;
  uint32_t status;
  uint32_t statusFlags;
  uint64_t sectorSize;
  uint64_t sectorPerCluster;
  uint64_t clustersPerVolume;
  uint64_t freeClusters;
  uint64_t purgeableBlocks;
  uint64_t notYetPurgeableBlocks;
  uint64_t directoryEntries;
  uint64_t unusedDirectoryEntries;
  uint64_t lastModifiedDateAndTime;
  uint64_t dcGetEntryCount;
  uint64_t dcLockEntryCount;
  uint64_t dcCacheFiles;
  uint64_t dcCachedSubdirs;
  uint64_t dcEvictedFiles;
  uint64_t dcEvictedSubdirs;
  uint64_t dcTrusteeCount;
  uint64_t dcNormalOpenCount;
  uint64_t dcLazyOpenCount;
  uint64_t dcLazyCloseCount;
  uint64_t dcBackgroundCloseCount;
  uint64_t dcSecurityNodeCount;
  uint64_t dcOverflowEntriesFound;
  uint32_t shadowFlags;
  uint32_t reserved0;
  uint32_t kmxAccessState;  // 10: in the storage bridge's excluded list, 80: in its included list
  uint32_t reserved1;
  uint32_t enforcedFlag;
  int32_t connectionCount;
  int32_t mountPointType;
  char poolName[64];
  char volumeGUID[256];
  uint32_t reserved2;
  char mountPoint[256];
  char shadow[256];
};

#define KMX_AT(type, field, offset) static_assert(offsetof(type, field) == (offset))
KMX_AT(volume_information_version_2_, volumeNumber, 32);
KMX_AT(volume_information_version_2_, volumeType, 36);
KMX_AT(volume_information_version_2_, status, 40);
KMX_AT(volume_information_version_2_, statusFlags, 44);
KMX_AT(volume_information_version_2_, sectorSize, 48);
KMX_AT(volume_information_version_2_, freeClusters, 60);
KMX_AT(volume_information_version_2_, directoryEntries, 64);
KMX_AT(volume_information_version_2_, lastModifiedDateAndTime, 72);
KMX_AT(volume_information_version_2_, dcGetEntryCount, 76);
KMX_AT(volume_information_version_2_, dcTrusteeCount, 96);
KMX_AT(volume_information_version_2_, mountPointType, 100);
KMX_AT(volume_information_version_2_, poolName, 104);
KMX_AT(volume_information_version_2_, volumeGUID, 360);
KMX_AT(volume_information_version_2_, enabledAttributes, 616);
KMX_AT(volume_information_version_2_, mountPoint, 624);
KMX_AT(volume_information_version_2_, shadow, 632);
static_assert(sizeof(volume_information_version_2_) == 640);

KMX_AT(volume_information_version_3_, volumeNumber, 32);
KMX_AT(volume_information_version_3_, status, 36);
KMX_AT(volume_information_version_3_, mountPoint, 40);
KMX_AT(volume_information_version_3_, shadow, 48);
KMX_AT(volume_information_version_3_, enforcedFlag, 56);
static_assert(sizeof(volume_information_version_3_) == 64);

KMX_AT(volume_information_version_4_, volumeType, 36);
KMX_AT(volume_information_version_4_, sectorSize, 48);
KMX_AT(volume_information_version_4_, dcGetEntryCount, 76);
KMX_AT(volume_information_version_4_, dcEvictedSubdirs, 96);
KMX_AT(volume_information_version_4_, dcTrusteeCount, 100);
KMX_AT(volume_information_version_4_, dcOverflowEntriesFound, 124);
KMX_AT(volume_information_version_4_, mountPointType, 128);
KMX_AT(volume_information_version_4_, poolName, 132);
KMX_AT(volume_information_version_4_, volumeGUID, 388);
KMX_AT(volume_information_version_4_, enabledAttributes, 644);
KMX_AT(volume_information_version_4_, mountPoint, 648);
KMX_AT(volume_information_version_4_, shadow, 656);
static_assert(sizeof(volume_information_version_4_) == 664);

KMX_AT(volume_information_version_5_, sectorSize, 48);
KMX_AT(volume_information_version_5_, purgeableBlocks, 80);
KMX_AT(volume_information_version_5_, notYetPurgeableBlocks, 88);
KMX_AT(volume_information_version_5_, directoryEntries, 96);
KMX_AT(volume_information_version_5_, lastModifiedDateAndTime, 112);
KMX_AT(volume_information_version_5_, dcGetEntryCount, 120);
KMX_AT(volume_information_version_5_, dcOverflowEntriesFound, 216);
KMX_AT(volume_information_version_5_, enforcedFlag, 224);
KMX_AT(volume_information_version_5_, connectionCount, 228);
KMX_AT(volume_information_version_5_, mountPointType, 232);
KMX_AT(volume_information_version_5_, poolName, 236);
KMX_AT(volume_information_version_5_, volumeGUID, 492);
KMX_AT(volume_information_version_5_, enabledAttributes, 748);
KMX_AT(volume_information_version_5_, mountPoint, 752);
KMX_AT(volume_information_version_5_, shadow, 760);
static_assert(sizeof(volume_information_version_5_) == 768);

KMX_AT(volume_information_version_6_, dcGetEntryCount, 120);
KMX_AT(volume_information_version_6_, dcOverflowEntriesFound, 216);
KMX_AT(volume_information_version_6_, shadowFlags, 224);
KMX_AT(volume_information_version_6_, enforcedFlag, 228);
KMX_AT(volume_information_version_6_, connectionCount, 232);
KMX_AT(volume_information_version_6_, mountPointType, 236);
KMX_AT(volume_information_version_6_, poolName, 240);
KMX_AT(volume_information_version_6_, volumeGUID, 496);
KMX_AT(volume_information_version_6_, reserved, 752);
KMX_AT(volume_information_version_6_, enabledAttributes, 784);
KMX_AT(volume_information_version_6_, mountPoint, 792);
KMX_AT(volume_information_version_6_, shadow, 800);
static_assert(sizeof(volume_information_version_6_) == 808);

KMX_AT(kmx_volume_information_s, volumeNumber, 32);
KMX_AT(kmx_volume_information_s, status, 40);
KMX_AT(kmx_volume_information_s, sectorSize, 48);
KMX_AT(kmx_volume_information_s, purgeableBlocks, 80);
KMX_AT(kmx_volume_information_s, directoryEntries, 96);
KMX_AT(kmx_volume_information_s, dcGetEntryCount, 120);
KMX_AT(kmx_volume_information_s, dcOverflowEntriesFound, 216);
KMX_AT(kmx_volume_information_s, shadowFlags, 224);
KMX_AT(kmx_volume_information_s, kmxAccessState, 232);
KMX_AT(kmx_volume_information_s, enforcedFlag, 240);
KMX_AT(kmx_volume_information_s, connectionCount, 244);
KMX_AT(kmx_volume_information_s, mountPointType, 248);
KMX_AT(kmx_volume_information_s, poolName, 252);
KMX_AT(kmx_volume_information_s, volumeGUID, 316);
KMX_AT(kmx_volume_information_s, reserved2, 572);
KMX_AT(kmx_volume_information_s, mountPoint, 576);
KMX_AT(kmx_volume_information_s, shadow, 832);
static_assert(sizeof(kmx_volume_information_s) == 1088);
#undef KMX_AT

// The request for one volume's information in the given reply version. Null when the name
// is longer than 16 bytes or memory runs out.
KMX_API char* BuildVolumeInformationRequest(char* name, unsigned int* length, int version);

// Scans the next "volume" element of a volume information reply (position 0 before the
// first call; advanced past the element) into a new zero-filled block: the version's record
// (volume_information_version_2_ for versions 1 and 2) followed by its two path buffers,
// released with one free. *version receives the reply's version. 0; 22 for an empty reply,
// a missing element or a text longer than its field (name 31 bytes, poolName and volumeGUID
// 255, mount point and shadow path 4103); 34 for a version of 0 or above 6; 12 without
// memory. No record is handed out on failure.
KMX_API unsigned int ScanVolumeInformationReply(char* reply, int replyLength,
                                                unsigned int* position, unsigned int* version,
                                                void** record);

// The whole exchange for one volume. The record (free it) has the layout of the version
// asked for; null on any failure, also when the daemon answers in another version.
KMX_API void* GetVolumeInformation(char* name, unsigned int version);

// Copy a version record into the management API's record. A text longer than its field here
// (poolName 63 bytes, mountPoint and shadow 255) is not carried over: the field is left
// empty. Nothing happens when either pointer is null.
KMX_API void CopyVolInfoV3(volume_information_version_3_* source,
                           kmx_volume_information_s* destination);
KMX_API void CopyVolInfoV5(volume_information_version_5_* source,
                           kmx_volume_information_s* destination);
KMX_API void CopyVolInfoV6(volume_information_version_6_* source,
                           kmx_volume_information_s* destination);

// ---------------------------------------------------------------------------------------
// Mount and dismount

// The name buffers the mount and dismount scanners write into hold this many bytes: a name
// in the reply of 128 bytes or more fails the scan with 22.
constexpr size_t KMX_MOUNT_NAME_SIZE = 128;

// Requests for every volume; the first argument is not used. Null without memory.
KMX_API char* BuildVolumeMountAllRequest(void* unused, unsigned int* length);
KMX_API char* BuildVolumeDismountAllRequest(void* unused, unsigned int* length);

// Requests for the volumes named in a text. The names are separated by any run of the
// characters ` - ~ ^ * + [ ] { } \ | ; : ' " , . / ? < > tab and space; the words VOLUME
// and VOLUMES (any case) are skipped. For mounting, a word may end in "=n", the volume
// number (-1 without it); for dismounting the word is taken whole. The text is split in
// place (separators and "=" become NUL bytes). Null when a name is longer than 16 bytes,
// the text is null, or memory runs out.
KMX_API char* BuildVolumeMountListRequest(char* names, unsigned int* length);
KMX_API char* BuildVolumeDismountListRequest(char* names, unsigned int* length);

// Read the next "volume" element (position 0 before the first call; advanced past the
// element). Name outputs hold KMX_MOUNT_NAME_SIZE bytes. 0, or 22 for an empty reply, a
// position at or past its end, a missing element or an over-long name.
KMX_API unsigned int ScanVolumeMountAllReply(char* reply, int replyLength, unsigned int* position,
                                             char* name);
// Each output may be null; "name" and "status" are required when asked for. The failure
// code is 0 when the volume has none.
KMX_API unsigned int ScanVolumeMountListReply(char* reply, int replyLength,
                                              unsigned int* position, char* name,
                                              unsigned int* status, int* mountFailureCode);
KMX_API unsigned int ScanVolumeDismountAllReply(char* reply, int replyLength,
                                                unsigned int* position, char* name);
// "name" is required (copied when name is not null); the failure code may be null.
KMX_API unsigned int ScanVolumeDismountListReply(char* reply, int replyLength,
                                                 unsigned int* position, char* name,
                                                 int* dismountFailureCode);

// Mount (dismount) the volumes named in the text (consumed as above) and return the first
// reply volume's failure code: 0 when it was mounted (dismounted). 12 when the request can't
// be built (also for a name longer than 16 bytes), 22 for a null text or a reply without
// the volume's result (an error reply included), or the transport's code.
KMX_API unsigned int MountKMXVolume(char* names);
KMX_API unsigned int DismountKMXVolume(char* names);

// ---------------------------------------------------------------------------------------
// Create, remove and modify volumes

// Longest volume name that create and modify accept.
constexpr int KMX_MAX_VOLUME_NAME = 15;
// Result for a volume name that is too long (-702).
constexpr unsigned int KMX_ERR_VOLUME_NAME_LENGTH = 0xFFFFFD42u;
// The name buffers of create, remove, modify and purge hold this many bytes: a name in the
// reply of 16 bytes or more fails the scan with 22 and leaves the buffer as it was.
// RemoveVolume and RemoveVolumeEx, which take longer names, also accept a reply name as long
// as the caller's own name (the buffer holds that one already).
constexpr size_t KMX_VOLUME_NAME_SIZE = 16;

// Create a volume on a directory path. attributes 0 and volumeNumber -1 are left out of the
// request.
KMX_API char* BuildCreateVolumeRequest(char* name, char* path, unsigned int* length,
                                       int attributes, int volumeNumber);
KMX_API unsigned int ScanCreateVolumeReply(char* reply, int replyLength, char* name);
// The exchange. name is in/out: on success it holds the daemon's form of the name. -702 for
// a name of 16 bytes or more; 12, the transport's code, the daemon's error result (its text
// in errorText, cut to errorTextSize bytes; 0 means 256) or 22. Logs through log when given.
KMX_API unsigned int IPCCreateVolume(char* name, char* path, Logger* log,
                                     unsigned long errorTextSize, char* errorText,
                                     unsigned int attributes, unsigned int volumeNumber);
// Reads a create request back: the name (KMX_VOLUME_NAME_SIZE bytes) and the path in a new
// buffer (free it). 22 for a missing element or an over-long name, 12 without memory.
KMX_API unsigned int ScanCreateVolumeRequest(char* request, int requestLength, char* name,
                                             char** path);

// Remove a volume; the name may be of any length.
KMX_API char* BuildRemoveVolumeRequest(char* name, unsigned int* length);
KMX_API char* BuildRemoveVolumeRequestEx(char* name, int options, unsigned int* length);
KMX_API unsigned int ScanRemoveVolumeReply(char* reply, int replyLength, char* name);
KMX_API unsigned int RemoveVolume(char* name, Logger* log, unsigned long errorTextSize,
                                  char* errorText);
KMX_API unsigned int RemoveVolumeEx(char* name, Logger* log, int options,
                                    unsigned long errorTextSize, char* errorText);

// Grant and revoke volume attribute bits. The reply's "grant" is stored in *resultGrant.
KMX_API char* BuildModifyVolumeAttributesRequest(char* name, unsigned int* length,
                                                 unsigned int revoke, unsigned int grant);
KMX_API unsigned int ScanModifyVolumeAttributesReply(char* reply, int replyLength, char* name,
                                                     unsigned int* resultGrant);
KMX_API unsigned int IPCModifyVolume(char* name, Logger* log, unsigned long errorTextSize,
                                     char* errorText, unsigned int revoke, unsigned int grant,
                                     unsigned int* resultGrant);

// Purge a volume (null when the name doesn't fit the 256-byte request).
KMX_API char* BuildPurgeVolumeRequest(char* name, unsigned int* length);
KMX_API unsigned int ScanPurgeVolumeReply(char* reply, int replyLength, char* name);

// Flush all volumes.
KMX_API char* BuildFlushVolumesRequest(unsigned int* length);
KMX_API unsigned int ScanFlushVolumesReply(char* reply, int replyLength);

// Switch a volume to read-only (readOnly "YES" in any case: "disableLogin") or writable
// ("enableLogin"). Null when the text doesn't fit 500 bytes.
KMX_API char* BuildMakeVolumeReadOnlyRequest(char* name, char* readOnly, char* message,
                                             unsigned int* length);

// Volume table control; name may be null. IPCVolumeTableControl returns the transport's
// result and stores the daemon's result in *result (its text in errorText, 256 bytes,
// when given).
KMX_API char* BuildVTCRequest(int controlFlags, char* name, unsigned int* length);
KMX_API unsigned int IPCVolumeTableControl(int controlFlags, char* name, unsigned int* result,
                                           char* errorText);

// 0 when the path exists and is written in its canonical absolute form; 40 when it exists
// but is written otherwise (relative, through a link, ".", "..", doubled or trailing
// slash); else the errno of the failing step.
KMX_API unsigned int KmxVolVerifyLinuxPath(char* path);
// Creates every missing directory of the path (mode 0 means 0777). 0, or -1 with errno set:
// ENOTDIR when an inner component is not a directory, EEXIST when the last one exists and
// is not a directory.
KMX_API int KmxVolBuildLinuxPath(char* path, unsigned int mode);
// KmxVolBuildLinuxPath with mode 0744: 0 or the errno value.
KMX_API unsigned int KmxVolCreateLinuxPath(char* path);
