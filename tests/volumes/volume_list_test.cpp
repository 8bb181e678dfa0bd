// Volume lists against a scripted kmxserv (and, for the mount points, a scripted storage
// bridge): the request text, the volume scan, and the page walk of the three list functions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "support/daemon_test.h"
#include "support/fake_peer.h"
#include "support/recording_logger.h"

using kmxtest::FakePeer;
using kmxtest::PeerReply;
using kmxtest::RecordingLogger;

namespace {

// Tests the volume-list client against a scripted kmxserv peer from ConsoleDaemonTest and, for
// mount points, a second scripted peer on KMX2ZAF_SOCKET_NAME. Page and ListRequest build the
// reply and request text of one page; a startIndex in a reply asks for another page. Walk gathers
// what the callbacks OnVolume and OnValidVolume receive, and can make OnVolume stop the walk. The
// tests check BuildListVolumesRequest and ScanListVolumesReply directly, then GetVolumes,
// GetValidVolumes and GetKMXVolumes. For those they cover the requests sent, when paging ends, how
// failures and unreadable volumes are handled, and the malloc'd array GetKMXVolumes hands back.
struct Vol {
  std::string name;
  std::string status;  // as the daemon writes it
  int number;
};

// Always writes name, status and volumeNumber in this order; ListVolumesScan uses hand-written
// text for other orders.
std::string VolumeXml(const Vol& v) {
  return "<volume><name>" + v.name + "</name><status>" + v.status + "</status><volumeNumber>" +
         std::to_string(v.number) + "</volumeNumber></volume>";
}

// One page of the list reply; startIndex names the next page.
std::string Page(const std::vector<Vol>& volumes, std::optional<int> startIndex = {}) {
  std::string body;
  for (auto& v : volumes) body += VolumeXml(v);
  // Without startIndex the page is the last one, and the walk asks for nothing more.
  if (startIndex) body += "<startIndex>" + std::to_string(*startIndex) + "</startIndex>";
  return "<kmxConsoleReply><listVolumes>" + body + "</listVolumes></kmxConsoleReply>";
}

// With no startIndex the element is left out entirely; BuildListVolumesRequest with start 0
// produces this form.
std::string ListRequest(std::optional<int> startIndex = {}) {
  std::string start =
      startIndex ? "<startIndex>" + std::to_string(*startIndex) + "</startIndex>" : "";
  return "<kmxConsoleRequest><listVolumes>" + start + "</listVolumes></kmxConsoleRequest>";
}

// mountPoint stays empty for volumes seen through OnVolume and for volumes the bridge was not
// asked about.
struct Seen {
  std::string name;
  unsigned int status;
  int number;
  std::string mountPoint;
  // The defaulted equality lets whole vectors of Seen be compared in one expectation.
  bool operator==(const Seen&) const = default;
};

struct Walk {
  std::vector<Seen> seen;
  int stopAt = -1;  // callback returns 9 at this volume
};

// Records each volume and returns 9 once the recorded count reaches stopAt + 1. GetVolumes then
// stops and returns that 9.
int OnVolume(volume_list_entry_s* v, void* context) {
  auto* w = static_cast<Walk*>(context);
  w->seen.push_back({v->name, v->status, v->volumeNumber, ""});
  return static_cast<int>(w->seen.size()) - 1 == w->stopAt ? 9 : 0;
}

int OnValidVolume(valid_volume_entry_s* v, void* context) {
  auto* w = static_cast<Walk*>(context);
  // Takes the mount point GetValidVolumes supplies, empty when none was fetched.
  w->seen.push_back({v->name, v->status, v->volumeNumber, v->mountPoint});
  return 0;
}

std::vector<std::string> Bodies(const FakePeer& peer) {
  std::vector<std::string> out;
  for (auto& r : peer.Requests()) out.push_back(r.body);
  return out;
}

class VolumeList : public kmxtest::ConsoleDaemonTest {
 protected:

