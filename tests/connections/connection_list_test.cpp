// Connection lists, connection information and the slot summary against a scripted kmxserv:
// request texts, the record scans, the page walks of the two list functions and their logs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "support/daemon_test.h"
#include "support/fake_peer.h"
#include "support/recording_logger.h"

using kmxtest::PeerReply;

namespace {

// The opening tag carries the test process id, read at each call.
std::string Open() { return "<kmxConsoleRequest pid=\"" + std::to_string(::getpid()) + "\">"; }

// An empty name means "U" plus the station number. The scan tests pass long names here to probe
// where the name field's limit lies.
std::string Entry(unsigned station, const std::string& name = "") {
  return "<connectionTag><stationNumberTag>" + std::to_string(station) +
         "</stationNumberTag><name>" + (name.empty() ? "U" + std::to_string(station) : name) +
         "</name><bytesRead>1</bytesRead><bytesWritten>2</bytesWritten><kmxRequests>3"
         "</kmxRequests><loginTime>t</loginTime><licensedState>Yes</licensedState>"
         "<encrypted>No</encrypted><mfa>Off</mfa></connectionTag>";
}

// Wraps raw entry text in a list reply; an empty string gives a page with no entries.
std::string Page(const std::string& entries) {
  return "<kmxConsoleReply><listConnections>" + entries + "</listConnections></kmxConsoleReply>";
}

// A page of the stations first, first + 1, ..., first + n - 1.
std::string Stations(unsigned first, unsigned n) {
  std::string entries;
  for (unsigned i = 0; i < n; ++i) entries += Entry(first + i);
  return Page(entries);
}

// The same request text the library sends: maxItems is always 16, and startIndex appears only when
// nonzero.
std::string ListRequest(int start) {
  std::string s = start ? "<startIndex>" + std::to_string(start) + "</startIndex>" : "";
  return Open() + "<listConnections>\n" + s +
         "<maxItems>16</maxItems>\n</listConnections></kmxConsoleRequest>";
}

// This error reply carries a description inside the result element. GetServerConnInfo copies that
// description into its error text.
std::string ErrorReply(int code) {
  return "<kmxConsoleReply><result value=\"" + std::to_string(code) +
         "\"><description>refused</description></result></kmxConsoleReply>";
}

std::vector<std::string> Bodies(const kmxtest::FakePeer& peer) {
  std::vector<std::string> out;
  for (auto& r : peer.Requests()) out.push_back(r.body);
  return out;
}

// ---- Requests

TEST(ConnectionRequests, ListTextCarriesOnlyNonZeroValues) {
  // Start and max each appear only when nonzero, and -1 counts as nonzero. With both zero, the
  // body between the tags is just the two newlines.
  struct Case {
    int start, max;
    std::string inner;
  } cases[] = {
      {0, 0, ""},
      {0, 16, "<maxItems>16</maxItems>"},
      {21, 0, "<startIndex>21</startIndex>"},
      {-1, 7, "<startIndex>-1</startIndex><maxItems>7</maxItems>"},
  };
  for (auto& c : cases) {
    int length = 0;
    char* text = BuildListConnectionRequest(c.start, c.max, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, length),
              Open() + "<listConnections>\n" + c.inner + "\n</listConnections></kmxConsoleRequest>");
    std::free(text);
  }
  // A null length pointer makes the builder return null.
  EXPECT_EQ(BuildListConnectionRequest(0, 0, nullptr), nullptr);
}

TEST(ConnectionRequests, InformationAndSummaryTexts) {
  int length = 0;
  // The first argument may be null. The text holds the version asked for and the station number.
  char* text = BuildConnectionInformationRequest(nullptr, 42, 2, &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length),
            Open() + "<connectionInformationTag>\n<connectionTag><versionTag>2</versionTag>"
                     "<stationNumberTag>42</stationNumberTag></connectionTag>\n"
                     "</connectionInformationTag></kmxConsoleRequest>");
  std::free(text);
  text = BuildServerConnInfoRequest(&length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length),
            "<kmxConsoleRequest><serverConnInfo></serverConnInfo></kmxConsoleRequest>");
  std::free(text);
}

// ---- List scan

