// Connections: lists and details, clearing, messages and login control, open files and locks.
//
// Every request is a kmxserv console request on the library socket name: call OpenIPCServLib
// first. Request texts are malloc'd by the Build functions (the caller frees them); records
// handed out are freed with free. Results are 0, 12 (out of memory), 22 (a missing argument,
// a reply element missing or a reply version not accepted), a transport status, or the
// daemon's error result passed through unchanged; further codes are named per function.
//
// Text fields are copied from the reply unchanged and terminated. A text longer than its field
// (the field's width less one) is never cut: the entry that holds it fails with 22.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kmx/export.h"
#include "kmx/logger.h"

// ---- Connection lists and information.

// One connection of the list.
struct ConnectionInfo_v1 {
  uint32_t stationNumber;
  uint32_t kmxRequests;
  uint64_t bytesRead;
  uint64_t bytesWritten;
  uint64_t loginEpoch;  // not carried by the list: 0
  char name[514];
  char loginTime[128];
  char licensedState[5];
  char encrypted[5];
  char mfa[12];
};
static_assert(offsetof(ConnectionInfo_v1, stationNumber) == 0);
static_assert(offsetof(ConnectionInfo_v1, kmxRequests) == 4);
static_assert(offsetof(ConnectionInfo_v1, bytesRead) == 8);
static_assert(offsetof(ConnectionInfo_v1, bytesWritten) == 16);
static_assert(offsetof(ConnectionInfo_v1, loginEpoch) == 24);
static_assert(offsetof(ConnectionInfo_v1, name) == 32);
static_assert(offsetof(ConnectionInfo_v1, loginTime) == 546);
static_assert(offsetof(ConnectionInfo_v1, licensedState) == 674);
static_assert(offsetof(ConnectionInfo_v1, encrypted) == 679);
static_assert(offsetof(ConnectionInfo_v1, mfa) == 684);
static_assert(sizeof(ConnectionInfo_v1) == 696);

// The full information of one connection. It begins with the fields of ConnectionInfo_v1
// (licensedState stays empty here, loginEpoch is filled). It is one malloc'd block: the two
// packed name lists (names one behind the other, each terminated, no gaps) lie directly behind
// the record. openFiles points at the first byte behind the record, securityEquals at the byte
// behind the last open-file name; both are set also when their count is 0. Free the whole
// block with one free.
struct ConnectionGeneralInfo_v1 {
  uint32_t stationNumber;
  uint32_t kmxRequests;
  uint64_t bytesRead;
  uint64_t bytesWritten;
  uint64_t loginEpoch;
  char name[514];
  char loginTime[128];
  char licensedState[5];
  char encrypted[5];
  char mfa[12];
  char networkAddress[128];
  uint32_t status;
  uint32_t privileges;
  uint32_t authenticationMethod;
  uint32_t connectionType;
  int32_t openFilesCount;
  int32_t secEqualsCount;
  char* openFiles;
  char* securityEquals;
};
static_assert(offsetof(ConnectionGeneralInfo_v1, name) == 32);
static_assert(offsetof(ConnectionGeneralInfo_v1, mfa) == 684);
static_assert(offsetof(ConnectionGeneralInfo_v1, networkAddress) == 696);
static_assert(offsetof(ConnectionGeneralInfo_v1, status) == 824);
static_assert(offsetof(ConnectionGeneralInfo_v1, privileges) == 828);
static_assert(offsetof(ConnectionGeneralInfo_v1, authenticationMethod) == 832);
static_assert(offsetof(ConnectionGeneralInfo_v1, connectionType) == 836);
static_assert(offsetof(ConnectionGeneralInfo_v1, openFilesCount) == 840);
static_assert(offsetof(ConnectionGeneralInfo_v1, secEqualsCount) == 844);
static_assert(offsetof(ConnectionGeneralInfo_v1, openFiles) == 848);
static_assert(offsetof(ConnectionGeneralInfo_v1, securityEquals) == 856);
static_assert(sizeof(ConnectionGeneralInfo_v1) == 864);

// The information scanner's name for the same record.
typedef ConnectionGeneralInfo_v1 ConnectionInformation;

