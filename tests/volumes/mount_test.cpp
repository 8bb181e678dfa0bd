// Mounting and dismounting: the request texts (with the splitting of a names text), the
// per-volume reply scans, and the single-volume exchange.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kmxclient.h"
#include "support/daemon_test.h"
#include "support/fake_peer.h"

using kmxtest::FakePeer;
using kmxtest::PeerReply;

namespace {

// The root tag of every request, carrying the process id in decimal.
std::string Open() { return "<kmxConsoleRequest pid=\"" + std::to_string(::getpid()) + "\">"; }

// Builds from a copy of text; "<null>" when the builder refuses.
std::string Build(char* (*builder)(char*, unsigned int*), std::string text) {
  unsigned int length = 0;
  char* out = builder(text.data(), &length);
  if (out == nullptr) return "<null>";
  std::string request(out, length);
  std::free(out);
  return request;
}

// The expected mount text. Each volume gets a name and a number, and a volume without a number is
// written as -1.
std::string MountRequest(const std::vector<std::pair<std::string, int>>& volumes) {
  std::string text = Open() + "<mountVolumes>\n";
  for (const auto& [name, number] : volumes)
    text += "<volume><name>" + name + "</name><volumeNumber>" + std::to_string(number) +
            "</volumeNumber></volume>";
  return text + "\n</mountVolumes></kmxConsoleRequest>";
}

// The expected dismount text, with names only.
std::string DismountRequest(const std::vector<std::string>& names) {
  std::string text = Open() + "<dismountVolumes>\n";
  for (const auto& name : names) text += "<volume><name>" + name + "</name></volume>";
  return text + "\n</dismountVolumes></kmxConsoleRequest>";
}

// The all-volumes builders are given a null text and produce one self-closing element.
TEST(MountRequests, AllVolumes) {
  unsigned int length = 0;
  char* text = BuildVolumeMountAllRequest(nullptr, &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length), Open() + "<mountAll/></kmxConsoleRequest>");
  std::free(text);
  text = BuildVolumeDismountAllRequest(nullptr, &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length), Open() + "<dismountAll/></kmxConsoleRequest>");
  std::free(text);
}