TEST(ConnectionListScan, ReadsFieldsWithTheirBases) {
  // The fields come in reverse order, and the numbers are written in different bases. kmxRequests
  // 0x10 reads as 16, bytesRead 010 reads as 8 (octal), and bytesWritten needs more than 32 bits.
  // loginEpoch isn't part of a list entry, so it stays 0.
  std::string reply = Page(
      "<connectionTag><mfa>Enabled</mfa><encrypted>Yes</encrypted><licensedState>No"
      "</licensedState><loginTime>2024-01-02 03:04:05</loginTime><kmxRequests>0x10"
      "</kmxRequests><bytesWritten>0x100000000</bytesWritten><bytesRead>010</bytesRead>"
      "<name>CN=admin.O=corp</name><stationNumberTag>010</stationNumberTag></connectionTag>" +
      Entry(12));
  int offset = 0;
  ConnectionInfo_v1 e{};
  ASSERT_EQ(ScanListConnectionsReply(reply.data(), reply.size(), &offset, &e), 0u);
  EXPECT_EQ(e.stationNumber, 10u);  // decimal: the leading zero is no octal mark here
  EXPECT_EQ(e.kmxRequests, 16u);
  EXPECT_EQ(e.bytesRead, 8u);
  EXPECT_EQ(e.bytesWritten, 0x100000000u);
  EXPECT_EQ(e.loginEpoch, 0u);
  EXPECT_STREQ(e.name, "CN=admin.O=corp");
  EXPECT_STREQ(e.loginTime, "2024-01-02 03:04:05");
  EXPECT_STREQ(e.licensedState, "No");
  EXPECT_STREQ(e.encrypted, "Yes");
  EXPECT_STREQ(e.mfa, "Enabled");
  // The offset is left just past the first entry's closing tag, so the next scan starts at
  // Entry(12).
  EXPECT_EQ(reply[offset - 1], '>');
  e = {};
  ASSERT_EQ(ScanListConnectionsReply(reply.data(), reply.size(), &offset, &e), 0u);
  EXPECT_EQ(e.stationNumber, 12u);
  int end = offset;
  // With no entry left, the scan returns 22 and leaves the offset where the previous scan ended.
  EXPECT_EQ(ScanListConnectionsReply(reply.data(), reply.size(), &offset, &e), 22u);
  EXPECT_EQ(offset, end);
}

TEST(ConnectionListScan, RefusesMissingFieldsAndTextsLongerThanTheirField) {
  std::string full = Entry(3);
  struct Case {
    std::string entry;
    unsigned rc;
  } cases[] = {
      {"<connectionTag><name>x</name></connectionTag>", 22},
      {"<connectionTag/>", 22},
      {Entry(3, std::string(513, 'n')), 0},
      {Entry(3, std::string(514, 'n')), 22},
      {std::string(full).replace(full.find("Yes"), 3, "Yess"), 0},
      {std::string(full).replace(full.find("Yes"), 3, "Yesss"), 22},
      {std::string(full).replace(full.find("Off"), 3, std::string(12, 'm')), 22},
  };
  for (auto& c : cases) {
    std::string reply = Page(c.entry);
    int offset = 0;
    ConnectionInfo_v1 e{};
    EXPECT_EQ(ScanListConnectionsReply(reply.data(), reply.size(), &offset, &e), c.rc) << c.entry;
    if (c.rc != 0) {
      EXPECT_EQ(offset, 0);
    }
  }
  int offset = 0;
  ConnectionInfo_v1 e{};
  // A null text is refused, and so is an offset already at the end of the reply.
  EXPECT_EQ(ScanListConnectionsReply(nullptr, 0, &offset, &e), 22u);
  std::string reply = Page(Entry(1));
  offset = static_cast<int>(reply.size());
  EXPECT_EQ(ScanListConnectionsReply(reply.data(), reply.size(), &offset, &e), 22u);
}

// ---- Callback walk

struct Walk {
  // Records each station passed to the callback and the last text argument. stopAt is the
  // zero-based entry at which the callback returns nonzero; -1 never stops.
  std::vector<unsigned> stations;
  int stopAt = -1;
  std::string text;
};

// Returns 5 for the entry with index stopAt and 0 otherwise. The walk stops at a nonzero return,
// yet GetConnectionList itself still returns 0.
int OnConnection(ConnectionInfo_v1* e, void* context, const char* text) {
  auto* w = static_cast<Walk*>(context);
  w->stations.push_back(e->stationNumber);
  w->text = text ? text : "";
  return static_cast<int>(w->stations.size()) - 1 == w->stopAt ? 5 : 0;
}

