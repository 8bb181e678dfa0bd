// A volume's information: the request on the wire, the reply scan in every version, the
// exchange, and the copies into the management API's record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kmxclient.h"
#include "support/daemon_test.h"
#include "support/fake_peer.h"

using kmxtest::FakePeer;
using kmxtest::PeerReply;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Exercises the volume-information client code with hand-built reply texts. Base gives each
// version's field set, With and Without edit that set, and Volume and Reply wrap it in the
// volumeInformation envelope. Scan runs ScanVolumeInformationReply on a text the caller keeps
// alive and takes the malloc'd record into a free-backed Block. The tests read that record through
// the struct of the version that came back and check where its path buffers sit. They also run
// GetVolumeInformation against the fake peer of ConsoleDaemonTest and copy records into
// kmx_volume_information_s through CopyVolInfoV3, V5 and V6.
std::string Pid() { return std::to_string(::getpid()); }

// The fields a daemon sends for each version (without versionTag), in a shuffled order.
Fields Base(int version) {
  // Version 3 carries only five fields, so its set is built on its own rather than from the longer
  // list the other versions share.
  if (version == 3)
    return {{"mountPoint", "/media/v3"}, {"enforcedFlag", "0x10"}, {"status", "0x2"},
            {"name", "VOL3"}, {"volumeNumber", "3"}};
  // Versions 1 and 2 send this list as it stands. volumeNumber "010" is later expected as decimal
  // ten, while status and the other counters are plain decimal.
  Fields f = {{"name", "DATA"},
              {"mountPointType", "0"},
              {"volumeNumber", "010"},
              {"volumeType", "0x10"},
              {"status", "2"},
              {"statusFlags", "3"},
              {"sectorSize", "512"},
              {"sectorPerCluster", "8"},
              {"clustersPerVolume", "1000"},
              {"freeClusters", "400"},
              {"directoryEntries", "50"},
              {"unusedDirectoryEntries", "5"},
              {"lastModifiedDateAndTime", "1700000000"},
              {"dcGetEntryCount", "11"},
              {"dcLockEntryCount", "12"},
              {"dcCacheFiles", "13"},
              {"dcCachedSubdirs", "14"},
              {"dcEvictedFiles", "15"},
              {"dcTrusteeCount", "17"},
              {"mountPoint", "/media/data"}};
  // Version 4 adds the remaining directory-cache counters, so a version 1 or 2 set never contains
  // dcEvictedSubdirs.
  if (version >= 4) {
    f.insert(f.end(), {{"dcEvictedSubdirs", "16"},
                       {"dcNormalOpenCount", "18"},
                       {"dcLazyOpenCount", "19"},
                       {"dcLazyCloseCount", "20"},
                       {"dcBackgroundCloseCount", "21"},
                       {"dcSecurityNodeCount", "22"},
                       {"dcOverflowEntriesFound", "23"}});
  }
  // Versions 5 and 6 get the same additions. notYetPurgeableBlocks "077" is expected back as octal
  // 077 (63), and connectionCount is negative to show it is signed.
  if (version >= 5) {
    f.insert(f.end(), {{"purgeableBlocks", "0x100000000"},
                       {"notYetPurgeableBlocks", "077"},
                       {"enforcedFlag", "0x4"},
                       {"connectionCount", "-2"}});
    // clustersPerVolume is raised past 32 bits (0x123456789), so the sixty-four-bit field is
    // actually exercised.
    for (auto& [tag, value] : f)
      if (tag == "clustersPerVolume") value = "0x123456789";
  }
  return f;
}

// Replaces the value of the first field with this tag, keeping its place, or appends the field
// when there is none. This lets a set gain fields its version never sends by default, such as
// shadow or poolName.
Fields With(Fields f, const std::string& tag, const std::string& value) {
  for (auto& field : f)
    if (field.first == tag) {
      field.second = value;
      return f;
    }
  f.emplace_back(tag, value);
  return f;
}

// Drops every field with this tag. A tag that isn't present leaves the set unchanged.
Fields Without(Fields f, const std::string& tag) {
  std::erase_if(f, [&](const auto& field) { return field.first == tag; });
  return f;
}