// A leading VOLUME or VOLUMES in any case is dropped, but "mount" and "VOLUMEX" are names. "=7"
// sets the number, digits followed by other characters ("7x") still give 7, and an empty number
// gives -1. Runs of separators make no empty names. The dismount builder keeps "DATA=7" as one
// name.
TEST(MountRequests, NamesTextIsSplitIntoVolumes) {
  const struct {
    const char* text;
    std::vector<std::pair<std::string, int>> volumes;
  } cases[] = {
      {"VOLUME DATA", {{"DATA", -1}}},
      {"volumes VOL1,VOL2", {{"VOL1", -1}, {"VOL2", -1}}},
      {"vOlUmEs", {}},
      {"", {}},
      {"DATA=7", {{"DATA", 7}}},
      {"DATA=7x SYS=", {{"DATA", 7}, {"SYS", -1}}},
      {"DATA, ,\t SYS", {{"DATA", -1}, {"SYS", -1}}},
      {"mount DATA", {{"mount", -1}, {"DATA", -1}}},
      {"VOLUMEX", {{"VOLUMEX", -1}}},
      {"ABCDEFGHIJKLMNOP=12", {{"ABCDEFGHIJKLMNOP", 12}}},
      // Every separator, and the characters that are not separators.
      {"A`B-C~D^E*F+G[H]I{J}K\\L|M;N:O'P\"Q,R.S/T?U<V>W\tX Y",
       {{"A", -1}, {"B", -1}, {"C", -1}, {"D", -1}, {"E", -1}, {"F", -1}, {"G", -1},
        {"H", -1}, {"I", -1}, {"J", -1}, {"K", -1}, {"L", -1}, {"M", -1}, {"N", -1},
        {"O", -1}, {"P", -1}, {"Q", -1}, {"R", -1}, {"S", -1}, {"T", -1}, {"U", -1},
        {"V", -1}, {"W", -1}, {"X", -1}, {"Y", -1}}},
      {"A_B!C@D#E$F%G&H(", {{"A_B!C@D#E$F%G&H(", -1}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Build(BuildVolumeMountListRequest, c.text), MountRequest(c.volumes)) << c.text;

  EXPECT_EQ(Build(BuildVolumeDismountListRequest, "volume DATA=7,SYS"),
            DismountRequest({"DATA=7", "SYS"}));
  EXPECT_EQ(Build(BuildVolumeDismountListRequest, "VOLUMES"), DismountRequest({}));
}

TEST(MountRequests, NameLengthLimit) {
  EXPECT_EQ(Build(BuildVolumeMountListRequest, "ABCDEFGHIJKLMNOP"),
            MountRequest({{"ABCDEFGHIJKLMNOP", -1}}));
  // Sixteen characters are accepted, and a seventeen-character name anywhere in the text refuses
  // the whole request.
  EXPECT_EQ(Build(BuildVolumeMountListRequest, "DATA ABCDEFGHIJKLMNOPQ"), "<null>");
  // The dismount builder counts "=7" as part of the name, so 17 characters are refused. A null
  // text is refused by the mount builder.
  EXPECT_EQ(Build(BuildVolumeDismountListRequest, "ABCDEFGHIJKLMNO=7"), "<null>");
  unsigned int length = 0;
  EXPECT_EQ(BuildVolumeMountListRequest(nullptr, &length), nullptr);
}

// Forty 16-character names, "VOLUME_NUMBER_" plus two letters taken from i/26 and i%26, are
// separated alternately by a space and a comma. The request is over 1024 bytes, and every name
// still arrives in one text.
TEST(MountRequests, FortyLongNamesMakeOneRequest) {
  std::string text;
  std::vector<std::pair<std::string, int>> volumes;
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    std::string name = "VOLUME_NUMBER_" + std::string(1, static_cast<char>('A' + i / 26)) +
                       std::string(1, static_cast<char>('a' + i % 26));
    ASSERT_EQ(name.size(), 16u);
    text += name + (i % 2 ? "," : " ");
    volumes.emplace_back(name, -1);
    names.push_back(name);
  }
  std::string request = Build(BuildVolumeMountListRequest, text);
  EXPECT_GT(request.size(), 1024u);
  EXPECT_EQ(request, MountRequest(volumes));
  EXPECT_EQ(Build(BuildVolumeDismountListRequest, text), DismountRequest(names));
}

TEST(MountRequests, TheTextIsSplitInPlace) {
  char text[] = "VOL1,DATA=5 X";
  unsigned int length = 0;
  char* out = BuildVolumeMountListRequest(text, &length);
  ASSERT_NE(out, nullptr);
  std::free(out);
  // Each separator is overwritten with a NUL. The expected bytes are split into two literals so
  // that "\0" followed by "5" is not read as the octal escape "\05".
  EXPECT_EQ(std::string(text, sizeof text - 1), std::string("VOL1\0DATA\0"
                                                            "5\0X",
                                                            13));
}

// A mount or dismount reply around the given volumes.
std::string Reply(const char* verb, const std::string& volumes) {
  // The mount replies here have a space before the verb element.
  return "<kmxConsoleReply>\n <" + std::string(verb) + ">" + volumes + "</" + verb +
         "></kmxConsoleReply>";
}

// status is read with its base prefix, so 0x2 gives 2 and 010 gives 8. Elements may come in any
// order inside a volume. A volume without mountFailureCode gives code 0. A third call past the
// last volume gives 22.
TEST(MountScans, MountListReportsEachVolume) {
  std::string text = Reply("mountVolumes",
                           "<volume><status>0x2</status><name>DATA</name>"
                           "<mountFailureCode>-5</mountFailureCode></volume>"
                           "<volume><name>SYS</name><status>010</status></volume>");
  unsigned int position = 0, status = 0;
  int code = 99;
  char name[KMX_MOUNT_NAME_SIZE];
  ASSERT_EQ(ScanVolumeMountListReply(text.data(), static_cast<int>(text.size()), &position, name,
                                     &status, &code),
            0u);
  EXPECT_STREQ(name, "DATA");
  EXPECT_EQ(status, 2u);
  EXPECT_EQ(code, -5);
  ASSERT_EQ(ScanVolumeMountListReply(text.data(), static_cast<int>(text.size()), &position, name,
                                     &status, &code),
            0u);
  EXPECT_STREQ(name, "SYS");
  EXPECT_EQ(status, 8u);
  EXPECT_EQ(code, 0);  // no failure code: mounted
  EXPECT_EQ(ScanVolumeMountListReply(text.data(), static_cast<int>(text.size()), &position, name,
                                     &status, &code),
            22u);

  // Outputs not asked for are not required.
  text = Reply("mountVolumes", "<volume><mountFailureCode>3</mountFailureCode></volume>");
  position = 0;
  EXPECT_EQ(ScanVolumeMountListReply(text.data(), static_cast<int>(text.size()), &position, nullptr,
                                     nullptr, &code),
            0u);
  EXPECT_EQ(code, 3);
  position = 0;
  EXPECT_EQ(ScanVolumeMountListReply(text.data(), static_cast<int>(text.size()), &position, name,
                                     nullptr, nullptr),
            22u);
  position = 0;
  EXPECT_EQ(ScanVolumeMountListReply(text.data(), static_cast<int>(text.size()), &position, nullptr,
                                     &status, nullptr),
            22u);
}

// Each scanner checks the verb, so the dismount-all scanner rejects a mountAll reply. A volume
// without a name gives 22 even when the name output is null. Dismount list scans read
// dismountFailureCode the way mount scans read mountFailureCode, giving 0 when it is absent; the
// last call is past both volumes.
TEST(MountScans, AllAndDismountReplies) {
  unsigned int position = 0;
  char name[KMX_MOUNT_NAME_SIZE];
  std::string all =
      Reply("mountAll", "<volume><name>A</name></volume><volume><name>B</name></volume>");
  ASSERT_EQ(ScanVolumeMountAllReply(all.data(), static_cast<int>(all.size()), &position, name), 0u);
  EXPECT_STREQ(name, "A");
  ASSERT_EQ(ScanVolumeMountAllReply(all.data(), static_cast<int>(all.size()), &position, name), 0u);
  EXPECT_STREQ(name, "B");
  EXPECT_EQ(ScanVolumeMountAllReply(all.data(), static_cast<int>(all.size()), &position, name),
            22u);
  // The verb must be the one asked for.
  position = 0;
  EXPECT_EQ(ScanVolumeDismountAllReply(all.data(), static_cast<int>(all.size()), &position, name),
            22u);

  std::string dismountAll = Reply("dismountAll", "<volume><name>C</name></volume>");
  position = 0;
  ASSERT_EQ(ScanVolumeDismountAllReply(dismountAll.data(), static_cast<int>(dismountAll.size()),
                                       &position, name),
            0u);
  EXPECT_STREQ(name, "C");
  std::string nameless = Reply("dismountAll", "<volume><status>1</status></volume>");
  position = 0;
  EXPECT_EQ(ScanVolumeDismountAllReply(nameless.data(), static_cast<int>(nameless.size()),
                                       &position, nullptr),
            22u);

  std::string list = Reply("dismountVolumes",
                           "<volume><name>D</name><dismountFailureCode>16</dismountFailureCode>"
                           "</volume><volume><name>E</name></volume>");
  position = 0;
  int code = -1;
  ASSERT_EQ(ScanVolumeDismountListReply(list.data(), static_cast<int>(list.size()), &position, name,
                                        &code),
            0u);
  EXPECT_EQ(code, 16);
  ASSERT_EQ(ScanVolumeDismountListReply(list.data(), static_cast<int>(list.size()), &position, name,
                                        &code),
            0u);
  EXPECT_STREQ(name, "E");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ScanVolumeDismountListReply(list.data(), static_cast<int>(list.size()), &position, name,
                                        nullptr),
            22u);
}