  // Three pages of 2, 0 and 3 volumes; the first names start index 25.
  void PushThreePages() {
    // The middle page has no volumes but names start 40, so an empty page does not end the walk
    // while it carries a startIndex.
    server.Push({PeerReply::Ok(Page({{"SYS", "0x2", 0}, {"DATA", "0x40000002", 1}}, 25)),
                 PeerReply::Ok(Page({}, 40)),
                 PeerReply::Ok(Page({{"A", "2", 2}, {"B", "010", 3}, {"C", "0", 4}}))});
  }
  // DATA's status "0x40000002" is read as hex and B's "010" as octal, giving 8.
  const std::vector<Seen> threePages = {{"SYS", 2, 0, ""},       {"DATA", 0x40000002, 1, ""},
                                        {"A", 2, 2, ""},         {"B", 8, 3, ""},
                                        {"C", 0, 4, ""}};
  // The first request carries no startIndex; each later one carries the index the previous page
  // named.
  const std::vector<std::string> threeRequests = {ListRequest(), ListRequest(25),
                                                  ListRequest(40)};

  // server is another name for the fixture's peer, used to tell it apart from the bridge.
  FakePeer& server = peer;
};

// ---- Request and scan

TEST(ListVolumesRequest, Text) {
  for (auto [start, want] : {std::pair{0, ListRequest()}, std::pair{25, ListRequest(25)}}) {
    unsigned int length = 0;
    // Start 0 gives a request with no startIndex element; 25 gives one with that index.
    char* text = BuildListVolumesRequest(start, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, length), want);
    std::free(text);
  }
}

TEST(ListVolumesScan, ReadsEachVolumeInTurn) {
  std::string reply =
      "<kmxConsoleReply><listVolumes>"
      "<volume><volumeNumber>7</volumeNumber><status>0x40000002</status><name>ZV</name></volume>"
      "<volume><name>PLAIN</name><status>17</status><volumeNumber>-3</volumeNumber></volume>"
      "<volume><name>SKIPPED</name></volume>"
      "</listVolumes></kmxConsoleReply>";
  unsigned int position = 0, status = 0;
  int number = 0;
  char name[VOLUME_LIST_NAME_SIZE];
  // Each call reads the volume at position and moves position past it. The fields may come in any
  // order within a volume.
  ASSERT_EQ(ScanListVolumesReply(reply.data(), reply.size(), &position, name, &status, &number),
            0u);
  EXPECT_STREQ(name, "ZV");
  EXPECT_EQ(status, 0x40000002u);
  EXPECT_EQ(number, 7);
  // After a successful read, position sits just past a closing tag.
  EXPECT_EQ(reply[position - 1], '>');
  ASSERT_EQ(ScanListVolumesReply(reply.data(), reply.size(), &position, name, &status, &number),
            0u);
  EXPECT_STREQ(name, "PLAIN");
  EXPECT_EQ(status, 17u);
  // -3 shows that volumeNumber is read signed.
  EXPECT_EQ(number, -3);
  // The third lacks status and number: with only the name asked for it reads; with all, 22
  // and the position stays.
  unsigned int before = position;
  EXPECT_EQ(ScanListVolumesReply(reply.data(), reply.size(), &position, name, &status, &number),
            22u);
  EXPECT_EQ(position, before);
  EXPECT_EQ(ScanListVolumesReply(reply.data(), reply.size(), &position, name, nullptr, nullptr),
            0u);
  EXPECT_STREQ(name, "SKIPPED");
  // Past the last volume: no further element.
  EXPECT_EQ(ScanListVolumesReply(reply.data(), reply.size(), &position, nullptr, nullptr,
                                 nullptr),
            22u);
  unsigned int end = reply.size();
  // A position already at the end of the text gives 34, unlike the 22 returned when no further
  // volume follows.
  EXPECT_EQ(ScanListVolumesReply(reply.data(), reply.size(), &end, name, &status, &number), 34u);
}