class ConnectionList : public kmxtest::ConsoleDaemonTest {
 protected:
  // The common client log is reset to null before the base teardown, so a log set by one test
  // can't receive dumps from the next.
  void TearDown() override {
    EnableCommonClientLog(nullptr);
    kmxtest::ConsoleDaemonTest::TearDown();
  }
};

std::vector<unsigned> Range(unsigned first, unsigned n) {
  std::vector<unsigned> out;
  for (unsigned i = 0; i < n; ++i) out.push_back(first + i);
  return out;
}

TEST_F(ConnectionList, WalksFullPagesUntilAShortOne) {
  // A full page of 16 asks again, starting at the last station plus one: 16 gives 17 and 32 gives
  // 33. The third page has only 3 entries, so the walk ends without another request, even though
  // its stations jump to 40.
  peer.Push({PeerReply::Ok(Stations(1, 16)), PeerReply::Ok(Stations(17, 16)),
             PeerReply::Ok(Stations(40, 3))});
  Walk w;
  EXPECT_EQ(GetConnectionList(OnConnection, &w, "txt"), 0u);
  auto want = Range(1, 32);
  for (unsigned s : Range(40, 3)) want.push_back(s);
  EXPECT_EQ(w.stations, want);
  EXPECT_EQ(w.text, "txt");
  EXPECT_EQ(Bodies(peer), (std::vector<std::string>{ListRequest(0), ListRequest(17),
                                                    ListRequest(33)}));
}

TEST_F(ConnectionList, ExactlySixteenNeedsAnEmptyOrRefusedSecondPage) {
  // After exactly 16 entries a second page is asked for at 15 + 1 = 16. Both an empty page and an
  // error reply end the walk with 0.
  for (std::string second : {Page(""), ErrorReply(9)}) {
    peer.Clear();
    peer.Push({PeerReply::Ok(Stations(0, 16)), PeerReply::Ok(second)});
    Walk w;
    EXPECT_EQ(GetConnectionList(OnConnection, &w, nullptr), 0u);
    EXPECT_EQ(w.stations.size(), 16u);
    EXPECT_EQ(Bodies(peer), (std::vector<std::string>{ListRequest(0), ListRequest(16)}));
  }
}

TEST_F(ConnectionList, ErrorOnTheFirstPageIsReturnedTransportFailureToo) {
  // An error result on the first page is returned as is. A transport failure on the second page is
  // returned too, after the 16 entries of the first page have reached the callback.
  peer.Push(PeerReply::Ok(ErrorReply(1012)));
  Walk w;
  EXPECT_EQ(GetConnectionList(OnConnection, &w, nullptr), 1012u);
  peer.Push({PeerReply::Ok(Stations(0, 16)), PeerReply::Status(5)});
  EXPECT_EQ(GetConnectionList(OnConnection, &w, nullptr), 5u);
  EXPECT_EQ(w.stations.size(), 16u);
  // A null callback is refused with 22.
  EXPECT_EQ(GetConnectionList(nullptr, &w, nullptr), 22u);
}

TEST_F(ConnectionList, CallbackStopsTheWalkWithZero) {
  peer.Push(PeerReply::Ok(Stations(0, 16)));
  Walk w;
  w.stopAt = 2;
  // The callback answers 5 at the third entry, which ends the walk: the return is still 0 and only
  // one request was sent.
  EXPECT_EQ(GetConnectionList(OnConnection, &w, nullptr), 0u);
  EXPECT_EQ(w.stations.size(), 3u);
  EXPECT_EQ(peer.Count(), 1u);
}

// An entry that can't be read is stepped over: the rest of its page still comes, and it
// counts toward the full page that asks for the next one.
TEST_F(ConnectionList, BrokenEntryIsSteppedOver) {
  // Station 5's entry has only a station number, so the scan refuses it. It still counts toward
  // the 16 entries of a full page, so the next page is asked for.
  std::string entries;
  for (unsigned s = 1; s <= 16; ++s)
    entries += s == 5 ? "<connectionTag><stationNumberTag>5</stationNumberTag></connectionTag>"
                      : Entry(s);
  peer.Push({PeerReply::Ok(Page(entries)), PeerReply::Ok(Stations(17, 1))});
  Walk w;
  EXPECT_EQ(GetConnectionList(OnConnection, &w, nullptr), 0u);
  auto want = Range(1, 17);
  // Index 4 holds station 5, the entry that was stepped over.
  want.erase(want.begin() + 4);
  EXPECT_EQ(w.stations, want);
  EXPECT_EQ(peer.Count(), 2u);
}