// The version is passed as text so that tags no number could produce, such as "-1", can be
// written. versionTag always comes before the fields.
std::string Volume(const std::string& version, const Fields& f) {
  std::string text = "<volume>\n<versionTag>" + version + "</versionTag>";
  for (const auto& [tag, value] : f) text += "<" + tag + ">" + value + "</" + tag + ">";
  return text + "</volume>";
}

// The leading space and the newline are part of the envelope, so every scan has to get past them.
std::string Reply(const std::string& volumes) {
  return " <kmxConsoleReply><volumeInformation>\n" + volumes +
         "</volumeInformation></kmxConsoleReply>";
}

std::string Reply(int version, const Fields& f) {
  return Reply(Volume(std::to_string(version), f));
}

using Block = std::unique_ptr<void, decltype(&std::free)>;

struct Scanned {
  unsigned int rc;
  unsigned int version;
  unsigned int position;
  Block record;
  template <typename R>
  R* As() const {
    return static_cast<R*>(record.get());
  }
};

// Scans text (kept alive by the caller: the scan reads it in place) from position.
Scanned Scan(std::string& text, unsigned int position = 0) {
  // version starts at 99, a value no reply uses, so a scan that never writes it stays visible.
  // position starts where the caller asked the scan to begin.
  Scanned s{0, 99, position, Block(nullptr, &std::free)};
  void* record = nullptr;
  // The scan moves position past the volume it read and writes the version it found. The record
  // goes into the Block right after, so it is freed even if a later assertion fails.
  s.rc = ScanVolumeInformationReply(text.data(), static_cast<int>(text.size()), &s.position,
                                    &s.version, &record);
  s.record.reset(record);
  // A failing scan must leave record null, which also leaves the Block with nothing to free.
  if (s.rc != 0) {
    EXPECT_EQ(record, nullptr);
  }
  return s;
}

// Takes the text by value so that a temporary reply outlives the scan that reads it in place.
unsigned int ScanRc(std::string text) { return Scan(text).rc; }

// The two path buffers lie directly behind the record.
template <typename R>
void ExpectPaths(const R* r, const char* mountPoint, const char* shadow) {
  // The mount-point buffer starts sizeof(R) bytes past the record, and the shadow buffer starts
  // KMX_VOLUME_PATH_BUFFER_SIZE bytes after that.
  const char* paths = reinterpret_cast<const char*>(r) + sizeof(R);
  EXPECT_EQ(r->mountPoint, paths);
  EXPECT_STREQ(r->mountPoint, mountPoint);
  // A volume without a shadow must carry a null shadow pointer, not a pointer to an empty buffer.
  if (shadow == nullptr) {
    EXPECT_EQ(r->shadow, nullptr);
  } else {
    EXPECT_EQ(r->shadow, paths + KMX_VOLUME_PATH_BUFFER_SIZE);
    EXPECT_STREQ(r->shadow, shadow);
  }
}

TEST(VolumeInformationRequest, TextOnTheWire) {
  char name[] = "VOL1";
  unsigned int length = 0;
  // The builder returns a malloc'd buffer and sets length to exactly the text's length. The text
  // embeds the caller's pid, hence Pid in the expected string.
  char* text = BuildVolumeInformationRequest(name, &length, 6);
  ASSERT_NE(text, nullptr);
  std::string expected = "<kmxConsoleRequest pid=\"" + Pid() +
                         "\"><volumeInformation>\n<volume><name>VOL1</name>"
                         "<versionTag>6</versionTag></volume>\n"
                         "</volumeInformation></kmxConsoleRequest>";
  EXPECT_EQ(std::string(text, length), expected);
  std::free(text);

  // Sixteen characters is the longest name accepted; seventeen makes the builder return null.
  char sixteen[] = "ABCDEFGHIJKLMNOP";
  text = BuildVolumeInformationRequest(sixteen, &length, 3);
  EXPECT_NE(text, nullptr);
  std::free(text);
  char seventeen[] = "ABCDEFGHIJKLMNOPQ";
  EXPECT_EQ(BuildVolumeInformationRequest(seventeen, &length, 3), nullptr);
}

