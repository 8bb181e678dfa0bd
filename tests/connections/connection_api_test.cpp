// The management API for connections against a scripted kmxserv on its own name: exact
// request sequences, what the functions hand back, their syslog lines, and that the library
// socket name is cleared after every call.
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "logging/log_fixture.h"
#include "support/fake_peer.h"

using kmxtest::PeerReply;

namespace {

// Builds the opening tag with the test process id, read at each call. List, information, enable
// and disable requests must match the library's text byte for byte. The summary and clearing
// requests carry no pid attribute.
std::string Open() { return "<kmxConsoleRequest pid=\"" + std::to_string(::getpid()) + "\">"; }

// The slot summary request is the fixed text below, with no pid attribute.
// KmxlibGetConnectionsCount and KmxlibListConnections both begin with it.
const std::string kSummaryRequest =
    "<kmxConsoleRequest><serverConnInfo></serverConnInfo></kmxConsoleRequest>";

// A version-1 summary reply in which only connectionSlotsInUse varies. That field is what the
// count tests read back: Summary(7) makes KmxlibGetConnectionsCount report 7.
std::string Summary(int inUse) {
  return "<kmxConsoleReply><serverConnInfo><versionTag>1</versionTag><connectionSlotsAvailable>"
         "100</connectionSlotsAvailable><connectionSlotsInUse>" + std::to_string(inUse) +
         "</connectionSlotsInUse><licensedConnectionCount>1</licensedConnectionCount>"
         "<peakLicenseCount>1</peakLicenseCount><notLoggedInCount>0</notLoggedInCount>"
         "<signingLevel>0</signingLevel><loginState>1</loginState></serverConnInfo>"
         "</kmxConsoleReply>";
}

// The startIndex element is written only for a nonzero start, so ListRequest(0) has none. maxItems
// is always 16, the page size the library asks for.
std::string ListRequest(int start) {
  std::string s = start ? "<startIndex>" + std::to_string(start) + "</startIndex>" : "";
  return Open() + "<listConnections>\n" + s +
         "<maxItems>16</maxItems>\n</listConnections></kmxConsoleRequest>";
}

// One list entry named "U" plus its station, e.g. Entry(4) is named U4. The names the list tests
// expect come from the information replies instead, so these names never show up in results.
std::string Entry(unsigned station) {
  return "<connectionTag><stationNumberTag>" + std::to_string(station) +
         "</stationNumberTag><name>U" + std::to_string(station) +
         "</name><bytesRead>1</bytesRead><bytesWritten>2</bytesWritten><kmxRequests>3"
         "</kmxRequests><loginTime>t</loginTime><licensedState>Yes</licensedState>"
         "<encrypted>No</encrypted><mfa>Off</mfa></connectionTag>";
}

// Wraps the entries of the given stations in a list reply. An empty vector gives a page with no
// entries, which the empty-server case uses.
std::string ListPage(std::vector<unsigned> stations) {
  std::string entries;
  for (unsigned s : stations) entries += Entry(s);
  return "<kmxConsoleReply><listConnections>" + entries + "</listConnections></kmxConsoleReply>";
}

// The information request for one station. version is the version asked for, which the list tests
// follow from one request to the next.
std::string InfoRequest(unsigned station, int version) {
  return Open() + "<connectionInformationTag>\n<connectionTag><versionTag>" +
         std::to_string(version) + "</versionTag><stationNumberTag>" + std::to_string(station) +
         "</stationNumberTag></connectionTag>\n</connectionInformationTag></kmxConsoleRequest>";
}

// Writes the count element with the number of names, then one name element each. For example,
// Names("openFiles", "openFilesCount", {"V:a", "V:b"}) writes count 2 and two names.
std::string Names(const std::string& tag, const std::string& countTag,
                  const std::vector<std::string>& names) {
  std::string s = "<" + tag + "><" + countTag + ">" + std::to_string(names.size()) + "</" +
                  countTag + ">";
  for (auto& n : names) s += "<name>" + n + "</name>";
  return s + "</" + tag + ">";
}

// A full information reply. version may differ from the one asked, so tests can answer with
// another version. By default the lists are empty and mfa is "Enabled", which the details test
// sees cut to its field.
std::string Info(unsigned station, int version, const std::string& name,
                 const std::vector<std::string>& files = {},
                 const std::vector<std::string>& equals = {}, const std::string& mfa = "Enabled") {
  return "<kmxConsoleReply><connectionInformationTag><connectionTag><versionTag>" +
         std::to_string(version) + "</versionTag><stationNumberTag>" + std::to_string(station) +
         "</stationNumberTag><authenticationMethod>2</authenticationMethod><connectionType>3"
         "</connectionType><name>" + name + "</name><loginTime>now</loginTime><loginEpoch>77"
         "</loginEpoch><encrypted>Yes</encrypted><mfa>" + mfa + "</mfa><networkAddress>"
         "10.1.1.1</networkAddress><status>5</status><privileges>6</privileges><kmxRequests>7"
         "</kmxRequests><bytesRead>8</bytesRead><bytesWritten>9</bytesWritten>" +
         Names("openFiles", "openFilesCount", files) +
         Names("securityEquals", "secEqualsCount", equals) +
         "</connectionTag></connectionInformationTag></kmxConsoleReply>";
}

// A reply whose result value carries code. The API functions hand that code back as their return:
// ErrorReply(4) makes the list call return 4.
std::string ErrorReply(int code) {
  return "<kmxConsoleReply><result value=\"" + std::to_string(code) + "\"/></kmxConsoleReply>";
}

// Releases the name arrays the library allocated for one record, but not the record itself. The
// null checks on each array let it run on records whose arrays came back null.
void FreeRecord(kmx_connnection_info_s* r) {
  for (int i = 0; r->openFiles && i < r->openFilesCount; ++i) std::free(r->openFiles[i]);
  for (int i = 0; r->securityEquals && i < r->secEqualsCount; ++i) std::free(r->securityEquals[i]);
  std::free(r->openFiles);
  std::free(r->securityEquals);
}

// Copies count C strings into a vector. A null array gives an empty vector whatever count says.
std::vector<std::string> Strings(char** names, int count) {
  std::vector<std::string> out;
  for (int i = 0; names && i < count; ++i) out.emplace_back(names[i]);
  return out;
}

// Each test gets its own peer listening on the daemon's socket name. SetUp stops the test if the
// peer isn't listening, and TearDown checks that the last call cleared the socket name.
class ConnectionApi : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer.Listening()); }
  void TearDown() override { ExpectSocketCleared(); }

  // The call set the library socket name and cleared it again: nothing reaches the daemon now.
  void ExpectSocketCleared() {
    // The request count is taken before the probe, so a probe that reached the peer would show as
    // an increase.
    size_t before = peer.Count();
    unsigned long length = 0;
    char* reply = nullptr;
    // A raw request must fail with a nonzero result once the library's socket name has been
    // cleared, and must never reach the peer.
    EXPECT_NE(IPCServRequest(IPC_REQ_CONSOLE, 1, "x", &length, &reply), 0u);
    // The reply pointer is freed even after a failure; freeing nullptr does nothing.
    std::free(reply);
    EXPECT_EQ(peer.Count(), before);
  }

  // The request bodies in the order they arrived, so whole request sequences can be compared.
  std::vector<std::string> Bodies() {
    std::vector<std::string> out;
    for (auto& r : peer.Requests()) out.push_back(r.body);
    return out;
  }

  // The peer takes the daemon's socket name, so a library call that sets that name reaches this
  // peer.
  kmxtest::FakePeer peer{KMXSERV_SOCKET_NAME};
};

