// Trustees: requests, resync from the storage side, name forms and the sync check.
//
// Trustee and inherited-rights requests are console requests to kmxserv on the library
// socket name (call OpenIPCServLib first). Request texts are malloc'd; the caller of a Build
// function releases them with free. Texts are sent as given, without reserved-character
// encoding. Rights and masks travel as one number, written "0x%08lx".
#pragma once

#include <cstddef>
#include <cstdint>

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