// The server's connection-slot summary.
struct ServerConnInfo_v1 {
  int32_t connectionSlotsAvailable;
  int32_t connectionSlotsInUse;
  int32_t licensedConnectionCount;
  int32_t peakLicenseCount;
  int32_t notLoggedInCount;
  int32_t signingLevel;
  int32_t loginState;
};
static_assert(offsetof(ServerConnInfo_v1, connectionSlotsInUse) == 4);
static_assert(offsetof(ServerConnInfo_v1, loginState) == 24);
static_assert(sizeof(ServerConnInfo_v1) == 28);

// Connections are asked for in pages of this many; GetKMXConnectionList fills at most
// CONNECTION_LIST_MAX entries per call.
constexpr int CONNECTION_LIST_PAGE = 16;
constexpr unsigned int CONNECTION_LIST_MAX = 500;

// Called once per connection with the entry (valid during the call only) and the caller's
// context and text, passed through. Non-zero stops the walk.
typedef int (*ConnectionListCallback)(ConnectionInfo_v1* entry, void* context, const char* text);

// "<kmxConsoleRequest pid="P"><listConnections>\n[<startIndex>S</startIndex>]
// [<maxItems>M</maxItems>]\n</listConnections></kmxConsoleRequest>", each optional element
// only when its value is not 0. Null when it can't be allocated or length is null.
KMX_API char* BuildListConnectionRequest(int startIndex, int maxItems, int* length);

// Scans the next "connectionTag" of a list reply into *entry (zeroed by the caller). *offset is
// 0 for the first entry and is moved past the entry on success; it is left as it was on any
// failure. 22 when there is no further entry, a field is missing or a text doesn't fit.
KMX_API unsigned int ScanListConnectionsReply(char* reply, int replyLength, int* offset,
                                              ConnectionInfo_v1* entry);

// Walks the whole list, page by page, and calls back once per connection. 0 at the end of the
// list or when the callback stops it; 22 for a null callback; 12 when a request can't be
// built; the transport's status; the daemon's error result for the first page (one on a later
// page ends the list with 0); 71 (EPROTO) when a full page would be followed by a page that
// starts no higher than the one just asked for. An entry that can't be read is stepped over.
KMX_API unsigned int GetConnectionList(ConnectionListCallback callback, void* context,
                                       const char* text);

// Fills a new array (free it with free) with at most *count connections (0 or above 500: 500)
// from station *startIndex on. On return *list and *count hold the array and the entries filled
// (also after a failure once the array exists), and *startIndex the station at which a next
// call goes on, or -1 when the list is exhausted. 22 for a null argument or a negative start
// (*list null, *count 0); 12 when memory or a request runs out; the transport's status; the
// daemon's error result for a start of 0 (for a later start it ends the list: 0 and -1);
// 71 (EPROTO) as for GetConnectionList. log, when given, receives the dumps instead of the
// common client log.
KMX_API unsigned int GetKMXConnectionList(Logger* log, int* startIndex, ConnectionInfo_v1** list,
                                          unsigned int* count);

// "<kmxConsoleRequest pid="P"><connectionInformationTag>\n<connectionTag><versionTag>V
// </versionTag><stationNumberTag>S</stationNumberTag></connectionTag>\n
// </connectionInformationTag></kmxConsoleRequest>" (no line feeds but the two shown). The
// first argument is not used.
KMX_API char* BuildConnectionInformationRequest(void* reserved, int station, int version,
                                                int* length);

// Allocates and fills the information record of the reply; *version receives the reply's
// version (1 and 2 are accepted, both of this layout). *out is null unless the result is 0.
// 22 for a missing element or version, another version, a connection "name" missing ahead of
// "openFiles", a name list holding fewer names than its count or a negative count; 12.
KMX_API unsigned int ScanConnectionInformationReply(char* reply, int replyLength, int* version,
                                                    ConnectionInformation** out);

// Asks for the information of one station in the version *version names; *version receives
// the version answered and *out the record (free it). The reply is not checked for an error
// result: an error reply fails the scan (22). 0xFFFFFFFF when the request can't be built.
KMX_API unsigned int GetConnInfo(unsigned long station, int* version,
                                 ConnectionGeneralInfo_v1** out);

