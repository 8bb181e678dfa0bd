// Shadow volumes: pairing a volume with a shadow tree and removing the pairing.
//
// The requests are console requests to kmxserv on the library socket name (the IPC functions
// need OpenIPCServLib first; the Kmxlib functions select "/tmp/.kmxserv" themselves and clear
// the name before they return). Request texts are malloc'd and released by the caller with
// free; values are written as given, not encoded.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "kmx/export.h"
#include "kmx/logger.h"

// Size of the shadow volume name buffer that IPCRemoveShadowVolumeV2 and the remove scan
// fill: names of at most 31 bytes. Volume name outputs hold KMX_VOLUME_NAME_SIZE (16) bytes.
constexpr size_t KMX_SHADOW_VOLUME_NAME_SIZE = 32;

// Entries per block of a shadow listing.
constexpr uint32_t KMX_SHADOW_LISTING_BLOCK_ENTRIES = 256;

// One block of the listing of entries left on a shadow. Every entry and every block is
// malloc'd: the caller frees each entry (entries[0] to entries[count - 1]) and each block
// with free.
struct ShadowListingBlock_s {
  uint32_t count;     // entries used
  uint32_t capacity;  // 256
  char* entries[KMX_SHADOW_LISTING_BLOCK_ENTRIES];  // paths on the shadow
  ShadowListingBlock_s* next;                        // next block, or null
};
static_assert(offsetof(ShadowListingBlock_s, capacity) == 4);
static_assert(offsetof(ShadowListingBlock_s, entries) == 8);
static_assert(offsetof(ShadowListingBlock_s, next) == 8 + 8 * 256);
static_assert(sizeof(ShadowListingBlock_s) == 2064);

// The context RemoveShadowListingCallback collects into: the chain's head (null while
// empty) and whether to collect at all.
struct ShadowListingContext_s {
  ShadowListingBlock_s* head;
  uint32_t collect;
};

// ---- Requests. Each is "<kmxConsoleRequest pid=N><shadow>\n<VERB>...</VERB>\n</shadow>
// </kmxConsoleRequest>"; *length receives the length without a terminating zero. Null for a
// null text or without memory.

// "createVolume": volumeName, path, "attributes" (only when not 0), mountPoint (the path).
KMX_API char* BuildCreateShadowVolumeRequest(char* volumeName, char* path, unsigned int* length,
                                             int attributes);
// "removeVolume": volumeName, mountPoint.
KMX_API char* BuildRemoveShadowVolumeRequest(char* volumeName, char* mountPoint,
                                             unsigned int* length);
// "removeConf": volumeName, mountPoint, shadowVolName.
KMX_API char* BuildRemoveShadowVolumeConfRequest(char* volumeName, char* mountPoint,
                                                 char* shadowVolName, unsigned int* length);

// ---- Reply scans: "kmxConsoleReply" / "shadow" / VERB / "volumeName" into volumeName
// (KMX_VOLUME_NAME_SIZE bytes). 0, or 22 for an empty reply, a missing element or a name
// that doesn't fit (the buffer is then left as it was).
KMX_API unsigned int ScanCreateShadowVolumeReply(char* reply, int length, char* volumeName);
// With shadowVolName given (KMX_SHADOW_VOLUME_NAME_SIZE bytes), "shadowVolName" from the
// "removeVolume" element is required too.
KMX_API unsigned int ScanRemoveShadowVolumeReply(char* reply, int length, char* volumeName,
                                                 char* shadowVolName);
KMX_API unsigned int ScanRemoveShadowVolumeConfReply(char* reply, int length, char* volumeName);

// ---- Exchanges. volumeName is in/out: it must hold KMX_VOLUME_NAME_SIZE bytes and receives
// the daemon's form of the name. Results: -702 for a name longer than 15 characters (nothing
// sent), 22 for a null text, 12 without memory, the transport's code, the daemon's error
// result (its text in errorText when given, cut to errorTextSize bytes; 0 stands for 256),
// or the scan's. With a logger, the request and reply are dumped and failures logged.
KMX_API unsigned int IPCCreateShadowVolume(char* volumeName, char* path, Logger* logger,
                                           unsigned long errorTextSize, char* errorText,
                                           int attributes);
KMX_API unsigned int IPCRemoveShadowVolume(char* volumeName, char* mountPoint, Logger* logger,
                                           unsigned long errorTextSize, char* errorText);
// As IPCRemoveShadowVolume; shadowVolName (KMX_SHADOW_VOLUME_NAME_SIZE bytes) receives the
// name of the volume the shadow tree was.
KMX_API unsigned int IPCRemoveShadowVolumeV2(char* volumeName, char* mountPoint,
                                             char* shadowVolName, Logger* logger,
                                             unsigned long errorTextSize, char* errorText);
KMX_API unsigned int IPCRemoveShadowVolumeConf(char* volumeName, char* mountPoint,
                                               char* shadowVolName, Logger* logger,
                                               unsigned long errorTextSize, char* errorText);

// ---- Management API. Names are never written: the requests carry a copy. errorText, when
// given with errorTextSize above 0, receives the daemon's error text on failure (cut to fit).

// Pairs the volume with the shadow path. A path longer than one character loses a trailing
// "/" (in the caller's text). The path must exist in canonical form (KmxVolVerifyLinuxPath's
// code otherwise); with createPath a missing path is created first. An error without text
// gives the caller "Unknown Error".
KMX_API unsigned int KmxlibCreateShadowVolume(char* volumeName, char* path, int createPath,
                                              char* errorText, int errorTextSize);

// Flags of KmxlibRemoveShadowVolume.
constexpr int KMX_SHADOW_REMOVE_LIST = 0x1;   // collect the entries left (needs listing)
constexpr int KMX_SHADOW_REMOVE_FORCE = 0x2;  // remove even when entries remain
constexpr int KMX_SHADOW_REMOVE_NOMOVE = 0x4; // skip the move, remove at once

// Moves the shadow's files back to the primary volume, then removes the pairing and gives the
// former shadow volume back to the file service (created and mounted through the storage
// bridge). 22 without volume information, 1002 without a shadow, 1001 while the volume is
// mounted, the move's errno when a tree can't be opened, 1015 when entries remain and the
// removal isn't forced (the counts are stored; with KMX_SHADOW_REMOVE_LIST and listing the
// chain of entries left is handed out), or the daemon's result. Each output may be null;
// *listing is set to null first. With KMX_SHADOW_REMOVE_NOMOVE the counts are not written.
KMX_API unsigned int KmxlibRemoveShadowVolume(char* volumeName, int flags,
                                              uint32_t* movedCount, uint32_t* remainingCount,
                                              ShadowListingBlock_s** listing, char* errorText,
                                              int errorTextSize);

// Removes only the pairing's configuration; a named shadow volume is then given back to the
// file service (created through the storage bridge, not mounted).
KMX_API unsigned int KmxlibRemoveShadowVolumeConf(char* volumeName, char* mountPoint,
                                                  char* shadowVolName, char* errorText,
                                                  int errorTextSize);

// The entry callback of the move: with the context's collect flag set and last non-zero,
// adds a copy of path to the context's listing (an entry that can't be had is dropped).
// Always 0.
KMX_API int RemoveShadowListingCallback(void* context, int number, struct dirent* directoryEntry,
                                        struct stat* fileStatus, const char* path,
                                        const char* text2, const char* text3, int last);