TEST(ListVolumesScan, BoundsAndMissingPieces) {
  // A name of VOLUME_LIST_NAME_SIZE - 1 characters fits with its terminator; one character more
  // gives 75.
  const std::string fits(VOLUME_LIST_NAME_SIZE - 1, 'n');
  const struct {
    std::string reply;
    unsigned int rc;
  } cases[] = {
      {Page({{fits, "1", 1}}), 0},
      {Page({{fits + "x", "1", 1}}), 75},  // 4096 bytes: nothing is copied
      {Page({}), 22},
      {"<kmxConsoleReply><other><volume/></other></kmxConsoleReply>", 22},
      {"<listVolumes><volume><name>x</name></volume></listVolumes>", 22},
      {"<kmxConsoleReply><listVolumes><volume/></listVolumes></kmxConsoleReply>", 22},
      {"<kmxConsoleReply><listVolumes><volume><name>a</name><status/><volumeNumber>1"
       "</volumeNumber></volume></listVolumes></kmxConsoleReply>",
       22},
  };
  for (const auto& c : cases) {
    std::string reply = c.reply;
    unsigned int position = 0, status = 0;
    int number = 0;
    // The buffer is filled with '#' and has 16 spare bytes, so any write past the name area shows.
    std::vector<char> name(VOLUME_LIST_NAME_SIZE + 16, '#');
    EXPECT_EQ(ScanListVolumesReply(reply.data(), reply.size(), &position, name.data(), &status,
                                   &number),
              c.rc)
        << c.reply.substr(0, 80);
    if (c.rc == 0) {
      EXPECT_EQ(std::string(name.data()), fits);
    }
    EXPECT_EQ(name[VOLUME_LIST_NAME_SIZE], '#');  // never written past the name buffer
  }
  unsigned int position = 0;
  char empty[] = "x";
  // A text length of zero gives 22.
  EXPECT_EQ(ScanListVolumesReply(empty, 0, &position, nullptr, nullptr, nullptr), 22u);
}

// ---- The page walk

TEST_F(VolumeList, GetVolumesWalksEveryPage) {
  PushThreePages();
  Walk walk;
  // log.get() passes the recording logger; tests that give nullptr run without logging.
  EXPECT_EQ(GetVolumes(OnVolume, log.get(), &walk), 0u);
  EXPECT_EQ(walk.seen, threePages);
  EXPECT_EQ(Bodies(server), threeRequests);
  // Every page request uses IPC_REQ_CONSOLE.
  for (auto& r : server.Requests()) EXPECT_EQ(r.code, IPC_REQ_CONSOLE);
  EXPECT_EQ(log.Of("dump").size(), 6u);  // each request and each reply
}

TEST_F(VolumeList, CallbackStopsTheWalk) {
  PushThreePages();
  Walk walk;
  walk.stopAt = 1;
  // The callback's nonzero value is returned unchanged.
  EXPECT_EQ(GetVolumes(OnVolume, nullptr, &walk), 9u);
  EXPECT_EQ(walk.seen.size(), 2u);
  EXPECT_EQ(server.Count(), 1u);  // the next page is not asked for
}

TEST_F(VolumeList, NoVolumes) {
  // Only the first of the two queued pages is asked for, because a page without startIndex ends
  // the walk.
  server.Push({PeerReply::Ok(Page({})), PeerReply::Ok(Page({}))});
  Walk walk;
  EXPECT_EQ(GetVolumes(OnVolume, nullptr, &walk), 0u);
  EXPECT_TRUE(walk.seen.empty());
  EXPECT_EQ(server.Count(), 1u);

  // entries starts non-null so that the test sees GetKMXVolumes set it to null. That call uses the
  // second queued empty page.
  volume_list_entry_s* entries = reinterpret_cast<volume_list_entry_s*>(1);
  int count = -1;
  EXPECT_EQ(GetKMXVolumes(nullptr, &entries, &count), 0u);
  EXPECT_EQ(entries, nullptr);
  EXPECT_EQ(count, 0);
}

TEST_F(VolumeList, UnreadableVolumeEndsOnlyItsPage) {
  std::string tooLong(VOLUME_LIST_NAME_SIZE, 'L');
  // The too-long name ends the first page at that volume, so HIDDEN is never seen. The page's
  // startIndex 5 still leads to the second page.
  server.Push({PeerReply::Ok(Page({{"A", "1", 1}, {tooLong, "1", 2}, {"HIDDEN", "1", 3}}, 5)),
               PeerReply::Ok(Page({{"B", "1", 4}}))});
  Walk walk;
  EXPECT_EQ(GetVolumes(OnVolume, nullptr, &walk), 0u);
  EXPECT_EQ(walk.seen, (std::vector<Seen>{{"A", 1, 1, ""}, {"B", 1, 4, ""}}));
  EXPECT_EQ(server.Count(), 2u);
}

