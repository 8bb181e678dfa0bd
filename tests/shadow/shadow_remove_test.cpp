// Removing a shadow pairing on real trees: the shadow's files go back to the primary first,
// entries left refuse the removal unless forced, and the removal hands the former shadow
// volume back to the file service through the storage bridge.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "shadow_test_util.h"
#include "support/fake_peer.h"
#include "support/isolation.h"

using kmxtest::PeerReply;
using namespace shadowtest;

namespace {

// The expected version 3 information request for the given name. It carries this process's pid as
// returned by Pid().
std::string InfoRequest(const std::string& name) {
  return "<kmxConsoleRequest pid=\"" + Pid() + "\"><volumeInformation>\n<volume><name>" + name +
         "</name><versionTag>3</versionTag></volume>\n</volumeInformation></kmxConsoleRequest>";
}

// The version 3 information of a volume.
std::string Info(const std::string& status, const std::string& mountPoint,
                 const std::string& shadow) {
  // An empty shadow leaves the element out, which gives the "no shadow defined" result (1002) in
  // RefusedBeforeAnythingMoves.
  std::string shadowElement = shadow.empty() ? "" : "<shadow>" + shadow + "</shadow>";
  return "<kmxConsoleReply><volumeInformation>\n<volume><versionTag>3</versionTag>"
         "<name>DATA</name><volumeNumber>4</volumeNumber><status>" +
         status + "</status><mountPoint>" + mountPoint + "</mountPoint>" + shadowElement +
         "<enforcedFlag>0</enforcedFlag></volume></volumeInformation></kmxConsoleReply>";
}

// A successful removeVolume reply naming the shadow volume. An empty name yields an empty element,
// which SkippingTheMoveLeavesFilesAndCounts relies on.
std::string RemoveReply(const std::string& shadowName) {
  return ShadowReply("removeVolume", "<volumeName>DATA</volumeName><shadowVolName>" +
                                         shadowName + "</shadowVolName>");
}

// moved, remaining and listing start at values the library never produces (77 and a non-null dummy
// pointer), so each test can see whether a call wrote them.
class ShadowRemove : public ShadowApiTest {
 protected:
  std::string primary = kmxtest::TempDir("primary");
  std::string shadow = kmxtest::TempDir("shadow");
  // The caller's name is lowercase, and the removal request and name buffer are expected to keep
  // it as given.
  char name[8] = "data";
  uint32_t moved = 77, remaining = 77;
  ShadowListingBlock_s* listing = reinterpret_cast<ShadowListingBlock_s*>(1);
  char text[64] = "";

  // Two files to move and `left` links that stay on the shadow.
  void Tree(int left) {
    ASSERT_TRUE(kmxtest::WriteFile(shadow + "/f1", "1"));
    ASSERT_TRUE(kmxtest::WriteFile(shadow + "/d/f2", "2"));
    for (int i = 0; i < left; ++i)
      ASSERT_EQ(::symlink("x", (shadow + "/l" + std::to_string(i)).c_str()), 0);
  }
  void PushInfo(const std::string& status = "0") {
    server.Push(PeerReply::Ok(Info(status, primary, shadow)));
  }
  unsigned int Remove(int flags) {
    return KmxlibRemoveShadowVolume(name, flags, &moved, &remaining, &listing, text, sizeof text);
  }
  // The removal request carries the caller's name and the shadow root as its mount point.
  std::string RemoveRequest() {
    return ShadowRequest("<removeVolume><volumeName>data</volumeName><mountPoint>" + shadow +
                         "</mountPoint></removeVolume>");
  }
};

// Every refusal here happens before any file moves: f1 stays on the shadow, the counters stay 77
// and the bridge is never called.
TEST_F(ShadowRemove, RefusedBeforeAnythingMoves) {
  Tree(0);
  // Mounted or otherwise in use: only the information request is sent.
  for (const char* status : {"0x2", "0x4", "0x8", "0x4000000a"}) {
    SCOPED_TRACE(status);
    // Clears the recorded requests so Count reflects this status alone.
    server.Clear();
    PushInfo(status);
    EXPECT_EQ(Remove(0), 1001u);
    EXPECT_EQ(server.Count(), 1u);
    EXPECT_EQ(server.Last().body, InfoRequest("data"));
    // Even a refusal resets the caller's listing pointer.
    EXPECT_EQ(listing, nullptr);
    ExpectSocketCleared();
  }
  server.Push(PeerReply::Ok(Info("0", primary, "")));
  EXPECT_EQ(Remove(0), 1002u);
  server.Push(PeerReply::Ok(ErrorReply(1017, "no volume")));
  // An error reply to the information request is returned as 22, not as the daemon's code.
  EXPECT_EQ(Remove(0), 22u);
  EXPECT_EQ(KmxlibRemoveShadowVolume(nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0), 22u);
  EXPECT_EQ(moved, 77u);
  EXPECT_EQ(remaining, 77u);
  EXPECT_EQ(kmxtest::ReadFile(shadow + "/f1"), "1");
  EXPECT_EQ(bridge.Count(), 0u);
  ExpectSocketCleared();
}

// With the list flag, the two files are moved, and the three links left behind refuse the removal
// with 1015 and are returned in one listing block.
TEST_F(ShadowRemove, EntriesLeftRefuseTheRemovalAndAreListed) {
  Tree(3);
  PushInfo();
  EXPECT_EQ(Remove(KMX_SHADOW_REMOVE_LIST), 1015u);
  EXPECT_EQ(moved, 2u);
  EXPECT_EQ(remaining, 3u);
  EXPECT_EQ(kmxtest::ReadFile(primary + "/f1"), "1");
  EXPECT_EQ(kmxtest::ReadFile(primary + "/d/f2"), "2");
  ASSERT_NE(listing, nullptr);
  ASSERT_EQ(listing->count, 3u);
  std::vector<std::string> listed(listing->entries, listing->entries + 3);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{shadow + "/l0", shadow + "/l1", shadow + "/l2"}));
  EXPECT_EQ(listing->next, nullptr);
  FreeListing(listing);
  EXPECT_EQ(server.Count(), 1u);  // no removal sent
  ExpectSocketCleared();

  // Without the flag (or without a listing pointer) no listing is handed out.
  PushInfo();
  // The files were moved by the first call, so this one moves nothing and reports 0. Without the
  // flag no listing is returned.
  EXPECT_EQ(Remove(0), 1015u);
  EXPECT_EQ(listing, nullptr);
  EXPECT_EQ(moved, 0u);
  PushInfo();
  // Null pointers for moved and the listing still let remaining be reported.
  EXPECT_EQ(KmxlibRemoveShadowVolume(name, KMX_SHADOW_REMOVE_LIST, nullptr, &remaining, nullptr,
                                     nullptr, 0),
            1015u);
  EXPECT_EQ(remaining, 3u);
}