// The name list scanners of the information record. Finds "openFiles" (or "securityEquals")
// in [*position, end), reads its "openFilesCount" (or "secEqualsCount") into *count and copies
// that many "name" elements of the list, one behind the other and each terminated, to
// *writePosition, never at or past areaEnd. On success *writePosition is the byte behind the
// last name and *position lies inside the list, behind which the next list is searched.
// 22 for a missing list, count or name and for a negative count; 75 when a name doesn't fit.
KMX_API unsigned int GetOpenFiles(char** position, char* end, int* count, char* areaEnd,
                                  char** writePosition);
KMX_API unsigned int GetSecurityEquals(char** position, char* end, int* count, char* areaEnd,
                                       char** writePosition);

// "<kmxConsoleRequest><serverConnInfo></serverConnInfo></kmxConsoleRequest>".
KMX_API char* BuildServerConnInfoRequest(int* length);

// Reads the summary; *version receives the reply's version, which must be 1. A missing element
// gives 22; the fields read before it keep their values.
KMX_API unsigned int ScanServerConnInfoReply(char* reply, int replyLength, int* version,
                                             ServerConnInfo_v1* info);

// Zeroes *info, asks for the summary and reads it. errorText (may be null) receives the
// daemon's error text cut to errorTextSize bytes with its terminator (0 stands for 256).
// 22 when the request can't be built.
KMX_API unsigned int GetServerConnInfo(ServerConnInfo_v1* info, unsigned long errorTextSize,
                                       char* errorText);

// ---- Clearing connections, messages and login control.
//
// The senders dump their request and reply through the common client log when it is set and
// return 0, 22 when the request can't be built or the reply lacks its element, the transport's
// status or the daemon's error result.

// Modes of BuildClearConnectionRequest.
constexpr int CLEAR_LISTED_STATIONS = 0;     // the stations listed
constexpr int CLEAR_NOT_LOGGED_IN = 1;       // every connection that is not logged in
constexpr int CLEAR_ALL_BUT_EXCEPTIONS = 2;  // every connection but those listed

// "<kmxConsoleRequest><clearConnection>[<allStations>NLI|All</allStations>]
// <stationNumberCount>N</stationNumberCount>" then one "<stationNumberTag>S</stationNumberTag>"
// per station ("exceptionNumberTag" in mode 2), then "</clearConnection></kmxConsoleRequest>".
// No pid attribute. Null when it can't be allocated, for a negative count or null length, and
// for null stations with a count above 0.
KMX_API char* BuildClearConnectionRequest(int mode, int count, int* stations, int* length);
// 0 when the reply holds "kmxConsoleReply" and in it "clearConnection", else 22.
KMX_API unsigned int ScanClearConnectionReply(char* reply, int replyLength);
// Clears one station.
KMX_API unsigned int ClearAConnection(int station);
// Clears every connection that is not logged in.
KMX_API unsigned int ClearAllNLIConnections();
// Clears every connection but the count exceptions given (a count of 0 clears all). The
// numbers are sent as they are: check a typed list first with ValidateExceptionInput and
// GetExceptionIDs.
KMX_API unsigned int ClearConnectionWithExceptions(int* exceptions, int count);

// "<kmxConsoleRequest pid="P"><broadcastMessage>\n<stationList>" then, only when toAll is 0,
// one "<stationNumberTag>S</stationNumberTag>" for each of the count stations that follow as
// int arguments, in argument order, then "</stationList><message>M</message>\n
// </broadcastMessage></kmxConsoleRequest>". An empty station list reaches every connection.
// The message goes out unchanged. The first argument is not used. Null when it can't be
// allocated or message or length is null.
KMX_API char* BuildSendMessageRequest(void* reserved, int* length, char* message, int toAll,
                                      int count, ...);
// 0 when the reply holds "kmxConsoleReply" and in it "broadcastMessage", else 22.
KMX_API unsigned int ScanSendMessageReply(char* reply, int replyLength);
KMX_API unsigned int SendMessageToAll(char* message);
KMX_API unsigned int SendMessageToConnection(int station, char* message);

