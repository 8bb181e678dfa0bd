// Server configuration ("serverConfig") and thread figures ("threads").
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kmx/server.h"
#include "kmx/tags.h"
#include "transport/console.h"
#include "xml/item_read.h"
#include "xml/reply_walk.h"
#include "xml/tag_index.h"

namespace kmx::server {
using namespace kmx::xml;
namespace {

// Base capacity of a request text. BuildServerConfigRequest adds the lengths of the name and value
// to it for version 2, so a long setting still fits.
constexpr size_t kRequestSize = 256;

// <kmxConsoleRequest pid="N"><VERB>\n
void Open(RequestText& text, int verb) {
  text.OpenWithPid(tags[T_kmxConsoleRequest]);
  text.Add("<%s>\n", tags[verb]);
}

// \n</VERB></kmxConsoleRequest>, then the text (null when anything failed).
char* Close(RequestText& text, int verb, int* length) {
  text.Add("\n</%s></%s>", tags[verb], tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

// A text field of ServerConfigInfo_v1: its tag and its byte offset. CopyText writes at most
// KMX_SERVER_CONFIG_TEXT_SIZE bytes there.
struct TextField {
  int tag;
  size_t offset;
};

// A number field: its tag and the byte offset where the parsed 32-bit decimal is copied.
struct NumberField {
  int tag;
  size_t offset;
};

using V1 = ServerConfigInfo_v1;
// ReadConfigV1 reads the rows in this order and stops at the first failure. The table order
// therefore decides which fields are already filled when a reply lacks one.
const TextField kConfigTexts[] = {
    {T_kmxServerName, offsetof(V1, kmxServerName)},
    {T_kmxServerProductVersion, offsetof(V1, kmxServerProductVersion)},
    {T_kmxServerFileServerVersion, offsetof(V1, kmxServerFileServerVersion)},
    {T_kmxServerVersion, offsetof(V1, kmxServerVersion)},
};
const NumberField kConfigNumbers[] = {
    {T_kmxAllowUncryptedPasswords, offsetof(V1, kmxAllowUncryptedPasswords)},
    {T_kmxMixedModePath, offsetof(V1, kmxMixedModePath)},
    {T_kmxOSLanguageID, offsetof(V1, kmxOSLanguageID)},
    {T_kmxBoundaryCheck, offsetof(V1, kmxBoundaryCheck)},
    {T_kmxFileCommit, offsetof(V1, kmxFileCommit)},
    {T_kmxLocalLoginInfo, offsetof(V1, kmxLocalLoginInfo)},
};

// Writes into the record as raw bytes at the offsets from the two tables. The first failing field
// returns its code: the fields before it stay written and the later ones are left as they were.
unsigned int ReadConfigV1(const XML_ElementInfo_s& body, V1* record) {
  char* bytes = reinterpret_cast<char*>(record);
  for (const TextField& field : kConfigTexts) {
    if (unsigned int rc = CopyText(body, tags[field.tag], bytes + field.offset,
                                   KMX_SERVER_CONFIG_TEXT_SIZE))
      return rc;
  }
  for (const NumberField& field : kConfigNumbers) {
    int32_t value = 0;
    if (unsigned int rc = ReadDecimal(body, tags[field.tag], &value)) return rc;
    // Copies exactly four bytes at the offset, so each listed member is taken to be 32 bits wide.
    std::memcpy(bytes + field.offset, &value, sizeof value);
  }
  return 0;
}

// The name is read first, so a missing or oversized name returns before the value is touched. Both
// copies are bounded by the record's own array sizes.
unsigned int ReadConfigV2(const XML_ElementInfo_s& body, ServerConfigSet_v2* record) {
  if (unsigned int rc = CopyText(body, tags[T_name], record->name, sizeof record->name))
    return rc;
  return CopyText(body, tags[T_set], record->value, sizeof record->value);
}

// Decimal fields are stored as int32_t. Load fields are parsed as a double and stored narrowed to
// float.
enum class Figure : uint8_t { Decimal, Load };

struct ThreadField {
  int tag;
  size_t offset;
  Figure figure;
};

// Pairs tag T_<field> with the offset of the member of the same name, so each row needs both a tag
// and a ServerThreadsInfo member spelled alike.
#define KMX_THREADS(f, figure) {T_##f, offsetof(ServerThreadsInfo, f), Figure::figure}
const ThreadField kThreads[] = {
    KMX_THREADS(currAsynceDirThreads, Decimal),
    KMX_THREADS(maxAsynceDirThreads, Decimal),
    KMX_THREADS(peakAsynceDirThreads, Decimal),
    KMX_THREADS(currQueuedeDirRequests, Decimal),
    KMX_THREADS(peakQueuedeDirRequests, Decimal),
    KMX_THREADS(activeSSGThreads, Decimal),
    KMX_THREADS(addlSSGThreads, Decimal),
    KMX_THREADS(totalKMXStreams, Decimal),
    KMX_THREADS(averageSSGThreadLoad, Load),
    KMX_THREADS(peakSSGThreads, Decimal),
    KMX_THREADS(peakKMXStreams, Decimal),
    KMX_THREADS(peakAverageSSGThreadLoad, Load),
};
#undef KMX_THREADS

}  // namespace
}  // namespace kmx::server

using namespace kmx;
using namespace kmx::server;
using namespace kmx::xml;

// Version 1 builds a plain request. Version 2 also reads two const char* arguments after length
// (name, then value) and sends them as a setting. Any other version gives null before anything is
// built.
char* BuildServerConfigRequest(void*, int version, int* length, ...) {
  if (version != 1 && version != 2) return nullptr;
  const char* name = nullptr;
  const char* value = nullptr;
  size_t room = kRequestSize;
  if (version == 2) {
    va_list args;
    va_start(args, length);
    name = va_arg(args, const char*);
    value = va_arg(args, const char*);
    va_end(args);
    if (name == nullptr || value == nullptr) return nullptr;
    // The room grows with the strings. For example, name "ab" and value "c" give 256 + 2 + 1 =
    // 259.
    room += std::strlen(name) + std::strlen(value);
  }
  RequestText text(room);
  Open(text, T_serverConfig);
  text.Add("<%s>%d</%s>", tags[T_versionTag], version, tags[T_versionTag]);
  if (version == 2) {
    text.Add("<%s>%s</%s>", tags[T_name], name, tags[T_name]);
    text.Add("<%s>%s</%s>", tags[T_set], value, tags[T_set]);
  }
  return Close(text, T_serverConfig, length);
}

// The record's layout is chosen by the version found in the reply, not by the caller. A caller
// must therefore pass a record that matches the version the reply carries.
unsigned int ScanServerConfigReply(char* reply, int length, unsigned int* version,
                                   void* record) {
  XML_ElementInfo_s body{};
  if (unsigned int rc = FindVerb(reply, length, tags[T_kmxConsoleReply], tags[T_serverConfig],
                                 &body))
    return rc;
  int32_t found = 0;
  if (unsigned int rc = ReadDecimal(body, tags[T_versionTag], &found)) return rc;
  // The version is stored before the record is examined. A reply with version 3 still sets
  // *version, then returns kMissing.
  if (version) *version = static_cast<unsigned int>(found);
  // A null record means only the version is wanted, and that counts as success.
  if (record == nullptr) return 0;
  switch (found) {
    case 1:
      return ReadConfigV1(body, static_cast<ServerConfigInfo_v1*>(record));
    case 2:
      return ReadConfigV2(body, static_cast<ServerConfigSet_v2*>(record));
    default:
      return kMissing;
  }
}

char* BuildThreadsRequest(int* length) {
  RequestText text(kRequestSize);
  Open(text, T_threads);
  return Close(text, T_threads, length);
}

// Unlike the configuration reply, a missing or empty figure doesn't fail the scan. It is reported
// on stderr and skipped, and that field keeps whatever the caller put there. Once the threads
// element is found, the result is 0.
unsigned int ScanThreadsReply(char* reply, int length, ServerThreadsInfo* threads) {
  if (threads == nullptr || reply == nullptr || length <= 0) return kMissing;
  char* start = reply;
  char* last = reply + length - 1;
  // Leading whitespace is skipped. A reply that is all whitespace moves start past last and gives
  // kMissing.
  XML_skipWhiteSpace(&start, last);
  if (start > last) return kMissing;
  XML_ElementInfo_s found{};
  // Only the presence of the threads element is checked. Each figure below is searched for from
  // start across the whole reply, not inside that element.
  if (XML_GetTagElement(tags[T_threads], start, last, &found) != 0) return kMissing;
  char* bytes = reinterpret_cast<char*>(threads);
  for (const ThreadField& field : kThreads) {
    const char* tag = tags[field.tag];
    // Cleared before each search so that no part of the previous figure's result is carried over.
    found = XML_ElementInfo_s{};
    unsigned int rc = XML_GetTagElement(tag, start, last, &found);
    if (rc != 0) {
      std::fprintf(stderr, "\n%s:Error- failed for %s, err = %d!\n", "ScanThreadsReply", tag,
                   static_cast<int>(rc));
      continue;
    }
    if (found.data == nullptr) {
      std::fprintf(stderr, "\n%s:Error- failed for %s, data is null!\n", "ScanThreadsReply", tag);
      continue;
    }
    if (field.figure == Figure::Decimal) {
      int32_t value = 0;
      ContentNumber(found, &value);
      std::memcpy(bytes + field.offset, &value, sizeof value);
    } else {
      double value = 0;
      ContentNumber(found, &value);
      // A load such as 0.75 is parsed as a double and kept as the float 0.75 in four bytes.
      float narrowed = static_cast<float>(value);
      std::memcpy(bytes + field.offset, &narrowed, sizeof narrowed);
    }
  }
  return 0;
}
