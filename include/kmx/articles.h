// The article service: enumerate, read and edit articles, rotate logs.
//
// The service is a daemon whose socket name the caller passes in (no default; a null name
// stands for the library socket name). Its messages are "CSI_Request" texts, sent with the
// request code IPC_REQ_CSI, one connection per exchange; its answers are "CSI_Reply" texts.
// An article, as the library sees it, is a name, a numeric id, a word of attribute bits and
// a count, handed to the caller's callback unchanged.
//
// Build functions return a malloc'd text (the caller frees it) and store its length without
// a terminating zero; null when the text can't be allocated (or an argument is missing).
// Reply scanners read in place and may rewrite CDATA sections of the reply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kmx/export.h"
#include "kmx/logger.h"

// Size of the name buffer the entry scanners write and the callback receives: names of at
// most 4095 bytes. A longer name makes its entry unreadable (75); it is never cut.
constexpr size_t CSI_NAME_SIZE = 4096;

// The peer's standard information block, filled by GetCSIInfo.
struct CSIStandardInfo {
  uint32_t diagLevel;           // "diagLevel": the level asked for
  uint32_t status;              // "status", decimal
  uint32_t disable;             // "disable", base by prefix (0x, leading 0, else decimal)
  char nameSpace[CSI_NAME_SIZE];  // "nameSpace", at most 4095 bytes
  char fileName[CSI_NAME_SIZE];   // "fileName"; empty when missing or too long
};
static_assert(offsetof(CSIStandardInfo, status) == 4);
static_assert(offsetof(CSIStandardInfo, disable) == 8);
static_assert(offsetof(CSIStandardInfo, nameSpace) == 12);
static_assert(offsetof(CSIStandardInfo, fileName) == 4108);
static_assert(sizeof(CSIStandardInfo) == 8204);

// Called once per article with its name (null for edited articles; valid for the call
// only), id, attribute word, count (0 for edited articles) and the caller's context. A
// non-zero result stops the exchange and becomes its result.
typedef int (*CSIArticleFunc)(char* name, unsigned id, unsigned attributes, unsigned count,
                              void* context);

// ---- Request texts (no pid attribute, no line feeds).

// <CSI_Request><CSI_enumeration><idInfo><startIndex>N</startIndex></idInfo>...
KMX_API char* BuildCSIEnumerateRequest(int startIndex, int* length);
// <CSI_Request><CSI_modify>, one <idInfo><id>I</id><attributeInfo>A</attributeInfo></idInfo>
// per article (ids[i], attributes[i] for i below count), </CSI_modify></CSI_Request>.
KMX_API char* BuildCSIEditArticlesRequest(int count, unsigned* ids, unsigned* attributes,
                                          int* length);
// <CSI_Request><CSI_get>, one <idInfo><id>I</id></idInfo> per id, </CSI_get></CSI_Request>.
KMX_API char* BuildCSIGetArticlesRequest(int count, unsigned* ids, int* length);
// <CSI_Request><CSI_info><standardInfo><diagLevel>L</diagLevel></standardInfo>...
KMX_API char* BuildCSIGetInfoRequest(int level, int* length);
// <CSI_Request><CSI_rotate></CSI_rotate></CSI_Request>
KMX_API char* BuildCSILogRotateRequest(int* length);

// ---- Reply scanners.

// *body = the content start of the element `tag` inside "CSI_Reply" (white space allowed
// before each). 22 (body null) when either is missing or `tag` is an empty-element tag.
KMX_API unsigned int GetCSIReplyBody(char* reply, int replyLength, const char* tag, char** body);

// The entry scanners walk the "idInfo" elements of the body "CSI_enumeration", "CSI_get" or
// "CSI_modify". *offset is 0 before the first entry. Results: 0 (entry read, *offset one
// past its "idInfo"); 22 when no further entry is found (the end; *offset unchanged), or for
// an empty reply or a missing body; 34 when *offset lies at or past the reply's end. An entry
// found but not readable (a child missing: 22; a name of 4096 bytes or more: 75) moves
// *offset past it too, so that a walk can skip it: compare the offset to tell it from the end.
// name must hold CSI_NAME_SIZE bytes; null outputs are not written.
KMX_API unsigned int ScanCSIEnumerateReply(char* reply, int replyLength, int* offset, char* name,
                                           unsigned* id, unsigned* attributes, unsigned* count,
                                           int* startIndex);
KMX_API unsigned int ScanCSIGetArticlesReply(char* reply, int replyLength, int* offset,
                                             char* name, unsigned* id, unsigned* count,
                                             unsigned* attributes);
KMX_API unsigned int ScanCSIEditArticlesReply(char* reply, int replyLength, int* offset,
                                              unsigned* id, unsigned* attributes);
// The "standardInfo" of a "CSI_info" reply. Only level 1 is known (22 otherwise); the
// reply's "diagLevel" must match. info is zeroed first. 0, 22 for a missing element, or 75
// for a "nameSpace" of 4096 bytes or more.
KMX_API unsigned int ScanCSIGetInfoReply(char* reply, int replyLength, int level,
                                         CSIStandardInfo* info);

// ---- Exchanges on the caller's socket name. With a log, the request and reply texts are
// dumped and a transport failure is logged as "IPCServRequest rc=%d".
//
// The list exchanges hand every readable entry to the callback. Results: 0 when at least
// one entry reached the callback and none was unreadable; the callback's non-zero result;
// the code of the first unreadable entry (the rest are still delivered); 22 for a reply
// without entries; 12 when the request can't be built; the transport's code; the reply's
// error result.

// One "CSI_enumeration" request from start index 0; the entries' "startIndex" values are
// read but no further page is asked for.
KMX_API unsigned int EnumerateCSIArticles(const char* socketName, CSIArticleFunc callback,
                                          Logger* log, void* context);
KMX_API unsigned int GetCSIArticles(const char* socketName, CSIArticleFunc callback, Logger* log,
                                    void* context, int count, unsigned* ids);
KMX_API unsigned int EditCSIArticles(const char* socketName, CSIArticleFunc callback,
                                     Logger* log, void* context, int count, unsigned* ids,
                                     unsigned* attributes);
// The standard information block at `level` (only 1 is answered: 22 otherwise).
KMX_API unsigned int GetCSIInfo(const char* socketName, unsigned level, Logger* log,
                                CSIStandardInfo* info);
// Asks the peer to rotate its log. The reply is neither dumped nor looked at: the result is
// 12 or the transport's code, which is not logged.
KMX_API unsigned int CSILogRotate(const char* socketName, Logger* log);
