// Shadow volume requests: the request texts byte for byte, the three reply scans, the
// exchanges with their log lines, and the management functions against a scripted kmxserv
// and storage bridge.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "shadow_test_util.h"
#include "support/daemon_test.h"
#include "support/fake_peer.h"
#include "support/isolation.h"
#include "support/recording_logger.h"

using kmxtest::FakePeer;
using kmxtest::PeerReply;
using namespace shadowtest;

namespace {

// A request text as a string; "<null>" when the builder refuses.
std::string Text(char* text, const unsigned int* length) {
  // Takes ownership of the builder's heap buffer and frees it. The length comes from the builder,
  // not from a terminator.
  if (text == nullptr) return "<null>";
  std::string out(text, *length);
  std::free(text);
  return out;
}

TEST(ShadowRequests, TextsByteForByte) {
  char vol[] = "DATA";
  char path[] = "/shadow/data";
  char shadowName[] = "SHADOW1";
  unsigned int n = 0;
  // The attributes element appears only when the value is non-zero: 0 omits it, while 5 and -1
  // include it.
  EXPECT_EQ(Text(BuildCreateShadowVolumeRequest(vol, path, &n, 0), &n),
            ShadowRequest("<createVolume><volumeName>DATA</volumeName><path>/shadow/data</path>"
                          "<mountPoint>/shadow/data</mountPoint></createVolume>"));
  EXPECT_EQ(Text(BuildCreateShadowVolumeRequest(vol, path, &n, 5), &n),
            ShadowRequest("<createVolume><volumeName>DATA</volumeName><path>/shadow/data</path>"
                          "<attributes>5</attributes><mountPoint>/shadow/data</mountPoint>"
                          "</createVolume>"));
  EXPECT_EQ(Text(BuildRemoveShadowVolumeRequest(vol, path, &n), &n),
            ShadowRequest("<removeVolume><volumeName>DATA</volumeName>"
                          "<mountPoint>/shadow/data</mountPoint></removeVolume>"));
  EXPECT_EQ(Text(BuildRemoveShadowVolumeConfRequest(vol, path, shadowName, &n), &n),
            ShadowRequest("<removeConf><volumeName>DATA</volumeName>"
                          "<mountPoint>/shadow/data</mountPoint><shadowVolName>SHADOW1"
                          "</shadowVolName></removeConf>"));
  // Values go in as given; the buffer is sized to them.
  std::string longPath = "/" + std::string(5000, 'p') + "&<";
  std::string built = Text(BuildCreateShadowVolumeRequest(vol, longPath.data(), &n, -1), &n);
  EXPECT_NE(built.find("<path>" + longPath + "</path><attributes>-1</attributes><mountPoint>" +
                       longPath + "</mountPoint>"),
            std::string::npos);
  EXPECT_EQ(Text(BuildCreateShadowVolumeRequest(nullptr, path, &n, 0), &n), "<null>");
  EXPECT_EQ(Text(BuildRemoveShadowVolumeRequest(vol, nullptr, &n), &n), "<null>");
  EXPECT_EQ(Text(BuildRemoveShadowVolumeConfRequest(vol, path, nullptr, &n), &n), "<null>");
}

// The three reply scans share one contract, so they are run through one table. The lambda adapts
// the remove scan by passing no shadow-name output.
TEST(ShadowScans, NamesAndTheirLimits) {
  const struct {
    const char* verb;
    unsigned int (*scan)(char*, int, char*);
  } scans[] = {
      {"createVolume", ScanCreateShadowVolumeReply},
      {"removeConf", ScanRemoveShadowVolumeConfReply},
      {"removeVolume",
       [](char* r, int n, char* name) { return ScanRemoveShadowVolumeReply(r, n, name, nullptr); }},
  };
  for (const auto& s : scans) {
    SCOPED_TRACE(s.verb);
    char name[KMX_VOLUME_NAME_SIZE + 1];
    // A sentinel just past the name buffer catches any write beyond it.
    name[KMX_VOLUME_NAME_SIZE] = 'Z';
    std::string text = ShadowReply(s.verb, "<volumeName>ABCDEFGHIJKLMNO</volumeName>");
    ASSERT_EQ(s.scan(text.data(), static_cast<int>(text.size()), name), 0u);
    // A 15-character name is accepted; the 16-character one below is refused.
    EXPECT_STREQ(name, "ABCDEFGHIJKLMNO");
    std::strcpy(name, "old");
    // Each bad reply (name too long, name missing, wrong verb, verb not inside "shadow") fails
    // with 22 and leaves the name buffer unchanged.
    for (std::string bad : {ShadowReply(s.verb, "<volumeName>ABCDEFGHIJKLMNOP</volumeName>"),
                            ShadowReply(s.verb, ""), ShadowReply("otherVerb", "<volumeName>A</volumeName>"),
                            // the verb outside "shadow"
                            "<kmxConsoleReply><" + std::string(s.verb) + "><volumeName>A"
                            "</volumeName></" + s.verb + "></kmxConsoleReply>"}) {
      EXPECT_EQ(s.scan(bad.data(), static_cast<int>(bad.size()), name), 22u) << bad;
      EXPECT_STREQ(name, "old");
    }
    EXPECT_EQ(name[KMX_VOLUME_NAME_SIZE], 'Z');
    // A zero length or a null name buffer is refused with 22.
    EXPECT_EQ(s.scan(text.data(), 0, name), 22u);
    EXPECT_EQ(s.scan(text.data(), static_cast<int>(text.size()), nullptr), 22u);
  }
}

TEST(ShadowScans, RemoveReadsTheShadowVolumeName) {
  char name[KMX_VOLUME_NAME_SIZE] = "old";
  char shadowName[KMX_SHADOW_VOLUME_NAME_SIZE + 1];
  shadowName[KMX_SHADOW_VOLUME_NAME_SIZE] = 'Z';
  // 31 characters is the longest shadow volume name accepted; 32 is refused below.
  std::string longest(31, 's');
  std::string text = ShadowReply("removeVolume", "<shadowVolName>" + longest +
                                                     "</shadowVolName><volumeName>DATA</volumeName>");
  ASSERT_EQ(ScanRemoveShadowVolumeReply(text.data(), static_cast<int>(text.size()), name,
                                        shadowName),
            0u);
  EXPECT_STREQ(name, "DATA");
  EXPECT_EQ(std::string(shadowName), longest);
  // Too long, or missing: the scan fails and neither buffer is written.
  std::strcpy(name, "old");
  std::strcpy(shadowName, "keep");
  for (std::string bad :
       {ShadowReply("removeVolume", "<volumeName>DATA</volumeName><shadowVolName>" + longest +
                                        "s</shadowVolName>"),
        ShadowReply("removeVolume", "<volumeName>DATA</volumeName>")}) {
    EXPECT_EQ(ScanRemoveShadowVolumeReply(bad.data(), static_cast<int>(bad.size()), name,
                                          shadowName),
              22u);
    EXPECT_STREQ(name, "old");
    EXPECT_STREQ(shadowName, "keep");
    EXPECT_EQ(shadowName[KMX_SHADOW_VOLUME_NAME_SIZE], 'Z');
  }
  // Without the output the element isn't needed.
  std::string plain = ShadowReply("removeVolume", "<volumeName>DATA</volumeName>");
  // With a null shadow-name output, a reply without shadowVolName is accepted.
  EXPECT_EQ(ScanRemoveShadowVolumeReply(plain.data(), static_cast<int>(plain.size()), name,
                                        nullptr),
            0u);
}

// Each test talks to the peer and log set up by ConsoleDaemonTest.
class ShadowExchange : public kmxtest::ConsoleDaemonTest {
 protected:
  // Starts non-empty so CreateDumpsAndReadsTheDaemonsName can see it cleared on success.
  char errorText[300] = "stale";
  char path[16] = "/shadow/data";
  char shadowName[KMX_SHADOW_VOLUME_NAME_SIZE] = "";
};

TEST_F(ShadowExchange, CreateDumpsAndReadsTheDaemonsName) {
  std::string reply = ShadowReply("createVolume", "<volumeName>DATA</volumeName>");
  peer.Push(PeerReply::Ok(reply));
  char name[KMX_VOLUME_NAME_SIZE] = "data";
  // On success the caller's name buffer is overwritten with the daemon's spelling, and the error
  // text is emptied.
  EXPECT_EQ(IPCCreateShadowVolume(name, path, log.get(), sizeof errorText, errorText, 0), 0u);
  EXPECT_STREQ(name, "DATA");
  EXPECT_STREQ(errorText, "");
  std::string request = ShadowRequest(
      "<createVolume><volumeName>data</volumeName><path>/shadow/data</path>"
      "<mountPoint>/shadow/data</mountPoint></createVolume>");
  EXPECT_EQ(peer.Last().code, 0xDEADBEEFu);
  EXPECT_EQ(peer.Last().body, request);
  // With a logger, both the request and the reply are dumped, in that order.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"dump:" + request, "dump:" + reply}));
}

TEST_F(ShadowExchange, EveryExchangeRefusesLongNamesAndNullTexts) {
  char sixteen[] = "abcdefghijklmnop";
  // A 16-character name is refused with 0xFFFFFD42 before sending, with one error log line per
  // call, and the name is left uncut.
  EXPECT_EQ(IPCCreateShadowVolume(sixteen, path, log.get(), 0, nullptr, 0), 0xFFFFFD42u);
  EXPECT_EQ(IPCRemoveShadowVolume(sixteen, path, log.get(), 0, nullptr), 0xFFFFFD42u);
  EXPECT_EQ(IPCRemoveShadowVolumeV2(sixteen, path, shadowName, log.get(), 0, nullptr),
            0xFFFFFD42u);
  EXPECT_EQ(IPCRemoveShadowVolumeConf(sixteen, path, shadowName, log.get(), 0, nullptr),
            0xFFFFFD42u);
  EXPECT_EQ(log.Of("error"),
            std::vector<std::string>(4, "Supported Volume name max length 15"));
  EXPECT_STREQ(sixteen, "abcdefghijklmnop");

  char name[KMX_VOLUME_NAME_SIZE] = "DATA";
  EXPECT_EQ(IPCCreateShadowVolume(nullptr, path, nullptr, 0, nullptr, 0), 22u);
  EXPECT_EQ(IPCCreateShadowVolume(name, nullptr, nullptr, 0, nullptr, 0), 22u);
  EXPECT_EQ(IPCRemoveShadowVolume(name, nullptr, nullptr, 0, nullptr), 22u);
  EXPECT_EQ(IPCRemoveShadowVolumeV2(name, path, nullptr, nullptr, 0, nullptr), 22u);
  EXPECT_EQ(IPCRemoveShadowVolumeConf(name, path, nullptr, nullptr, 0, nullptr), 22u);
  // No exchange reached the peer: the null-argument checks also come before sending.
  EXPECT_EQ(peer.Count(), 0u);
}

TEST_F(ShadowExchange, RemoveVariantsAndTheirScans) {
  char name[KMX_VOLUME_NAME_SIZE] = "data";
  peer.Push(PeerReply::Ok(ShadowReply("removeVolume", "<volumeName>DATA</volumeName>")));
  EXPECT_EQ(IPCRemoveShadowVolume(name, path, nullptr, 0, nullptr), 0u);
  EXPECT_STREQ(name, "DATA");
  std::string remove = ShadowRequest(
      "<removeVolume><volumeName>data</volumeName><mountPoint>/shadow/data</mountPoint>"
      "</removeVolume>");
  EXPECT_EQ(peer.Last().body, remove);

  std::strcpy(name, "data");
  peer.Push(PeerReply::Ok(ShadowReply(
      "removeVolume", "<volumeName>DATA</volumeName><shadowVolName>SH1</shadowVolName>")));
  // V2 sends the same request as the plain removal but also reads the shadow volume's name into
  // shadowName.
  EXPECT_EQ(IPCRemoveShadowVolumeV2(name, path, shadowName, nullptr, 0, nullptr), 0u);
  EXPECT_STREQ(shadowName, "SH1");
  EXPECT_EQ(peer.Last().body, remove);
  // The V2 scan needs the shadow volume's name.
  peer.Push(PeerReply::Ok(ShadowReply("removeVolume", "<volumeName>DATA</volumeName>")));
  // The same reply without shadowVolName, which the plain removal accepted, fails V2's scan.
  EXPECT_EQ(IPCRemoveShadowVolumeV2(name, path, shadowName, nullptr, 0, nullptr), 22u);

  char sh[] = "SH1";
  peer.Push(PeerReply::Ok(ShadowReply("removeConf", "<volumeName>DATA</volumeName>")));
  std::strcpy(name, "data");
  EXPECT_EQ(IPCRemoveShadowVolumeConf(name, path, sh, nullptr, 0, nullptr), 0u);
  EXPECT_STREQ(name, "DATA");
  EXPECT_EQ(peer.Last().body,
            ShadowRequest("<removeConf><volumeName>data</volumeName><mountPoint>/shadow/data"
                          "</mountPoint><shadowVolName>SH1</shadowVolName></removeConf>"));
}

TEST_F(ShadowExchange, ErrorsTransportFailuresAndTextCuts) {
  char name[KMX_VOLUME_NAME_SIZE] = "data";
  peer.Push(PeerReply::Ok(ErrorReply(1017, "no such volume")));
  EXPECT_EQ(IPCRemoveShadowVolume(name, path, log.get(), sizeof errorText, errorText), 1017u);
  EXPECT_STREQ(errorText, "1017 no such volume");
  // On an error reply, the name is left as the caller gave it.
  EXPECT_STREQ(name, "data");

  // The text is cut to the size given; 0 stands for 256.
  peer.Push(PeerReply::Ok(ErrorReply(7, std::string(290, 'd'))));
  std::memset(errorText, 'Z', sizeof errorText);
  // A size of 0 uses 256 bytes: 255 characters and a terminator, leaving index 256 untouched.
  EXPECT_EQ(IPCCreateShadowVolume(name, path, nullptr, 0, errorText, 0), 7u);
  EXPECT_EQ(std::strlen(errorText), 255u);
  EXPECT_EQ(errorText[256], 'Z');
  peer.Push(PeerReply::Ok(ErrorReply(7, "abcdef")));
  // A size of 4 leaves "7 a" plus the terminator.
  EXPECT_EQ(IPCRemoveShadowVolumeConf(name, path, shadowName, nullptr, 4, errorText), 7u);
  EXPECT_STREQ(errorText, "7 a");

  log.Reset();
  peer.Push(PeerReply::Status(5));
  EXPECT_EQ(IPCRemoveShadowVolumeV2(name, path, shadowName, log.get(), 0, nullptr), 5u);
  ASSERT_EQ(log.lines.size(), 2u);
  // A transport failure returns the status itself and logs it as the second line, after the
  // request dump.
  EXPECT_EQ(log.lines[1], "error:IPCServRequest rc=5");
}

// ---- Management functions

class ShadowApi : public ShadowApiTest {};

// One trailing "/" is removed in the caller's own buffer, and the trimmed path is sent as both
// path and mount point. A lone "/" is kept.
TEST_F(ShadowApi, CreateTrimsOneTrailingSlashAndKeepsTheRoot) {
  std::string dir = kmxtest::TempDir("shadowcreate");
  for (auto [given, sent] : {std::pair{dir + "/", dir}, std::pair{std::string("/"), std::string("/")}}) {
    SCOPED_TRACE(given);
    server.Push(PeerReply::Ok(ShadowReply("createVolume", "<volumeName>DATA</volumeName>")));
    char name[] = "data";
    std::string text = given;
    EXPECT_EQ(KmxlibCreateShadowVolume(name, text.data(), 0, nullptr, 0), 0u);
    EXPECT_STREQ(text.c_str(), sent.c_str());  // in the caller's text
    EXPECT_STREQ(name, "data");                // the name is never written
    EXPECT_EQ(server.Last().body,
              ShadowRequest("<createVolume><volumeName>data</volumeName><path>" + sent +
                            "</path><mountPoint>" + sent + "</mountPoint></createVolume>"));
    ExpectSocketCleared();
  }
}

TEST_F(ShadowApi, CreateChecksOrMakesThePathFirst) {
  std::string dir = kmxtest::TempDir("shadowcreate") + "/new/shadow";
  char name[] = "DATA";
  std::string text = dir;
  // With flags 0, a missing path is refused with its errno (2) before any request.
  EXPECT_EQ(KmxlibCreateShadowVolume(name, text.data(), 0, nullptr, 0), 2u);  // ENOENT
  std::string crooked = kmxtest::TempDir("shadowcreate") + "//x";
  ASSERT_TRUE(kmxtest::WriteFile(crooked + "/f", "x"));
  // This path is refused with 40, also before contacting the server.
  EXPECT_EQ(KmxlibCreateShadowVolume(name, crooked.data(), 0, nullptr, 0), 40u);
  EXPECT_EQ(server.Count(), 0u);
  ExpectSocketCleared();

  server.Push(PeerReply::Ok(ShadowReply("createVolume", "<volumeName>DATA</volumeName>")));
  // With flags 1, the missing directories are created first, then the request is sent.
  EXPECT_EQ(KmxlibCreateShadowVolume(name, text.data(), 1, nullptr, 0), 0u);
  EXPECT_EQ(::access(dir.c_str(), F_OK), 0);
  EXPECT_EQ(server.Count(), 1u);
}

TEST_F(ShadowApi, CreateFailuresGiveTheErrorText) {
  char name[] = "DATA";
  char path[] = "/";
  char text[64];
  // An error without text, and a transport failure.
  server.Push(PeerReply::Ok("<kmxConsoleReply><writeResult></writeResult></kmxConsoleReply>"));
  // An error reply without code or text yields 95 and "Unknown Error".
  EXPECT_EQ(KmxlibCreateShadowVolume(name, path, 0, text, sizeof text), 95u);
  EXPECT_STREQ(text, "Unknown Error");
  server.Push(PeerReply::Status(5));
  std::strcpy(text, "x");
  EXPECT_EQ(KmxlibCreateShadowVolume(name, path, 0, text, sizeof text), 5u);
  EXPECT_STREQ(text, "Unknown Error");
  server.Push(PeerReply::Ok(ErrorReply(9, "refused")));
  // The text is cut to 5 bytes including the terminator, leaving "9 re".
  EXPECT_EQ(KmxlibCreateShadowVolume(name, path, 0, text, 5), 9u);
  EXPECT_STREQ(text, "9 re");
  // Without a buffer or with size 0 nothing is written.
  server.Push(PeerReply::Ok(ErrorReply(9, "refused")));
  std::strcpy(text, "kept");
  EXPECT_EQ(KmxlibCreateShadowVolume(name, path, 0, text, 0), 9u);
  EXPECT_STREQ(text, "kept");
  server.Push(PeerReply::Ok(ErrorReply(9, "refused")));
  EXPECT_EQ(KmxlibCreateShadowVolume(name, path, 0, nullptr, 64), 9u);
  ExpectSocketCleared();

  // A long name is refused by the request, never cut; null texts are 22.
  char longName[] = "ABCDEFGHIJKLMNOPQRS";
  // The overlong name is refused before sending and left whole in the caller's buffer.
  EXPECT_EQ(KmxlibCreateShadowVolume(longName, path, 0, text, sizeof text), 0xFFFFFD42u);
  EXPECT_STREQ(longName, "ABCDEFGHIJKLMNOPQRS");
  EXPECT_EQ(KmxlibCreateShadowVolume(nullptr, path, 0, nullptr, 0), 22u);
  EXPECT_EQ(KmxlibCreateShadowVolume(name, nullptr, 0, nullptr, 0), 22u);
  // Five requests were sent: the five replies queued above. The long-name and null cases sent
  // none.
  EXPECT_EQ(server.Count(), 5u);
  ExpectSocketCleared();
}

TEST_F(ShadowApi, RemoveConfGivesTheShadowVolumeBack) {
  char name[] = "data";
  char mount[] = "/media/data";
  char sh[] = "SH1";
  server.Push(PeerReply::Ok(ShadowReply("removeConf", "<volumeName>DATA</volumeName>")));
  bridge.Push(PeerReply::Ok(BridgeOk()));
  // After the daemon accepts the removeConf, the named shadow volume is handed to the bridge with
  // no extra element. The caller's name is not overwritten.
  EXPECT_EQ(KmxlibRemoveShadowVolumeConf(name, mount, sh, nullptr, 0), 0u);
  EXPECT_STREQ(name, "data");
  EXPECT_EQ(server.Last().body,
            ShadowRequest("<removeConf><volumeName>data</volumeName><mountPoint>/media/data"
                          "</mountPoint><shadowVolName>SH1</shadowVolName></removeConf>"));
  ASSERT_EQ(bridge.Count(), 1u);
  EXPECT_EQ(bridge.Last().code, 0xFADE2BADu);
  EXPECT_EQ(bridge.Last().body, BridgeAction("createVolume", "SH1", ""));
  ExpectSocketCleared();

  // No shadow volume named: the bridge is not asked. The bridge's failure is not reported.
  char none[] = "";
  server.Push(PeerReply::Ok(ShadowReply("removeConf", "<volumeName>DATA</volumeName>")));
  EXPECT_EQ(KmxlibRemoveShadowVolumeConf(name, mount, none, nullptr, 0), 0u);
  server.Push(PeerReply::Ok(ShadowReply("removeConf", "<volumeName>DATA</volumeName>")));
  bridge.Push(PeerReply::Status(9));
  // The bridge's failure (status 9) is not passed on: the call still returns 0.
  EXPECT_EQ(KmxlibRemoveShadowVolumeConf(name, mount, sh, nullptr, 0), 0u);
  EXPECT_EQ(bridge.Count(), 2u);

  char text[32] = "kept";
  server.Push(PeerReply::Ok(ErrorReply(1002, "no shadow")));
  EXPECT_EQ(KmxlibRemoveShadowVolumeConf(name, mount, sh, text, sizeof text), 1002u);
  EXPECT_STREQ(text, "1002 no shadow");
  // When the daemon refuses, the bridge is not asked.
  EXPECT_EQ(bridge.Count(), 2u);
  EXPECT_EQ(KmxlibRemoveShadowVolumeConf(name, nullptr, sh, text, sizeof text), 22u);
  ExpectSocketCleared();
}

TEST(ShadowListing, CallbackCollectsOnlyListedEntriesIntoBlocks) {
  // collect starts at 0, so nothing is gathered until it is set.
  ShadowListingContext_s context{nullptr, 0};
  EXPECT_EQ(RemoveShadowListingCallback(&context, 0, nullptr, nullptr, "/a", nullptr, nullptr, 1),
            0);
  EXPECT_EQ(context.head, nullptr);  // not collecting
  context.collect = 1;
  // With the final argument 0, the entry is not the last call for it and is not collected.
  EXPECT_EQ(RemoveShadowListingCallback(&context, 0, nullptr, nullptr, "/b", nullptr, nullptr, 0),
            0);
  EXPECT_EQ(context.head, nullptr);  // not the last call for the entry
  // Each collected path is copied in arrival order. A new block is linked after the current one
  // once 256 entries fill it.
  for (int i = 0; i < 300; ++i) {
    std::string path = "/shadow/" + std::to_string(i);
    EXPECT_EQ(RemoveShadowListingCallback(&context, 17, nullptr, nullptr, path.c_str(), "/t",
                                          nullptr, 1),
              0);
  }
  ShadowListingBlock_s* first = context.head;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->count, 256u);
  EXPECT_EQ(first->capacity, 256u);
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(first->next->count, 44u);
  EXPECT_EQ(first->next->capacity, 256u);
  EXPECT_EQ(first->next->next, nullptr);
  EXPECT_STREQ(first->entries[0], "/shadow/0");
  EXPECT_STREQ(first->entries[255], "/shadow/255");
  EXPECT_STREQ(first->next->entries[43], "/shadow/299");
  // Slots past a block's count are null.
  EXPECT_EQ(first->next->entries[44], nullptr);
  FreeListing(first);
}

}  // namespace