TEST_F(VolumeList, FailuresEndTheWalk) {
  const struct {
    PeerReply reply;
    unsigned int rc;
    std::vector<std::string> errors;
  } cases[] = {
      {PeerReply::Status(5), 5, {"IPCServRequest rc=5"}},
      {PeerReply::Misbehave(PeerReply::Kind::CloseNoReply), 107, {"IPCServRequest rc=107"}},
      {PeerReply::Ok("<kmxConsoleReply><result value=\"1011\"><description>x</description>"
                     "</result></kmxConsoleReply>"),
       1011,
       {}},
  };
  for (const auto& c : cases) {
    log.Reset();
    server.Clear();
    // The failure comes on the second page.
    server.Push({PeerReply::Ok(Page({{"A", "1", 1}}, 1)), c.reply});
    Walk walk;
    EXPECT_EQ(GetVolumes(OnVolume, log.get(), &walk), c.rc);
    EXPECT_EQ(walk.seen.size(), 1u);
    EXPECT_EQ(log.Of("error"), c.errors);
  }
  // No callback gives 22.
  EXPECT_EQ(GetVolumes(nullptr, nullptr, nullptr), 22u);
}

// A daemon whose next start index doesn't move forward would keep the walk asking for ever.
TEST_F(VolumeList, PagingThatGoesNowhereEndsTheWalk) {
  // A next index equal to the one just used, below it, or back at zero (after 25) ends the walk
  // with 71.
  for (int again : {25, 3, 0}) {
    server.Clear();
    // The queued first page names 25; every request after it gets this default page.
    server.SetDefault(PeerReply::Ok(Page({{"A", "1", 1}}, again)));
    server.Push(PeerReply::Ok(Page({{"S", "1", 0}}, 25)));
    Walk walk;
    EXPECT_EQ(GetVolumes(OnVolume, nullptr, &walk), 71u) << again;
    EXPECT_EQ(walk.seen.size(), 2u);
    // Only two requests go out: the walk stops when it sees the bad index and does not ask for
    // that page.
    EXPECT_EQ(Bodies(server), (std::vector<std::string>{ListRequest(), ListRequest(25)}));

    server.Clear();
    server.Push(PeerReply::Ok(Page({{"S", "1", 0}}, 25)));
    volume_list_entry_s* entries = nullptr;
    int count = 0;
    EXPECT_EQ(GetKMXVolumes(nullptr, &entries, &count), 71u);
    EXPECT_EQ(count, 2);  // what was read is still handed over
    // GetKMXVolumes hands out a malloc'd array even when it fails, so the caller frees it.
    std::free(entries);
  }
}

TEST(VolumeListNoSocket, LibrarySocketNameUnset) {
  Walk walk;
  // Without the fixture the client has no daemon to reach, and GetVolumes gives 22.
  EXPECT_EQ(GetVolumes(OnVolume, nullptr, &walk), 22u);
}

