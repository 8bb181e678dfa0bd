// The exported tag tables: exact sizes, declared and in the dynamic symbol table, and the
// positions callers name most.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "kmxclient.h"

// From abi_test.cpp: the size of an exported data symbol.
unsigned long ExportedDataSize(const std::string& name);

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KMX_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KMX_TEST_ASAN 1
#endif

// The size the dynamic symbol table shows for an array of `entries` pointers. Under
// AddressSanitizer an instrumented global carries a right redzone inside its symbol:
// at least 32 bytes, about a quarter of the object for larger ones, up to a multiple of 32.
unsigned long SymbolSize(unsigned long entries) {
  unsigned long bytes = entries * sizeof(char*);
#ifdef KMX_TEST_ASAN
  const unsigned long kMin = 32;
  unsigned long redzone;
  if (bytes <= kMin / 2) {
    redzone = kMin - bytes;
  } else {
    redzone = std::clamp((bytes / kMin / 4) * kMin, kMin, 1ul << 18);
    if (bytes % kMin) redzone += kMin - bytes % kMin;
  }
  bytes += redzone;
#endif
  return bytes;
}

static_assert(sizeof(tags) / sizeof(tags[0]) == 366);
static_assert(sizeof(zafTags) / sizeof(zafTags[0]) == 30);
static_assert(sizeof(diagtags) / sizeof(diagtags[0]) == 7);

TEST(TagTableSizes, ExactlyTheDeclaredEntries) {
  EXPECT_EQ(sizeof(tags) / sizeof(tags[0]), 366u);
  EXPECT_EQ(sizeof(zafTags) / sizeof(zafTags[0]), 30u);
  EXPECT_EQ(sizeof(diagtags) / sizeof(diagtags[0]), 7u);
  EXPECT_EQ(ExportedDataSize("tags"), SymbolSize(366));
  EXPECT_EQ(ExportedDataSize("zafTags"), SymbolSize(30));
  EXPECT_EQ(ExportedDataSize("diagtags"), SymbolSize(7));
}

TEST(TagTableSizes, NamedPositions) {
  EXPECT_STREQ(tags[161], "kmxConsoleRequest");
  EXPECT_STREQ(tags[162], "kmxConsoleReply");
  EXPECT_STREQ(tags[300], "versionTag");
  EXPECT_STREQ(tags[264], "startIndex");
  EXPECT_STREQ(tags[155], "name");
  EXPECT_STREQ(tags[299], "value");
  EXPECT_STREQ(tags[286], "type");
  EXPECT_STREQ(tags[203], "parm");
  EXPECT_STREQ(zafTags[14], "mount_volume");
  EXPECT_STREQ(zafTags[5], "dismount_volume");
  EXPECT_STREQ(zafTags[15], "kmx2zaf_reply");
  EXPECT_STREQ(zafTags[16], "kmx2zaf_request");
  EXPECT_STREQ(diagtags[5], tags[203]);
  // Spellings that look like slips are the daemon's own.
  EXPECT_STREQ(tags[277], "taskNuber");
  EXPECT_STREQ(tags[319], "currAsynceDirThreads");
  EXPECT_STREQ(tags[159], "kmxAllowUncryptedPasswords");
  EXPECT_STREQ(tags[221], "readOnly");
  EXPECT_STREQ(tags[222], "readonly");
}

}  // namespace