// 300 remaining entries fill one block of 256 and a second holding 44.
TEST_F(ShadowRemove, ThreeHundredEntriesFillTwoBlocks) {
  Tree(300);
  PushInfo();
  EXPECT_EQ(Remove(KMX_SHADOW_REMOVE_LIST), 1015u);
  EXPECT_EQ(remaining, 300u);
  ASSERT_NE(listing, nullptr);
  EXPECT_EQ(listing->count, 256u);
  EXPECT_EQ(listing->capacity, 256u);
  ASSERT_NE(listing->next, nullptr);
  EXPECT_EQ(listing->next->count, 44u);
  EXPECT_EQ(listing->next->next, nullptr);
  FreeListing(listing);
}

// With force, the three remaining links do not block the removal. The collected listing is
// released and the pointer nulled.
TEST_F(ShadowRemove, ForcedRemovalSendsTheShadowPathAndGivesTheVolumeBack) {
  Tree(3);
  PushInfo();
  server.Push(PeerReply::Ok(RemoveReply("SHADOW_DATA")));
  bridge.Push(PeerReply::Ok(BridgeOk()));
  EXPECT_EQ(Remove(KMX_SHADOW_REMOVE_FORCE | KMX_SHADOW_REMOVE_LIST), 0u);
  EXPECT_EQ(moved, 2u);
  EXPECT_EQ(remaining, 0u);
  EXPECT_EQ(listing, nullptr);  // collected, then released
  EXPECT_STREQ(name, "data");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, InfoRequest("data"));
  EXPECT_EQ(requests[1].body, RemoveRequest());
  ASSERT_EQ(bridge.Count(), 1u);
  EXPECT_EQ(bridge.Last().code, 0xFADE2BADu);
  // The former shadow volume, named in the removal reply, is handed to the bridge under the
  // bridge's own request code.
  EXPECT_EQ(bridge.Last().body, BridgeAction("createVolume", "SHADOW_DATA", "<mountVolumes/>"));
  ExpectSocketCleared();
}

// With no move, neither counter is written and f1 stays on the shadow, but the removal is still
// sent.
TEST_F(ShadowRemove, SkippingTheMoveLeavesFilesAndCounts) {
  Tree(1);
  PushInfo();
  server.Push(PeerReply::Ok(RemoveReply("")));
  EXPECT_EQ(Remove(KMX_SHADOW_REMOVE_NOMOVE), 0u);
  EXPECT_EQ(moved, 77u);
  EXPECT_EQ(remaining, 77u);
  EXPECT_EQ(kmxtest::ReadFile(shadow + "/f1"), "1");
  EXPECT_EQ(server.Last().body, RemoveRequest());
  // The removal reply named no shadow volume, so the bridge is not asked.
  EXPECT_EQ(bridge.Count(), 0u);  // no shadow volume named
}

TEST_F(ShadowRemove, FailuresOfTheMoveAndTheRemoval) {
  // The shadow tree can't be opened: its errno, nothing removed.
  server.Push(PeerReply::Ok(Info("0", primary, shadow + "/gone")));
  // The shadow root fails to open. Its errno, 2, is returned, and only the information request was
  // sent.
  EXPECT_EQ(Remove(0), 2u);
  EXPECT_EQ(server.Count(), 1u);

  Tree(0);
  PushInfo();
  server.Push(PeerReply::Ok(ErrorReply(1016, "busy")));
  EXPECT_EQ(Remove(0), 1016u);
  EXPECT_STREQ(text, "1016 busy");
  // A removal refused by the daemon does not undo the files already moved.
  EXPECT_EQ(moved, 2u);  // moved files stay moved
  EXPECT_EQ(remaining, 0u);
  // A reply without the shadow volume's name fails the removal's scan.
  PushInfo();
  server.Push(PeerReply::Ok(ShadowReply("removeVolume", "<volumeName>DATA</volumeName>")));
  std::strcpy(text, "kept");
  // A text size of 0 keeps the error text untouched, even though the scan fails with 22.
  EXPECT_EQ(KmxlibRemoveShadowVolume(name, 0, nullptr, nullptr, nullptr, text, 0), 22u);
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(bridge.Count(), 0u);
  ExpectSocketCleared();
}

}  // namespace