// "<kmxConsoleRequest pid="P"><enableLogin>\n<enable/>\n</enableLogin></kmxConsoleRequest>",
// and the same with "disableLogin" and "<disable/>".
KMX_API char* BuildEnableLoginRequest(int* length);
KMX_API char* BuildDisableLoginRequest(int* length);

// Room for the text of ScanEnableDisableCommandReply: 100 characters and the terminator.
constexpr int ENABLE_DISABLE_TEXT_SIZE = 101;
// Returns the reply's error result (0 for none). Independently of it, text (when given, of
// ENABLE_DISABLE_TEXT_SIZE bytes) receives the content of the reply's first "string" element
// when that holds at most 100 characters; otherwise it is left empty.
KMX_API unsigned int ScanEnableDisableCommandReply(char* reply, int replyLength, char* text);

// Checks a typed list of exception stations: digits and commas, spaces between them, a digit
// first and last, no two commas with only spaces between ("1,5, 7" and "3 ,4" pass; "1,,2",
// "1, ,2", ",1", "1," and "1a" don't). 0 when valid, 0xFFFFFFFF otherwise (also for null).
KMX_API unsigned int ValidateExceptionInput(char* text);
// Converts a checked list into numbers: text is split at its commas (they are overwritten
// with zeros) and each piece read as a decimal number into ids, which must hold one entry more
// than text has commas; *count receives the numbers stored. 22 (and a count of 0) for a null
// argument.
KMX_API unsigned int GetExceptionIDs(int* ids, char* text, int* count);

// ---- Open files and locks.
//
// The open-file and lock lists are handed to a callback entry by entry. The functions with a
// log argument dump the request and reply through it and log a transport failure as
// "IPCServRequest rc=N" (the close functions dump only the reply and log no failure); a null
// log logs nothing. Besides the common results: 34 (scan position at or past the reply end),
// 119 (a request text that would not fit its buffer) and a callback's non-zero result.

// The open files of one connection on one volume.
struct ConnOpenFileInfo {
  int32_t stationNumber;
  int32_t openFilesCount;  // names in openFiles
  char userName[520];
  // Packed list of openFilesCount terminated names, one behind the other, in a heap block of
  // the walker's. The walker frees it before the next entry and at the end; a callback keeps
  // the names by setting openFiles to null in the record it was given, and then frees the
  // block itself with free.
  char* openFiles;
};
static_assert(offsetof(ConnOpenFileInfo, openFilesCount) == 4);
static_assert(offsetof(ConnOpenFileInfo, userName) == 8);
static_assert(offsetof(ConnOpenFileInfo, openFiles) == 528);
static_assert(sizeof(ConnOpenFileInfo) == 536);

// One lock on a file.
struct FileLockInfo {
  uint32_t stationNumber;
  uint32_t taskNumber;
  uint32_t accessRights;
  uint32_t kmxFileHandle;
  char userName[516];
};
static_assert(offsetof(FileLockInfo, taskNumber) == 4);
static_assert(offsetof(FileLockInfo, accessRights) == 8);
static_assert(offsetof(FileLockInfo, kmxFileHandle) == 12);
static_assert(offsetof(FileLockInfo, userName) == 16);
static_assert(sizeof(FileLockInfo) == 532);

typedef int (*VolumeOpenFilesCallback)(ConnOpenFileInfo* entry, void* context);
typedef int (*ConnVolumeOpenFilesCallback)(ConnOpenFileInfo* entry, char* volumeName,
                                           void* context);
typedef int (*FileLockCallback)(FileLockInfo* entry, void* context);

// "<kmxConsoleRequest pid="P"><listOpenFilesByConnection>\n<volumeName>V</volumeName>
// <startIndex>S</startIndex><maxItems>1</maxItems>\n</listOpenFilesByConnection>
// </kmxConsoleRequest>" (the start index always, also -1). Null when it can't be allocated or
// an argument is null.
KMX_API char* BuildVolumeOpenFilesRequest(const char* volumeName, int startIndex, int* length);