TEST(VolumeInformationScan, Versions1And2ShareTheirRecordButOnly2ReadsTheShadow) {
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    // Both versions are sent a shadow, so any difference in ExpectPaths below comes from the
    // version alone.
    std::string text = Reply(version, With(Base(version), "shadow", "/shadow/data"));
    Scanned s = Scan(text);
    ASSERT_EQ(s.rc, 0u);
    EXPECT_EQ(s.version, static_cast<unsigned int>(version));
    // position ends just past the closing volume tag, which is where a following scan would start.
    EXPECT_EQ(s.position, text.find("</volume>") + std::strlen("</volume>"));
    // Versions 1 and 2 are both read through the version 2 struct.
    auto* r = s.As<volume_information_version_2_>();
    EXPECT_STREQ(r->name, "DATA");
    EXPECT_EQ(r->volumeNumber, 10);  // decimal: "010" is ten
    EXPECT_EQ(r->volumeType, 0x10u);
    EXPECT_EQ(r->status, 2u);
    EXPECT_EQ(r->statusFlags, 3u);
    EXPECT_EQ(r->sectorSize, 512u);
    EXPECT_EQ(r->sectorPerCluster, 8u);
    EXPECT_EQ(r->clustersPerVolume, 1000u);
    EXPECT_EQ(r->freeClusters, 400u);
    EXPECT_EQ(r->directoryEntries, 50u);
    EXPECT_EQ(r->unusedDirectoryEntries, 5u);
    EXPECT_EQ(r->lastModifiedDateAndTime, 1700000000u);
    EXPECT_EQ(r->dcGetEntryCount, 11);
    EXPECT_EQ(r->dcLockEntryCount, 12);
    EXPECT_EQ(r->dcCacheFiles, 13);
    EXPECT_EQ(r->dcCachedSubdirs, 14);
    EXPECT_EQ(r->dcEvictedFiles, 15);
    EXPECT_EQ(r->dcTrusteeCount, 17);
    EXPECT_EQ(r->mountPointType, 0);
    // poolName and enabledAttributes are not sent for these versions, so they come out empty and
    // zero.
    EXPECT_STREQ(r->poolName, "");
    EXPECT_EQ(r->enabledAttributes, 0u);
    ExpectPaths(r, "/media/data", version == 1 ? nullptr : "/shadow/data");
  }
}

TEST(VolumeInformationScan, Version3ShortForm) {
  std::string text = Reply(3, Base(3));
  Scanned s = Scan(text);
  ASSERT_EQ(s.rc, 0u);
  EXPECT_EQ(s.version, 3u);
  auto* r = s.As<volume_information_version_3_>();
  EXPECT_STREQ(r->name, "VOL3");
  EXPECT_EQ(r->volumeNumber, 3);
  EXPECT_EQ(r->status, 2u);
  EXPECT_EQ(r->enforcedFlag, 0x10u);
  ExpectPaths(r, "/media/v3", nullptr);

  text = Reply(3, With(Base(3), "shadow", "/sh"));
  s = Scan(text);
  ASSERT_EQ(s.rc, 0u);
  ExpectPaths(s.As<volume_information_version_3_>(), "/media/v3", "/sh");
  // Version 3 requires enforcedFlag; without it the scan gives 22.
  EXPECT_EQ(ScanRc(Reply(3, Without(Base(3), "enforcedFlag"))), 22u);
}

TEST(VolumeInformationScan, Version4) {
  std::string text = Reply(4, With(With(Base(4), "mountPointType", "1"), "poolName", "POOL"));
  EXPECT_EQ(Scan(text).rc, 22u);  // a storage volume needs volumeGUID and enabledAttributes
  // Adding volumeGUID and enabledAttributes makes the same storage volume scan.
  text = Reply(4, With(With(With(With(Base(4), "mountPointType", "1"), "poolName", "POOL"),
                            "volumeGUID", "abc-123"),
                       "enabledAttributes", "0x8001"));
  Scanned s = Scan(text);
  ASSERT_EQ(s.rc, 0u);
  auto* r = s.As<volume_information_version_4_>();
  EXPECT_EQ(r->dcEvictedSubdirs, 16);
  EXPECT_EQ(r->dcTrusteeCount, 17);
  EXPECT_EQ(r->dcNormalOpenCount, 18);
  EXPECT_EQ(r->dcLazyOpenCount, 19);
  EXPECT_EQ(r->dcLazyCloseCount, 20);
  EXPECT_EQ(r->dcBackgroundCloseCount, 21);
  EXPECT_EQ(r->dcSecurityNodeCount, 22);
  EXPECT_EQ(r->dcOverflowEntriesFound, 23);
  EXPECT_EQ(r->mountPointType, 1);
  EXPECT_STREQ(r->poolName, "POOL");
  EXPECT_STREQ(r->volumeGUID, "abc-123");
  EXPECT_EQ(r->enabledAttributes, 0x8001u);
  // A storage volume still has no shadow unless one is sent.
  ExpectPaths(r, "/media/data", nullptr);
}

