// Trustees: requests, resync from the storage side, name forms and the sync check.
//
// Trustee and inherited-rights requests are console requests to kmxserv on the library
// socket name (call OpenIPCServLib first). Request texts are malloc'd; the caller of a Build
// function releases them with free. Texts are sent as given, without reserved-character
// encoding. Rights and masks travel as one number, written "0x%08lx".
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/time.h>

#include "kmx/export.h"
#include "kmx/logger.h"

// ---------------------------------------------------------------------------------------
// Trustee and inherited-rights requests

// Longest volume name the single requests accept (longer: -702, nothing is sent).
constexpr size_t KMX_TRUSTEE_VOLUME_NAME_MAX = 15;
// Result for a volume name over KMX_TRUSTEE_VOLUME_NAME_MAX characters.
constexpr unsigned int KMX_TRUSTEE_NAME_TOO_LONG = 0xFFFFFD42u;  // -702
// Size of the trustee name buffer of ScanViewTrusteeReply: names of at most 4095 bytes.
constexpr size_t KMX_TRUSTEE_DN_SIZE = 4096;
// Size of the errorText buffers of the IPC functions (the daemon's error text, cut).
constexpr size_t KMX_TRUSTEE_ERROR_TEXT_SIZE = 256;

// Request builders: the text in a new buffer of the arguments' lengths plus 256 bytes, its
// length in *length. Null for a null argument or when the buffer can't be allocated.
// <kmxConsoleRequest><addTrustee><volumeName>V</volumeName><dn>D</dn><path>P</path>
// <rights>0x%08lx</rights></addTrustee></kmxConsoleRequest>, one line.
KMX_API char* BuildAddTrusteeRequest(const char* volumeName, const char* dn, const char* path,
                                     unsigned long rights, int* length);
// "removeTrustee" with volumeName, dn, path.
KMX_API char* BuildRemoveTrusteeRequest(const char* volumeName, const char* dn, const char* path,
                                        int* length);
// "trusteeList" with volumeName, path, startIndex (0x%08lx).
KMX_API char* BuildViewTrusteewRequest(const char* volumeName, const char* path,
                                       unsigned long startIndex, int* length);
// "inheritedRightsFilter" holding "set" with volumeName, path, rights (0x%08lx).
KMX_API char* BuildSetInheritedRightsMaskRequest(const char* volumeName, const char* path,
                                                 unsigned long mask, int* length);
// "inheritedRightsFilter" holding "getAllEffectiveRights" with volumeName, path.
KMX_API char* BuildGetInheritedRightsMaskRequest(const char* volumeName, const char* path,
                                                 int* length);

// Reads the next trustee of a listing reply: an outer "rights" element holding its own
// "rights" (the number, base by prefix) and "dn" (copied with its terminator into dn, which
// holds KMX_TRUSTEE_DN_SIZE bytes). *offset is 0 before the first call and moves past the
// outer element. 0; 34 when *offset is at or past the end of the reply; 22 for an empty
// reply or no further outer element (*offset unchanged), and 22 for an outer element whose
// "rights" or "dn" is missing or whose dn doesn't fit: *offset then still moves past it, so
// that a walk can go on with the next trustee.
KMX_API unsigned int ScanViewTrusteeReply(char* reply, int replyLength, int* offset,
                                          unsigned long* rights, char* dn);
// The same with the outer element "inheritedRightsFilter" and its inner "rights" as the mask.
KMX_API unsigned int ScanGetInheritedRightsMaskReply(char* reply, int replyLength, int* offset,
                                                     unsigned long* mask);

// The single requests: 0; -702 (volume name over 15 characters, logged, nothing sent);
// 22 for a null text argument; 12 when the request can't be built; the transport's result;
// or the daemon's error result, whose text goes into errorText (KMX_TRUSTEE_ERROR_TEXT_SIZE
// bytes, may be null). logger may be null.
KMX_API unsigned int IPCAddTrustee(Logger* logger, const char* volumeName, const char* dn,
                                   const char* path, unsigned long rights, char* errorText);
KMX_API unsigned int IPCRemoveTrustee(Logger* logger, const char* volumeName, const char* dn,
                                      const char* path, char* errorText);
KMX_API unsigned int IPCModifyIRM(Logger* logger, const char* volumeName, const char* path,
                                  unsigned long mask, char* errorText);
