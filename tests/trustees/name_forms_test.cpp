// Trustee name forms and the storage bridge's shadow volume query.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "support/fake_peer.h"

using kmxtest::FakePeer;
using kmxtest::PeerReply;

namespace {

TEST(TrusteeNames, TypedNamesAreTold) {
  // Going by these cases, a name counts as typed only when some '=' after the first byte is not
  // directly preceded by a backslash. A doubled backslash before '=' still hides it, and a null
  // name gives 0.
  const struct {
    const char* name;
    int typed;
  } cases[] = {
      {"", 0},           {".admin.org", 0},  {"a\\=b", 0},       {"=admin", 0},
      {".CN=admin", 1},  {"CN=admin.O=x", 1}, {"\\==x", 1},      {"a\\\\=b", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(isTypedFDN(c.name), c.typed) << c.name;
  EXPECT_EQ(isTypedFDN(nullptr), 0);
}

TEST(TrusteeNames, DelimiterSkipsEscapedOnes) {
  const struct {
    const char* text;
    long at;  // -1: none
  } cases[] = {
      {"a\\.b.c", 4}, {"a\\\\.b", 3}, {".abc", 0}, {"abc", -1}, {"", -1}, {"a\\.", -1},
      {"\\\\\\.x.", 5},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // The escape byte consumes the byte after it. In "a\\.b" (a, two backslashes, dot) the dot at
    // 3 is found; in "\\\.x." the third backslash hides the dot at 3, so the search returns 5. A
    // dot that is escaped and last gives null.
    char* found = KMX_FindDelimiter(text.data(), '\\', '.');
    EXPECT_EQ(found ? found - text.data() : -1, c.at) << c.text;
  }
}

// Every name form as one table: the input, the buffer size, the result and the name after.
TEST(TrusteeNames, ConversionToTheUntypedForm) {
  // Type prefixes are removed from components. A trailing dot marks the last component as the tree
  // and drops it, and a name that is only a tree becomes ".[Root].". Without the trailing dot,
  // "T=TREE" is kept as text.
  const struct {
    const char* name;
    int size;
    unsigned int rc;
    const char* after;
  } cases[] = {
      {".CN=admin.O=org.T=TREE.", 64, 0, ".admin.org"},
      {".CN=admin.O=org.T=TREE", 64, 0, ".admin.org.T=TREE"},
      {".admin.org.TREE.", 64, 0, ".admin.org"},
      {".T=TREE.", 64, 0, ".[Root]."},
      {".T=TREE", 64, 0, ".[Root]."},
      {".TREE.", 64, 0, ".[Root]."},
      {".TREE.", 9, 0, ".[Root]."},
      {".TREE.", 8, 119, ".TREE."},
      {".T=TREE.", 8, 119, ".T=TREE."},
      {"CN=admin.O=org", 64, 0, "CN=admin.org"},
      {"admin", 64, 0, "admin"},
      {"admin.org", 64, 0, "admin"},
      {".[public].", 64, 0, "[Public]"},
      {"", 64, 0, ""},
      // The "=" belongs to the component that holds it.
      {".admin.O=org", 64, 0, ".admin.org"},
      {".admin.O=org.T=TREE.", 64, 0, ".admin.org"},
      // Only the type T marks the tree.
      {".CN=admin.ST=CA.O=org.T=TREE.", 64, 0, ".admin.CA.org"},
      {".T=TREE.CN=admin.O=org.", 64, 0, ".admin.org"},
      // Escaped separators are part of a value.
      {".CN=a\\.b.O=org.T=TREE.", 64, 0, ".a\\.b.org"},
      {".CN=a\\=b.O=org.", 64, 0, ".a\\=b.org"},
      {".a\\.b.TREE.", 64, 0, ".a\\.b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[64];
    // Every name in the table fits the 64-byte buffer. The size given to the call is c.size, which
    // may be smaller.
    std::strcpy(buffer, c.name);
    // ".[Root]." needs 8 characters plus a terminator, which is 9 bytes. With a size of 8 the call
    // returns 119 and leaves the name as it was.
    EXPECT_EQ(convertTypedtoUntyped(buffer, c.size), c.rc);
    EXPECT_STREQ(buffer, c.after);
  }
  // A null name is rejected with 22.
  EXPECT_EQ(convertTypedtoUntyped(nullptr, 64), 22u);
}

TEST(TrusteeNames, TreeOnlyNames) {
  char name[16] = ".TREE";
  int filled = 7;
  // A failure also resets filled to 0, and the 8-byte limit leaves ".TREE" untouched.
  EXPECT_EQ(checkTreeNameAndFillRoot(name, 8, &filled), 119u);
  EXPECT_EQ(filled, 0);
  EXPECT_STREQ(name, ".TREE");
  EXPECT_EQ(checkTreeNameAndFillRoot(name, 9, &filled), 0u);
  EXPECT_EQ(filled, 1);
  EXPECT_STREQ(name, ".[Root].");
  std::strcpy(name, ".a.TREE");
  // A name with more than one component, or without a leading dot, is not treated as tree-only: it
  // returns 0 with filled 0 and is not rewritten.
  EXPECT_EQ(checkTreeNameAndFillRoot(name, 16, &filled), 0u);
  EXPECT_EQ(filled, 0);
  std::strcpy(name, "TREE");
  EXPECT_EQ(checkTreeNameAndFillRoot(name, 16, &filled), 0u);
  EXPECT_EQ(filled, 0);
}

TEST(TrusteeNames, PathInShadow) {
  const struct {
    const char* prefix;
    const char* path;
    unsigned int rc;
  } cases[] = {
      {"/dir", "/dir/a", 0}, {"/dir", "/dir", 0}, {"/dir", "/dirx", 22}, {"/dir", "/other", 22},
      {"/dir/", "/dir/a", 0}, {"/dir/", "/dir", 0}, {"/dir/", "/dirx", 22}, {"/dir/", "/other", 22},
      {"/dir", "/di", 22}, {"/dir", "", 22}, {"/", "/x", 0},
  };
  // A path is inside the shadow when it equals the prefix or continues below it at a '/'. A
  // trailing slash on the prefix makes no difference, and "/dirx" or "/di" are rejected with 22.
  for (const auto& c : cases)
    EXPECT_EQ(trusteePathInShadow(c.prefix, c.path, static_cast<int>(std::strlen(c.prefix))), c.rc)
        << c.prefix << " " << c.path;
  // A prefix length of 0 or a null prefix gives 22 even when the path matches.
  EXPECT_EQ(trusteePathInShadow("/dir", "/dir", 0), 22u);
  EXPECT_EQ(trusteePathInShadow(nullptr, "/dir", 4), 22u);
}

// A reply of the bridge's layout.
std::string ShadowReply(const std::string& volume, const std::string& text, uint64_t v64,
                        int32_t v32, const std::string& mount) {
  // The layout: volume name at bytes 0 to 255, text at 256 to 383, the 64-bit value at 384, the
  // 32-bit value at 392, then the mount point with its terminator from 396 on. Numbers are copied
  // in host byte order.
  std::string body(396, '\0');
  std::memcpy(body.data(), volume.data(), volume.size());
  std::memcpy(body.data() + 256, text.data(), text.size());
  std::memcpy(body.data() + 384, &v64, 8);
  std::memcpy(body.data() + 392, &v32, 4);
  return body + mount + std::string(1, '\0');
}

class ShadowQuery : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bridge.Listening()); }
  FakePeer bridge{KMX2ZAF_SOCKET_NAME};
};

TEST_F(ShadowQuery, RequestLayoutAndReplyFields) {
  bridge.Push(PeerReply::Ok(ShadowReply("SHADOW", "txt", 0x1122334455667788ull, -3, "/mnt/sh")));
  char mount[KMX_ZAF_SHADOW_MOUNT_POINT_SIZE] = "x";
  char text[KMX_ZAF_SHADOW_TEXT_SIZE] = "x";
  char volume[KMX_ZAF_SHADOW_VOLUME_NAME_SIZE] = "x";
  uint64_t v64 = 0;
  int32_t v32 = 0;
  // Each output starts as "x" or 0, so the checks below show that every field was overwritten from
  // the reply.
  ASSERT_EQ(GetZAFShadowVolumeInfo("/mnt/sh/dir", 1, mount, &v64, text, volume, &v32), 0u);
  EXPECT_STREQ(mount, "/mnt/sh");
  EXPECT_STREQ(text, "txt");
  EXPECT_STREQ(volume, "SHADOW");
  EXPECT_EQ(v64, 0x1122334455667788ull);
  EXPECT_EQ(v32, -3);

  auto request = bridge.Last();
  EXPECT_EQ(request.code, IPC_REQ_ZAF_SHADOW_INFO);
  std::string path = "/mnt/sh/dir";
  // For the 11-byte path the body is 12 + 1 + 11 + 20 = 44 bytes: three 32-bit words, a flag byte,
  // the path without a terminator and 20 zero bytes. The third word is 11 + 17 = 28.
  ASSERT_EQ(request.body.size(), path.size() + 33);
  uint32_t head[3];
  std::memcpy(head, request.body.data(), 12);
  EXPECT_EQ(head[0], 29u);
  EXPECT_EQ(head[1], 0u);
  EXPECT_EQ(head[2], path.size() + 17);
  EXPECT_EQ(request.body[12], 1);
  EXPECT_EQ(request.body.substr(13, path.size()), path);
  EXPECT_EQ(request.body.substr(13 + path.size()), std::string(20, '\0'));

  bridge.Push(PeerReply::Ok(ShadowReply("S", "", 0, 0, "/m")));
  // Passing 7 puts 0 in the flag byte, so the byte is not the raw argument. With every output null
  // the call still succeeds and writes nothing.
  ASSERT_EQ(GetZAFShadowVolumeInfo("/p", 7, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(bridge.Last().body[12], 0);
}

TEST_F(ShadowQuery, EmptyReplyIsAskedOnceMore) {
  // One empty reply causes exactly one more request. Two empty replies end with 61, and a status
  // on the second try is returned as is. Three calls of two requests each make 6.
  bridge.Push({PeerReply::Ok(""), PeerReply::Ok(ShadowReply("S2", "", 0, 0, "/m2"))});
  char volume[KMX_ZAF_SHADOW_VOLUME_NAME_SIZE];
  EXPECT_EQ(GetZAFShadowVolumeInfo("/p", 1, nullptr, nullptr, nullptr, volume, nullptr), 0u);
  EXPECT_STREQ(volume, "S2");
  EXPECT_EQ(bridge.Count(), 2u);
  bridge.Push({PeerReply::Ok(""), PeerReply::Ok("")});
  EXPECT_EQ(GetZAFShadowVolumeInfo("/p", 1, nullptr, nullptr, nullptr, volume, nullptr), 61u);
  bridge.Push({PeerReply::Ok(""), PeerReply::Status(8)});
  EXPECT_EQ(GetZAFShadowVolumeInfo("/p", 1, nullptr, nullptr, nullptr, volume, nullptr), 8u);
  EXPECT_EQ(bridge.Count(), 6u);
}

// A reply is read only within itself; nothing is written from a broken one.
TEST_F(ShadowQuery, BrokenRepliesWriteNothing) {
  std::string good = ShadowReply("S", "t", 0, 0, "/m");
  const struct {
    const char* what;
    std::string body;
    unsigned int rc;
  } cases[] = {
      {"shorter than its layout", good.substr(0, 396), 22},
      {"mount point not ended", good.substr(0, good.size() - 1), 22},
      {"volume name not ended", ShadowReply(std::string(256, 'v'), "t", 0, 0, "/m"), 22},
      {"text not ended", ShadowReply("S", std::string(128, 't'), 0, 0, "/m"), 22},
      {"mount point too long", ShadowReply("S", "t", 0, 0, std::string(4104, 'm')), 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bridge.Push(PeerReply::Ok(c.body));
    // The outputs start as "keep" so the checks can show that nothing was written, not even in
    // part, from a broken reply.
    char mount[KMX_ZAF_SHADOW_MOUNT_POINT_SIZE] = "keep";
    char volume[KMX_ZAF_SHADOW_VOLUME_NAME_SIZE] = "keep";
    EXPECT_EQ(GetZAFShadowVolumeInfo("/p", 1, mount, nullptr, nullptr, volume, nullptr), c.rc);
    EXPECT_STREQ(mount, "keep");
    EXPECT_STREQ(volume, "keep");
  }
  // A mount point of 4103 bytes plus its terminator still fits; 4104 bytes fails with 75.
  bridge.Push(PeerReply::Ok(ShadowReply("S", "t", 0, 0, std::string(4103, 'm'))));
  char mount[KMX_ZAF_SHADOW_MOUNT_POINT_SIZE];
  EXPECT_EQ(GetZAFShadowVolumeInfo("/p", 1, mount, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(std::strlen(mount), 4103u);
}

}  // namespace