TEST(VolumeInformationScan, Versions5And6CarrySixtyFourBitCounts) {
  for (int version : {5, 6}) {
    SCOPED_TRACE(version);
    std::string text = Reply(version, Base(version));
    Scanned s = Scan(text);
    ASSERT_EQ(s.rc, 0u);
    // Both records agree up to poolName; compare through the version 5 view for 5 and 6.
    auto check = [](const auto* r) {
      EXPECT_EQ(r->volumeNumber, 10);
      // 0x123456789 needs more than 32 bits, so a truncated read would show here.
      EXPECT_EQ(r->clustersPerVolume, 0x123456789ull);
      EXPECT_EQ(r->purgeableBlocks, 0x100000000ull);
      // The reply's "077" is read as octal, giving 63.
      EXPECT_EQ(r->notYetPurgeableBlocks, 077u);
      EXPECT_EQ(r->dcGetEntryCount, 11u);
      EXPECT_EQ(r->dcOverflowEntriesFound, 23u);
      EXPECT_EQ(r->enforcedFlag, 4u);
      EXPECT_EQ(r->connectionCount, -2);
      ExpectPaths(r, "/media/data", nullptr);
    };
    if (version == 5) {
      check(s.As<volume_information_version_5_>());
    } else {
      check(s.As<volume_information_version_6_>());
      // Without a shadow, shadowFlags stays zero in a version 6 record.
      EXPECT_EQ(s.As<volume_information_version_6_>()->shadowFlags, 0u);
    }
  }
}

TEST(VolumeInformationScan, Version6ReadsShadowFlagsOnlyWithAShadow) {
  std::string text = Reply(6, With(With(Base(6), "shadow", "/sh"), "shadowFlags", "0x3"));
  Scanned s = Scan(text);
  ASSERT_EQ(s.rc, 0u);
  auto* r = s.As<volume_information_version_6_>();
  EXPECT_EQ(r->shadowFlags, 3u);
  ExpectPaths(r, "/media/data", "/sh");
  // The first 32 reserved bytes must come back zero.
  const char zero[32] = {};
  EXPECT_EQ(std::memcmp(r->reserved, zero, sizeof zero), 0);

  // In version 6, a shadow requires shadowFlags; with the shadow alone the scan gives 22.
  EXPECT_EQ(ScanRc(Reply(6, With(Base(6), "shadow", "/sh"))), 22u);
  // "shadowFlags" without a shadow is not looked at.
  text = Reply(6, With(Base(6), "shadowFlags", "7"));
  s = Scan(text);
  ASSERT_EQ(s.rc, 0u);
  EXPECT_EQ(s.As<volume_information_version_6_>()->shadowFlags, 0u);
}

TEST(VolumeInformationScan, StatusByPrefix) {
  // status is read by its prefix: 0x or 0X is hex, a leading 0 is octal ("010" gives 8), and
  // anything else is decimal. This differs from volumeNumber, where "010" gives ten.
  for (auto [given, expected] : {std::pair{"0x2", 2u}, {"2", 2u}, {"010", 8u}, {"0X1f", 31u}}) {
    std::string text = Reply(3, With(Base(3), "status", given));
    Scanned s = Scan(text);
    ASSERT_EQ(s.rc, 0u) << given;
    EXPECT_EQ(s.As<volume_information_version_3_>()->status, expected) << given;
  }
}