// A daemon that ignores the start index would keep the walk asking for ever.
TEST_F(ConnectionList, PageThatGoesNowhereEndsWithEproto) {
  // Every request gets the same page of stations 0 to 15. A second request with start 16 brings
  // back that same page, so the walk stops after two requests with 71 (EPROTO).
  peer.SetDefault(PeerReply::Ok(Stations(0, 16)));
  Walk w;
  EXPECT_EQ(GetConnectionList(OnConnection, &w, nullptr), 71u);
  EXPECT_EQ(peer.Count(), 2u);
  unsigned int count = 0;
  int start = 0;
  ConnectionInfo_v1* list = nullptr;
  // The array fill runs into the same repeating page. It holds 32 entries, both pages, when it
  // stops with 71, and the array must still be freed.
  EXPECT_EQ(GetKMXConnectionList(nullptr, &start, &list, &count), 71u);
  EXPECT_EQ(count, 32u);
  std::free(list);
}

TEST_F(ConnectionList, DumpsThroughTheCommonClientLogWithoutErrorLines) {
  // Stations(1, 2) is a short page, so the first walk sends one request. The second walk gets
  // transport status 5.
  peer.Push({PeerReply::Ok(Stations(1, 2)), PeerReply::Status(5)});
  EnableCommonClientLog(log.get());
  Walk w;
  EXPECT_EQ(GetConnectionList(OnConnection, &w, nullptr), 0u);
  // With the common log enabled, the request and the reply are each dumped once.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"dump:" + ListRequest(0),
                                                  "dump:" + Stations(1, 2)}));
  log.Reset();
  EXPECT_EQ(GetConnectionList(OnConnection, &w, nullptr), 5u);
  // The failing call dumps only its request and writes no error line.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"dump:" + ListRequest(0)}));
}

// ---- Array fill

struct Filled {
  unsigned rc;
  int start;
  std::vector<unsigned> stations;
};

// start and count are passed by value and written back. count goes in as the number of entries
// asked for and comes out as the number returned. The stations are copied before the array is
// freed.
Filled Fill(Logger* log, int start, unsigned count) {
  ConnectionInfo_v1* list = nullptr;
  Filled f{};
  f.rc = GetKMXConnectionList(log, &start, &list, &count);
  f.start = start;
  for (unsigned i = 0; i < count; ++i) f.stations.push_back(list[i].stationNumber);
  if (count > 0) {
    EXPECT_NE(list, nullptr);
  }
  std::free(list);
  return f;
}

TEST_F(ConnectionList, FillStopsWhenTheArrayIsFull) {
  // 20 entries asked: the first page gives 16, and a second page is asked at 17, of which only 4
  // are taken. The start written back is 20 + 1 = 21.
  peer.Push({PeerReply::Ok(Stations(1, 16)), PeerReply::Ok(Stations(17, 16))});
  Filled f = Fill(nullptr, 0, 20);
  EXPECT_EQ(f.rc, 0u);
  EXPECT_EQ(f.stations, Range(1, 20));
  EXPECT_EQ(f.start, 21);
  EXPECT_EQ(Bodies(peer), (std::vector<std::string>{ListRequest(0), ListRequest(17)}));
}

TEST_F(ConnectionList, FillOfZeroOrTooManyIsCappedAtFiveHundred) {
  // Both 0 and 501 are capped at 500. The peer holds 32 pages of 16, 512 entries in all; 500 are
  // taken over 32 requests, and start comes back as 499 + 1 = 500.
  for (unsigned asked : {0u, 501u}) {
    peer.Clear();
    for (unsigned p = 0; p < 32; ++p) peer.Push(PeerReply::Ok(Stations(p * 16, 16)));
    Filled f = Fill(nullptr, 0, asked);
    EXPECT_EQ(f.rc, 0u);
    EXPECT_EQ(f.stations, Range(0, 500));
    EXPECT_EQ(f.start, 500);
    EXPECT_EQ(peer.Count(), 32u);
  }
}

