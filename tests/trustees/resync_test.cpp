// Trustee info file import, the trustee-info messages and the resync report, against files
// laid out in the private mount namespace and a scripted kmxserv.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "support/daemon_test.h"
#include "support/fake_peer.h"
#include "support/isolation.h"

using kmxtest::ConsoleDaemonTest;
using kmxtest::PeerReply;

namespace {

// Path the import reads for a volume; with no file there the import reports ENOENT
// (FilesThatCantBeImported).
std::string TrusteeFile(const std::string& volume) {
  return "/_admin/Manage_ZAF/Volume/" + volume + "/TrusteeInfo.xml";
}

// Wraps file elements in both envelopes the import needs. A file lacking zafReply or trusteeInfo
// fails with 2 and counts one missing tag.
std::string Info(const std::string& files) {
  return "<zafReply><trusteeInfo>" + files + "</trusteeInfo></zafReply>";
}

// A volume information reply with every field any version reads.
std::string VolumeInfo(int version, const std::string& name, int number, const std::string& status,
                       const std::string& shadow = "") {
  std::string fields = "<name>" + name + "</name><volumeNumber>" + std::to_string(number) +
                       "</volumeNumber><status>" + status + "</status><mountPointType>1</mountPointType>"
                       "<mountPoint>/media/" + name + "</mountPoint><poolName>P</poolName>"
                       "<volumeGUID>G</volumeGUID><enabledAttributes>0</enabledAttributes>";
  // Every counter gets the value 1, a number that parses, so the same builder serves the
  // versionTag 1 and 4 replies used below.
  for (const char* tag : {"volumeType", "statusFlags", "sectorSize", "sectorPerCluster",
                          "clustersPerVolume", "freeClusters", "directoryEntries",
                          "unusedDirectoryEntries", "lastModifiedDateAndTime", "dcGetEntryCount",
                          "dcLockEntryCount", "dcCacheFiles", "dcCachedSubdirs", "dcEvictedFiles",
                          "dcTrusteeCount", "dcEvictedSubdirs", "dcNormalOpenCount",
                          "dcLazyOpenCount", "dcLazyCloseCount", "dcBackgroundCloseCount",
                          "dcSecurityNodeCount", "dcOverflowEntriesFound"})
    fields += std::string("<") + tag + ">1</" + tag + ">";
  // The shadow element is added only when asked for. ShadowPairIsImportedAndReported sends it in a
  // versionTag 4 reply, and the resync then also imports the shadow volume's file.
  if (!shadow.empty()) fields += "<shadow>" + shadow + "</shadow>";
  return "<kmxConsoleReply><volumeInformation><volume><versionTag>" + std::to_string(version) +
         "</versionTag>" + fields + "</volume></volumeInformation></kmxConsoleReply>";
}

// One decoded trustee-info request. code is the envelope's request code; type, version and length
// are the body's three header words; rights through path come from the embedded record; tailZero
// tells whether the body's last four bytes are zero.
struct Message {
  uint32_t code, type, version, length;
  uint32_t rights;
  std::string volume, dn, path;
  bool tailZero;
};

Message Parse(const kmxtest::PeerRequest& request) {
  // Value-initialised, so a body that fails the checks below yields empty strings and rights 0,
  // which Lines still prints.
  Message m{};
  m.code = request.code;
  const std::string& b = request.body;
  // A body shorter than the 12-byte header keeps only the code.
  if (b.size() < 12) return m;
  std::memcpy(&m.type, b.data(), 4);
  std::memcpy(&m.version, b.data() + 4, 4);
  std::memcpy(&m.length, b.data() + 8, 4);
  // The body must be the header, exactly one TrusteeInfoRecord_s and a 4-byte tail, so length + 16
  // bytes in all. With a 5288-byte record that is the 5304 bytes
  // MessagesAreLaidOutAsKmxservReadsThem expects.
  if (b.size() != m.length + 16u || m.length != sizeof(TrusteeInfoRecord_s)) return m;
  TrusteeInfoRecord_s r;
  std::memcpy(&r, b.data() + 12, sizeof r);
  m.rights = r.rights;
  m.volume = r.volumeName;
  m.dn = r.dn;
  m.path = r.path;
  m.tailZero = b.substr(b.size() - 4) == std::string(4, '\0');
  return m;
}

// Renders each trustee-info request as "type volume path [dn] rights", in send order. Requests
// with other codes, such as volume information queries, are dropped, so expectations list only
// mask (type 6) and trustee (type 4) messages.
std::vector<std::string> Lines(const std::vector<kmxtest::PeerRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& request : requests) {
    if (request.code != IPC_REQ_TRUSTEE_INFO) continue;
    Message m = Parse(request);
    char rights[16];
    std::snprintf(rights, sizeof rights, "0x%x", m.rights);
    // Mask messages carry no dn, so the dn and its space are left out; a read+write mask on /a of
    // DATA prints "6 DATA /a 0x3".
    out.push_back(std::to_string(m.type) + " " + m.volume + " " + m.path +
                  (m.dn.empty() ? "" : " " + m.dn) + " " + rights);
  }
  return out;
}