TEST_F(VolumeList, GetValidVolumesAsksTheBridgeForZafVolumes) {
  // A second peer on the bridge socket answers the mount-point requests.
  FakePeer bridge(KMX2ZAF_SOCKET_NAME);
  ASSERT_TRUE(bridge.Listening());
  // Only volumes whose status has the 0x40000000 bit (ZOK and ZBAD) are sent to the bridge; the
  // rest pass to the callback with no mount point.
  server.Push({PeerReply::Ok(Page({{"SYS", "2", 0}, {"ZOK", "0x40000002", 1}}, 25)),
               PeerReply::Ok(Page({{"ZBAD", "0x40000000", 2}, {"LAST", "2", 3}}))});
  // The second bridge reply holds no mount point. ZBAD is therefore logged with rc 2 and left out
  // of the callback, while the walk goes on to LAST.
  bridge.Push({PeerReply::Ok("<kmx2zaf_reply><exclusion_control><get_volume_mount_point>"
                             "/zaf/ZOK</get_volume_mount_point></exclusion_control>"
                             "</kmx2zaf_reply>"),
               PeerReply::Ok("<kmx2zaf_reply><exclusion_control/></kmx2zaf_reply>")});
  Walk walk;
  EXPECT_EQ(GetValidVolumes(OnValidVolume, log.get(), &walk), 0u);
  EXPECT_EQ(walk.seen, (std::vector<Seen>{{"SYS", 2, 0, ""},
                                          {"ZOK", 0x40000002, 1, "/zaf/ZOK"},
                                          {"LAST", 2, 3, ""}}));
  EXPECT_EQ(log.Of("error"),
            std::vector<std::string>{"GetValidVolumes call to IPCZAFControlActionGetMountPoint "
                                     "returned rc=2 for volume ZBAD"});
  std::string pid = std::to_string(::getpid());
  // Each bridge request carries the caller's pid and one volume name.
  auto asked = [&](const std::string& vol) {
    return "<kmx2zaf_request pid=\"" + pid +
           "\"><exclusion_control>\n<get_volume_mount_point><volumeName>" + vol +
           "</volumeName></get_volume_mount_point>\n</exclusion_control></kmx2zaf_request>";
  };
  EXPECT_EQ(Bodies(bridge), (std::vector<std::string>{asked("ZOK"), asked("ZBAD")}));
  EXPECT_EQ(Bodies(server), (std::vector<std::string>{ListRequest(), ListRequest(25)}));
}

TEST_F(VolumeList, GetKMXVolumesCollectsEveryPage) {
  PushThreePages();
  volume_list_entry_s* entries = nullptr;
  int count = 0;
  EXPECT_EQ(GetKMXVolumes(log.get(), &entries, &count), 0u);
  // The count adds up the volumes of all three pages: 2, 0 and 3.
  ASSERT_EQ(count, 5);
  ASSERT_NE(entries, nullptr);
  std::vector<Seen> got;
  for (int i = 0; i < count; ++i)
    got.push_back({entries[i].name, entries[i].status, entries[i].volumeNumber, ""});
  EXPECT_EQ(got, threePages);
  EXPECT_EQ(Bodies(server), threeRequests);
  std::free(entries);
}

TEST_F(VolumeList, GetKMXVolumesReportsOnlyVolumesItRead) {
  // The page counts three volumes, but the second can't be read: it and the third are not
  // handed out, and the count says so.
  std::string tooLong(VOLUME_LIST_NAME_SIZE, 'L');
  server.Push({PeerReply::Ok(Page({{"A", "1", 1}, {tooLong, "1", 2}, {"HIDDEN", "1", 3}}, 7)),
               PeerReply::Ok(Page({{"B", "1", 4}}))});
  volume_list_entry_s* entries = nullptr;
  int count = 0;
  // The unreadable volume does not make the call fail; the count covers only A and B.
  EXPECT_EQ(GetKMXVolumes(nullptr, &entries, &count), 0u);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(entries[0].name, "A");
  EXPECT_STREQ(entries[1].name, "B");
  EXPECT_EQ(entries[1].volumeNumber, 4);
  std::free(entries);
}

TEST_F(VolumeList, GetKMXVolumesKeepsWhatItHadOnFailure) {
  // The second page fails with status 5. GetKMXVolumes returns 5 but still hands over the first
  // page's two entries.
  server.Push({PeerReply::Ok(Page({{"A", "1", 1}, {"B", "2", 2}}, 2)), PeerReply::Status(5)});
  volume_list_entry_s* entries = nullptr;
  int count = 0;
  EXPECT_EQ(GetKMXVolumes(log.get(), &entries, &count), 5u);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(entries[1].name, "B");
  std::free(entries);
  EXPECT_EQ(log.Of("error"), std::vector<std::string>{"IPCServRequest rc=5"});
  // A null entries pointer gives 22.
  EXPECT_EQ(GetKMXVolumes(nullptr, nullptr, &count), 22u);
}

}  // namespace