TEST_F(ConnectionList, FillReportsTheEndOfTheList) {
  struct Case {
    std::vector<std::string> pages;
    int start;
    unsigned rc;
    int end;
    size_t entries;
  } cases[] = {
      {{Stations(1, 16), Page("")}, 0, 0, -1, 16},
      {{Stations(1, 16), ErrorReply(9)}, 0, 0, -1, 16},
      {{Stations(3, 2)}, 0, 0, -1, 2},
      {{ErrorReply(9)}, 0, 9, 0, 0},
      {{ErrorReply(9)}, 7, 0, -1, 0},
  };
  for (auto& c : cases) {
    peer.Clear();
    for (auto& p : c.pages) peer.Push(PeerReply::Ok(p));
    Filled f = Fill(nullptr, c.start, 0);
    EXPECT_EQ(f.rc, c.rc);
    EXPECT_EQ(f.start, c.end);
    EXPECT_EQ(f.stations.size(), c.entries);
  }
}

TEST_F(ConnectionList, FillKeepsEntriesBeforeATransportFailure) {
  // A transport failure after a full page returns 107 but keeps the 16 entries. The start written
  // back is 17, so a later call can resume there.
  peer.Push({PeerReply::Ok(Stations(1, 16)), PeerReply::Status(107)});
  Filled f = Fill(nullptr, 0, 0);
  EXPECT_EQ(f.rc, 107u);
  EXPECT_EQ(f.stations, Range(1, 16));
  EXPECT_EQ(f.start, 17);
}

TEST_F(ConnectionList, FillRefusesBadArguments) {
  int start = -1;
  unsigned count = 5;
  // The list is seeded with a non-null dummy and count with 5. The refusal of start -1 resets them
  // to null and 0.
  ConnectionInfo_v1* list = reinterpret_cast<ConnectionInfo_v1*>(&start);
  EXPECT_EQ(GetKMXConnectionList(nullptr, &start, &list, &count), 22u);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);
  start = 0;
  EXPECT_EQ(GetKMXConnectionList(nullptr, &start, nullptr, &count), 22u);
  EXPECT_EQ(GetKMXConnectionList(nullptr, nullptr, &list, &count), 22u);
  // None of the refused calls sends a request.
  EXPECT_EQ(peer.Count(), 0u);
}

// Counts the dumps that go through the copied common log, which must stay at zero.
int g_commonDumps = 0;

TEST_F(ConnectionList, FillDumpsThroughItsOwnLog) {
  // common is a copy of the fixture's logger with only dumpText replaced. Enabling it as the
  // common log shows that the fill dumps through the logger it was given instead.
  Logger common = *log.get();
  common.dumpText = [](const void*, unsigned int) { ++g_commonDumps; };
  EnableCommonClientLog(&common);
  peer.Push(PeerReply::Ok(Stations(4, 1)));
  Filled f = Fill(log.get(), 0, 0);
  EXPECT_EQ(f.rc, 0u);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"dump:" + ListRequest(0),
                                                 "dump:" + Stations(4, 1)}));
  EXPECT_EQ(g_commonDumps, 0);
}

// ---- Connection information

std::string Information(int version, const std::string& openFiles, const std::string& secEquals,
                        const std::string& name = "<name>CN=u</name>") {
  // A reply for station 9 whose numbers use several bases: loginEpoch and status in hex,
  // privileges in octal. The name parameter lets tests drop or move the connection's name. The two
  // list texts go in verbatim after bytesWritten, so tests can leave them out or reorder them.
  return "<kmxConsoleReply><connectionInformationTag><connectionTag><versionTag>" +
         std::to_string(version) +
         "</versionTag><stationNumberTag>9</stationNumberTag><authenticationMethod>2"
         "</authenticationMethod><connectionType>3</connectionType>" + name +
         "<loginTime>now</loginTime><loginEpoch>0x5f000000</loginEpoch><encrypted>Yes"
         "</encrypted><mfa>Enabled</mfa><networkAddress>10.0.0.1</networkAddress><status>0x11"
         "</status><privileges>017</privileges><kmxRequests>99</kmxRequests><bytesRead>100"
         "</bytesRead><bytesWritten>200</bytesWritten>" +
         openFiles + secEquals + "</connectionTag></connectionInformationTag></kmxConsoleReply>";
}

