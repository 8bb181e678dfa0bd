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
