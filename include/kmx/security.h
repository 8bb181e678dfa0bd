// The security policy: encryption, multi-factor authentication, cipher strength, details report.
//
// kmxserv keeps whether connections must be encrypted and whether multi-factor authentication
// (MFA) is enforced, server-wide and per volume, the cipher strength and the grace times of
// both enforcements. The requests below query and change that policy and read the details
// report into a tree of records; the Kmxlib functions combine them for a front end.
//
// The requests are console requests on the library socket name: a caller of the request
// functions calls OpenIPCServLib first; the Kmxlib functions set and clear the name
// themselves. Request texts are malloc'd and released by the caller with free (the exchange
// functions release their own). A text copied out of a reply never goes past its field: a
// longer text fails that level's scan with 22.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kmx/export.h"
#include "kmx/logger.h"

// ---------------------------------------------------------------------------------------
// The details report

// Bits of a volume's or path's enforcedFlag; every other bit is dropped by the scan.
constexpr uint32_t KMX_SEC_ENFORCED_ENCRYPTION = 0x2000;
constexpr uint32_t KMX_SEC_ENFORCED_MFA = 0x1000;

// One path of a volume.
struct KmxSecPathDetails_s {
  char* path;             // its own allocation, zero-terminated
  uint32_t enforcedFlag;  // filtered
};

// One volume of a resource.
struct KmxSecVolDetails_s {
  char volumeName[64];
  int32_t volumeID;
  uint32_t enforcedFlag;  // filtered
  int32_t numberOfEntries;
  KmxSecPathDetails_s* paths;  // numberOfEntries records, or null
};

// One resource (a share).
struct KmxSecResourceDetails_s {
  char name[256];
  int32_t enforcedFlag;  // as the daemon reports it, every bit kept
  int32_t volumeCount;
  KmxSecVolDetails_s* volumes;  // volumeCount records, or null
};

// The whole report.
struct KmxSecDetails_s {
  uint32_t encryption;
  uint32_t enforceMFA;
  uint32_t cipherStrength;
  char encGraceTime[256];
  char MFAGraceTime[256];
  int32_t resourceCount;
  uint32_t totalDataSize;
  KmxSecResourceDetails_s* resources;  // resourceCount records, or null
};

// Size of the buffer a security command is written into.
constexpr int KMX_SEC_REQUEST_SIZE = 4096;
// Most bytes of error text IPCSecurity writes, its terminating zero included.
constexpr int KMX_SEC_ERROR_TEXT_SIZE = 256;

// ---------------------------------------------------------------------------------------
// Requests and replies

// A security command: <kmxConsoleRequest pid="N"><security>\n<securityCmd>\n<name>command
// </name>, then <securityOpt> with options[0] when it is set, and for a command beginning
// (in any letter case) with "Enforce-MFA ", "encrypt " or "enforce" also <securityOpt2> to
// <securityOpt5> with each of options[1] to options[4] that is set; then \n</securityCmd>
// \n</security></kmxConsoleRequest>. `options` points at five texts (each may be null). Null
// for a null command or option list, or when the text would come within 100 bytes of
// KMX_SEC_REQUEST_SIZE.
KMX_API char* BuildSecRequest(const char* command, char** options, int* length);

// Builds and sends a security command. 22 for a null command or option list, 12 when the
// text can't be built, else the transport's result. After a successful send *checkResult
// receives the reply's error check result (the daemon's result code), errorText (may be
// null; at least KMX_SEC_ERROR_TEXT_SIZE bytes) its error text, cut to that size, and
// *reply and *replyLength the reply text, which the caller frees (a null reply pointer: it
// is released here). Nothing is logged.
KMX_API unsigned int IPCSecurity(const char* command, char** options, unsigned int* checkResult,
                                 unsigned int* replyLength, char** reply, char* errorText);

// Asks the server's enforcement state: `which` 1 for encryption ("Get-Enforce-ENCRYPT"), 0
// for MFA ("Get-Enforce-MFA"). The state is the daemon's result code of the command; *status
// (may be null) receives it, or 0 when the exchange failed. 22 for another `which` (nothing
// is sent), else the transport's result.
KMX_API unsigned int GetKMXServerSecurityStatus(int which, unsigned int* status);

// The outcome of an "enforce" command, from the reply's "securityReply" text: -2, or the
// decimal number after the first "!" that follows the first "*" ("done*ok!2" gives 2). An
// empty text leaves *result unchanged. The element scanner's result when "kmxConsoleReply"
// or "security" is missing; 22 when "securityReply" is (also as <securityReply/>).
KMX_API unsigned int ScanSecurityEnforceReply(char* reply, int replyLength, int* result);

// <kmxConsoleRequest><securityDetails>, <serverConfig/> when withServerConfig is not 0,
// </securityDetails></kmxConsoleRequest>.
KMX_API char* BuildSecurityDetailsRequest(int* length, int withServerConfig);

// The details report of the named volumes, one page: <kmxConsoleRequest pid="N">
// <securityDetails>\n<pageNum>, <size>, <volumeCount>, one <volume><name> per name, then
// \n</securityDetails></kmxConsoleRequest>. Null when a name (or the list, with a positive
// count) is null.
KMX_API char* BuildSharesSecurityDetailsRequest(int volumeCount, char** volumeNames, int pageNum,
                                                int size, int* length);