constexpr int kCounted = -1000;  // the count of the names given

std::string List(const std::string& tag, const std::string& countTag,
                 const std::vector<std::string>& names, int count = kCounted) {
  // With kCounted, the count element is the number of names given. Any other value is written as
  // is, so a list can claim more or fewer names than it holds.
  std::string s = "<" + tag + "><" + countTag + ">" +
                  std::to_string(count == kCounted ? static_cast<int>(names.size()) : count) + "</" +
                  countTag + ">";
  for (auto& n : names) s += "<name>" + n + "</name>";
  return s + "</" + tag + ">";
}

std::string Files(const std::vector<std::string>& names, int count = kCounted) {
  return List("openFiles", "openFilesCount", names, count);
}
std::string Equals(const std::vector<std::string>& names, int count = kCounted) {
  return List("securityEquals", "secEqualsCount", names, count);
}

TEST(ConnectionInformationScan, RecordAndPackedNameLists) {
  // The equivalences include an empty name, which must still take its own terminator in the packed
  // area.
  std::string reply =
      Information(2, Files({"VOL1:a.txt", "VOL1:dir/b"}), Equals({"CN=admins", "", "CN=x"}));
  int version = 0;
  ConnectionInformation* info = nullptr;
  ASSERT_EQ(ScanConnectionInformationReply(reply.data(), reply.size(), &version, &info), 0u);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(version, 2);
  EXPECT_EQ(info->stationNumber, 9u);
  EXPECT_EQ(info->authenticationMethod, 2u);
  EXPECT_EQ(info->connectionType, 3u);
  EXPECT_STREQ(info->name, "CN=u");
  EXPECT_STREQ(info->loginTime, "now");
  EXPECT_EQ(info->loginEpoch, 0x5f000000u);
  EXPECT_STREQ(info->licensedState, "");
  EXPECT_STREQ(info->encrypted, "Yes");
  EXPECT_STREQ(info->mfa, "Enabled");
  EXPECT_STREQ(info->networkAddress, "10.0.0.1");
  EXPECT_EQ(info->status, 0x11u);
  EXPECT_EQ(info->privileges, 017u);
  EXPECT_EQ(info->kmxRequests, 99u);
  EXPECT_EQ(info->bytesRead, 100u);
  EXPECT_EQ(info->bytesWritten, 200u);
  EXPECT_EQ(info->openFilesCount, 2);
  EXPECT_EQ(info->secEqualsCount, 3);
  // The names are packed right behind the record, each NUL-terminated. The open files take 11 + 11
  // bytes and the equivalences 10 + 1 + 5, so securityEquals begins 22 bytes in.
  char* behind = reinterpret_cast<char*>(info + 1);
  EXPECT_EQ(info->openFiles, behind);
  std::string packed(behind, 11 + 11 + 10 + 1 + 5);
  EXPECT_EQ(packed, std::string("VOL1:a.txt\0VOL1:dir/b\0CN=admins\0\0CN=x\0", 38));
  EXPECT_EQ(info->securityEquals, behind + 22);
  // Record and names share one allocation, so a single free releases both.
  std::free(info);
}

TEST(ConnectionInformationScan, EmptyListsPointBehindTheRecord) {
  std::string reply = Information(1, Files({}), Equals({}));
  int version = 0;
  ConnectionInformation* info = nullptr;
  ASSERT_EQ(ScanConnectionInformationReply(reply.data(), reply.size(), &version, &info), 0u);
  EXPECT_EQ(version, 1);
  EXPECT_EQ(info->openFilesCount, 0);
  EXPECT_EQ(info->secEqualsCount, 0);
  // With both lists empty, both pointers still point just behind the record instead of being null.
  EXPECT_EQ(info->openFiles, reinterpret_cast<char*>(info + 1));
  EXPECT_EQ(info->securityEquals, reinterpret_cast<char*>(info + 1));
  std::free(info);
}

