// Server status: statistics, configuration, threads, SET commands, diagnostics, logger levels.
//
// Console requests to kmxserv (request code 0xDEADBEEF on the library socket name). Only
// GetServerStats and KmxlibSetKmx2ZafLogLevel send their request themselves; for the other
// requests the library writes the text and reads the reply, and the caller sends it. The log
// level of the console tool is read and set by running /sbin/kmxcon.
//
// Build functions return a text in a malloc'd buffer that the caller releases with free, and
// its length (without a terminating zero) through the length pointer; null when out of memory
// or, where said, for bad arguments.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kmx/export.h"
#include "kmx/logger.h"

// ---- Records.

// Server statistics ("serverStatistics", version 1).
struct ServerStatistics_v1 {
  uint64_t packetsAccepted;
  uint64_t packetsDumped;
  uint64_t kmxRequests;
  uint64_t kmxDuplicateReplies;
  uint64_t bytesRead;
  uint64_t bytesWritten;
  uint32_t serverUpTime;
  int32_t logAllowed;
  int32_t maximumConnectionSlots;
  int32_t peakConnectionSlots;
  int32_t connectionSlotsInUse;
  int32_t connectionSlotsAvailable;
  int32_t numberOfOpenFiles;
  int32_t numberOfMountedVolumes;
};
static_assert(sizeof(ServerStatistics_v1) == 80);
static_assert(offsetof(ServerStatistics_v1, bytesWritten) == 40);
static_assert(offsetof(ServerStatistics_v1, serverUpTime) == 48);
static_assert(offsetof(ServerStatistics_v1, logAllowed) == 52);
static_assert(offsetof(ServerStatistics_v1, numberOfMountedVolumes) == 76);

// Size of the text fields of ServerConfigInfo_v1: 127 characters and the terminator.
#define KMX_SERVER_CONFIG_TEXT_SIZE 128

// Server configuration ("serverConfig", version 1).
struct ServerConfigInfo_v1 {
  char kmxServerName[KMX_SERVER_CONFIG_TEXT_SIZE];
  char kmxServerProductVersion[KMX_SERVER_CONFIG_TEXT_SIZE];
  char kmxServerFileServerVersion[KMX_SERVER_CONFIG_TEXT_SIZE];
  char kmxServerVersion[KMX_SERVER_CONFIG_TEXT_SIZE];
  int32_t kmxAllowUncryptedPasswords;
  int32_t kmxMixedModePath;
  int32_t kmxOSLanguageID;
  int32_t kmxBoundaryCheck;
  int32_t kmxFileCommit;
  int32_t kmxLocalLoginInfo;
};
static_assert(sizeof(ServerConfigInfo_v1) == 536);
static_assert(offsetof(ServerConfigInfo_v1, kmxServerVersion) == 384);
static_assert(offsetof(ServerConfigInfo_v1, kmxAllowUncryptedPasswords) == 512);
static_assert(offsetof(ServerConfigInfo_v1, kmxLocalLoginInfo) == 532);

// Size of the name and value of one SET parameter: 4095 characters and the terminator.
#define KMX_SET_TEXT_SIZE 4096

// One SET parameter as the server configuration reply of version 2 carries it.
struct ServerConfigSet_v2 {
  char name[KMX_SET_TEXT_SIZE];
  char value[KMX_SET_TEXT_SIZE];
};
static_assert(sizeof(ServerConfigSet_v2) == 8192);
static_assert(offsetof(ServerConfigSet_v2, value) == 4096);

// Thread and stream figures ("threads").
struct ServerThreadsInfo {
  int32_t currAsynceDirThreads;
  int32_t maxAsynceDirThreads;
  int32_t peakAsynceDirThreads;
  int32_t currQueuedeDirRequests;
  int32_t peakQueuedeDirRequests;
  int32_t activeSSGThreads;
  int32_t addlSSGThreads;
  int32_t totalKMXStreams;
  float averageSSGThreadLoad;
  int32_t peakSSGThreads;
  int32_t peakKMXStreams;
  float peakAverageSSGThreadLoad;
};
static_assert(sizeof(ServerThreadsInfo) == 48);
static_assert(offsetof(ServerThreadsInfo, averageSSGThreadLoad) == 32);
static_assert(offsetof(ServerThreadsInfo, peakAverageSSGThreadLoad) == 44);

// Called by GetServerStats once per "parm" entry with the caller's context and the entry's
// content (not terminated, valid for the call only: it lies in the reply buffer) and its
// length. The content can be taken apart with XMLParseParmEntry. 0 asks for the next entry;
// any other value stops the walk and becomes GetServerStats' result.
typedef int (*ServerStatsCallback)(void* context, char* data, unsigned int length);

// ---- Statistics as typed entries.