class TrusteeImport : public ConsoleDaemonTest {
 protected:
  void SetUp() override {
    ConsoleDaemonTest::SetUp();
    // Every send is answered with an empty OK unless a test pushes another reply first, so imports
    // succeed by default.
    peer.SetDefault(PeerReply::Ok(""));
  }
  // Resets the counters and copies the volume into a writable buffer, because the import rewrites
  // the name it is given ("data" comes back as "DATA"). target, when set, names the volume that
  // trustees are sent under.
  unsigned int Import(const char* volume, const char* target = nullptr, Logger* logger = nullptr) {
    stats = {};
    std::strcpy(name, volume);
    return processVolumeTrusteeInfoDotXMLFile(name, &stats, logger, target);
  }
  char name[256];
  VolumeTrusteeInfoDotXMLStats_s stats{};
};

TEST_F(TrusteeImport, MessagesAreLaidOutAsKmxservReadsThem) {
  TrusteeInfoRecord_s record{};
  record.rights = 0x1fb;
  std::strcpy(record.volumeName, "DATA");
  std::strcpy(record.path, "/a");
  // Envelope code 0xBEEFFEED, and a body of 12 header bytes, the 5288-byte record and a zero
  // 4-byte tail: 5304 bytes in all.
  EXPECT_EQ(SendToKMXServer(6, sizeof record, &record), 0u);
  auto request = peer.Last();
  EXPECT_EQ(request.code, 0xBEEFFEEDu);
  ASSERT_EQ(request.body.size(), 5304u);
  Message m = Parse(request);
  EXPECT_EQ(m.type, 6u);
  EXPECT_EQ(m.version, 1u);
  EXPECT_EQ(m.length, 5288u);
  EXPECT_TRUE(m.tailZero);
  EXPECT_EQ(std::memcmp(request.body.data() + 12, &record, sizeof record), 0);

  peer.Push(PeerReply::Ok("answer"));
  // Length and reply start as non-zero junk so the assertions show the call overwrites both. The
  // reply it returns is heap memory released with free.
  unsigned int length = 9;
  char* reply = reinterpret_cast<char*>(1);
  EXPECT_EQ(KMXServerRPCTransaction(4, sizeof record, &record, &length, &reply), 0u);
  EXPECT_EQ(peer.Last().code, 0xBED22DEBu);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(std::string(reply, length), "answer");
  std::free(reply);
  // A failing status comes back as the call's result, with length zeroed and reply set to null.
  peer.Push(PeerReply::Status(7));
  EXPECT_EQ(KMXServerRPCTransaction(4, sizeof record, &record, &length, &reply), 7u);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(reply, nullptr);
  // A null payload with a non-zero length is refused with 22.
  EXPECT_EQ(SendToKMXServer(4, 10, nullptr), 22u);
}

