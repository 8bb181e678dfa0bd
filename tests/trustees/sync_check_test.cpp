// The trustee sync check: kmxserv's database and the storage side's file laid out in the
// private mount namespace, the volume's information from a scripted kmxserv, the shadow
// volume's from a scripted storage bridge.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "support/daemon_test.h"
#include "support/fake_peer.h"
#include "support/isolation.h"

using kmxtest::ConsoleDaemonTest;
using kmxtest::FakePeer;
using kmxtest::PeerReply;

namespace {

// Builds a versionTag 2 reply for volume number 3. The check looks for kmxserv's database under
// mountPoint, a non-empty shadow adds the shadow path, and mountPointType 0 makes the check refuse
// the volume with 22.
std::string VolumeInfo(const std::string& name, const std::string& mountPoint,
                       const std::string& shadow = "", int mountPointType = 1) {
  std::string fields = "<name>" + name + "</name><volumeNumber>3</volumeNumber><status>0x40000002"
                       "</status><mountPointType>" + std::to_string(mountPointType) +
                       "</mountPointType><mountPoint>" + mountPoint + "</mountPoint>"
                       "<poolName>P</poolName><volumeGUID>G</volumeGUID>"
                       "<enabledAttributes>0</enabledAttributes>";
  for (const char* tag : {"volumeType", "statusFlags", "sectorSize", "sectorPerCluster",
                          "clustersPerVolume", "freeClusters", "directoryEntries",
                          "unusedDirectoryEntries", "lastModifiedDateAndTime", "dcGetEntryCount",
                          "dcLockEntryCount", "dcCacheFiles", "dcCachedSubdirs", "dcEvictedFiles",
                          "dcTrusteeCount"})
    fields += std::string("<") + tag + ">1</" + tag + ">";
  if (!shadow.empty()) fields += "<shadow>" + shadow + "</shadow>";
  return "<kmxConsoleReply><volumeInformation><volume><versionTag>2</versionTag>" + fields +
         "</volume></volumeInformation></kmxConsoleReply>";
}

// Scripted storage bridge answer: the volume name zero-padded to a fixed 396-byte field, then the
// mount point with its terminating NUL.
std::string ShadowReply(const std::string& volume, const std::string& mount) {
  std::string body(396, '\0');
  std::memcpy(body.data(), volume.data(), volume.size());
  return body + mount + std::string(1, '\0');
}

// kmxserv's side: the database file below the volume's mount point, with its entries inside
// volume_trustees.
void Kmx(const std::string& mountPoint, const std::string& children) {
  ASSERT_TRUE(kmxtest::WriteFile(mountPoint + "/._CORVANE/.trustee_database.xml",
                                 "<?xml version=\"1.0\"?>\n<volume_trustees>\n" + children +
                                     "</volume_trustees>\n"));
}
// The storage side's file for the volume, in the same envelopes the import reads.
void Zaf(const std::string& volume, const std::string& files) {
  ASSERT_TRUE(kmxtest::WriteFile("/_admin/Manage_ZAF/Volume/" + volume + "/TrusteeInfo.xml",
                                 "<zafReply><trusteeInfo>\n" + files + "</trusteeInfo></zafReply>"));
}
// kmxserv's entries carry the path as an attribute and rights as letters such as R or RW. The
// storage side uses one element per right, and the check compares the two forms.
std::string KmxTrustee(const std::string& path, const std::string& name, const std::string& rights) {
  return "<trustee path=\"" + path + "\"><name>" + name + "</name><rights>" + rights +
         "</rights></trustee>\n";
}
std::string KmxMask(const std::string& path, const std::string& rights) {
  return "<inherited_rights_mask path=\"" + path + "\"><rights>" + rights + "</rights>"
         "</inherited_rights_mask>\n";
}
std::string ZafFile(const std::string& path, const std::string& children) {
  return "<file><path>" + path + "</path>" + children + "</file>\n";
}
// attrs lets a test give the trustee a type attribute.
std::string ZafTrustee(const std::string& name, const std::string& rights, const std::string& attrs = "") {
  return "<trustee" + attrs + "><name>" + name + "</name><rights>" + rights + "</rights></trustee>";
}
std::string ZafMask(const std::string& rights) {
  return "<inheritedRightsFilter>" + rights + "</inheritedRightsFilter>";
}

// Differences as lines: "irm PATH kmx|zaf" and "trustee PATH NAME kmx|zaf", sorted.
std::vector<std::string> Lines(const TrusteeVerifyReport_s& report) {
  // The checker hands out differences in hash-bucket order (CallbackResultsAndReportOrder), so the
  // lines are sorted before being compared with a fixed list.
  std::vector<std::string> out;
  for (uint64_t i = 0; i < report.irmDiffCount; ++i) {
    const IrmDiff_s& d = report.irmDiffs[i];
    out.push_back(std::string("irm ") + d.path + " " + d.kmxMask + "|" + d.zafMask);
  }
  for (uint64_t i = 0; i < report.trusteeDiffCount; ++i) {
    const TrusteeDiff_s& d = report.trusteeDiffs[i];
    out.push_back(std::string("trustee ") + d.path + " " + d.name + " " + d.kmxRights + "|" +
                  d.zafRights);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class SyncCheck : public ConsoleDaemonTest {
 protected:
  // The diff arrays the verify allocates are released with free, here and before each new Verify,
  // so a test can call Verify repeatedly.
  void TearDown() override {
    std::free(report.irmDiffs);
    std::free(report.trusteeDiffs);
    ConsoleDaemonTest::TearDown();
  }
  unsigned int Verify(const char* volume) {
    std::free(report.irmDiffs);
    std::free(report.trusteeDiffs);
    report = {};
    return KmxlibTrusteeVerify(volume, &report);
  }
  TrusteeVerifyReport_s report{};
  // Listens on the bridge's socket so shadow-volume queries get scripted replies.
  FakePeer bridge{KMX2ZAF_SOCKET_NAME};
};

TEST_F(SyncCheck, ReportsWhatTheSidesDisagreeOn) {
  const std::string mount = "/tmp/vol/DATA";
  // Matching pairs: /same, where a typed name and fileScan/write/read equal .a.org and RWF
  // whatever the order; /high, where salvage adds nothing to SRWCEMFA; /dup, where the later .D
  // with W replaces .d; and /a&amp;b and /Case, matched after entity decoding and without regard
  // to case.
  Kmx(mount,
      KmxTrustee("/same", ".a.org", "RWF") + KmxTrustee("/diff", ".a.org", "R") +
          KmxTrustee("/kmxonly", ".k.org", "SO") + KmxMask("/mask", "R") +
          KmxMask("/high", "SRWCEMFA") + KmxMask("", "R") + KmxTrustee("/dup", ".d", "R") +
          KmxTrustee("/dup", ".D", "W") + KmxMask("/kdefault", "SRWCEMFA") +
          KmxMask("/konly", "RW") + KmxTrustee("/a&amp;b", ".x&amp;y", "R") +
          KmxTrustee("/Case", ".case.org", "R") + "<other/>\n");
  // Unknown(21350) and the trustee typed ADIDx are left out of the comparison. The root masks, ""
  // against "/", give no line even though R and W differ.
  Zaf("DATA",
      ZafFile("/same", ZafTrustee(".CN=a.O=org.T=TREE.", "<fileScan/><write/><read/>")) +
          ZafFile("/diff", ZafTrustee(".a.org.TREE.", "<read/><write/>")) +
          ZafFile("/zafonly", ZafTrustee(".z.org.TREE.", "<erase/>") +
                                  ZafTrustee("Unknown(21350)", "<read/>") +
                                  ZafTrustee(".ad.org.TREE.", "<read/>", " type=\"ADIDx\"")) +
          ZafFile("/mask", ZafMask("<read/><write/>")) +
          ZafFile("/high", ZafMask("<supervisor/>"
                                   "<read/><write/><create/><erase/><modify/><fileScan/><accessControl/><salvage/>")) +
          ZafFile("/", ZafMask("<write/>")) + ZafFile("/dup", ZafTrustee(".d.TREE.", "<write/>")) +
          ZafFile("/zdefault", ZafMask("<supervisor/><read/><write/><create/><erase/><modify/><fileScan/><accessControl/>")) +
          ZafFile("/zonly", ZafMask("")) + ZafFile("/a&b", ZafTrustee(".x&y.T.", "<read/>")) +
          ZafFile("/case", ZafTrustee(".CASE.ORG.T.", "<read/>")));
  peer.Push(PeerReply::Ok(VolumeInfo("DATA", mount)));
  EXPECT_EQ(Verify("data"), 0u);
  // A mask found on one side only is shown against SRWCEMFA, so /kdefault and /zdefault, full on
  // their one side, report nothing, while /konly and /zonly do. An empty mask element prints as
  // nothing, and trustee names appear in short form, .z.org for .z.org.TREE.
  EXPECT_EQ(Lines(report),
            (std::vector<std::string>{
                "irm /konly RW|SRWCEMFA",
                "irm /mask R|RW",
                "irm /zonly SRWCEMFA|",
                "trustee /diff .a.org R|RW",
                "trustee /kmxonly .k.org SO|",
                "trustee /zafonly .z.org |E",
            }));
}

TEST_F(SyncCheck, DuplicatesAndUnknownChildrenAreLogged) {
  const std::string mount = "/tmp/vol/LOGS";
  // kmxserv lists /d twice under names differing only in case and has a trustee without a name.
  // The storage side has a file without a path and one with an unknown child.
  Kmx(mount, KmxTrustee("/d", ".u", "R") + KmxTrustee("/d", ".U", "W") + "<other/>\n" +
                 "<trustee path=\"/n\"><rights>R</rights></trustee>\n");
  Zaf("LOGS", ZafFile("/d", ZafTrustee(".u.T.", "<read/>")) + "<file><trustee/></file>\n" +
                  ZafFile("/e", "<strange/>"));
  peer.Push(PeerReply::Ok(VolumeInfo("LOGS", mount)));
  std::vector<std::string> seen;
  char name[] = "logs";
  // Each trustee difference goes to the callback with the context. Malformed entries are only
  // logged and the check still returns 0; the name buffer comes back uppercased.
  EXPECT_EQ(trusteeSyncChecker(log.get(), name, &seen, nullptr,
                               [](void* context, const char* path, const char* trustee,
                                  const char* kmx, const char* zaf) {
                                 static_cast<std::vector<std::string>*>(context)->push_back(
                                     std::string(path) + " " + trustee + " " + kmx + "|" + zaf);
                                 return 0;
                               }),
            0u);
  EXPECT_STREQ(name, "LOGS");
  EXPECT_EQ(seen, std::vector<std::string>{"/d .u W|R"});  // the later occurrence wins
  EXPECT_EQ(log.Of("info"),
            std::vector<std::string>{"processTrustee: duplicate entry path=\"/d\" fdn=\".U\""});
  auto errors = log.Of("error");
  for (const char* line : {"processKMXTrusteeDatabase: unknown tag (other)",
                           "processTrustee: XML_getdata missing <name> tag ",
                           "processFile: failed to find matching tag <path>",
                           "\nprocessFile: unknown tag (strange) encountered"})
    EXPECT_NE(std::find(errors.begin(), errors.end(), line), errors.end()) << line;
}

// A shadow path below the shadow volume's mount point: the shadow volume's paths inside it
// are compared under the primary's paths, the others are passed over.
TEST_F(SyncCheck, ShadowDirectoryIsMergedUnderThePrimary) {
  // Shadow SH's /dir/a and /dir line up with the primary's /a and /. /dirx/a and /other lie
  // outside /dir and are passed over. /Dir/c and /dir/c both become /c, and the later one, with
  // erase, survives.
  const std::string mount = "/tmp/vol/PRIM";
  Kmx(mount, KmxTrustee("/a", ".u", "R") + KmxTrustee("/", ".root", "W") + KmxMask("/b", "R"));
  Zaf("PRIM", ZafFile("/b", ZafMask("<read/>")));
  Zaf("SH", ZafFile("/dir/a", ZafTrustee(".u.T.", "<read/>")) +
                ZafFile("/dir", ZafTrustee(".root.T.", "<write/>")) +
                ZafFile("/dirx/a", ZafTrustee(".x.T.", "<read/>")) +
                ZafFile("/other", ZafMask("<read/>") + ZafTrustee(".o.T.", "<read/>")) +
                ZafFile("/Dir/c", ZafTrustee(".c.T.", "<read/>")) +
                ZafFile("/dir/c", ZafTrustee(".c.T.", "<erase/>")));
  // With or without a trailing slash, the shadow path names the same directory.
  for (const char* shadow : {"/tmp/vol/SH/dir", "/tmp/vol/SH/dir/"}) {
    SCOPED_TRACE(shadow);
    peer.Push(PeerReply::Ok(VolumeInfo("PRIM", mount, shadow)));
    bridge.Push(PeerReply::Ok(ShadowReply("SH", "/tmp/vol/SH")));
    EXPECT_EQ(Verify("PRIM"), 0u);
    EXPECT_EQ(Lines(report), std::vector<std::string>{"trustee /c .c |E"});
    EXPECT_EQ(skip_entry.zafSeen, 1u);
    // The bridge query holds 1 at byte 12 and the shadow path from byte 13.
    std::string query = bridge.Last().body;
    EXPECT_EQ(query.substr(13, std::strlen(shadow)), shadow);
    EXPECT_EQ(query[12], 1);
  }
}

TEST_F(SyncCheck, ShadowFailuresKeepTheReport) {
  const std::string mount = "/tmp/vol/PRIM2";
  Kmx(mount, KmxTrustee("/a", ".u", "R"));
  Zaf("PRIM2", "");
  Zaf("SH2", ZafFile("/a", ZafTrustee(".u.T.", "<read/>")));
  // The bridge fails: its result, and the primary's differences.
  peer.Push(PeerReply::Ok(VolumeInfo("PRIM2", mount, "/tmp/vol/SH2")));
  // The bridge's failure status becomes the check's result, while the primary's own difference
  // stays in the report.
  bridge.Push(PeerReply::Status(77));
  EXPECT_EQ(Verify("PRIM2"), 77u);
  EXPECT_EQ(Lines(report), std::vector<std::string>{"trustee /a .u R|"});
  // A shadow path that is not below the mount point the bridge names: not read, 22.
  peer.Push(PeerReply::Ok(VolumeInfo("PRIM2", mount, "/tmp/vol/SH")));
  bridge.Push(PeerReply::Ok(ShadowReply("SH2", "/tmp/vol/SH2")));
  EXPECT_EQ(Verify("PRIM2"), 22u);
  EXPECT_EQ(Lines(report), std::vector<std::string>{"trustee /a .u R|"});
  // The shadow path is the mount point itself: the whole shadow volume counts.
  peer.Push(PeerReply::Ok(VolumeInfo("PRIM2", mount, "/TMP/vol/SH2")));
  bridge.Push(PeerReply::Ok(ShadowReply("SH2", "/tmp/vol/SH2")));
  // Compared without regard to case, /TMP/vol/SH2 is the mount point itself, so SH2's /a .u R
  // matches and the report is empty.
  EXPECT_EQ(Verify("PRIM2"), 0u);
  EXPECT_EQ(Lines(report), std::vector<std::string>{});
}

TEST_F(SyncCheck, ChecksThatCantRun) {
  // A null name or a null report is refused with 22.
  EXPECT_EQ(KmxlibTrusteeVerify(nullptr, &report), 22u);
  EXPECT_EQ(KmxlibTrusteeVerify("X", nullptr), 22u);
  // An error result for the volume query gives 22 and leaves the report empty, with no arrays.
  peer.Push(PeerReply::Ok("<kmxConsoleReply><result value=\"1011\"/></kmxConsoleReply>"));
  EXPECT_EQ(Verify("NONE"), 22u);
  EXPECT_EQ(report.trusteeDiffCount + report.irmDiffCount, 0u);
  EXPECT_EQ(report.trusteeDiffs, nullptr);
  peer.Push(PeerReply::Ok(VolumeInfo("PLAIN", "/tmp/vol/PLAIN", "", 0)));
  EXPECT_EQ(Verify("PLAIN"), 22u);
  // kmxserv's database: missing, a directory (a read error), without its outer element.
  Zaf("NODB", ZafFile("/a", ZafTrustee(".u.T.", "<read/>")));
  peer.Push(PeerReply::Ok(VolumeInfo("NODB", "/tmp/vol/NODB")));
  // No database at all gives 12, and so does a directory in its place.
  EXPECT_EQ(Verify("NODB"), 12u);
  // The empty file creates the ._CORVANE directory, which the single-level mkdir below needs.
  ASSERT_TRUE(kmxtest::WriteFile("/tmp/vol/NODB/._CORVANE/.keep", ""));
  ASSERT_EQ(::mkdir("/tmp/vol/NODB/._CORVANE/.trustee_database.xml", 0755), 0);
  peer.Push(PeerReply::Ok(VolumeInfo("NODB", "/tmp/vol/NODB")));
  EXPECT_EQ(Verify("NODB"), 12u);
  ASSERT_TRUE(kmxtest::WriteFile("/tmp/vol/BARE/._CORVANE/.trustee_database.xml", "<x/>"));
  peer.Push(PeerReply::Ok(VolumeInfo("BARE", "/tmp/vol/BARE")));
  // A database without volume_trustees gives 42.
  EXPECT_EQ(Verify("BARE"), 42u);
  // The storage side: missing, an error result, without its outer elements.
  const std::string mount = "/tmp/vol/ZSIDE";
  Kmx(mount, "");
  peer.Push(PeerReply::Ok(VolumeInfo("ZSIDE", mount)));
  // On the storage side, a missing file gives 12, an error result gives 22, and a trusteeInfo
  // outside zafReply gives 42.
  EXPECT_EQ(Verify("ZSIDE"), 12u);
  ASSERT_TRUE(kmxtest::WriteFile("/_admin/Manage_ZAF/Volume/ZSIDE/TrusteeInfo.xml",
                                 "<zafReply><result value=\"4\"/></zafReply>"));
  peer.Push(PeerReply::Ok(VolumeInfo("ZSIDE", mount)));
  EXPECT_EQ(Verify("ZSIDE"), 22u);
  ASSERT_TRUE(kmxtest::WriteFile("/_admin/Manage_ZAF/Volume/ZSIDE/TrusteeInfo.xml",
                                 "<zafReply></zafReply><trusteeInfo/>"));
  peer.Push(PeerReply::Ok(VolumeInfo("ZSIDE", mount)));
  EXPECT_EQ(Verify("ZSIDE"), 42u);
}

// A long path or name is passed over, never cut into another one.
TEST_F(SyncCheck, OverlongTextsArePassedOver) {
  const std::string mount = "/tmp/vol/LONG";
  // A 4096-byte path or name is dropped on either side, while 4095 bytes are kept.
  std::string longPath = "/" + std::string(4095, 'p');
  std::string fits = longPath.substr(1);
  // Encoded, the 4095-byte path is longer; decoded it fits.
  std::string encodedFits = "/&amp;" + std::string(4093, 'p');
  // encodedFits is 4098 bytes as written but 4095 once &amp; becomes &, so it is compared, and the
  // report shows it decoded.
  Kmx(mount, KmxTrustee(longPath, ".u", "R") + KmxTrustee(fits, ".u", "R") +
                 KmxTrustee(encodedFits, ".v", "R") + KmxTrustee("/n", std::string(4096, 'n'), "R"));
  Zaf("LONG", ZafFile(longPath, ZafTrustee(".w.T.", "<read/>")) +
                  ZafFile("/m", ZafTrustee(std::string(4096, 'm'), "<read/>")));
  peer.Push(PeerReply::Ok(VolumeInfo("LONG", mount)));
  EXPECT_EQ(Verify("LONG"), 0u);
  // Only the two kept kmxserv paths remain; the overlong storage-side path and name would
  // otherwise appear as storage-only trustees.
  EXPECT_EQ(Lines(report), (std::vector<std::string>{"trustee /&" + std::string(4093, 'p') + " .v R|",
                                                     "trustee " + fits + " .u R|"}));
}

// The callbacks' results: the first non-zero one becomes the check's, the report goes on.
TEST_F(SyncCheck, CallbackResultsAndReportOrder) {
  const std::string mount = "/tmp/vol/ORDER";
  std::string kmx;
  // Forty kmxserv-only trustees on /p0 to /p39, then a second one on /p0, added last.
  for (int i = 0; i < 40; ++i) kmx += KmxTrustee("/p" + std::to_string(i), ".u", "R");
  kmx += KmxTrustee("/p0", ".v", "R");
  Kmx(mount, kmx);
  Zaf("ORDER", "");
  peer.Push(PeerReply::Ok(VolumeInfo("ORDER", mount)));
  struct Seen {
    std::vector<std::string> calls;
  } seen;
  char name[] = "ORDER";
  EXPECT_EQ(trusteeSyncChecker(nullptr, name, &seen, nullptr,
                               [](void* context, const char* path, const char* trustee,
                                  const char*, const char*) {
                                 auto* s = static_cast<Seen*>(context);
                                 s->calls.push_back(std::string(path) + " " + trustee);
                                 // Returns 7 on the second call and 9 on the third. The check
                                 // keeps 7, the first non-zero result, and still makes all 41
                                 // calls.
                                 return s->calls.size() == 2 ? 7 : (s->calls.size() == 3 ? 9 : 0);
                               }),
            7u);
  ASSERT_EQ(seen.calls.size(), 41u);
  // Bucket order (the low 12 bits of the path hash), newest trustee first.
  auto hash = [](const std::string& text) {
    // Seeds with the length, then rotates and adds each uppercased byte, and folds the high half
    // into the low. For "/p0" the value starts at 3, becomes 1583, 810576 and 415014960, and folds
    // to bucket 2188.
    uint32_t v = static_cast<uint32_t>(text.size());
    for (char c : text) {
      unsigned char u = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      v = ((v << 9) | (v >> 23)) + u;
    }
    return (v ^ (v >> 16)) & 0xFFFu;
  };
  for (size_t i = 1; i < seen.calls.size(); ++i) {
    std::string a = seen.calls[i - 1].substr(0, seen.calls[i - 1].find(' '));
    std::string b = seen.calls[i].substr(0, seen.calls[i].find(' '));
    // Buckets never decrease along the calls; paths in the same bucket may come in either order.
    EXPECT_LE(hash(a), hash(b)) << a << " " << b;
  }
  auto v = std::find(seen.calls.begin(), seen.calls.end(), "/p0 .v");
  ASSERT_NE(v, seen.calls.end());
  // Within /p0, the later .v is reported before .u.
  EXPECT_EQ(*(v + 1), "/p0 .u");
}

}  // namespace
