// Shadow pairing and cluster resources against the simulator: pair a volume with a shadow
// tree and remove the pairing (the information shows both), the management calls over them,
// cluster volume mounts and virtual servers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "e2e/sim_fixture.h"
#include "kmxclient.h"

namespace {

using kmxtest::SimTest;

std::string ShadowOf(std::string name) {
  std::unique_ptr<volume_information_version_3_, decltype(&std::free)> info(
      static_cast<volume_information_version_3_*>(GetVolumeInformation(name.data(), 3)),
      &std::free);
  EXPECT_NE(info, nullptr) << name;
  return info && info->shadow ? info->shadow : "";
}

// Builds with build(&length), sends, and hands back the reply text.
template <typename Build>
std::string Reply(Build&& build) {
  unsigned length = 0;
  char* request = build(&length);
  EXPECT_NE(request, nullptr);
  unsigned long replyLength = 0;
  char* reply = nullptr;
  EXPECT_EQ(IPCServRequest(IPC_REQ_CONSOLE, length, request, &replyLength, &reply), 0u);
  std::free(request);
  std::string text(reply ? reply : "", reply ? replyLength : 0);
  std::free(reply);
  return text;
}

// The management calls clear the library socket name when they return; the requests made
// between them need it again.
void Reopen() { ASSERT_EQ(OpenIPCServLib(KMXSERV_SOCKET_NAME), 0u); }

TEST_F(SimTest, ShadowPairingRoundTrip) {
  std::string path = data + "/shadows/home";
  ASSERT_EQ(::mkdir((data + "/shadows").c_str(), 0755) == 0 || errno == EEXIST, true);
  char name[32] = "home", errorText[256] = "";
  // The path must exist unless the call may create it.
  EXPECT_NE(KmxlibCreateShadowVolume(name, path.data(), 0, errorText, sizeof errorText), 0u);
  ASSERT_EQ(KmxlibCreateShadowVolume(name, path.data(), 1, errorText, sizeof errorText), 0u)
      << errorText;
  Reopen();
  EXPECT_EQ(ShadowOf("HOME"), path);
  // A second pairing is refused with the daemon's text.
  EXPECT_EQ(KmxlibCreateShadowVolume(name, path.data(), 0, errorText, sizeof errorText), 17u);
  EXPECT_STREQ(errorText, "17 volume \"HOME\" has a shadow");

  uint32_t moved = 7, remaining = 7;
  ASSERT_EQ(KmxlibRemoveShadowVolume(name, KMX_SHADOW_REMOVE_NOMOVE, &moved, &remaining,
                                     nullptr, errorText, sizeof errorText),
            0u)
      << errorText;
  Reopen();
  EXPECT_EQ(ShadowOf("HOME"), "");
  EXPECT_EQ(KmxlibRemoveShadowVolume(name, KMX_SHADOW_REMOVE_NOMOVE, &moved, &remaining,
                                     nullptr, errorText, sizeof errorText),
            1002u);
  // A mounted volume keeps its pairing.
  char dataName[32] = "DATA";
  EXPECT_EQ(KmxlibRemoveShadowVolume(dataName, KMX_SHADOW_REMOVE_NOMOVE, &moved, &remaining,
                                     nullptr, errorText, sizeof errorText),
            1001u);
}

TEST_F(SimTest, ShadowOnAStorageVolumeIsGivenBack) {
  // ZSPARE's tree as DATA's shadow: removing the pairing names ZSPARE.
  char name[32] = "DATA", errorText[256] = "", shadowName[64] = "";
  std::string shadow = data + "/shadows/data";
  ASSERT_EQ(IPCRemoveShadowVolumeConf(name, shadow.data(), shadowName, nullptr, 256, errorText),
            0u)
      << errorText;
  EXPECT_EQ(ShadowOf("DATA"), "");
  std::string zspare = data + "/zaf/zspare";
  ASSERT_EQ(IPCCreateShadowVolume(name, zspare.data(), nullptr, 256, errorText, 0), 0u);
  EXPECT_EQ(IPCRemoveShadowVolumeV2(name, shadow.data(), shadowName, nullptr, 256, errorText),
            22u);  // not its shadow
  ASSERT_EQ(IPCRemoveShadowVolumeV2(name, zspare.data(), shadowName, nullptr, 256, errorText),
            0u);
  EXPECT_STREQ(shadowName, "ZSPARE");
}

std::string Bind(int flag) {
  return Reply(
      [&](unsigned* n) { return BuildBindUnBindRequest(n, flag, "KMXVS1", "10.1.0.200"); });
}

TEST_F(SimTest, ClusterVolumesAndVirtualServers) {
  std::string path = data + "/cluster/cvol";
  ASSERT_EQ(KmxVolCreateLinuxPath(path.data()), 0u);
  // After an option a comma introduces the next option, so the entry with a path comes last.
  std::string spec = "NOPE,HOME,CVOL=12,PATH=" + path;
  std::string reply = Reply(
      [&](unsigned* n) { return BuildMountClusterVolumeRequestEx(spec.data(), n, nullptr); });
  struct Mounted {
    std::string name;
    unsigned number, code;
  };
  std::vector<Mounted> mounted;
  char name[256];
  unsigned number = 0, code = 0;
  for (unsigned position = 0;
       ScanMountClusterVolumeReply(reply.data(), static_cast<int>(reply.size()), &position, name,
                                   &number, &code) == 0;)
    mounted.push_back({name, number, code});
  ASSERT_EQ(mounted.size(), 3u);
  EXPECT_EQ(mounted[0].code, 152u);  // unknown, and no mount point to add it with
  EXPECT_EQ(mounted[1].name, "HOME");
  EXPECT_EQ(mounted[1].code, 0u);
  EXPECT_EQ(mounted[2].name, "CVOL");
  EXPECT_EQ(mounted[2].number, 12u);
  EXPECT_EQ(mounted[2].code, 0u);
  EXPECT_EQ(ShadowOf("CVOL"), "");  // known now, without a shadow

  reply = Bind(1);
  EXPECT_EQ(ScanBindUnBindReply(reply.data(), static_cast<int>(reply.size())), 0u);
  reply = Reply([&](unsigned* n) { return BuildListVirtualServerRequest(n); });
  EXPECT_NE(reply.find("<kmxServerName>KMXVS1</kmxServerName><IP>10.1.0.200</IP>"),
            std::string::npos);
  reply = Bind(0);
  EXPECT_EQ(CheckForError(static_cast<unsigned>(reply.size()), reply.data(), nullptr), 0u);
  reply = Bind(0);
  EXPECT_EQ(CheckForError(static_cast<unsigned>(reply.size()), reply.data(), nullptr), 2u);
}

}  // namespace