TEST_F(TrusteeImport, FileIsSentMaskByMaskAndTrusteeByTrustee) {
  // In the first file the adIDuser trustee is skipped, and the second mask comes after the
  // trustees in the XML yet is still sent before them. The file with an empty path sends nothing
  // and is not counted, hence fileCount 2 and trusteeCount 3.
  ASSERT_TRUE(kmxtest::WriteFile(
      TrusteeFile("DATA"),
      "<?xml version=\"1.0\"?>\n" +
          Info("<file><path>/a</path><inheritedRightsFilter><read/><write/></inheritedRightsFilter>"
               "<trustee type=\"adIDuser\"><name>.skip.org</name><rights><read/></rights></trustee>"
               "<trustee type=\"user\"><name>.u.org</name><rights><read/><fileScan/></rights></trustee>"
               "<trustee><name>.v.org</name><rights/></trustee>"
               "<inheritedRightsFilter/></file>\n"
               "<file><path></path><trustee><name>.w</name><rights><read/></rights></trustee></file>\n"
               "<file><path>/b c</path><trustee><name>.x</name><rights><supervisor/></rights></trustee></file>\n")));
  EXPECT_EQ(Import("data", nullptr, log.get()), 0u);
  EXPECT_STREQ(name, "DATA");
  // Rights from the elements: read 0x1 plus write 0x2 gives 0x3, read plus fileScan 0x40 gives
  // 0x41, supervisor alone gives 0x100, and an empty rights element gives 0x0.
  EXPECT_EQ(Lines(peer.Requests()),
            (std::vector<std::string>{"6 DATA /a 0x3", "6 DATA /a 0x0", "4 DATA /a .u.org 0x41",
                                      "4 DATA /a .v.org 0x0", "4 DATA /b c .x 0x100"}));
  EXPECT_EQ(stats.fileCount, 2u);
  EXPECT_EQ(stats.maskCount, 2u);
  EXPECT_EQ(stats.trusteeCount, 3u);
  EXPECT_EQ(stats.messagesSent, 5u);
  EXPECT_EQ(stats.sendFailures, 0u);
  EXPECT_EQ(stats.missingTags, 0u);
  auto info = log.Of("info");
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(info.back(), "processVolumeTrusteeInfoDotXMLFile: finished trustee sync for volume DATA");
  auto debug = log.Of("debug");
  EXPECT_NE(std::find(debug.begin(), debug.end(),
                      "processTrustees: XML_GetTagAttribute userTag=adIDuser found"),
            debug.end());
  EXPECT_NE(std::find(debug.begin(), debug.end(),
                      "sendTrusteeInformationToKMXServer: dn=\".u.org\" vn=\"DATA\" path=\"/a\" "
                      "rights=0x41 volumeGUIDflag=0"),
            debug.end());
}

TEST_F(TrusteeImport, ShadowFileSendsTrusteesUnderThePrimary) {
  ASSERT_TRUE(kmxtest::WriteFile(
      TrusteeFile("SH"), Info("<file><path>/p</path><inheritedRightsFilter><erase/>"
                              "</inheritedRightsFilter><trustee><name>.t</name><rights><create/>"
                              "</rights></trustee></file>")));
  // With a target, masks keep the shadow volume's own name while trustees go under the target:
  // erase gives mask 0x10 on SH, and create gives trustee 0x8 on DATA.
  EXPECT_EQ(Import("SH", "DATA"), 0u);
  EXPECT_EQ(Lines(peer.Requests()),
            (std::vector<std::string>{"6 SH /p 0x10", "4 DATA /p .t 0x8"}));
}

