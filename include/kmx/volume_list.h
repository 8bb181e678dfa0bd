// Volume lists: the volumes kmxserv knows, asked for page by page with the console verb
// "listVolumes" on the library socket name (set it with OpenIPCServLib first).
//
// The volumes are handed over one callback call per volume (GetVolumes), one callback call per
// volume with the storage bridge's mount point filled in for ZAF volumes (GetValidVolumes), or
// as one array of every volume of every page (GetKMXVolumes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kmx/export.h"
#include "kmx/logger.h"

// Status bits this library tests; the rest of the status word is the daemon's, passed on as is.
constexpr unsigned int VOLUME_STATUS_MOUNTED = 0x00000002u;  // the volume is mounted
constexpr unsigned int VOLUME_STATUS_ZAF = 0x40000000u;      // it lives on the ZAF file system

// Size of a volume name buffer: names of at most 4095 bytes and the terminating zero.
constexpr int VOLUME_LIST_NAME_SIZE = 4096;
// Size of the path buffers of valid_volume_entry_s.
constexpr int VOLUME_LIST_PATH_SIZE = 4104;

// Start index of the first page, and the value that marks "no further page".
constexpr unsigned int VOLUME_LIST_FIRST_PAGE = 0;
constexpr unsigned int VOLUME_LIST_NO_MORE_PAGES = 0xFFFFFFFFu;

// One volume of the list.
struct volume_list_entry_s {
  int32_t volumeNumber;
  uint32_t status;
  char name[VOLUME_LIST_NAME_SIZE];
};
static_assert(sizeof(volume_list_entry_s) == 4104);
static_assert(offsetof(volume_list_entry_s, status) == 4);
static_assert(offsetof(volume_list_entry_s, name) == 8);

// One volume as GetValidVolumes hands it over: mountPoint holds the storage bridge's mount
// point for a volume with VOLUME_STATUS_ZAF, the empty string for any other volume. Of the name
// buffer the same 4096 bytes as in volume_list_entry_s are used.
struct valid_volume_entry_s {
  int32_t volumeNumber;
  uint32_t status;
  char name[VOLUME_LIST_PATH_SIZE];
  char mountPoint[VOLUME_LIST_PATH_SIZE];
};
static_assert(sizeof(valid_volume_entry_s) == 8216);
static_assert(offsetof(valid_volume_entry_s, status) == 4);
static_assert(offsetof(valid_volume_entry_s, name) == 8);
static_assert(offsetof(valid_volume_entry_s, mountPoint) == 4112);

// Called once per volume with the volume (valid for the call only) and the caller's context.
// 0 goes on; any other value stops the walk and becomes its result.
typedef int (*GetVolumesCallback)(volume_list_entry_s* volume, void* context);
typedef int (*GetValidVolumesCallback)(valid_volume_entry_s* volume, void* context);

// "<kmxConsoleRequest><listVolumes>[<startIndex>N</startIndex>]</listVolumes>
// </kmxConsoleRequest>" (one line; the start index only when it isn't 0) in a new 256-byte
// buffer that the caller frees; the length without a terminating zero in *length. Null when
// the buffer can't be allocated.
KMX_API char* BuildListVolumesRequest(int startIndex, unsigned int* length);

// Reads the next "volume" element of a list reply. *position is a byte offset into the reply,
// 0 before the first call, and is moved past the element on success. name, when given, must
// hold VOLUME_LIST_NAME_SIZE bytes. Each output may be null (the element is still consumed).
// 0; 22 for an empty or missing reply, a missing envelope, "listVolumes" or "volume" element
// or a missing child; 75 for a name of 4096 bytes or more (nothing is copied); 34 when the
// position is at or past the end of the reply.
KMX_API unsigned int ScanListVolumesReply(char* reply, int replyLength, unsigned int* position,
                                          char* name, unsigned int* status, int* volumeNumber);

// Walks every page and calls back once per volume. 0; 22 for a null callback; 12 when a
// request can't be built; the transport's code; the reply's error result; or the callback's
// non-zero result. A volume that can't be read ends its page quietly; the next page is still
// asked for. 71 (EPROTO) when a reply names a next start index that is not beyond the one just
// asked for: such a daemon would keep the walk going for ever (the same holds for
// GetValidVolumes and GetKMXVolumes).
KMX_API unsigned int GetVolumes(GetVolumesCallback callback, Logger* log, void* context);

// As GetVolumes, asking the storage bridge for the mount point of every ZAF volume first. A
// ZAF volume whose mount point can't be had is skipped (logged when a Logger is given) and the
// walk goes on.
KMX_API unsigned int GetValidVolumes(GetValidVolumesCallback callback, Logger* log,
                                     void* context);

// Collects every volume of every page into one malloc'd array (free it with free) and stores
// it with its number of entries; a server without volumes gives a null array and 0. As with
// GetVolumes, a volume that can't be read ends its page: the count covers exactly the entries
// filled, never the volumes behind it. 22 for a null output. A transport failure, an error
// result or a paging fault after some pages still stores the volumes collected so far beside
// the code; 12 when the array can't grow (then the array is
// null and the count 0) or when a request can't be built (then the outputs are not touched).
KMX_API unsigned int GetKMXVolumes(Logger* log, volume_list_entry_s** entries, int* count);