// Also the mask scan's result (22 when the reply holds no inner "rights").
KMX_API unsigned int IPCViewIRM(Logger* logger, const char* volumeName, const char* path,
                                unsigned long* mask, char* errorText);

// Called once per trustee of a listing with the caller's context; the texts live for the
// call only. Non-zero stops the listing and becomes its result.
typedef int (*ViewTrusteesCallback)(void* context, const char* volumeName, const char* path,
                                    const char* dn, unsigned long rights);

// Lists the trustees of a path page by page, starting with start index 0 and going on with
// the start index each reply names until a reply names none. `unused` is not read.
// 0; 22 for a null text or callback; 12 when a request can't be built; the transport's or
// the daemon's error result; the callback's non-zero result; or 71 when a reply names a next
// start index that is not above the one just asked for (the listing would go round for
// ever). A trustee that can't be read is passed over; the page goes on behind it.
KMX_API unsigned int IPCViewTrustees(Logger* logger, const char* volumeName, const char* path,
                                     void* unused, void* context, ViewTrusteesCallback callback);

// ---------------------------------------------------------------------------------------
// Trustee name forms and the shadow volume query
//
// Names are terminated texts whose components are separated by "."; a component may carry a
// type before "=" (CN=admin). A backslash escapes the character after it: an escaped "." or
// "=" is part of a value. A name that begins with "." is a full name from the root. The
// functions that log use the sync check's logger (set by trusteeSyncChecker; none before).

// Size of the mountPoint buffer of GetZAFShadowVolumeInfo: mount points of at most 4103 bytes.
constexpr size_t KMX_ZAF_SHADOW_MOUNT_POINT_SIZE = 4104;
// Sizes of its text and volumeName buffers.
constexpr size_t KMX_ZAF_SHADOW_TEXT_SIZE = 128;
constexpr size_t KMX_ZAF_SHADOW_VOLUME_NAME_SIZE = 256;
// Result of checkTreeNameAndFillRoot and convertTypedtoUntyped when ".[Root]." doesn't fit.
constexpr unsigned int KMX_TRUSTEE_NAME_BUFFER_TOO_SMALL = 119;

// 1 when the name holds an "=" (from its second character on) not preceded by a backslash.
KMX_API int isTypedFDN(const char* name);
// The first delimiter of the text that is not escaped (the character before it is an
// escape that is not itself escaped), or null.
KMX_API char* KMX_FindDelimiter(char* text, char escape, char delimiter);
// A name that holds only a tree (".T=TREE", ".TREE", with or without a final ".") is replaced
// by ".[Root]." when the buffer (size bytes) holds it (*filled = 1), else 119 and the name
// stays. Any other name: 0, unchanged, *filled = 0.
KMX_API unsigned int checkTreeNameAndFillRoot(char* name, int size, int* filled);
// Rewrites the name in place in the short untyped form kmxserv keeps: component types and
// the tree component dropped, no final ".". .CN=admin.O=org.T=TREE. becomes .admin.org and
// .admin.org.TREE. becomes .admin.org; a tree-only name becomes ".[Root]."; ".[PUBLIC]."
// becomes "[Public]". 0, 22 for a null name, 119 (".[Root]." doesn't fit in size bytes).
KMX_API unsigned int convertTypedtoUntyped(char* name, int size);
// 0 when the path lies inside the prefix (equal to it, or below it), else 22. A final "/"
// of the prefix is not compared.
KMX_API unsigned int trusteePathInShadow(const char* prefix, const char* path, int prefixLength);
// Asks the storage bridge which storage volume holds the path and where it is mounted.
// Each out-parameter may be null and is written only on success: mountPoint
// (KMX_ZAF_SHADOW_MOUNT_POINT_SIZE bytes), value64, text (KMX_ZAF_SHADOW_TEXT_SIZE), volumeName
// (KMX_ZAF_SHADOW_VOLUME_NAME_SIZE), value32. An empty reply is asked once more. 0; 12; the
// transport's result; 61 when the second reply is empty too; 22 for a null path or a reply
// shorter than its layout or with a text not ended within its field or the reply; 75 for a
// mount point over 4103 bytes.
KMX_API unsigned int GetZAFShadowVolumeInfo(const char* path, int flag, char* mountPoint,
                                            uint64_t* value64, char* text, char* volumeName,
                                            int32_t* value32);