TEST_F(TrusteeImport, HowAWalkEnds) {
  // Each case gives the import's result, what reaches the peer and the missing-tag count. An empty
  // file element ends the walk with 0, so the following file is never sent. A non-file child, a
  // file without path, or a trustee without name or rights end it with 2, after whatever was
  // already sent.
  const struct {
    const char* what;
    std::string files;
    unsigned int rc;
    std::vector<std::string> sent;
    uint32_t missing;
  } cases[] = {
      {"white space after the last file", "<file><path>/a</path></file>\n  \n", 0, {}, 0},
      {"an empty file ends the walk", "<file></file><file><path>/a</path><inheritedRightsFilter/></file>", 0, {}, 0},
      {"nothing at all", "", 0, {}, 0},
      {"something else than a file", "<file><path>/a</path></file><other/>", 2, {}, 1},
      {"a file without path", "<file><trustee/></file>", 2, {}, 1},
      {"a trustee without name, after the masks and earlier trustees",
       "<file><path>/a</path><inheritedRightsFilter><read/></inheritedRightsFilter>"
       "<trustee><name>.u</name><rights/></trustee><trustee><rights/></trustee>"
       "<trustee><name>.later</name><rights/></trustee></file><file><path>/b</path>"
       "<inheritedRightsFilter/></file>",
       2, {"6 DATA /a 0x1", "4 DATA /a .u 0x0"}, 1},
      {"a trustee without rights", "<file><path>/a</path><trustee><name>.u</name></trustee></file>", 2, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case rewrites the same file and clears the peer, so the sent lines and missingTags
    // belong to that case only.
    peer.Clear();
    ASSERT_TRUE(kmxtest::WriteFile(TrusteeFile("DATA"), Info(c.files)));
    EXPECT_EQ(Import("DATA"), c.rc);
    EXPECT_EQ(Lines(peer.Requests()), c.sent);
    EXPECT_EQ(stats.missingTags, c.missing);
  }
  // A self-closing trusteeInfo holds no files: the import succeeds with fileCount 0.
  ASSERT_TRUE(kmxtest::WriteFile(TrusteeFile("DATA"), "<zafReply><trusteeInfo/></zafReply>"));
  EXPECT_EQ(Import("DATA"), 0u);
  EXPECT_EQ(stats.fileCount, 0u);
}

TEST_F(TrusteeImport, FilesThatCantBeImported) {
  // These files break the import at different stages: empty content, an error result of 5, no
  // zafReply envelope, and no trusteeInfo element.
  ASSERT_TRUE(kmxtest::WriteFile(TrusteeFile("EMPTY"), ""));
  ASSERT_TRUE(kmxtest::WriteFile(TrusteeFile("ERR"),
                                 "<zafReply><result value=\"5\"/>" + Info("") + "</zafReply>"));
  ASSERT_TRUE(kmxtest::WriteFile(TrusteeFile("NOREPLY"), "<trusteeInfo></trusteeInfo>"));
  ASSERT_TRUE(kmxtest::WriteFile(TrusteeFile("NOINFO"), "<zafReply></zafReply>"));
  ASSERT_EQ(::mkdir("/_admin/Manage_ZAF/Volume/DIR", 0755), 0);
  ASSERT_EQ(::mkdir(TrusteeFile("DIR").c_str(), 0755), 0);  // a read error, not the end
  // A missing file and a directory fail on open or read and give the errno. The empty file and the
  // error result give 22. The two missing envelopes give 2 and count one missing tag.
  const struct {
    const char* volume;
    unsigned int rc;
    uint32_t missing;
  } cases[] = {
      {"NONE", ENOENT, 0}, {"DIR", EISDIR, 0}, {"EMPTY", 22, 0}, {"ERR", 22, 0},
      {"NOREPLY", 2, 1}, {"NOINFO", 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volume);
    log.Reset();
    EXPECT_EQ(Import(c.volume, nullptr, log.get()), c.rc);
    EXPECT_EQ(stats.missingTags, c.missing);
    auto errors = log.Of("error");
    // Each failure logs exactly two errors: the failed-sync line, then the failure reason.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], std::string("processVolumeTrusteeInfoDotXMLFile: trustee sync failed "
                                     "for volume ") + c.volume);
  }
  // None of these imports sent anything to the peer.
  EXPECT_EQ(peer.Count(), 0u);
  log.Reset();
  Import("NONE", nullptr, log.get());
  // The reason carries the path and the open's errno, 2 for a missing file.
  EXPECT_EQ(log.Of("error")[1], "processVolumeTrusteeInfoDotXMLFile: failure reason \"unable to open "
                                "/_admin/Manage_ZAF/Volume/NONE/TrusteeInfo.xml rc=2\"");
  // Names the message can't hold are refused before anything is read.
  EXPECT_EQ(Import(std::string(128, 'V').c_str()), 22u);
  EXPECT_EQ(Import("DATA", std::string(128, 'T').c_str()), 22u);
}

TEST_F(TrusteeImport, TextsLongerThanTheirFieldAreNotSent) {
  // A 1024-byte dn and a 4100-byte path are each one byte past what gets sent; the 1023-byte dn
  // and the 4099-byte path go through.
  std::string longDn(1024, 'd'), longPath = "/" + std::string(4099, 'p');
  ASSERT_TRUE(kmxtest::WriteFile(
      TrusteeFile("DATA"),
      Info("<file><path>/a</path><trustee><name>" + longDn + "</name><rights/></trustee>"
           "<trustee><name>" + longDn.substr(1) + "</name><rights/></trustee></file>"
           "<file><path>" + longPath + "</path><inheritedRightsFilter/></file>"
           "<file><path>" + longPath.substr(1) + "</path><inheritedRightsFilter/></file>")));
  EXPECT_EQ(Import("DATA"), 0u);
  auto sent = Lines(peer.Requests());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "4 DATA /a " + longDn.substr(1) + " 0x0");
  EXPECT_EQ(sent[1], "6 DATA " + longPath.substr(1) + " 0x0");
  // Refused texts still count as sent messages, as send failures and as trustees or masks: 4
  // attempts, 2 failures, 2 requests at the peer.
  EXPECT_EQ(stats.messagesSent, 4u);
  EXPECT_EQ(stats.sendFailures, 2u);
  EXPECT_EQ(stats.trusteeCount, 2u);
  EXPECT_EQ(stats.maskCount, 2u);
}