TEST(ConnectionInformationScan, RefusedReplies) {
  struct Case {
    const char* what;
    std::string reply;
  } cases[] = {
      {"version 3", Information(3, Files({}), Equals({}))},
      {"version 0", Information(0, Files({}), Equals({}))},
      {"no open files", Information(1, "", Equals({}))},
      {"no security equivalences", Information(1, Files({}), "")},
      // Without its own name the connection must not take an open file's name.
      {"own name missing", Information(1, Files({"VOL:f"}), Equals({}), "")},
      {"own name behind the list", Information(1, Files({}) + "<name>late</name>", Equals({}), "")},
      {"fewer names than counted", Information(1, Files({"a"}, 2), Equals({}))},
      {"negative count", Information(1, Files({}, -1), Equals({}))},
      // A name outside its list doesn't count for it.
      {"name outside the list",
       Information(1, Files({}, 1) + "<name>stray</name>", Equals({}))},
      {"equivalences ahead of the files", Information(1, Equals({}) + Files({}), "")},
      {"name longer than its field", Information(1, Files({}), Equals({}),
                                                 "<name>" + std::string(514, 'n') + "</name>")},
      {"error result", ErrorReply(5)},
  };
  for (auto& c : cases) {
    int version = 0;
    // info is seeded with a non-null dummy so that each refusal can be seen resetting it to null.
    ConnectionInformation* info = reinterpret_cast<ConnectionInformation*>(&version);
    EXPECT_EQ(ScanConnectionInformationReply(c.reply.data(), c.reply.size(), &version, &info),
              22u)
        << c.what;
    EXPECT_EQ(info, nullptr) << c.what;
  }
}

TEST(ConnectionInformationScan, NameListScannerKeepsToItsArea) {
  std::string text = "<openFiles><openFilesCount>2</openFilesCount><name>abc</name>"
                     "<name>de</name></openFiles>";
  char area[7];
  std::memset(area, '#', sizeof area);
  char* position = text.data();
  char* write = area;
  int count = 0;
  // Exactly enough room for "abc\0de\0".
  EXPECT_EQ(GetOpenFiles(&position, text.data() + text.size(), &count, area + 7, &write), 0u);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(write, area + 7);
  EXPECT_EQ(std::string(area, 7), std::string("abc\0de\0", 7));
  // One byte less: the second name doesn't fit, and nothing is written at the area's end.
  std::memset(area, '#', sizeof area);
  position = text.data();
  write = area;
  // The refusal here returns 75, not the 22 used for malformed text.
  EXPECT_EQ(GetOpenFiles(&position, text.data() + text.size(), &count, area + 6, &write), 75u);
  EXPECT_EQ(area[6], '#');
  // The list must lie before end, which is not read.
  position = text.data();
  write = area;
  EXPECT_EQ(GetOpenFiles(&position, text.data() + text.size() - 1, &count, area + 7, &write),
            22u);
  // The equivalence scanner refuses an openFiles list.
  EXPECT_EQ(GetSecurityEquals(&position, text.data() + text.size(), &count, area + 7, &write),
            22u);
  // A null position pointer is refused.
  EXPECT_EQ(GetOpenFiles(nullptr, text.data(), &count, area, &write), 22u);
}

TEST_F(ConnectionList, GetConnInfoAsksTheVersionAndSkipsTheErrorCheck) {
  EnableCommonClientLog(log.get());
  std::string reply = Information(2, Files({"f"}), Equals({}));
  peer.Push(PeerReply::Ok(reply));
  int version = 1;
  ConnectionGeneralInfo_v1* info = nullptr;
  // The version passed in (1) is the one asked for, and the reply's version (2) is written back
  // through the same pointer.
  EXPECT_EQ(GetConnInfo(9, &version, &info), 0u);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(version, 2);
  // openFiles points at the first packed name.
  EXPECT_STREQ(info->openFiles, "f");
  std::free(info);
  std::string request = Open() +
                        "<connectionInformationTag>\n<connectionTag><versionTag>1</versionTag>"
                        "<stationNumberTag>9</stationNumberTag></connectionTag>\n"
                        "</connectionInformationTag></kmxConsoleRequest>";
  EXPECT_EQ(Bodies(peer), std::vector<std::string>{request});
  // The request and the reply are both dumped through the common client log.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"dump:" + request, "dump:" + reply}));

  peer.Push({PeerReply::Ok(ErrorReply(1012)), PeerReply::Status(5)});
  // An error result reply comes back as 22 with info null; the daemon's code 1012 is not handed
  // back. A transport status of 5 is handed back.
  EXPECT_EQ(GetConnInfo(9, &version, &info), 22u);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(GetConnInfo(9, &version, &info), 5u);
  EXPECT_EQ(info, nullptr);
}