TEST(VolumeInformationScan, MissingPiecesAndBadVersions) {
  // mountPoint, name and volumeNumber are required in every version.
  for (int version = 1; version <= 6; ++version) {
    SCOPED_TRACE(version);
    EXPECT_EQ(ScanRc(Reply(version, Without(Base(version), "mountPoint"))), 22u);
    EXPECT_EQ(ScanRc(Reply(version, Without(Base(version), "name"))), 22u);
    EXPECT_EQ(ScanRc(Reply(version, Without(Base(version), "volumeNumber"))), 22u);
  }
  // Each version's own counters are required as well: dcOverflowEntriesFound for version 4,
  // dcTrusteeCount for version 2, and connectionCount and purgeableBlocks for versions 5 and 6.
  EXPECT_EQ(ScanRc(Reply(4, Without(Base(4), "dcOverflowEntriesFound"))), 22u);
  EXPECT_EQ(ScanRc(Reply(2, Without(Base(2), "dcTrusteeCount"))), 22u);
  EXPECT_EQ(ScanRc(Reply(5, Without(Base(5), "connectionCount"))), 22u);
  EXPECT_EQ(ScanRc(Reply(6, Without(Base(6), "purgeableBlocks"))), 22u);
  // Version 1 and 2 have no dcEvictedSubdirs: its absence is fine.
  EXPECT_EQ(ScanRc(Reply(2, Without(Base(2), "dcEvictedSubdirs"))), 0u);

  // Any version tag outside 1 to 6, whether zero, negative or the unsigned maximum, gives 34
  // rather than the 22 of a malformed reply.
  for (const char* version : {"0", "7", "-1", "4294967295"})
    EXPECT_EQ(ScanRc(Reply(Volume(version, Base(3)))), 34u) << version;
  EXPECT_EQ(ScanRc(Reply("<volume><name>X</name></volume>")), 22u);  // no versionTag
  // An empty text, an envelope without volumeInformation, and an empty volumeInformation all give
  // 22.
  EXPECT_EQ(ScanRc(""), 22u);
  EXPECT_EQ(ScanRc("<kmxConsoleReply><other/></kmxConsoleReply>"), 22u);
  EXPECT_EQ(ScanRc(Reply("")), 22u);
  EXPECT_EQ(ScanRc(Volume("3", Base(3))), 22u);  // no envelope
}

TEST(VolumeInformationScan, TextsLongerThanTheirFieldsAreRefused) {
  auto storage = [](const std::string& poolName) {
    // Builds a version 5 storage volume whose only varying field is poolName.
    return With(With(With(With(Base(5), "mountPointType", "2"), "volumeGUID", "g"),
                     "enabledAttributes", "1"),
                "poolName", poolName);
  };
  // A 255-character poolName fits; 300 characters is refused with 22.
  EXPECT_EQ(ScanRc(Reply(5, storage(std::string(255, 'p')))), 0u);
  EXPECT_EQ(ScanRc(Reply(5, storage(std::string(300, 'p')))), 22u);
  // name takes up to 31 characters; 32 is refused.
  EXPECT_EQ(ScanRc(Reply(5, With(Base(5), "name", std::string(31, 'n')))), 0u);
  EXPECT_EQ(ScanRc(Reply(5, With(Base(5), "name", std::string(32, 'n')))), 22u);

  // 4103 characters is the longest path accepted, for both mountPoint and shadow; one more in
  // either gives 22.
  std::string longest(4103, 'm');
  std::string text = Reply(2, With(With(Base(2), "mountPoint", longest), "shadow", longest));
  Scanned s = Scan(text);
  ASSERT_EQ(s.rc, 0u);
  ExpectPaths(s.As<volume_information_version_2_>(), longest.c_str(), longest.c_str());
  EXPECT_EQ(ScanRc(Reply(2, With(Base(2), "mountPoint", longest + "m"))), 22u);
  EXPECT_EQ(ScanRc(Reply(2, With(Base(2), "shadow", longest + "m"))), 22u);
}