// Fetch the details report into *details, which the caller has zeroed; the tree hangs off it
// also after a failed scan, for the caller to free (KmxlibFreeSecurityResDetails for each
// resource, then free the array). The reply is dumped through `log` when it is given (the
// request is not). 22 for null arguments (or names, as above), the transport's result, the
// daemon's error result, or the scan's.
KMX_API unsigned int GetSecurityDetails(Logger* log, KmxSecDetails_s* details,
                                        int withServerConfig);
KMX_API unsigned int GetSharesSecurityDetails(Logger* log, int volumeCount, char** volumeNames,
                                              int pageNum, int size, KmxSecDetails_s* details);

// The four levels of the details scan. *offset is the scan position from the reply start,
// advanced past each element scanned (0 for the resource scan starts at the report's body).
// Results: 0; 12 out of memory; 22 a required element missing, a text longer than its
// field, a count that is negative or asks for more records than the reply could hold (the
// counts of all levels of one scan together), an empty reply, or offset 0 where one is
// needed; 34 an offset at or past the reply end.
//
// The whole report scan filters the volume and path flags with its own report's
// "encryption" and "enforceMFA" and remembers both for the process; a volume or path scan
// called on its own filters with the remembered values (0 before any report was read): the
// encryption bit is kept for an encryption setting of 1 or 3, the MFA bit for an MFA
// setting of 0 or 2.
KMX_API unsigned int ScanSecurityDetailsReply(char* reply, int replyLength,
                                              KmxSecDetails_s* details);
KMX_API unsigned int ScanSecurityResDetailsReply(char* reply, int replyLength, int* offset,
                                                 KmxSecResourceDetails_s* resource);
KMX_API unsigned int ScanSecurityVolDetailsReply(char* reply, int replyLength, int* offset,
                                                 KmxSecVolDetails_s* volume);
KMX_API unsigned int ScanSecurityPathDetailsReply(char* reply, int replyLength, int* offset,
                                                  KmxSecPathDetails_s* path);

// ---------------------------------------------------------------------------------------
// Management API (sets and clears the library socket name; logs nothing)

// Result codes of the management functions.
constexpr unsigned int KMX_SEC_ENCRYPTION_REFUSED = 1004;  // by the encryption state (2 or 3)
constexpr unsigned int KMX_SEC_MFA_REFUSED = 1005;         // by the MFA state (1 or 2)
constexpr unsigned int KMX_SEC_VOLUME_OUTCOME_1 = 1006;    // the daemon's outcome 1
constexpr unsigned int KMX_SEC_VOLUME_OUTCOME_2 = 1007;    // the daemon's outcome 2
constexpr unsigned int KMX_SEC_VOLUME_OUTCOME_0 = 1008;    // the daemon's outcome 0
constexpr unsigned int KMX_SEC_SERVER_ENCRYPTION_OFF = 1014;

// Enforce, or stop enforcing, encryption or MFA on one volume. 22 for a null name; the
// state query's transport failure; 1004 (encryption state 2 or 3), 1014 (encryption state
// 0) or 1005 (MFA state 1 or 2) before anything is changed; the command's transport result;
// then from the daemon's outcome: -1 gives 22, 0 gives 1008, 1 gives 1006, 2 gives 1007,
// anything else (or a reply with an error result or no text) 0.
KMX_API unsigned int KmxlibEnforceEncToVolume(char* volumeName);
KMX_API unsigned int KmxlibDisableEncToVolume(char* volumeName);
KMX_API unsigned int KmxlibEnforceMFAToVolume(char* volumeName);
KMX_API unsigned int KmxlibDisableMFAToVolume(char* volumeName);

// The server-wide settings. `value` exactly "Yes" or "No" (MFA), "enable", "disable" or
// "enforce" (encryption), "low", "medium" or "high" (cipher strength); graceTime at most 72
// hours. 22 for other values; the state query's transport failure; 1005 for "Yes" with MFA
// state 1 or 2, 1004 for "enforce" with encryption state 2 or 3; else the command's
// transport result (the daemon's answer is not looked at).
KMX_API unsigned int KmxlibChangeKmxServerMFASetting(char* value, unsigned int graceTime);
KMX_API unsigned int KmxlibChangeKmxServerEncryptSetting(char* value, unsigned int graceTime);
KMX_API unsigned int KmxlibChangeKmxServerCipherStrength(char* value);

// Both enforcement states; a null pointer is not asked. A state that can't be read is 0.
KMX_API void KmxlibGetServerSecurityConf(unsigned int* encryptionState, unsigned int* mfaState);

// The details report as a new tree in *details (null on failure), freed with
// KmxlibFreeSecurityDetails. 22 for a null details, 12 out of memory, else as
// GetSecurityDetails and GetSharesSecurityDetails.
KMX_API unsigned int KmxlibGetSecurityDetails(KmxSecDetails_s** details, int withServerConfig);
KMX_API unsigned int KmxlibGetSharesSecurityDetails(int volumeCount, char** volumeNames,
                                                    int pageNum, int size,
                                                    KmxSecDetails_s** details);

// ---------------------------------------------------------------------------------------
// Freeing a details tree

// Free a whole tree (the record too), or the arrays below one resource or one volume (their
// array pointers become null; the records themselves belong to their arrays). Null is
// accepted, and so is a null array whatever its count says.
KMX_API void KmxlibFreeSecurityDetails(KmxSecDetails_s* details);
KMX_API void KmxlibFreeSecurityResDetails(KmxSecResourceDetails_s* resource);
KMX_API void KmxlibFreeSecurityVolDetails(KmxSecVolDetails_s* volume);