// ---------------------------------------------------------------------------------------
// Trustee info file import and the resync report
//
// The storage file system keeps, per volume, "/_admin/Manage_ZAF/Volume/<VOLUME>/TrusteeInfo.xml":
// a "zafReply" with a "trusteeInfo" whose "file" elements hold a "path", "inheritedRightsFilter"
// elements and "trustee" elements ("name", "rights"; rights as rights tags). The import sends
// kmxserv one fixed-layout message per mask and per trustee.

// Longest volume name the import takes (the message's field holds it with its terminator).
constexpr size_t KMX_TRUSTEE_INFO_VOLUME_NAME_MAX = 127;
// Size of the shadowName buffer of KmxlibGetShadowVolume.
constexpr size_t KMX_RESYNC_SHADOW_NAME_SIZE = 256;
// Size of each duration text of a report.
constexpr size_t KMX_RESYNC_TIME_TEXT_SIZE = 256;
// Message types of the trustee-info messages.
constexpr unsigned int KMX_TRUSTEE_INFO_TRUSTEE = 4;
constexpr unsigned int KMX_TRUSTEE_INFO_MASK = 6;
// Result of a fetch that finds no report for the volume.
constexpr unsigned int KMX_RESYNC_NO_REPORT = 1003;

// Statistics of one import run; the caller clears it before a run.
struct VolumeTrusteeInfoDotXMLStats_s {
  double maxMaskSecs;      // slowest inherited-rights-mask message: whole seconds
  double maxMaskUsecs;     // and microseconds
  double maxTrusteeSecs;   // slowest trustee message
  double maxTrusteeUsecs;
  double readSecs;         // opening and reading the file
  double readUsecs;
  uint32_t fileCount;      // "file" elements with a non-empty path
  uint32_t missingTags;    // required elements that were missing
  uint32_t trusteeCount;   // trustees taken out of the file
  uint32_t maskCount;      // masks taken out of the file
  uint32_t messagesSent;   // messages to kmxserv, both kinds
  uint32_t sendFailures;   // messages that could not be sent
  uint64_t fileBytes;      // bytes read plus one
};
static_assert(offsetof(VolumeTrusteeInfoDotXMLStats_s, fileCount) == 48);
static_assert(offsetof(VolumeTrusteeInfoDotXMLStats_s, fileBytes) == 72);
static_assert(sizeof(VolumeTrusteeInfoDotXMLStats_s) == 80);

// The payload of one message to kmxserv (host byte order).
struct TrusteeInfoRecord_s {
  uint32_t rights;            // the trustee's rights, or the inherited rights mask
  uint32_t zero1;
  uint32_t reserved;
  uint32_t zero2;
  char volumeName[128];       // terminated
  uint8_t reserved2[20];
  char dn[1024];              // terminated; empty in a mask message
  char path[4100];            // terminated, inside the volume
};
static_assert(offsetof(TrusteeInfoRecord_s, volumeName) == 16);
static_assert(offsetof(TrusteeInfoRecord_s, reserved2) == 144);
static_assert(offsetof(TrusteeInfoRecord_s, dn) == 164);
static_assert(offsetof(TrusteeInfoRecord_s, path) == 1188);
static_assert(sizeof(TrusteeInfoRecord_s) == 5288);

// The message around a payload: this head, the payload, four zero bytes.
struct TrusteeInfoMessageHead_s {
  uint32_t type;     // KMX_TRUSTEE_INFO_TRUSTEE or KMX_TRUSTEE_INFO_MASK
  uint32_t version;  // 1
  uint32_t length;   // the payload's length
};
static_assert(sizeof(TrusteeInfoMessageHead_s) == 12);
static_assert(offsetof(TrusteeInfoMessageHead_s, length) == 8);
// Bytes a message adds to its payload: the head and the four zero bytes behind it.
constexpr size_t KMX_TRUSTEE_INFO_MESSAGE_EXTRA = sizeof(TrusteeInfoMessageHead_s) + 4;

// A resync report as a caller receives it.
struct kmx_volume_resync_trustee_report_s {
  uint32_t fileCount;
  uint32_t missingTags;
  uint32_t trusteeCount;
  uint32_t maskCount;
  uint32_t messagesSent;
  uint32_t sendFailures;
  uint64_t fileBytes;
  char elapsedTime[KMX_RESYNC_TIME_TEXT_SIZE];         // the whole resync
  char readTime[KMX_RESYNC_TIME_TEXT_SIZE];            // reading the file
  char maxTrusteeSendTime[KMX_RESYNC_TIME_TEXT_SIZE];  // slowest trustee message
  char maxMaskSendTime[KMX_RESYNC_TIME_TEXT_SIZE];     // slowest mask message
};
static_assert(offsetof(kmx_volume_resync_trustee_report_s, fileBytes) == 24);
static_assert(offsetof(kmx_volume_resync_trustee_report_s, elapsedTime) == 32);
static_assert(sizeof(kmx_volume_resync_trustee_report_s) == 32 + 4 * 256);