// Reads a reply's "iterationInfo": *more is true when its "moreFlag" begins with "Yes" in any
// letter case, *count is its "stationNumberCount" and *nextStartIndex its "startIndex". The
// outputs start at false and 0; 22 for a missing element.
KMX_API unsigned int GetIterationInfo(char* reply, int replyLength, bool* more, int* count,
                                      int* nextStartIndex);

// Scans the "connectionTag" at reply + *offset into *entry: the station, the user name and the
// open-file names, which go into the areaSize bytes at entry->openFiles. The elements are
// looked for inside that entry only. *offset is moved past the entry on success. 22 for a
// missing element or a text that doesn't fit, 75 when the names don't fit the area, 34 when
// *offset is at or past the reply end.
KMX_API unsigned int ScanVolumeOpenFilesReply(char* reply, int replyLength, int* offset,
                                              int areaSize, ConnOpenFileInfo* entry);

// Walks the open files of every connection on the volume, one page per connection, calling
// back once per connection. An entry that can't be read is stepped over. 71 (EPROTO) when a
// page names a further page that starts no higher than itself.
KMX_API unsigned int GetVolumeOpenFiles(char* volumeName, VolumeOpenFilesCallback callback,
                                        Logger* log, void* context);

// The open files of one connection on the volume: at most one callback, and only when the
// daemon answers with exactly that station. The callback's result, else 0 or a failure.
KMX_API unsigned int GetConnVolumeOpenFiles(int station, char* volumeName,
                                            ConnVolumeOpenFilesCallback callback, Logger* log,
                                            void* context);

// "<kmxConsoleRequest pid="P"><listFileLocksByFile>\n<fileName>F</fileName>\n
// </listFileLocksByFile></kmxConsoleRequest>" into *request (its length in *length; both null
// and 0 first). 0, 12, 119, or 22 for a null argument.
KMX_API unsigned int BuildFileLockRequest(char* fileName, char** request, int* length);

// The reply's "actualLockCount" (decimal), found anywhere in it. 22 when missing.
KMX_API unsigned int GetActualCount(char* reply, int replyLength, int* count);

// Scans the "connectionTag" at reply + *offset: "stationNumberTag", "taskNuber",
// "accessRights", "kmxFileHandle" and "userName", in this order, inside that entry. *offset is
// moved past the entry on success. 22 for a missing element or a user name that doesn't fit,
// 34 when *offset is at or past the reply end.
KMX_API unsigned int ScanFileLocksByFileReply(char* reply, int replyLength, int* offset,
                                              int reserved, FileLockInfo* entry);

// Calls back once per lock on the file. 0 when every lock the reply counts was delivered (or
// the callback stopped the walk with 0), else the last entry's scan failure (22 or 34), or the
// callback's non-zero result. An entry that can't be read is stepped over.
KMX_API unsigned int GetFileLockInfo(char* fileName, FileLockCallback callback, Logger* log,
                                     void* context);

// "<kmxConsoleRequest pid="P"><fileClose>\n<fileName>F</fileName>\n</fileClose>
// </kmxConsoleRequest>". 0, 12, or 22 for a null argument.
KMX_API unsigned int BuildCloseFileRequest(char* fileName, char** request, int* length);
// 0 when the reply holds "kmxConsoleReply", in it "fileClose" and in that "fileName". A missing
// envelope or "fileClose" writes the line "error from reply start" to standard output: 22.
KMX_API unsigned int ScanCloseFileReply(char* reply, int replyLength, void* reserved);
// Closes the file (a "VOLUME:path" name). 0 or a failure.
KMX_API unsigned int CloseFileRequest(char* fileName, Logger* log);

// "<kmxConsoleRequest pid="P"><closeConnectionLocksTag>\n<stationNumberTag>S
// </stationNumberTag>\n</closeConnectionLocksTag></kmxConsoleRequest>". 0, 12, or 22.
KMX_API unsigned int BuildCloseConnectionLocksRequest(int station, char** request, int* length);
// As ScanCloseFileReply for "closeConnectionLocksTag" (no further element).
KMX_API unsigned int ScanCloseConnectionLocksReply(char* reply, int replyLength);
// Releases every lock of the station.
KMX_API unsigned int CloseConnectionLocksRequest(int station, Logger* log);
