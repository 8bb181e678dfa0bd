// The management API for connections and open files. Every function that talks to kmxserv sets
// the library socket name to kmxserv's for the length of the call and clears it again, also on
// failure. Returned records, arrays and strings are malloc'd; free them with free or with the
// free function named beside them.
//
// Results: 0; errno values (12 out of memory, 22 an invalid argument of the open-file
// functions); -702 (0xFFFFFD42) an invalid argument of the connection and message functions;
// 1009 more than 100 paths to close; 1011 no volume; 1012 no connection; a transport status or
// the daemon's result, passed through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kmx/connections.h"
#include "kmx/export.h"

constexpr unsigned int KMXLIB_INVALID_ARGUMENT = 0xFFFFFD42u;  // -702
constexpr unsigned int KMXLIB_TOO_MANY_PATHS = 1009;
constexpr unsigned int KMXLIB_NO_VOLUME = 1011;
constexpr unsigned int KMXLIB_NO_CONNECTION = 1012;
constexpr unsigned int KMXLIB_NO_VOLUME_INFORMATION = 152;  // a file to close: no such volume
constexpr unsigned int KMXLIB_NO_PATH = 156;                // a file to close: no path part
constexpr unsigned int KMXLIB_MAX_CLOSE_PATHS = 100;
constexpr int KMXLIB_MAX_PAGE_SIZE = 1000;

// One connection's details. The two arrays hold one malloc'd copy of each name of the
// connection's lists (openFilesCount and secEqualsCount entries); an array is null when its
// count is below 1 or its list was missing. The caller frees every name and both arrays.
struct kmx_connnection_info_s {
  uint32_t stationNumber;
  uint32_t kmxRequests;
  uint64_t bytesRead;
  uint64_t bytesWritten;
  uint64_t loginEpoch;
  uint32_t status;
  uint32_t privileges;
  uint32_t authenticationMethod;
  uint32_t connectionType;
  int32_t openFilesCount;
  int32_t secEqualsCount;
  char name[514];
  char networkAddress[128];
  char loginTime[128];
  char licensedState[5];
  char encrypted[5];
  char mfa[5];  // the daemon's text cut to 4 characters ("Enab")
  char** openFiles;
  char** securityEquals;
};
static_assert(offsetof(kmx_connnection_info_s, status) == 32);
static_assert(offsetof(kmx_connnection_info_s, openFilesCount) == 48);
static_assert(offsetof(kmx_connnection_info_s, secEqualsCount) == 52);
static_assert(offsetof(kmx_connnection_info_s, name) == 56);
static_assert(offsetof(kmx_connnection_info_s, networkAddress) == 570);
static_assert(offsetof(kmx_connnection_info_s, loginTime) == 698);
static_assert(offsetof(kmx_connnection_info_s, licensedState) == 826);
static_assert(offsetof(kmx_connnection_info_s, encrypted) == 831);
static_assert(offsetof(kmx_connnection_info_s, mfa) == 836);
static_assert(offsetof(kmx_connnection_info_s, openFiles) == 848);
static_assert(offsetof(kmx_connnection_info_s, securityEquals) == 856);
static_assert(sizeof(kmx_connnection_info_s) == 864);

// One connection's share of a page of open files on one volume.
struct kmx_conn_open_files_s {
  int32_t stationNumber;
  int32_t fileCount;  // entries in files
  char userName[520];
  char** files;
  kmx_conn_open_files_s* next;
};
static_assert(offsetof(kmx_conn_open_files_s, userName) == 8);
static_assert(offsetof(kmx_conn_open_files_s, files) == 528);
static_assert(offsetof(kmx_conn_open_files_s, next) == 536);
static_assert(sizeof(kmx_conn_open_files_s) == 544);

