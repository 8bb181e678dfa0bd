// Storage control: requests to the storage bridge daemon kmx2zaf on "/tmp/.kmx2zaf" (request
// code IPC_REQ_ZAF_CONTROL, sent with IPCServRequestEx; the library socket name is not used).
//
// The bridge keeps two lists of ZAF volumes: those excluded from the file service and those
// included in it. These calls list them, act on one volume (take it out of the file service,
// or create and mount it for the file service), ask for a volume's mount point, and read,
// reset, switch off or set the bridge's filter parameters.
//
// Every Build function writes its text into a new 512-byte buffer, stores the length (without
// a terminating zero) and leaves the buffer to the caller (free). It returns null when the
// buffer can't be allocated or when a name would not let the text fit. Names are written as
// given, not encoded.
//
// Every IPC call takes an optional Logger: when given, the request text is dumped before it is
// sent, and failures are logged through Logger.error.
#pragma once

#include "kmx/export.h"
#include "kmx/logger.h"

// List selector of BuildControlList / IPCZAFControlList (a bit set).
constexpr int ZAF_LIST_EXCLUDED = 2;  // volumes excluded from the file service
constexpr int ZAF_LIST_INCLUDED = 4;  // volumes included in the file service
constexpr int ZAF_LIST_BOTH = 6;      // both lists; a selector of 0 means the same

// Control action of BuildControlAction / IPCZAFControlAction (a bit set). One of
// ZAF_ACTION_REMOVE and ZAF_ACTION_CREATE must be set; CREATE wins when both are.
constexpr int ZAF_ACTION_REMOVE = 1;    // verb "removeVolume": out of the file service
constexpr int ZAF_ACTION_CREATE = 2;    // verb "createVolume": give it to the file service
constexpr int ZAF_ACTION_DISMOUNT = 16; // add an empty "dismountVolumes" element
constexpr int ZAF_ACTION_MOUNT = 32;    // add an empty "mountVolumes" element

// Capacity of every storage control request buffer.
constexpr int ZAF_CONTROL_REQUEST_SIZE = 512;

// Buffer a volume name from the bridge's lists is handed over in: names of at most 255 bytes.
// A longer name in a list is skipped (no callback call for it, logged when a Logger is given);
// it is never cut.
constexpr int ZAF_LIST_NAME_SIZE = 256;

// Size of the mount point buffer that IPCZAFControlActionGetMountPoint writes: paths of at
// most 4103 bytes. A longer path is refused with 22 and the buffer is left empty.
constexpr int ZAF_MOUNT_POINT_SIZE = 4104;

// Buffers a filter parameter's name and value are handed over in: at most 4095 bytes each.
// A parameter with a longer name or value is skipped.
constexpr int ZAF_FILTER_TEXT_SIZE = 4096;

// Called once per listed volume with its name (zero-terminated, valid for the call only), the
// list it is on (ZAF_LIST_EXCLUDED or ZAF_LIST_INCLUDED) and the caller's context. Its result
// is not looked at.
typedef int (*ZAFControlListFunc)(char* volumeName, int list, void* context);

// Called once per filter parameter with its name and value texts (zero-terminated, valid for
// the call only) and the caller's context. Its result is not looked at.
typedef int (*ZAFControlFilterFunc)(char* name, char* value, void* context);

// <kmx2zaf_request pid="N"><exclusion_control>\n<listVolumes>...</listVolumes>\n
// </exclusion_control></kmx2zaf_request>, holding "<all/>" for `which` 0 or 6, otherwise
// "<kmxexcluded/>" and/or "<kmxincluded/>".
KMX_API char* BuildControlList(int* length, int which);

// Lists the bridge's excluded (`which` bit 2) and included (bit 4) volumes; 0 stands for both.
// The excluded list is reported first. 0, 12 when the request can't be built, the transport's
// code, the daemon's error result, or the scanner's code when the reply lacks
// "kmx2zaf_reply" or "exclusion_control". A missing list is no error.
KMX_API unsigned int IPCZAFControlList(ZAFControlListFunc callback, void* context, Logger* log,
                                       int which);

// The "createVolume" (bit 2) or "removeVolume" (bit 1) request for one volume, with empty
// "mountVolumes" (bit 32) and "dismountVolumes" (bit 16) elements inside the verb. Null also
// when neither bit 1 nor bit 2 is set or the name is null.
KMX_API char* BuildControlAction(int* length, int action, char* volumeName);

// Sends the action; 22 for an action without bit 1 and bit 2 or a null name, 12 when the
// request can't be built, else the transport's code or the reply's error result.
KMX_API unsigned int IPCZAFControlAction(Logger* log, int action, char* volumeName);

// The "get_volume_mount_point" request for one volume.
KMX_API char* BuildControlActionGetMountPoint(int* length, char* volumeName);

// Asks the bridge where a volume is mounted. mountPoint must hold ZAF_MOUNT_POINT_SIZE bytes;
// it is emptied first and receives the path on success. 0; 22 for a null argument or a path
// longer than 4103 bytes; 12 when the request can't be built; the transport's code; the
// reply's error result; 2 when the reply holds no "get_volume_mount_point" element.
KMX_API unsigned int IPCZAFControlActionGetMountPoint(Logger* log, char* volumeName,
                                                      char* mountPoint);

// <kmx2zaf_request pid="N"><filter>\n<WORD/>\n</filter></kmx2zaf_request>, WORD being
// "reset", "off" or "list".
KMX_API char* BuildControlFilter(int* length, const char* word);

// The filter "set" request: one "parm" with the name and the value as "0x" and lower-case
// hexadecimal digits (255 is written 0xff).
KMX_API char* BuildControlFilterSet(int* length, char* name, int value);

// Reset and switch off the bridge's filter. The reply is not checked for an error result:
// the result is 12 when the request can't be built, else the transport's. Nothing is logged
// but the request dump.
KMX_API unsigned int IPCZAFControlFilterReset(Logger* log);
KMX_API unsigned int IPCZAFControlFilterOff(Logger* log);

// Reports each filter parameter of the bridge's "list" reply. 0 (also when the reply holds no
// "list"), 12, the transport's code or the reply's error result.
KMX_API unsigned int IPCZAFControlFilterList(ZAFControlFilterFunc callback, void* context,
                                             Logger* log);

// Sets one filter parameter. As reset and off, with a transport failure logged; 22 for a null
// name.
KMX_API unsigned int IPCZAFControlFilterSet(Logger* log, const char* name, int value);