TEST(VolumeInformationScan, WalksSeveralVolumesAndStopsAtTheEnd) {
  // Two version 3 volumes in one reply; the second differs only in its shorter name "B".
  std::string text = Reply(Volume("3", Base(3)) + "\n" + Volume("3", With(Base(3), "name", "B")));
  Scanned first = Scan(text);
  ASSERT_EQ(first.rc, 0u);
  // The second scan starts at the position the first one left behind.
  Scanned second = Scan(text, first.position);
  ASSERT_EQ(second.rc, 0u);
  EXPECT_STREQ(second.As<volume_information_version_3_>()->name, "B");
  // The block is handed out zero-filled: nothing of the earlier, longer name is left behind
  // the terminator.
  const char zeros[sizeof(volume_information_version_3_::name)] = {};
  EXPECT_EQ(std::memcmp(second.As<volume_information_version_3_>()->name + 1, zeros,
                        sizeof zeros - 1),
            0);
  EXPECT_GT(second.position, first.position);
  // A scan started after the last volume, exactly at the end of the text, or far beyond its size
  // gives 22 and reads nothing.
  EXPECT_EQ(Scan(text, second.position).rc, 22u);
  EXPECT_EQ(Scan(text, static_cast<unsigned int>(text.size())).rc, 22u);
  EXPECT_EQ(Scan(text, 0xFFFFFFF0u).rc, 22u);
}

using VolumeInformationExchange = kmxtest::ConsoleDaemonTest;

TEST_F(VolumeInformationExchange, ReturnsTheRecordOfTheVersionAskedFor) {
  // Queues the reply the fake peer gives to the next request.
  peer.Push(PeerReply::Ok(Reply(6, With(Base(6), "name", "SYS"))));
  char name[] = "SYS";
  // GetVolumeInformation returns a malloc'd record, so it is held in a free-backed Block.
  Block record(GetVolumeInformation(name, 6), &std::free);
  ASSERT_NE(record, nullptr);
  auto* r = static_cast<volume_information_version_6_*>(record.get());
  EXPECT_STREQ(r->name, "SYS");
  ExpectPaths(r, "/media/data", nullptr);

  auto request = peer.Last();
  // The request goes out with code 0xDEADBEEF and the same text BuildVolumeInformationRequest
  // produces.
  EXPECT_EQ(request.code, 0xDEADBEEFu);
  EXPECT_EQ(request.body, "<kmxConsoleRequest pid=\"" + Pid() +
                              "\"><volumeInformation>\n<volume><name>SYS</name>"
                              "<versionTag>6</versionTag></volume>\n"
                              "</volumeInformation></kmxConsoleRequest>");
}

TEST_F(VolumeInformationExchange, FailuresGiveNull) {
  char name[] = "SYS";
  // Another version than asked for: never read with the wrong layout.
  peer.Push(PeerReply::Ok(Reply(3, Base(3))));
  EXPECT_EQ(GetVolumeInformation(name, 6), nullptr);
  peer.Push(PeerReply::Ok(Reply(1, Base(1))));
  // Even version 1 is refused for a version 2 request, although both are read through the same
  // struct.
  EXPECT_EQ(GetVolumeInformation(name, 2), nullptr);
  // An error result, a transport failure, a reply that can't be read.
  peer.Push(PeerReply::Ok("<kmxConsoleReply><result value=\"1017\"/>" + Reply(3, Base(3)) +
                          "</kmxConsoleReply>"));
  // A result element in the reply makes the call fail even though a readable volume follows it.
  EXPECT_EQ(GetVolumeInformation(name, 3), nullptr);
  peer.Push(PeerReply::Status(5));
  EXPECT_EQ(GetVolumeInformation(name, 3), nullptr);
  peer.Push(PeerReply::Ok(""));
  EXPECT_EQ(GetVolumeInformation(name, 3), nullptr);
  // Each of the five calls sent exactly one request.
  EXPECT_EQ(peer.Count(), 5u);

  char seventeen[] = "ABCDEFGHIJKLMNOPQ";
  // A name over sixteen characters fails while the request is being built, before anything is
  // sent.
  EXPECT_EQ(GetVolumeInformation(seventeen, 3), nullptr);
  EXPECT_EQ(peer.Count(), 5u);  // nothing sent
}