// One volume of a page: the connections and files seen on it (in and out of the page) and the
// list of connections with files in the page.
struct kmx_volume_open_files_s {
  char volumeName[32];
  uint32_t connectionCount;
  uint32_t openFilesCount;
  kmx_conn_open_files_s* connections;
};
static_assert(offsetof(kmx_volume_open_files_s, connectionCount) == 32);
static_assert(offsetof(kmx_volume_open_files_s, openFilesCount) == 36);
static_assert(offsetof(kmx_volume_open_files_s, connections) == 40);
static_assert(sizeof(kmx_volume_open_files_s) == 48);

// A page of open files across volumes; free it with KmxlibFreeVolumesOpenFilesDetails.
struct kmx_volumes_open_files_s {
  uint32_t volumeCount;     // entries in volumes
  uint32_t totalOpenFiles;  // files of every volume walked
  kmx_volume_open_files_s* volumes;
};
static_assert(offsetof(kmx_volumes_open_files_s, totalOpenFiles) == 4);
static_assert(offsetof(kmx_volumes_open_files_s, volumes) == 8);
static_assert(sizeof(kmx_volumes_open_files_s) == 16);

// The page being filled, as ConstructOpenFilesListCallback sees it.
struct kmx_open_files_page_s {
  uint32_t pageNum;    // from 1
  uint32_t pageSize;
  uint32_t skip;       // files still to pass over before the page starts
  uint32_t delivered;  // files in the page so far
  kmx_volume_open_files_s* current;
};
static_assert(offsetof(kmx_open_files_page_s, skip) == 8);
static_assert(offsetof(kmx_open_files_page_s, delivered) == 12);
static_assert(offsetof(kmx_open_files_page_s, current) == 16);
static_assert(sizeof(kmx_open_files_page_s) == 24);

// The outcome of closing one file.
struct kmx_close_file_status_s {
  char path[4096];  // the caller's text (cut to 4095 characters)
  uint32_t status;  // 0 closed; 152 no such volume or no volume part; 156 no path part; 22 a
                    // path too long or no path given; else the close request's result
};
static_assert(offsetof(kmx_close_file_status_s, status) == 4096);
static_assert(sizeof(kmx_close_file_status_s) == 4100);

// The open files of one connection on one volume; free the list with
// KmxlibFreeConnOpenFilesList.
struct kmx_conn_vol_open_files_s {
  char volumeName[32];
  char mountPoint[4096];  // empty when the volume's information is missing
  int32_t stationNumber;
  int32_t openFilesCount;
  char* openFiles;  // packed list of openFilesCount terminated names
  kmx_conn_vol_open_files_s* next;
};
static_assert(offsetof(kmx_conn_vol_open_files_s, mountPoint) == 32);
static_assert(offsetof(kmx_conn_vol_open_files_s, stationNumber) == 4128);
static_assert(offsetof(kmx_conn_vol_open_files_s, openFilesCount) == 4132);
static_assert(offsetof(kmx_conn_vol_open_files_s, openFiles) == 4136);
static_assert(offsetof(kmx_conn_vol_open_files_s, next) == 4144);
static_assert(sizeof(kmx_conn_vol_open_files_s) == 4152);

// ---- Connections.

// *count receives the connections in use ("connectionSlotsInUse" of the slot summary).
KMX_API unsigned int KmxlibGetConnectionsCount(unsigned int* count);

// One page of connection details: up to *count connections (0 or above 500: 500) from station
// *startIndex on, each asked for its information. *list receives the array (free it and every
// record's strings and arrays), *count the records filled, *startIndex where the next page
// starts (-1 at the end of the list), *inUse (may be null) the connections in use. The result
// is that of the last information request or conversion; with no record filled nothing is
// handed back (null, 0). 1012 when the server lists no connection.
KMX_API unsigned int KmxlibListConnections(int* startIndex, kmx_connnection_info_s** list,
                                           unsigned int* count, unsigned int* inUse);

// Fills *info with the details of the station in info->stationNumber. A text the daemon sends
// empty leaves the field as it was. 12 when the names can't be copied (counts 0, arrays null).
KMX_API unsigned int KmxlibGetConnDetails(kmx_connnection_info_s* info);

