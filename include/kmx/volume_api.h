// The management API for volumes: list volumes as kmx_volume_information_s records, fill
// one volume's record, create (with an optional shadow path) and remove, mount and dismount,
// switch a volume between read-only and writable, take a ZAF volume away from the file
// service and give it back, and mark records with the storage bridge's exclusion state.
//
// The functions that talk to kmxserv select "/tmp/.kmxserv" as the library socket name
// themselves and clear it before they return, whatever the outcome. None takes a Logger.
#pragma once

#include <cstdint>

#include "kmx/export.h"
#include "kmx/volumes.h"

// Management results.
constexpr unsigned int KMX_VOLAPI_INVALID_ARGUMENT = 0xFFFFFD42u;  // -702: a missing argument
constexpr unsigned int KMX_VOLAPI_NO_INFORMATION = 152;            // nothing known of the volume
constexpr unsigned int KMX_VOLAPI_START_BEYOND_LIST = 1010;         // start index beyond the list
constexpr unsigned int KMX_VOLAPI_NO_VOLUMES = 1011;                // the server lists no volumes

// Size of the storage file system's volume information attribute "corvane.volumeinfo".
constexpr int ZAF_VOLUME_XATTR_SIZE = 200;
// Offset of the 64-bit attribute word (host byte order) in that value.
constexpr int ZAF_VOLUME_XATTR_WORD_OFFSET = 40;

// kmxAccessState values that ZAFControlList sets.
constexpr uint32_t KMX_ACCESS_EXCLUDED = 10;  // on the storage bridge's excluded list
constexpr uint32_t KMX_ACCESS_INCLUDED = 80;  // on its included list

// A page of volumes. *startIndex (not negative) is where to begin; on success it is moved to
// the first volume not returned, or -1 when none is left. *count, when given, is on entry the
// most records wanted (0 or less: no limit) and on return the records filled; *total, when
// given, receives the number of volumes the server listed. *records receives a malloc'd array
// (free it), null on failure. A mounted volume is read in version 6 (5 when that fails), with
// the storage attribute's status bits added for a storage volume; any other in version 3. A
// volume whose information can't be had is left out. -702 for a missing argument; 1011 when
// the server lists no volumes; 1010 when the start is at or beyond the last; 12 without
// memory; the list's own failure.
KMX_API unsigned int KmxlibListVolumes(int* startIndex, kmx_volume_information_s** records,
                                       int* count, int* total);

// Fills the record of the volume named in record->name (within its 32 bytes) from version 6
// information, else version 3; fields a copy doesn't write keep their values. -702 for a null
// record or an empty or unterminated name; 152 when neither version can be had.
KMX_API unsigned int KmxlibGetVolumeDetails(kmx_volume_information_s* record);

// Creates a volume on path (checked, or with createPath created when missing), attaches the
// shadow path when one is given (likewise with createShadowPath), and mounts it; a mount that
// answers 146 counts as done. flag non-zero creates with attributes 8192. name is in/out
// (KMX_VOLUME_NAME_SIZE writable bytes): it receives the daemon's form of the name. When the
// attach or the mount fails after the volume was created, the volume is dismounted and
// removed again and the first failure is returned. -702 for a null name or path; a path check's
// or creation's errno (nothing sent then); the daemon's or transport's code.
KMX_API unsigned int KmxlibCreateVolume(char* name, char* path, int createPath, char* shadowPath,
                                        int createShadowPath, int flag);

// Removes a volume. name is in/out as for create. On failure the daemon's error text goes to
// message (at most messageSize bytes with the terminator; nothing for a size below 1). 22 for
// a null name.
KMX_API unsigned int KmxLibRemoveVolume(char* name, char* message, int messageSize);

// Mount and dismount the volumes named in the text (the text is consumed: split in place).
// -702 for a null text.
KMX_API unsigned int KmxlibMountVolume(char* name);
KMX_API unsigned int KmxlibDismountVolume(char* name);

// Switches a volume to writable (enableWrite non-zero) or read-only. The daemon's answer text
// goes to message (at most messageSize bytes with the terminator). -702 for a null name.
KMX_API unsigned int KmxlibVolWriteSetting(const char* name, int enableWrite, char* message,
                                           int messageSize);

// Takes a ZAF volume away from the file service: dismounts it when mounted (one syslog line),
// removes it from kmxserv and, when that worked, tells the storage bridge to keep it out.
// 22 without version 3 information; else the last request's result. -702 for a null name.
KMX_API unsigned int KmxlibDisableKMXAccess(char* name);
// Gives a ZAF volume back: the storage bridge creates and mounts it. -702 for a null name.
KMX_API unsigned int KmxlibEnableKMXAccess(char* name);

// Reads the attribute "corvane.volumeinfo" of path into value (ZAF_VOLUME_XATTR_SIZE bytes).
// 0 when it holds exactly that many bytes, else 22.
KMX_API unsigned int ZAFGetVolumeInformationXattr(char* path, char* value);
// The status bits the attribute word of path maps to; 0 when it can't be read.
KMX_API unsigned int ZAFVolumeXAttrStatus(char* path);

// Sets kmxAccessState in each of count records whose name the storage bridge lists (names
// compared without regard to case): KMX_ACCESS_EXCLUDED or KMX_ACCESS_INCLUDED. which selects
// the lists as IPCZAFControlList's does. Always 0.
KMX_API unsigned int ZAFControlList(kmx_volume_information_s* records, int count, int which);

// The records ZAFControlListCallback marks.
struct ZAFControlListContext_s {
  kmx_volume_information_s* records;
  int count;
};
// The list callback of ZAFControlList (context: a ZAFControlListContext_s). Always 0.
KMX_API int ZAFControlListCallback(char* volumeName, int list, void* context);