TEST_F(ConnectionApi, CountIsTheConnectionsInUse) {
  peer.Push(PeerReply::Ok(Summary(7)));
  unsigned count = 0;
  EXPECT_EQ(KmxlibGetConnectionsCount(&count), 0u);
  EXPECT_EQ(count, 7u);
  // Counting sends the summary request and nothing more.
  EXPECT_EQ(Bodies(), std::vector<std::string>{kSummaryRequest});
  ExpectSocketCleared();
  // A transport status is handed back as the return value: 5 in, 5 out.
  peer.Push(PeerReply::Status(5));
  EXPECT_EQ(KmxlibGetConnectionsCount(&count), 5u);
  EXPECT_EQ(KmxlibGetConnectionsCount(nullptr), KMXLIB_INVALID_ARGUMENT);
}

// A snapshot of one KmxlibListConnections call: its return, the start and count it wrote back, the
// in-use count, the names copied out before freeing, and whether the array came back non-null.
struct Listed {
  unsigned rc;
  int start;
  unsigned count;
  unsigned inUse;
  std::vector<std::string> names;
  bool hasList;
};

// list is seeded with a non-null dummy (the address of l) and inUse with 999. Tests can then see
// both being overwritten: hasList false shows list was reset to null, and inUse 3 shows the
// summary count was written.
Listed List(int start, unsigned count) {
  Listed l{};
  kmx_connnection_info_s* list = reinterpret_cast<kmx_connnection_info_s*>(&l);
  l.inUse = 999;
  l.rc = KmxlibListConnections(&start, &list, &count, &l.inUse);
  l.start = start;
  l.count = count;
  l.hasList = list != nullptr;
  // Each record's name is copied before its arrays are freed; the array itself is freed last.
  for (unsigned i = 0; list && i < count; ++i) {
    l.names.emplace_back(list[i].name);
    FreeRecord(&list[i]);
  }
  std::free(list);
  return l;
}