// Copies a connection's information into the API's record: numbers always, texts when not
// empty, and one malloc'd copy of each name of the two lists. Both arrays are always set (null
// when there is no list). 22 for a null argument; 12 when memory runs out (then both arrays
// are null and both counts 0, and nothing is left allocated).
KMX_API unsigned int copy_conn_info(ConnectionGeneralInfo_v1* source,
                                    kmx_connnection_info_s* target);

// Clear one connection, every connection that is not logged in, every connection. 0 only when
// the daemon cleared; else the transport's status or the daemon's error result.
KMX_API unsigned int KmxlibClearAConn(int station);
KMX_API unsigned int KmxlibClearAllUnauthConnections();
KMX_API unsigned int KmxlibClearAllConn();

// Send a message to every connection, or to one. A failure is also written to syslog.
KMX_API unsigned int KmxlibBroadcastMsg(char* message);
KMX_API unsigned int KmxlibSendMsgToConn(int station, char* message);

// Enable or disable logins. The daemon's text (at most 100 characters) is copied into text,
// cut to textSize bytes with its terminator; a textSize below 1 leaves text untouched. The
// reply's error result, or a transport failure.
KMX_API unsigned int KmxlibEnableLogin(char* text, int textSize);
KMX_API unsigned int KmxlibDisableLogin(char* text, int textSize);

// ---- Open files.

// One page of the files open on the given volumes (walked in order up to a null name or
// volumeCount names): pageNum counts from 1, pageSize is 1 to 1000. A volume gets an entry once
// files of it enter the page; totalOpenFiles counts the files of every volume walked. Free the
// result with KmxlibFreeVolumesOpenFilesDetails. 22 for a bad argument or a volume name of 32
// or more characters (refused before anything is asked), or a user name over 513 characters;
// any failure hands back nothing.
KMX_API unsigned int KmxlibListVolumesOpenFiles(int volumeCount, char** volumeNames,
                                                unsigned int pageNum, int pageSize,
                                                kmx_volumes_open_files_s** result);

// The callback of KmxlibListVolumesOpenFiles for one connection of the current volume; page is
// a kmx_open_files_page_s. 0; 22 for a null entry or page, a negative count, no current volume
// or a user name over 513 characters; 12 (the node's fileCount is then the names copied).
KMX_API int ConstructOpenFilesListCallback(ConnOpenFileInfo* entry, void* page);

// Frees a page completely; null is accepted.
KMX_API void KmxlibFreeVolumesOpenFilesDetails(kmx_volumes_open_files_s* result);

// Closes files named "VOLUME:path" (leading colons skipped; the path is everything behind the
// volume's colon), at most 100. *result receives one status entry per path (free it); an entry
// behind a null path is not processed (empty path, status 22). The caller's texts are not
// changed. 0 once the entries exist; 22, 1009 or 12 otherwise.
KMX_API unsigned int KmxlibCloseOpenFiles(char** paths, unsigned int count,
                                          kmx_close_file_status_s** result);

// The open files of one station (1 or above) on every volume, one node per volume where it
// holds files; free the list with KmxlibFreeConnOpenFilesList. The two middle arguments are not
// used. 1011 when there is no volume; 22 for a bad argument or a volume name of 32 or more
// characters; any failure hands back nothing.
KMX_API unsigned int KmxlibListConnOpenFiles(int station, long reserved1, long reserved2,
                                             kmx_conn_vol_open_files_s** list);

// The callback of KmxlibListConnOpenFiles: appends a node for the volume, taking the entry's
// name block over. listHead points at the list's head pointer. 0, 12, or 22.
KMX_API int ConstructConnOpenFilesListCallback(ConnOpenFileInfo* entry, char* volumeName,
                                               void* listHead);

// Frees every node and its name block; null is accepted.
KMX_API void KmxlibFreeConnOpenFilesList(kmx_conn_vol_open_files_s* list);