TEST_F(TrusteeImport, ReadCountsEveryByte) {
  std::string text = Info("");
  // Pads the file to exactly 131072 bytes; fileBytes reports the size plus one, 131073.
  text += std::string(131072 - text.size(), ' ');
  ASSERT_TRUE(kmxtest::WriteFile(TrusteeFile("DATA"), text));
  EXPECT_EQ(Import("DATA"), 0u);
  EXPECT_EQ(stats.fileBytes, 131073u);
  // Adding 300000 bytes gives 431072, reported as 431073, so the count stays size plus one for a
  // file well past 131072 bytes.
  text += std::string(300000, '\n');
  ASSERT_TRUE(kmxtest::WriteFile(TrusteeFile("DATA"), text));
  EXPECT_EQ(Import("DATA"), 0u);
  EXPECT_EQ(stats.fileBytes, 431073u);
}

// Days, hours, minutes and seconds take singular forms for 1, followed by msecs and usecs; zero
// units are left out, so 0 and 0 give an empty text. For example, 3725 s and 2500 us give 1 Hour 2
// Minutes 5 Seconds 2 msecs 500 usecs.
TEST(ResyncTimes, DurationTexts) {
  const struct {
    long seconds, micros;
    const char* text;
  } cases[] = {
      {1, 0, "1 Second "},
      {86400, 0, "1 Day "},
      {0, 1000, "1 msecs "},
      {3725, 2500, "1 Hour 2 Minutes 5 Seconds 2 msecs 500 usecs"},
      {2 * 86400 + 2 * 3600 + 60, 7, "2 Days 2 Hours 1 Minute 7 usecs"},
      {0, 0, ""},
  };
  char text[KMX_RESYNC_TIME_TEXT_SIZE];
  for (const auto& c : cases) {
    // Filling the buffer with x shows the function terminates its text itself, even when the text
    // is empty.
    std::memset(text, 'x', sizeof text);
    ConvertSecondsToString(text, c.seconds, c.micros);
    EXPECT_STREQ(text, c.text);
  }
  // 12.100000 minus 10.900000 borrows a second: 1 s and 200000 us, printed as 1 Second 200 msecs.
  timeval start{10, 900000}, end{12, 100000};
  ConvertTimeDiffToString(text, start, end);
  EXPECT_STREQ(text, "1 Second 200 msecs ");
}

class Resync : public ConsoleDaemonTest {};