// "<kmxConsoleRequest><serverStatistics><versionTag>V</versionTag></serverStatistics>
// </kmxConsoleRequest>" (one line, no process id) in a 256-byte buffer.
KMX_API char* BuildServerStatsRequest(int version, int* length);

// The next "parm" entry of a statistics reply. *offset is a byte offset into the reply, 0
// before the first call (the walk then starts in the content of "serverStatistics"), moved
// past the entry on success. *data and *dataLength receive the entry's content (an
// empty-element entry gives length 0). 0; 22 for an empty reply, a missing envelope or
// "serverStatistics", no further entry or a null offset; 34 when the offset is at or past the
// end of the reply.
KMX_API unsigned int ScanServerStatsReply(char* reply, int length, int* offset, char** data,
                                          int* dataLength);

extern "C" {

// The whole exchange: asks for the statistics of the version, checks the reply for an error
// result and hands every entry to callback. With a logger the request and the reply are
// dumped and a transport failure is logged as "IPCServRequest rc=%d". 0 (also when the reply
// holds no entry); 22 for a null callback (nothing sent); 12 when the request can't be
// written; the transport's code; the reply's error result; or the callback's non-zero result.
KMX_API unsigned int GetServerStats(int version, ServerStatsCallback callback, Logger* logger,
                                    void* context);

// ---- Statistics as a record.

// "<kmxConsoleRequest pid="N"><serverStatistics>\n<versionTag>V</versionTag>\n
// </serverStatistics></kmxConsoleRequest>" in a 256-byte buffer. The first argument is not
// read.
KMX_API char* BuildServerStatisticsRequest(void* unused, int version, int* length);

// Finds "serverStatistics" in the reply and its "versionTag" into *version (when given).
// With a null stats only the version is read (0). Version 1 fills every field in the order
// of the record; the first missing element ends the scan (the fields before it are filled).
// 0; 22 for a missing "serverStatistics", "versionTag" or field, or a version other than 1.
KMX_API unsigned int ScanServerStatisticsReply(char* reply, int length, unsigned int* version,
                                               ServerStatistics_v1* stats);

// ---- Server configuration.

// "<kmxConsoleRequest pid="N"><serverConfig>\n<versionTag>V</versionTag>...
// \n</serverConfig></kmxConsoleRequest>". Version 2 takes two further arguments, the
// parameter's name and its value (const char*, neither null), written as "name" and "set";
// its buffer is sized for them. Null for any other version, or a null name or value. The
// first argument is not read.
KMX_API char* BuildServerConfigRequest(void* unused, int version, int* length, ...);

// Reads "serverConfig" of a "kmxConsoleReply": "versionTag" into *version (when given), then,
// with a record, version 1 into a ServerConfigInfo_v1 (texts of at most 127 characters) or
// version 2 into a ServerConfigSet_v2 (name from "name", value from "set", each at most 4095
// characters). 0; 22 for a missing element, a text too long for its field, or another
// version.
KMX_API unsigned int ScanServerConfigReply(char* reply, int length, unsigned int* version,
                                           void* record);

// ---- Threads.

// "<kmxConsoleRequest pid="N"><threads>\n\n</threads></kmxConsoleRequest>" (256 bytes).
KMX_API char* BuildThreadsRequest(int* length);

// Reads the twelve figures, each looked up by its element name in the whole reply. A missing
// or empty-element figure leaves its field as it was and writes a line to the standard error
// stream ("\nScanThreadsReply:Error- failed for TAG, err = 2!\n", or "..., data is null!\n"
// for an empty-element tag). The loads are read in the C locale. 0; 22 for a null record or a
// reply without "threads".
KMX_API unsigned int ScanThreadsReply(char* reply, int length, ServerThreadsInfo* threads);

// ---- SET commands.

// "<kmxConsoleRequest pid="N"><set>\n<versionTag>V</versionTag><attributes>A</attributes>
// ...\n</set></kmxConsoleRequest>" where ... is "<browse>1</browse>" without name and value
// (all parameters), "<name>NAME</name>" with a name (read it), and "<name>NAME</name>
// <string>VALUE</string>" with a name and a non-empty value (set it). The buffer is sized for
// the name and the value. Null for a value without a name.
KMX_API char* BuildSetCommandRequest(int* length, int version, int attributes, char* name,
                                     char* value);

// Walks a SET reply. name and value, when given, hold KMX_SET_TEXT_SIZE bytes. *offset is 0
// before the first call, which positions the walk at the content of "set".
//   name given: the next "name" element; its content into name, its attribute "value" into
//     value (when given; emptied when the attribute is absent);
//   only value: the next "string" element's content into value;
//   neither: 0 on the first call, 34 on a later one.
// 0; 22 for an empty reply, a missing envelope or "set", no further element or a null
// offset; 34 when the offset is at or past the end of the reply; 75 for a name or value of
// more than 4095 characters, with the offset moved past the element so that the walk can go
// on (the buffers are then empty).
KMX_API unsigned int ScanSetCommandReply(char* reply, int length, int* offset, char* name,
                                         char* value);

// ---- Diagnostics.

// "<kmxConsoleRequest pid="N"><diagnostics>\n<diagLevel>L</diagLevel>[<resetAll>1</resetAll>]
// \n</diagnostics></kmxConsoleRequest>", resetAll written when resetAll is non-zero.
KMX_API char* BuildDiagRequest(int* length, int level, int resetAll);

// Reads such a request: "diagLevel" as a decimal into *level (when given), *resetAll (when
// given) 1 when a "resetAll" element is present, else 0. 0; 22 for an empty request or a
// missing "diagLevel".
KMX_API unsigned int ScanDiagRequest(char* request, int length, int* level, int* resetAll);

// Size of the value buffer of ScanDiagReply: 255 characters and the terminator.
#define KMX_DIAG_VALUE_SIZE 256

// Walks the "diagValue" elements of a diagnostics reply (they follow the content start of
// "diagLevel"). *offset is 0 before the first call and moved past each element. The content
// goes into value (KMX_DIAG_VALUE_SIZE bytes, when given), the attribute "value" as a decimal
// into *number (when given). 0; 22 for a missing envelope, "diagnostics", "diagLevel", no
// further "diagValue", a null offset, or a missing attribute "value" (the text and the offset
// are then already set); 34 when the offset is at or past the end; 75 for a content of more
// than 255 characters (offset moved past it, value empty).
KMX_API unsigned int ScanDiagReply(char* reply, int length, int* offset, char* value,
                                   int* number);

// ---- Logger levels.

// "<kmxConsoleRequest pid="N"><logger>\n<fileName>FILE</fileName>LEVEL\n</logger>
// </kmxConsoleRequest>", where LEVEL is, for the level words Debug, Dump, Error, Everything
// or All, Info, Nothing and Warning (any case), "<filter><levelWORD/></filter>" and for any
// other text "<set>TEXT</set>" ("get" reads the level). The buffer is sized for the texts.
// Null for a null level or file name.
KMX_API char* BuildLoggerLevelRequest(int* length, const char* level, const char* fileName);

// Size of the value buffer of ScanLoggerLevelReply: 31 characters and the terminator.
#define KMX_LOGGER_LEVEL_SIZE 32

// Finds "logger" in a "kmxConsoleReply" and copies its "value" into value
// (KMX_LOGGER_LEVEL_SIZE bytes); with a null value only the elements are checked. 0; 22 for
// an empty reply, a missing element, or a value of more than 31 characters (value then left
// as it was).
KMX_API unsigned int ScanLoggerLevelReply(char* reply, int length, char* value);

// Sets the level of the storage bridge's log ("kmx2zaf.log") through kmxserv. Sets the
// library socket name to "/tmp/.kmxserv" and clears it before returning. 0; 22 for a null
// level (nothing sent); 12 when the request can't be written; the transport's code or the
// reply's error result.
KMX_API unsigned int KmxlibSetKmx2ZafLogLevel(const char* level);

// ---- Storage bridge texts (sent by the caller to kmx2zaf).

// "<kmx2zaf_request pid="N"><change_logging_level>\n<options>OPTIONS</options>\n
// </change_logging_level></kmx2zaf_request>". Null for null options.
KMX_API char* BuildChangeLogLevel(const char* options, int* length);
// "<kmx2zaf_request pid="N"><versionTag>\n\n</versionTag></kmx2zaf_request>".
KMX_API char* BuildGetVersion(int* length);

// ---- The console tool's log level (/sbin/kmxcon).

// Size of the level buffer of GetKmxconLoglevel: the level word is at most 31 characters.
#define KMX_KMXCON_LEVEL_SIZE 32

// Runs "/sbin/kmxcon log kmxcon.log get" and reads its output for the first line of 29 to 59
// characters (newline included) that begins "kmxcon.log logging level is "; the rest of that
// line without blanks goes into level (KMX_KMXCON_LEVEL_SIZE bytes). 0, also when no line
// counts (level then left as it was); 1 when the tool can't be started; 22 for a null level.
KMX_API int GetKmxconLoglevel(char* level);

// Runs "/sbin/kmxcon log kmxcon.log LEVEL" and returns the status that system() reports
// (the tool's exit status times 256). The level is one word of letters, digits, '_', '-' and
// '=' (as "INFO" or "LIMIT=8192"): anything else, or a null or empty level, gives 22 and runs
// nothing.
KMX_API int KmxlibSetKmxconLoglevel(const char* level);

// ---- The library's build stamp.

// "VeRsIoN = " followed by the stamp: build date, time and the library's version.
KMX_API extern char* changes_log_version;
// The stamp alone, without the "VeRsIoN = " prefix.
KMX_API const char* get_changes_log_version(void);

}  // extern "C"