// The first information request asks for version 2. After that, each request asks for the version
// the previous reply carried. Station 4 answers 1, so stations 6 and 9 are asked for version 1,
// and station 9's version-2 answer is still accepted.
TEST_F(ConnectionApi, ListAsksVersionTwoThenTheVersionLastAnswered) {
  peer.Push({PeerReply::Ok(Summary(3)), PeerReply::Ok(ListPage({4, 6, 9})),
             PeerReply::Ok(Info(4, 1, "CN=four")), PeerReply::Ok(Info(6, 1, "CN=six")),
             PeerReply::Ok(Info(9, 2, "CN=nine"))});
  Listed l = List(0, 0);
  EXPECT_EQ(l.rc, 0u);
  EXPECT_EQ(l.names, (std::vector<std::string>{"CN=four", "CN=six", "CN=nine"}));
  EXPECT_EQ(l.count, 3u);
  EXPECT_EQ(l.inUse, 3u);
  // A start of -1 comes back when the whole list was read within this call.
  EXPECT_EQ(l.start, -1);
  EXPECT_EQ(Bodies(), (std::vector<std::string>{kSummaryRequest, ListRequest(0),
                                                InfoRequest(4, 2), InfoRequest(6, 1),
                                                InfoRequest(9, 1)}));
}