// One slot of statTable.
struct kmx_resync_stat_entry_s {
  char volumeName[32];  // at most 31 characters
  uint32_t volumeNumber;
  kmx_volume_resync_trustee_report_s report;
};

// The number of statTable slots, one per volume number 0 to 255.
constexpr int KMX_RESYNC_STAT_SLOTS = 256;

extern "C" {
// The stored resync reports by volume number (each slot empty or a heap entry).
KMX_API extern kmx_resync_stat_entry_s* statTable[KMX_RESYNC_STAT_SLOTS];
}

// Imports one volume's trustee file: volumeName (at most 127 characters) is changed in place
// to capital letters; the trustees are sent under targetVolumeName when it is given (a shadow
// volume's file), the masks always under volumeName. logger may be null. 0; the errno of
// opening or reading the file (nothing is sent then); 22 (a volume or target name over 127
// characters, an empty file, an error result in the file, a first buffer that can't be
// allocated); 12; 2 when "zafReply", "trusteeInfo", a "file" or a "path" is missing, or a
// trustee's "name" or "rights". Messages sent before a failure stay sent. Send failures are
// counted, not returned; a dn or path longer than its field is not sent and counts as a send
// failure.
KMX_API unsigned int processVolumeTrusteeInfoDotXMLFile(char* volumeName,
                                                        VolumeTrusteeInfoDotXMLStats_s* stats,
                                                        Logger* logger,
                                                        const char* targetVolumeName);
// One trustee-info message to kmxserv (request code 0xBEEFFEED) on the library socket name;
// the reply is not read. 0, 12, 22 for a null payload, or the transport's result.
KMX_API unsigned int SendToKMXServer(unsigned int type, unsigned int payloadLength,
                                     const void* payload);
// As SendToKMXServer with request code 0xBED22DEB; a non-empty reply body goes to the caller
// (free it), *replyLength and *reply are 0 and null first.
KMX_API unsigned int KMXServerRPCTransaction(unsigned int type, unsigned int payloadLength,
                                             const void* payload, unsigned int* replyLength,
                                             char** reply);
// Stores a run's results in the slot of the volume number (none outside 0 to 255).
KMX_API void CopyToStatTable(const char* volumeName, int volumeNumber, struct timeval start,
                             struct timeval end, const VolumeTrusteeInfoDotXMLStats_s* stats);
// A duration as text ("1 Hour 2 Minutes 5 Seconds 2 msecs 500 usecs"; nothing for 0 and 0)
// into text (KMX_RESYNC_TIME_TEXT_SIZE bytes).
KMX_API void ConvertSecondsToString(char* text, long seconds, long microseconds);
// end - start as such a text.
KMX_API void ConvertTimeDiffToString(char* text, struct timeval start, struct timeval end);
// The name of the volume's shadow volume (the last component of its shadow path) into
// shadowName (KMX_RESYNC_SHADOW_NAME_SIZE bytes), or an empty text when it has none or the
// name doesn't fit. Sends on the library socket name as the caller set it. 0, or 22.
KMX_API unsigned int KmxlibGetShadowVolume(const char* volumeName, char* shadowName);
// Resyncs one mounted storage volume (and its shadow volume's file, under the primary's name)
// and stores the report. The caller's text is not changed. 0, 22 (null name, no such volume,
// not mounted or not a storage volume) or the import's result.
KMX_API unsigned int KmxlibTrusteeResync(const char* volumeName);
// Copies the volume's stored report. 0; 22 (null argument, no such volume, not a storage
// volume); 1003 when its slot holds no report, or another volume's (that one is dropped).
KMX_API unsigned int FetchResyncReport(const char* volumeName,
                                       kmx_volume_resync_trustee_report_s* report);
// FetchResyncReport with the library socket name set to kmxserv's for the call.
KMX_API unsigned int KmxlibFetchResyncReport(const char* volumeName,
                                             kmx_volume_resync_trustee_report_s* report);