TEST(VolumeInformationCopy, Version3) {
  std::string text = Reply(3, With(Base(3), "shadow", "/sh"));
  Scanned s = Scan(text);
  ASSERT_EQ(s.rc, 0u);
  // info starts zeroed, and sectorSize is set to 77 to show whether the copy touches it.
  kmx_volume_information_s info{};
  info.sectorSize = 77;
  CopyVolInfoV3(s.As<volume_information_version_3_>(), &info);
  EXPECT_STREQ(info.name, "VOL3");
  EXPECT_EQ(info.volumeNumber, 3);
  EXPECT_EQ(info.status, 2u);
  EXPECT_EQ(info.enforcedFlag, 0x10u);
  EXPECT_STREQ(info.mountPoint, "/media/v3");
  EXPECT_STREQ(info.shadow, "/sh");
  EXPECT_EQ(info.sectorSize, 77u);  // not carried by a version 3 copy
  // Either pointer may be null; the test only requires that such calls return.
  CopyVolInfoV3(nullptr, &info);
  CopyVolInfoV3(s.As<volume_information_version_3_>(), nullptr);
}

TEST(VolumeInformationCopy, Versions5And6) {
  // A storage volume with a shadow, so that every text field of the version 6 record is filled.
  auto fields = With(With(With(With(With(Base(6), "mountPointType", "1"), "poolName", "POOL"),
                               "volumeGUID", "guid"),
                          "enabledAttributes", "9"),
                     "shadow", "/sh");
  std::string text6 = Reply(6, With(fields, "shadowFlags", "5"));
  Scanned s6 = Scan(text6);
  ASSERT_EQ(s6.rc, 0u);
  kmx_volume_information_s info{};
  CopyVolInfoV6(s6.As<volume_information_version_6_>(), &info);
  EXPECT_STREQ(info.name, "DATA");
  EXPECT_EQ(info.sectorSize, 512u);
  EXPECT_EQ(info.clustersPerVolume, 0x123456789ull);
  EXPECT_EQ(info.purgeableBlocks, 0x100000000ull);
  EXPECT_EQ(info.dcGetEntryCount, 11u);
  EXPECT_EQ(info.dcEvictedSubdirs, 16u);
  EXPECT_EQ(info.dcOverflowEntriesFound, 23u);
  EXPECT_EQ(info.shadowFlags, 5u);
  EXPECT_EQ(info.enforcedFlag, 4u);
  EXPECT_EQ(info.connectionCount, -2);
  EXPECT_EQ(info.mountPointType, 1);
  EXPECT_STREQ(info.poolName, "POOL");
  EXPECT_STREQ(info.volumeGUID, "guid");
  EXPECT_STREQ(info.mountPoint, "/media/data");
  EXPECT_STREQ(info.shadow, "/sh");
  // Not carried into this record.
  EXPECT_EQ(info.volumeType, 0u);
  EXPECT_EQ(info.statusFlags, 0u);
  EXPECT_EQ(info.directoryEntries, 0u);
  EXPECT_EQ(info.lastModifiedDateAndTime, 0u);

  // Empty names keep what the record held; texts too long for this record are left out.
  std::string text5 =
      Reply(5, With(With(With(With(Base(5), "mountPointType", "1"), "poolName",
                              std::string(64, 'p')),
                         "volumeGUID", "g2"),
                    "enabledAttributes", "1"));
  // Swaps the 11-character "/media/data" for a 256-character path, one more than the copy accepts.
  // Together with the 64-character poolName, this shows that too-long texts come out empty rather
  // than truncated.
  text5 = text5.replace(text5.find("/media/data"), 11, "/" + std::string(255, 'm'));
  Scanned s5 = Scan(text5);
  ASSERT_EQ(s5.rc, 0u);
  auto* r5 = s5.As<volume_information_version_5_>();
  // Emptying name after the scan tests the copy alone: info.name keeps "DATA" from the version 6
  // copy.
  r5->name[0] = '\0';
  CopyVolInfoV5(r5, &info);
  EXPECT_STREQ(info.name, "DATA");
  EXPECT_STREQ(info.poolName, "");
  EXPECT_STREQ(info.volumeGUID, "g2");
  EXPECT_STREQ(info.mountPoint, "");
  EXPECT_STREQ(info.shadow, "/sh");  // version 5 record without shadow: left as it was
  EXPECT_EQ(info.shadowFlags, 5u);   // not written by a version 5 copy

  // Shortening the path to 255 characters lets the copy take it whole.
  std::strcpy(r5->mountPoint, ("/" + std::string(254, 'm')).c_str());
  CopyVolInfoV5(r5, &info);
  EXPECT_EQ(std::strlen(info.mountPoint), 255u);
}

}  // namespace