TEST_F(ConnectionApi, ListKeepsTheLastAcceptedVersion) {
  // A version 3 answer is refused; the next request still asks the last one accepted.
  peer.Push({PeerReply::Ok(Summary(3)), PeerReply::Ok(ListPage({1, 2, 3})),
             PeerReply::Ok(Info(1, 1, "a")), PeerReply::Ok(Info(2, 3, "b")),
             PeerReply::Ok(Info(3, 1, "c"))});
  Listed l = List(0, 0);
  EXPECT_EQ(l.rc, 0u);
  // The refused version-3 record for station 2 is dropped from the result, yet the call still
  // returns 0.
  EXPECT_EQ(l.names, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(Bodies().back(), InfoRequest(3, 1));
}

// Only a failure on the last information request decides the return. A failure in the middle gives
// 0 with that station left out. When every request fails, the call returns 22 and hands back no
// array.
TEST_F(ConnectionApi, ListReportsTheLastInformationFailure) {
  struct Case {
    const char* what;
    std::vector<PeerReply> infos;
    unsigned rc;
    std::vector<std::string> names;
  } cases[] = {
      {"middle", {PeerReply::Ok(Info(1, 2, "a")), PeerReply::Status(5), PeerReply::Ok(Info(3, 2, "c"))},
       0, {"a", "c"}},
      {"last", {PeerReply::Ok(Info(1, 2, "a")), PeerReply::Ok(Info(2, 2, "b")), PeerReply::Status(5)},
       5, {"a", "b"}},
      {"all", {PeerReply::Status(5), PeerReply::Status(6), PeerReply::Ok(ErrorReply(9))},
       22, {}},
  };
  // Each case clears the peer, scripts the summary and a three-station page, then adds its three
  // information replies for stations 1, 2 and 3 in that order.
  for (auto& c : cases) {
    peer.Clear();
    peer.Push({PeerReply::Ok(Summary(3)), PeerReply::Ok(ListPage({1, 2, 3}))});
    peer.Push(c.infos);
    Listed l = List(0, 0);
    EXPECT_EQ(l.rc, c.rc) << c.what;
    EXPECT_EQ(l.names, c.names) << c.what;
    EXPECT_EQ(l.count, c.names.size()) << c.what;
    // An empty result comes back as a null array rather than an empty allocation.
    EXPECT_EQ(l.hasList, !c.names.empty()) << c.what;
  }
}

TEST_F(ConnectionApi, ListPagesAndEmptyServer) {
  // Two of three: the next page starts behind the second.
  peer.Push({PeerReply::Ok(Summary(3)), PeerReply::Ok(ListPage({1, 2, 3})),
             PeerReply::Ok(Info(1, 2, "a")), PeerReply::Ok(Info(2, 2, "b"))});
  // A count of 2 caps the result at two entries. The start written back is the last station
  // returned plus one (2 + 1 = 3).
  Listed l = List(0, 2);
  EXPECT_EQ(l.rc, 0u);
  EXPECT_EQ(l.count, 2u);
  EXPECT_EQ(l.start, 3);
  ExpectSocketCleared();

  peer.Clear();
  // A summary of 0 with an empty page gives KMXLIB_NO_CONNECTION, a count of 0 and no array.
  peer.Push({PeerReply::Ok(Summary(0)), PeerReply::Ok(ListPage({}))});
  l = List(0, 0);
  EXPECT_EQ(l.rc, KMXLIB_NO_CONNECTION);
  EXPECT_EQ(l.count, 0u);
  EXPECT_FALSE(l.hasList);
  ExpectSocketCleared();

  // Only one reply is scripted: an error result to the summary request. Its code 4 is returned and
  // no array comes back.
  peer.Push(PeerReply::Ok(ErrorReply(4)));
  l = List(0, 0);
  EXPECT_EQ(l.rc, 4u);
  EXPECT_FALSE(l.hasList);
  ExpectSocketCleared();

  int start = -1;
  unsigned count = 0;
  kmx_connnection_info_s* list = nullptr;
  // Both a null in-use pointer and a null start pointer are refused, even though the list and
  // count pointers are valid.
  EXPECT_EQ(KmxlibListConnections(&start, &list, &count, nullptr), KMXLIB_INVALID_ARGUMENT);
  EXPECT_EQ(KmxlibListConnections(nullptr, &list, &count, nullptr), KMXLIB_INVALID_ARGUMENT);
}

// The reply has an empty name, so the caller's name must survive. The other texts are overwritten.
// Station 12 is asked for version 2.
TEST_F(ConnectionApi, DetailsKeepTextsTheServerSendsEmpty) {
  peer.Push(PeerReply::Ok(Info(12, 2, "", {"V:a", "V:b"}, {"CN=g"})));
  kmx_connnection_info_s info{};
  info.stationNumber = 12;
  std::strcpy(info.name, "CN=kept");
  // On success the call allocates the openFiles and securityEquals arrays inside info; FreeRecord
  // releases them below.
  EXPECT_EQ(KmxlibGetConnDetails(&info), 0u);
  EXPECT_STREQ(info.name, "CN=kept");
  EXPECT_STREQ(info.networkAddress, "10.1.1.1");
  EXPECT_STREQ(info.mfa, "Enab");  // cut to its field on purpose
  EXPECT_EQ(info.loginEpoch, 77u);
  EXPECT_EQ(Strings(info.openFiles, info.openFilesCount), (std::vector<std::string>{"V:a", "V:b"}));
  EXPECT_EQ(Strings(info.securityEquals, info.secEqualsCount), std::vector<std::string>{"CN=g"});
  FreeRecord(&info);
  EXPECT_EQ(Bodies(), std::vector<std::string>{InfoRequest(12, 2)});
  ExpectSocketCleared();

  // A transport status on the details request comes back as the return value.
  peer.Push(PeerReply::Status(9));
  EXPECT_EQ(KmxlibGetConnDetails(&info), 9u);
  EXPECT_EQ(KmxlibGetConnDetails(nullptr), KMXLIB_INVALID_ARGUMENT);
}

// Both target arrays are seeded with a non-null dummy to show that the copy resets them. Even with
// openFilesCount 2 and no list in the source, the arrays come back null and the return is 0. A
// null source or a null target returns 22.
TEST(CopyConnInfo, ArraysAlwaysSet) {
  ConnectionGeneralInfo_v1 source{};
  kmx_connnection_info_s target{};
  target.openFiles = reinterpret_cast<char**>(&target);
  target.securityEquals = reinterpret_cast<char**>(&target);
  source.openFilesCount = 2;  // but no list
  EXPECT_EQ(copy_conn_info(&source, &target), 0u);
  EXPECT_EQ(target.openFiles, nullptr);
  EXPECT_EQ(target.securityEquals, nullptr);
  EXPECT_EQ(copy_conn_info(nullptr, &target), 22u);
  EXPECT_EQ(copy_conn_info(&source, nullptr), 22u);
}

// Clearing hands back what happened: the daemon's error result or a transport failure is
// not reported as success.
TEST_F(ConnectionApi, ClearingHandsBackTheFailure) {
  // A clearConnection reply with no result element counts as success.
  const std::string cleared = "<kmxConsoleReply><clearConnection/></kmxConsoleReply>";
  struct Case {
    PeerReply reply;
    unsigned rc;
  } cases[] = {{PeerReply::Ok(cleared), 0}, {PeerReply::Ok(ErrorReply(1012)), 1012},
               {PeerReply::Status(107), 107}};
  for (auto& c : cases) {
    // Each case queues three copies of its reply, one for each of the three clearing functions
    // called below.
    peer.Push({c.reply, c.reply, c.reply});
    EXPECT_EQ(KmxlibClearAConn(5), c.rc);
    ExpectSocketCleared();
    EXPECT_EQ(KmxlibClearAllUnauthConnections(), c.rc);
    ExpectSocketCleared();
    EXPECT_EQ(KmxlibClearAllConn(), c.rc);
    ExpectSocketCleared();
  }
  // bodies[0] to bodies[2] come from the first case. None of the clearing requests carries a pid
  // attribute.
  auto bodies = Bodies();
  ASSERT_GE(bodies.size(), 3u);
  EXPECT_EQ(bodies[0], "<kmxConsoleRequest><clearConnection><stationNumberCount>1"
                       "</stationNumberCount><stationNumberTag>5</stationNumberTag>"
                       "</clearConnection></kmxConsoleRequest>");
  // The unauthenticated clear sends allStations NLI and the full clear sends All, both with a
  // station count of 0 and no station numbers.
  EXPECT_EQ(bodies[1], "<kmxConsoleRequest><clearConnection><allStations>NLI</allStations>"
                       "<stationNumberCount>0</stationNumberCount></clearConnection>"
                       "</kmxConsoleRequest>");
  EXPECT_EQ(bodies[2], "<kmxConsoleRequest><clearConnection><allStations>All</allStations>"
                       "<stationNumberCount>0</stationNumberCount></clearConnection>"
                       "</kmxConsoleRequest>");
}

// Only the two failing sends reach syslog, each at LOG_ERR. A null message is refused before any
// request is sent.
TEST_F(ConnectionApi, MessageFailuresGoToSyslog) {
  kmxlogtest::SyslogSink sink;
  ASSERT_TRUE(sink.Bound());
  const std::string sent = "<kmxConsoleReply><broadcastMessage/></kmxConsoleReply>";
  // The replies in order: a success, an error result of 1012, a success, and a transport status of
  // 107.
  peer.Push({PeerReply::Ok(sent), PeerReply::Ok(ErrorReply(1012)), PeerReply::Ok(sent),
             PeerReply::Status(107)});
  EXPECT_EQ(KmxlibBroadcastMsg(const_cast<char*>("bye")), 0u);
  EXPECT_EQ(KmxlibBroadcastMsg(const_cast<char*>("bye")), 1012u);
  EXPECT_EQ(KmxlibSendMsgToConn(4, const_cast<char*>("hi")), 0u);
  EXPECT_EQ(KmxlibSendMsgToConn(4, const_cast<char*>("hi")), 107u);
  // The request count is taken before the null-argument calls to show those calls send nothing.
  size_t sentCount = peer.Count();
  EXPECT_EQ(KmxlibBroadcastMsg(nullptr), KMXLIB_INVALID_ARGUMENT);
  EXPECT_EQ(KmxlibSendMsgToConn(4, nullptr), KMXLIB_INVALID_ARGUMENT);
  EXPECT_EQ(peer.Count(), sentCount);
  auto messages = sink.Take();
  ASSERT_EQ(messages.size(), 2u);
  // Masking with 7 keeps the severity and drops the facility bits.
  EXPECT_EQ(messages[0].priority & 7, LOG_ERR);
  EXPECT_NE(messages[0].rest.find("Failed to broadcast message to all connections : 1012"),
            std::string::npos)
      << messages[0].rest;
  EXPECT_EQ(messages[1].priority & 7, LOG_ERR);
  EXPECT_NE(messages[1].rest.find("Failed to send message to connection number 4, err : 107"),
            std::string::npos)
      << messages[1].rest;
}

TEST_F(ConnectionApi, LoginTextIsCutToTheCallersSize) {
  // The reply's login text is 100 characters long.
  const std::string text(100, 't');
  std::string reply = "<kmxConsoleReply><enableLogin><string>" + text +
                      "</string></enableLogin></kmxConsoleReply>";
  struct Case {
    int size;
    std::string want;
  } cases[] = {{10, std::string(9, 't')}, {101, text}, {200, text}, {1, ""}, {0, "####"},
               {-3, "####"}};
  for (auto& c : cases) {
    peer.Push(PeerReply::Ok(reply));
    char buffer[256];
    // The buffer is filled with '#' and terminated at index 4, so a buffer the call never touched
    // reads "####".
    std::memset(buffer, '#', sizeof buffer);
    buffer[4] = '\0';
    EXPECT_EQ(KmxlibEnableLogin(buffer, c.size), 0u);
    EXPECT_EQ(std::string(buffer), c.want) << c.size;
    ExpectSocketCleared();
  }
  // The enable request carries the pid, unlike the summary and clearing requests.
  EXPECT_EQ(peer.Last().body, Open() + "<enableLogin>\n<enable/>\n</enableLogin></kmxConsoleRequest>");
  // The reply has both a result of 3 and a string. The return is 3, yet the string is still copied
  // into the buffer.
  peer.Push({PeerReply::Ok("<kmxConsoleReply><result value=\"3\"/><string>no</string>"
                           "</kmxConsoleReply>"),
             PeerReply::Status(107)});
  char buffer[16] = {};
  EXPECT_EQ(KmxlibDisableLogin(buffer, sizeof buffer), 3u);
  EXPECT_STREQ(buffer, "no");
  EXPECT_EQ(peer.Last().body,
            Open() + "<disableLogin>\n<disable/>\n</disableLogin></kmxConsoleRequest>");
  EXPECT_EQ(KmxlibDisableLogin(buffer, sizeof buffer), 107u);
}

}  // namespace