// A 127-byte name is copied. At 128 bytes or more the scanner gives 22 and writes nothing, so the
// buffer keeps "old" and its guard byte.
TEST(MountScans, NamesAreBoundedByTheBuffer) {
  for (auto [length, rc] : {std::pair{127u, 0u}, {128u, 22u}, {5000u, 22u}}) {
    std::string text =
        Reply("mountAll", "<volume><name>" + std::string(length, 'n') + "</name></volume>");
    unsigned int position = 0;
    char name[KMX_MOUNT_NAME_SIZE + 1];
    name[KMX_MOUNT_NAME_SIZE] = 'Z';  // the byte behind the buffer stays untouched
    std::strcpy(name, "old");
    EXPECT_EQ(ScanVolumeMountAllReply(text.data(), static_cast<int>(text.size()), &position, name),
              rc);
    EXPECT_EQ(name[KMX_MOUNT_NAME_SIZE], 'Z');
    EXPECT_STREQ(name, rc == 0 ? std::string(length, 'n').c_str() : "old");
  }
}

TEST(MountScans, BrokenReplies) {
  char name[KMX_MOUNT_NAME_SIZE];
  unsigned int position = 0;
  // An empty text, a missing root or verb, an empty or self-closing verb, an empty volume and an
  // unclosed volume each give 22.
  for (std::string text :
       {std::string(), std::string("<kmxConsoleReply/>"),
        std::string("<mountAll><volume><name>A</name></volume></mountAll>"), Reply("mountAll", ""),
        std::string("<kmxConsoleReply><mountAll/></kmxConsoleReply>"),
        Reply("mountAll", "<volume/>"), Reply("mountAll", "<volume><name>A</name>")}) {
    position = 0;
    EXPECT_EQ(ScanVolumeMountAllReply(text.data(), static_cast<int>(text.size()), &position, name),
              22u)
        << text;
  }
  std::string text = Reply("mountAll", "<volume><name>A</name></volume>");
  // A cursor already at the end of the text gives 22.
  position = static_cast<unsigned int>(text.size());
  EXPECT_EQ(ScanVolumeMountAllReply(text.data(), static_cast<int>(text.size()), &position, name),
            22u);
}