// ---- Slot summary

std::string Summary(int version) {
  // The summary fields are fixed; loginState is negative so that reading it as signed can be
  // checked.
  return "<kmxConsoleReply><serverConnInfo><versionTag>" + std::to_string(version) +
         "</versionTag><connectionSlotsAvailable>100</connectionSlotsAvailable>"
         "<connectionSlotsInUse>7</connectionSlotsInUse><licensedConnectionCount>5"
         "</licensedConnectionCount><peakLicenseCount>6</peakLicenseCount><notLoggedInCount>2"
         "</notLoggedInCount><signingLevel>1</signingLevel><loginState>-1</loginState>"
         "</serverConnInfo></kmxConsoleReply>";
}

TEST(ServerConnInfoScan, ReadsVersionOneOnly) {
  std::string reply = Summary(1);
  int version = 0;
  ServerConnInfo_v1 info{};
  ASSERT_EQ(ScanServerConnInfoReply(reply.data(), reply.size(), &version, &info), 0u);
  EXPECT_EQ(info.connectionSlotsAvailable, 100);
  EXPECT_EQ(info.connectionSlotsInUse, 7);
  EXPECT_EQ(info.licensedConnectionCount, 5);
  EXPECT_EQ(info.peakLicenseCount, 6);
  EXPECT_EQ(info.notLoggedInCount, 2);
  EXPECT_EQ(info.signingLevel, 1);
  EXPECT_EQ(info.loginState, -1);
  reply = Summary(2);
  // Only version 1 is read. A version-2 summary returns 22, but the version is still written back.
  EXPECT_EQ(ScanServerConnInfoReply(reply.data(), reply.size(), &version, &info), 22u);
  EXPECT_EQ(version, 2);
  // A missing field: those before it are kept.
  reply = Summary(1);
  reply.erase(reply.find("<signingLevel>"), std::strlen("<signingLevel>1</signingLevel>"));
  info = {};
  // With signingLevel removed, the fields before it are filled in, while loginState, after the
  // gap, stays 0.
  EXPECT_EQ(ScanServerConnInfoReply(reply.data(), reply.size(), &version, &info), 22u);
  EXPECT_EQ(info.notLoggedInCount, 2);
  EXPECT_EQ(info.loginState, 0);
}

TEST_F(ConnectionList, ServerConnInfoBoundsTheErrorTextByItsSize) {
  std::string description(300, 'd');
  peer.Push(PeerReply::Ok("<kmxConsoleReply><result value=\"1234\"><description>" + description +
                          "</description></result></kmxConsoleReply>"));
  char errorText[600];
  std::memset(errorText, '#', sizeof errorText);
  ServerConnInfo_v1 info{};
  info.loginState = 3;
  // The error text is the code, a space and the description, cut to the size given. A size of 16
  // gives 15 characters: "1234 " and ten d's. Byte 16 is untouched.
  EXPECT_EQ(GetServerConnInfo(&info, 16, errorText), 1234u);
  EXPECT_EQ(std::string(errorText), "1234 dddddddddd");
  EXPECT_EQ(errorText[16], '#');
  // loginState was seeded with 3, and after the error result it reads 0.
  EXPECT_EQ(info.loginState, 0);
  EXPECT_EQ(Bodies(peer), std::vector<std::string>{
                              "<kmxConsoleRequest><serverConnInfo></serverConnInfo>"
                              "</kmxConsoleRequest>"});

  // A size of 0 stands for 256 bytes.
  peer.Push(PeerReply::Ok("<kmxConsoleReply><result value=\"1\"><description>" + description +
                          "</description></result></kmxConsoleReply>"));
  std::memset(errorText, '#', sizeof errorText);
  // With a size of 0 the text is cut to 255 characters plus the terminator, and byte 256 is
  // untouched.
  EXPECT_EQ(GetServerConnInfo(&info, 0, errorText), 1u);
  EXPECT_EQ(std::strlen(errorText), 255u);
  EXPECT_EQ(errorText[256], '#');

  peer.Push(PeerReply::Ok(Summary(1)));
  // On success a null error text pointer is accepted.
  EXPECT_EQ(GetServerConnInfo(&info, 256, nullptr), 0u);
  EXPECT_EQ(info.connectionSlotsAvailable, 100);
}

}  // namespace