TEST_F(Resync, ShadowPairIsImportedAndReported) {
  ASSERT_TRUE(kmxtest::WriteFile(
      TrusteeFile("DATA"), Info("<file><path>/a</path><inheritedRightsFilter><read/>"
                                "</inheritedRightsFilter><trustee><name>.u</name><rights><read/>"
                                "</rights></trustee></file>")));
  ASSERT_TRUE(kmxtest::WriteFile(
      TrusteeFile("SHVOL"), Info("<file><path>/s</path><inheritedRightsFilter><write/>"
                                 "</inheritedRightsFilter><trustee><name>.v</name><rights><write/>"
                                 "</rights></trustee><trustee><name>.w</name><rights/></trustee>"
                                 "</file>")));
  // Replies are used in request order: volume information, the primary's mask and trustee, then
  // volume information again as a versionTag 4 reply naming the shadow, then the shadow's mask and
  // two trustees, the first of which fails with 9.
  peer.Push(PeerReply::Ok(VolumeInfo(1, "DATA", 7, "0x40000002")));
  peer.Push({PeerReply::Ok(""), PeerReply::Ok("")});
  peer.Push(PeerReply::Ok(VolumeInfo(4, "DATA", 7, "0x40000002", "/media/shadow/SHVOL/")));
  peer.Push({PeerReply::Ok(""), PeerReply::Status(9), PeerReply::Ok("")});
  const char asked[] = "data";  // a constant: the resync works on its own copy
  EXPECT_EQ(KmxlibTrusteeResync(asked), 0u);
  // The shadow's mask goes under SHVOL, named in the shadow path, while its trustees go under
  // DATA. The failed trustee still appears because Lines lists requests, not replies.
  EXPECT_EQ(Lines(peer.Requests()),
            (std::vector<std::string>{"6 DATA /a 0x1", "4 DATA /a .u 0x1", "6 SHVOL /s 0x2",
                                      "4 DATA /s .v 0x2", "4 DATA /s .w 0x0"}));

  // Fetching the report accepts status 0x40000000, which the resync itself refuses.
  peer.Push(PeerReply::Ok(VolumeInfo(1, "DATA", 7, "0x40000000")));
  kmx_volume_resync_trustee_report_s report{};
  EXPECT_EQ(KmxlibFetchResyncReport("data", &report), 0u);
  // The report adds both files together: 2 files, 2 masks, 3 trustees, and 5 sends, of which the
  // one answered with 9 failed.
  EXPECT_EQ(report.fileCount, 2u);
  EXPECT_EQ(report.maskCount, 2u);
  EXPECT_EQ(report.trusteeCount, 3u);
  EXPECT_EQ(report.messagesSent, 5u);
  EXPECT_EQ(report.sendFailures, 1u);
  EXPECT_EQ(report.missingTags, 0u);
  std::string primary = Info("<file><path>/a</path><inheritedRightsFilter><read/>"
                             "</inheritedRightsFilter><trustee><name>.u</name><rights><read/>"
                             "</rights></trustee></file>");
  std::string shadow = Info("<file><path>/s</path><inheritedRightsFilter><write/>"
                            "</inheritedRightsFilter><trustee><name>.v</name><rights><write/>"
                            "</rights></trustee><trustee><name>.w</name><rights/></trustee>"
                            "</file>");
  // fileBytes adds each file's size plus one.
  EXPECT_EQ(report.fileBytes, primary.size() + 1 + shadow.size() + 1);
  // The report is kept in statTable at the volume's number, 7, together with the volume's name.
  ASSERT_NE(statTable[7], nullptr);
  EXPECT_STREQ(statTable[7]->volumeName, "DATA");

  // Another volume now holds number 7: its fetch drops the old report, and so does the next.
  peer.Push(PeerReply::Ok(VolumeInfo(1, "OTHER", 7, "0x40000000")));
  EXPECT_EQ(KmxlibFetchResyncReport("OTHER", &report), 1003u);
  EXPECT_EQ(statTable[7], nullptr);
  peer.Push(PeerReply::Ok(VolumeInfo(1, "DATA", 7, "0x40000000")));
  EXPECT_EQ(KmxlibFetchResyncReport("DATA", &report), 1003u);
}

// A resync is refused with 22 for statuses 0x2 and 0x40000000 and for a failed volume query; only
// 0x40000002 volumes were imported above.
TEST_F(Resync, OnlyMountedStorageVolumes) {
  peer.Push(PeerReply::Ok(VolumeInfo(1, "DATA", 7, "0x2")));
  EXPECT_EQ(KmxlibTrusteeResync("DATA"), 22u);
  peer.Push(PeerReply::Ok(VolumeInfo(1, "DATA", 7, "0x40000000")));
  EXPECT_EQ(KmxlibTrusteeResync("DATA"), 22u);
  peer.Push(PeerReply::Status(5));
  EXPECT_EQ(KmxlibTrusteeResync("DATA"), 22u);
  // An accepted volume with no trustee file gives ENOENT and leaves no report at its number, 8.
  peer.Push(PeerReply::Ok(VolumeInfo(1, "NOFILE", 8, "0x40000002")));
  EXPECT_EQ(KmxlibTrusteeResync("NOFILE"), static_cast<unsigned int>(ENOENT));
  EXPECT_EQ(statTable[8], nullptr);
  EXPECT_EQ(KmxlibTrusteeResync(nullptr), 22u);
  kmx_volume_resync_trustee_report_s report{};
  EXPECT_EQ(KmxlibFetchResyncReport(nullptr, &report), 22u);
  // Volume numbers beyond the table have no report.
  peer.Push(PeerReply::Ok(VolumeInfo(1, "BIG", 300, "0x40000000")));
  EXPECT_EQ(KmxlibFetchResyncReport("BIG", &report), 1003u);
  // A report fetch refuses status 0x2 with 22, although it accepts 0x40000000.
  peer.Push(PeerReply::Ok(VolumeInfo(1, "PLAIN", 3, "0x2")));
  EXPECT_EQ(KmxlibFetchResyncReport("PLAIN", &report), 22u);
}

}  // namespace