using MountExchange = kmxtest::ConsoleDaemonTest;

// The exchange returns the first volume's failure code (1001) and ignores the later volumes. The
// request code the peer recorded is 0xDEADBEEF.
TEST_F(MountExchange, MountReturnsTheFirstVolumesCode) {
  peer.Push(PeerReply::Ok(Reply("mountVolumes",
                                "<volume><name>DATA</name><status>0</status>"
                                "<mountFailureCode>1001</mountFailureCode></volume>"
                                "<volume><name>SYS</name><status>2</status></volume>")));
  char text[] = "VOLUME DATA=3 SYS";
  EXPECT_EQ(MountKMXVolume(text), 1001u);
  EXPECT_EQ(peer.Last().code, 0xDEADBEEFu);
  EXPECT_EQ(peer.Last().body, MountRequest({{"DATA", 3}, {"SYS", -1}}));

  peer.Push(
      PeerReply::Ok(Reply("mountVolumes", "<volume><name>DATA</name><status>2</status></volume>")));
  char one[] = "DATA";
  // When the first volume has no failure code, the exchange returns 0.
  EXPECT_EQ(MountKMXVolume(one), 0u);
}

TEST_F(MountExchange, DismountReturnsTheFirstVolumesCode) {
  peer.Push(PeerReply::Ok(Reply("dismountVolumes",
                                "<volume><name>DATA</name><dismountFailureCode>-702"
                                "</dismountFailureCode></volume>")));
  char text[] = "DATA";
  // The failure code -702 is returned as an unsigned value, 0xFFFFFD42.
  EXPECT_EQ(DismountKMXVolume(text), 0xFFFFFD42u);
  EXPECT_EQ(peer.Last().body, DismountRequest({"DATA"}));
}

TEST_F(MountExchange, Failures) {
  // An error reply is not checked as such: it has no volume, so the result is 22.
  peer.Push(
      PeerReply::Ok("<kmxConsoleReply><result value=\"5\"><description>no</description>"
                    "</result></kmxConsoleReply>"));
  char a[] = "DATA";
  EXPECT_EQ(MountKMXVolume(a), 22u);
  peer.Push(PeerReply::Status(61));
  char b[] = "DATA";
  // A transport status is returned unchanged, and an empty reply gives 22.
  EXPECT_EQ(DismountKMXVolume(b), 61u);
  peer.Push(PeerReply::Ok(""));
  char c[] = "DATA";
  EXPECT_EQ(MountKMXVolume(c), 22u);
  EXPECT_EQ(peer.Count(), 3u);

  char tooLong[] = "DATA ABCDEFGHIJKLMNOPQ";
  // A name over 16 characters stops the build. The exchange then returns 12 without sending, and a
  // null text gives 22, so the peer's count stays at 3.
  EXPECT_EQ(MountKMXVolume(tooLong), 12u);
  char tooLong2[] = "ABCDEFGHIJKLMNOPQ";
  EXPECT_EQ(DismountKMXVolume(tooLong2), 12u);
  EXPECT_EQ(MountKMXVolume(nullptr), 22u);
  EXPECT_EQ(peer.Count(), 3u);  // nothing sent
}

}  // namespace