// Copies one report; nothing when either is null.
KMX_API void CopyResyncReport(kmx_volume_resync_trustee_report_s* destination,
                              const kmx_volume_resync_trustee_report_s* source);

// ---------------------------------------------------------------------------------------
// Trustee sync check
//
// Compares kmxserv's trustee database ("<mount point>/._CORVANE/.trustee_database.xml") with
// the storage side's trustee file of the volume (and of its shadow volume, under the
// primary's paths) and reports every inherited rights mask and every trustee on which they
// disagree. Rights are reported as letters: S R W C E M F A O for the bits 0x100 0x001 0x002
// 0x008 0x010 0x080 0x040 0x020 0x004, in that order; a side that lacks a trustee gives an
// empty text. One check at a time per process: the table and the check's logger are shared.

// A path as the check keeps it (the layout of skip_entry; the check's own entries are sized
// to their texts).
struct TrusteeEntry_s;
struct TrusteePathEntry_s {
  TrusteePathEntry_s* next;
  TrusteeEntry_s* trustees;
  uint32_t hash;     // the path's hash
  uint32_t isNew;
  uint32_t zafSeen;  // the storage side names the path
  uint32_t kmxSeen;  // kmxserv's database names the path
  uint32_t kmxMask;  // 0x1FB until one is read
  uint32_t zafMask;  // 0x1FB until one is read
  char path[4096];
};
struct TrusteeEntry_s {
  TrusteeEntry_s* next;
  uint32_t hash;
  uint32_t inZaf;
  uint32_t inKmx;
  uint32_t kmxRights;  // all bits set until read
  uint32_t zafRights;  // all bits set until read
  char name[4100];
};

extern "C" {
// Stands for every path of a shadow volume outside the shadow directory; never reported.
KMX_API extern TrusteePathEntry_s skip_entry;
}

// One difference as KmxlibTrusteeVerify reports it.
struct TrusteeDiff_s {
  char kmxRights[64];
  char zafRights[64];
  char name[4096];
  char path[4096];
};
struct IrmDiff_s {
  char kmxMask[64];
  char zafMask[64];
  char path[4096];
};
// The caller zero-fills it before KmxlibTrusteeVerify and frees both arrays afterwards.
struct TrusteeVerifyReport_s {
  TrusteeDiff_s* trusteeDiffs;
  IrmDiff_s* irmDiffs;
  uint64_t trusteeDiffCount;
  uint64_t irmDiffCount;
};

// Called once per difference with the caller's context; 0 goes on. A non-zero result
// becomes the check's result unless it has one already; the report goes on.
typedef int (*TrusteeIrmDiffCallback)(void* context, const char* path, const char* kmxMask,
                                      const char* zafMask);
typedef int (*TrusteeRightsDiffCallback)(void* context, const char* path, const char* name,
                                         const char* kmxRights, const char* zafRights);

// The check. volumeName is changed in place to capital letters; logger (may be null) becomes
// the check's logger. Either callback may be null. Differences are reported in the order of
// the low 12 bits of the paths' hashes, newest path first within them, newest trustee first.
// 0; 22 (no such volume, not a storage volume, shadow path not below its volume's mount
// point); 12 (a file can't be read); 42 (a file lacks its outer elements); the shadow
// query's failure; or a callback's result. The differences are reported whenever both
// databases were read.
KMX_API unsigned int trusteeSyncChecker(Logger* logger, char* volumeName, void* context,
                                        TrusteeIrmDiffCallback irmCallback,
                                        TrusteeRightsDiffCallback trusteeCallback);
// Reads the storage side's trustee file of the volume (changed in place to capitals) into
// the check's table. 0, 12, 22 (an error result in the file) or 42.
KMX_API unsigned int processZAFTrusteeDatabase(char* volumeName);
// Runs the check for the caller and collects the differences into report. The caller's text
// is not changed. 22 for a null argument, else the check's result (12 when a difference could
// not be stored).
KMX_API unsigned int KmxlibTrusteeVerify(const char* volumeName, TrusteeVerifyReport_s* report);
// Collect one difference into a TrusteeVerifyReport_s (report). 0, or 12 when the array can't
// grow (the difference is dropped).
KMX_API int VerifyIrmCallback(void* report, const char* path, const char* kmxMask,
                              const char* zafMask);
KMX_API int VerifyTrusteeCallback(void* report, const char* path, const char* name,
                                  const char* kmxRights, const char* zafRights);
