// Storage control against a scripted bridge on "/tmp/.kmx2zaf": the request texts byte for
// byte, the list walk, actions, the mount point query and the filter requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kmxclient.h"
#include "support/fake_peer.h"
#include "support/recording_logger.h"

using kmxtest::FakePeer;
using kmxtest::PeerReply;
using kmxtest::RecordingLogger;

namespace {

// The bridge envelope carries the client's pid, so every expected request text is built with this
// process's own pid.
std::string Pid() { return std::to_string(::getpid()); }

// A request of the bridge: envelope with the pid, one section, its inner text.
std::string ZafRequest(const std::string& section, const std::string& inner) {
  // For example, ZafRequest("filter", "<off/>") with pid 1234 gives <kmx2zaf_request
  // pid="1234"><filter>, a newline, <off/>, a newline, then </filter></kmx2zaf_request>.
  return "<kmx2zaf_request pid=\"" + Pid() + "\"><" + section + ">\n" + inner + "\n</" +
         section + "></kmx2zaf_request>";
}
// Volume list, action and mount point requests all go in the exclusion_control section, while
// filter commands use the filter section.
std::string Exclusion(const std::string& inner) { return ZafRequest("exclusion_control", inner); }
std::string Filter(const std::string& inner) { return ZafRequest("filter", inner); }

// Runs a Build call with its length output, takes the text and frees it; "<null>" for null.
template <typename Build>
std::string Built(Build build) {
  // Starts at -1 and is only read when the build returned text.
  int length = -1;
  char* text = build(&length);
  if (text == nullptr) return "<null>";
  // Copies exactly the reported length, so a length that disagrees with the text makes the
  // comparison fail.
  std::string out(text, static_cast<size_t>(length));
  // The built text belongs to the caller and is released with free.
  std::free(text);
  return out;
}
// The lambda's parameter is named n, so a call written inside BUILT passes n as its length output,
// as in BUILT(BuildControlList(n, 0)).
#define BUILT(call) Built([&](int* n) { return call; })

// Wraps the given list elements in the reply envelope and the exclusion_control section, the
// layout the list walk reads.
std::string ListReply(const std::string& lists) {
  return "<kmx2zaf_reply><exclusion_control>" + lists + "</exclusion_control></kmx2zaf_reply>";
}
// For example, Names("kmxexcluded", {"EX1"}) gives
// <kmxexcluded><volumeName>EX1</volumeName></kmxexcluded>, and an empty vector gives an empty list
// element.
std::string Names(const std::string& list, std::vector<std::string> names) {
  std::string out = "<" + list + ">";
  for (auto& n : names) out += "<volumeName>" + n + "</volumeName>";
  return out + "</" + list + ">";
}

using Listed = std::vector<std::pair<std::string, int>>;
// Records each reported name with its list code, which the tests show as 2 for excluded names and
// 4 for included ones.
int Collect(char* name, int list, void* context) {
  static_cast<Listed*>(context)->emplace_back(name, list);
  return 1;  // not looked at
}

using Params = std::vector<std::pair<std::string, std::string>>;
// Records each name and value pair. The 7 it returns does not become the list result: the walk
// tests still expect 0.
int CollectParm(char* name, char* value, void* context) {
  static_cast<Params*>(context)->emplace_back(name, value);
  return 7;
}

// Each test gets its own scripted bridge, listening on KMX2ZAF_SOCKET_NAME, and it is torn down
// after the test, so its script and records never leak into the next test.
class StorageControl : public testing::Test {
 protected:
  // Stops the test when the bridge could not bind its name, for instance because another peer
  // holds it.
  void SetUp() override { ASSERT_TRUE(bridge.Listening()); }
  FakePeer bridge{KMX2ZAF_SOCKET_NAME};
  RecordingLogger log;
};

// ---- Request texts

TEST(ControlRequests, TextsByteForByte) {
  // Writable arrays, because the builders take a plain char pointer for the name.
  char vol[] = "VOL1";
  char parm[] = "trace";
  // List selectors: 2 asks for the excluded list and 4 for the included one, 0 and 6 both give
  // <all/>, and 7 names both lists. Actions: 1 removes, 2 creates and wins when 1 is also set, 32
  // adds <mountVolumes/> and 16 adds <dismountVolumes/>. A filter value is printed as lowercase
  // hex after 0x, with -1 as 0xffffffff.
  const std::pair<std::string, std::string> cases[] = {
      {BUILT(BuildControlList(n, 0)), Exclusion("<listVolumes><all/></listVolumes>")},
      {BUILT(BuildControlList(n, 6)), Exclusion("<listVolumes><all/></listVolumes>")},
      {BUILT(BuildControlList(n, 2)), Exclusion("<listVolumes><kmxexcluded/></listVolumes>")},
      {BUILT(BuildControlList(n, 4)), Exclusion("<listVolumes><kmxincluded/></listVolumes>")},
      {BUILT(BuildControlList(n, 7)),
       Exclusion("<listVolumes><kmxexcluded/><kmxincluded/></listVolumes>")},
      {BUILT(BuildControlAction(n, 1, vol)),
       Exclusion("<removeVolume><volumeName>VOL1</volumeName></removeVolume>")},
      {BUILT(BuildControlAction(n, 2, vol)),
       Exclusion("<createVolume><volumeName>VOL1</volumeName></createVolume>")},
      {BUILT(BuildControlAction(n, 3, vol)),
       Exclusion("<createVolume><volumeName>VOL1</volumeName></createVolume>")},
      {BUILT(BuildControlAction(n, 34, vol)),
       Exclusion("<createVolume><volumeName>VOL1</volumeName><mountVolumes/></createVolume>")},
      {BUILT(BuildControlAction(n, 1 | 16 | 32, vol)),
       Exclusion("<removeVolume><volumeName>VOL1</volumeName><mountVolumes/><dismountVolumes/>"
                 "</removeVolume>")},
      {BUILT(BuildControlAction(n, 17, vol)),
       Exclusion("<removeVolume><volumeName>VOL1</volumeName><dismountVolumes/></removeVolume>")},
      {BUILT(BuildControlActionGetMountPoint(n, vol)),
       Exclusion("<get_volume_mount_point><volumeName>VOL1</volumeName>"
                 "</get_volume_mount_point>")},
      {BUILT(BuildControlFilter(n, "reset")), Filter("<reset/>")},
      {BUILT(BuildControlFilter(n, "off")), Filter("<off/>")},
      {BUILT(BuildControlFilter(n, "list")), Filter("<list/>")},
      {BUILT(BuildControlFilterSet(n, parm, 255)),
       Filter("<set><parm><name>trace</name><value>0xff</value></parm></set>")},
      {BUILT(BuildControlFilterSet(n, parm, 0)),
       Filter("<set><parm><name>trace</name><value>0x0</value></parm></set>")},
      {BUILT(BuildControlFilterSet(n, parm, -1)),
       Filter("<set><parm><name>trace</name><value>0xffffffff</value></parm></set>")},
  };
  // Each pair is built text against expected text, so a mismatch shows both strings in full.
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(ControlRequests, RefusedWithNull) {
  char vol[] = "VOL1";
  std::string tooLong(500, 'v');
  int n = 0;
  // Action 0 has no verb bit, so nothing is built.
  EXPECT_EQ(BuildControlAction(&n, 0, vol), nullptr);
  EXPECT_EQ(BuildControlAction(&n, 4 | 16 | 32, vol), nullptr);  // neither remove nor create
  // A null volume name is refused before any text is built.
  EXPECT_EQ(BuildControlAction(&n, 1, nullptr), nullptr);
  // A 500-byte name pushes the request past the request buffer, so the builder refuses it instead
  // of cutting it.
  EXPECT_EQ(BuildControlAction(&n, 1, tooLong.data()), nullptr);
  EXPECT_EQ(BuildControlActionGetMountPoint(&n, tooLong.data()), nullptr);
  EXPECT_EQ(BuildControlFilterSet(&n, tooLong.data(), 1), nullptr);
  // A null filter command gives null rather than an empty element.
  EXPECT_EQ(BuildControlFilter(&n, nullptr), nullptr);
  // The longest name that still fits in the 512-byte buffer is taken.
  std::string base = BUILT(BuildControlActionGetMountPoint(n, vol));
  // base.size() - 4 is the request minus the four bytes of "VOL1". The name is sized so that the
  // whole request is ZAF_CONTROL_REQUEST_SIZE - 1 bytes, leaving room for the terminator. For
  // example, a 120-byte base leaves 116 bytes of overhead, and the name then has 511 - 116 = 395
  // bytes.
  std::string fits(ZAF_CONTROL_REQUEST_SIZE - 1 - (base.size() - 4), 'f');
  EXPECT_EQ(BUILT(BuildControlActionGetMountPoint(n, fits.data())).size(),
            static_cast<size_t>(ZAF_CONTROL_REQUEST_SIZE - 1));
  // One more byte makes the request as long as the buffer, with no room left for the terminator,
  // so it is refused.
  fits += 'f';
  EXPECT_EQ(BUILT(BuildControlActionGetMountPoint(n, fits.data())), "<null>");
}

// ---- The list walk

TEST_F(StorageControl, ListBothReportsExcludedFirst) {
  // The included list comes first in the reply; the excluded names are still reported first.
  bridge.Push(PeerReply::Ok(
      "\n  " + ListReply(Names("kmxincluded", {"IN1", "IN2"}) + Names("kmxexcluded", {"EX1"}))));
  Listed got;
  // The list walk returns 0 and calls back once per name: excluded first, then included in reply
  // order.
  EXPECT_EQ(IPCZAFControlList(Collect, &got, log.get(), 0), 0u);
  EXPECT_EQ(got, (Listed{{"EX1", 2}, {"IN1", 4}, {"IN2", 4}}));
  auto req = bridge.Last();
  // The request frame carries FRAME_MAGIC and the list request code.
  EXPECT_EQ(req.magic, FRAME_MAGIC);
  EXPECT_EQ(req.code, 0xFADE2BADu);
  EXPECT_EQ(req.body, Exclusion("<listVolumes><all/></listVolumes>"));
  EXPECT_EQ(log.Of("dump").size(), 2u);  // request and reply
  // A good reply logs no error line.
  EXPECT_TRUE(log.Of("error").empty());
}

// The same reply holds both lists, so each selector has to be the one that filters the callbacks.
TEST_F(StorageControl, ListSelectsOneList) {
  const std::string reply =
      ListReply(Names("kmxexcluded", {"EX1"}) + Names("kmxincluded", {"IN1"}));
  const struct {
    int which;
    std::string request;
    Listed names;
  } cases[] = {
      {4, "<kmxincluded/>", {{"IN1", 4}}},
      {2, "<kmxexcluded/>", {{"EX1", 2}}},
  };
  for (const auto& c : cases) {
    bridge.Push(PeerReply::Ok(reply));
    Listed got;
    // A null logger is accepted.
    EXPECT_EQ(IPCZAFControlList(Collect, &got, nullptr, c.which), 0u);
    EXPECT_EQ(got, c.names);
    EXPECT_EQ(bridge.Last().body, Exclusion("<listVolumes>" + c.request + "</listVolumes>"));
  }
}

TEST_F(StorageControl, ListNameBounds) {
  // 255 bytes fit the 256-byte buffer; a longer name is skipped, never cut, and the walk
  // goes on with the next name.
  std::string fits(255, 'a'), tooLong(256, 'b');
  // The empty name is not skipped; it is reported as an empty string.
  bridge.Push(PeerReply::Ok(ListReply(Names("kmxexcluded", {fits, tooLong, "", "LAST"}))));
  Listed got;
  EXPECT_EQ(IPCZAFControlList(Collect, &got, log.get(), 2), 0u);
  EXPECT_EQ(got, (Listed{{fits, 2}, {"", 2}, {"LAST", 2}}));
  // The skipped name gives exactly one error line with its length, and the walk goes on with the
  // names after it.
  EXPECT_EQ(log.Of("error"),
            std::vector<std::string>{
                "IPCZAFControlList: volume name of 256 bytes skipped, longer than 255"});
}

TEST_F(StorageControl, ListMissingPiecesAndFailures) {
  const struct {
    PeerReply reply;
    unsigned int rc;
    std::vector<std::string> errors;
  } cases[] = {
      // No lists, or empty ones: no error, no callback.
      {PeerReply::Ok(ListReply("")), 0, {}},
      {PeerReply::Ok(ListReply("<kmxexcluded/><kmxincluded></kmxincluded>")), 0, {}},
      {PeerReply::Ok("<kmx2zaf_reply><exclusion_control/></kmx2zaf_reply>"), 0, {}},
      // An error result, or no envelope: the four lines.
      {PeerReply::Ok("<kmx2zaf_reply><result value=\"17\"><description>busy</description>"
                     "</result></kmx2zaf_reply>"),
       17,
       {"IPCZAFControlList: [1] rc=17", "IPCZAFControlList: [2] rc=17",
        "IPCZAFControlList: [3] rc=17", "IPCZAFControlList: [4] rc=17"}},
      {PeerReply::Ok("<other/>"),
       2,
       {"IPCZAFControlList: [1] rc=2", "IPCZAFControlList: [2] rc=2",
        "IPCZAFControlList: [3] rc=2", "IPCZAFControlList: [4] rc=2"}},
      {PeerReply::Ok(""),
       2,
       {"IPCZAFControlList: [1] rc=2", "IPCZAFControlList: [2] rc=2",
        "IPCZAFControlList: [3] rc=2", "IPCZAFControlList: [4] rc=2"}},
      // No "exclusion_control": three lines.
      {PeerReply::Ok("<kmx2zaf_reply><kmxexcluded><volumeName>X</volumeName></kmxexcluded>"
                     "</kmx2zaf_reply>"),
       2,
       {"IPCZAFControlList: [2] rc=2", "IPCZAFControlList: [3] rc=2",
        "IPCZAFControlList: [4] rc=2"}},
      // The transport's failures.
      {PeerReply::Status(5), 5, {"IPCZAFControlList: IPCServRequestEx() rc=5"}},
      {PeerReply::Misbehave(PeerReply::Kind::CloseNoReply),
       107,
       {"IPCZAFControlList: IPCServRequestEx() rc=107"}},
  };
  // The log is reset for each case, so the error lines are compared case by case.
  for (const auto& c : cases) {
    log.Reset();
    bridge.Push(c.reply);
    Listed got;
    // The result is the reply's result value (17), 2 when the envelope or section is missing or
    // the reply is empty, the transport status as sent (5), or 107 when the bridge closes without
    // answering.
    EXPECT_EQ(IPCZAFControlList(Collect, &got, log.get(), 0), c.rc) << c.reply.body;
    // No case calls back, not even the one whose kmxexcluded list sits right under the envelope
    // without exclusion_control.
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(log.Of("error"), c.errors) << c.reply.body;
  }
}

// No FakePeer is created here, so nothing listens on the bridge name and the connect itself fails
// with 111.
TEST(StorageControlNoBridge, NobodyListening) {
  RecordingLogger log;
  Listed got;
  EXPECT_EQ(IPCZAFControlList(Collect, &got, log.get(), 0), 111u);
  EXPECT_EQ(log.Of("error"),
            std::vector<std::string>{"IPCZAFControlList: IPCServRequestEx() rc=111"});
}

// ---- Actions

TEST_F(StorageControl, ActionSendsAndChecksTheReply) {
  char vol[] = "DATA";
  // A result value of 0 in the reply gives 0.
  bridge.Push(PeerReply::Ok("<kmx2zaf_reply><result value=\"0\"/></kmx2zaf_reply>"));
  EXPECT_EQ(IPCZAFControlAction(log.get(), 34, vol), 0u);
  // Actions use IPC_REQ_ZAF_CONTROL as the frame code.
  EXPECT_EQ(bridge.Last().code, IPC_REQ_ZAF_CONTROL);
  EXPECT_EQ(bridge.Last().body,
            Exclusion("<createVolume><volumeName>DATA</volumeName><mountVolumes/></createVolume>"));
  // As with the list, the request and the reply are each dumped once.
  EXPECT_EQ(log.Of("dump").size(), 2u);

  bridge.Push(PeerReply::Ok("<kmx2zaf_reply><result value=\"1011\"><description>no"
                            "</description></result></kmx2zaf_reply>"));
  // A non-zero result value from the reply is returned as it is, here with no logger.
  EXPECT_EQ(IPCZAFControlAction(nullptr, 1, vol), 1011u);

  log.Reset();
  bridge.Push(PeerReply::Status(9));
  // A transport status is passed through, with one error line.
  EXPECT_EQ(IPCZAFControlAction(log.get(), 1, vol), 9u);
  EXPECT_EQ(log.Of("error"),
            std::vector<std::string>{"IPCZAFControlAction: IPCServRequestEx() rc=9"});
}

TEST_F(StorageControl, ActionWithoutVerbBitIsRefusedUnsent) {
  char vol[] = "DATA";
  // None of these actions has the remove bit (1) or the create bit (2), so every one is refused
  // with 22.
  for (int action : {0, 4, 16, 32, 48}) EXPECT_EQ(IPCZAFControlAction(nullptr, action, vol), 22u);
  EXPECT_EQ(IPCZAFControlAction(nullptr, 1, nullptr), 22u);
  std::string tooLong(600, 'n');
  // A name too long for the request gives 12, a code kept apart from the 22 for bad arguments.
  EXPECT_EQ(IPCZAFControlAction(nullptr, 1, tooLong.data()), 12u);
  // None of the refused calls reached the bridge.
  EXPECT_EQ(bridge.Count(), 0u);
}

// ---- Mount point

TEST_F(StorageControl, MountPointQuery) {
  char vol[] = "DATA";
  // ZAF_MOUNT_POINT_SIZE bytes hold a path of at most ZAF_MOUNT_POINT_SIZE - 1 bytes plus its
  // terminator.
  char mountPoint[ZAF_MOUNT_POINT_SIZE];
  const std::string longest(ZAF_MOUNT_POINT_SIZE - 1, 'p');
  // The mount point element is found even without the envelope or exclusion_control. An empty
  // element gives 0 and "", a missing one gives 2, and an error result (3) wins over a present
  // path.
  const struct {
    std::string reply;
    unsigned int rc;
    std::string path;
  } cases[] = {
      {"<kmx2zaf_reply><exclusion_control><get_volume_mount_point>/zaf/DATA"
       "</get_volume_mount_point></exclusion_control></kmx2zaf_reply>",
       0, "/zaf/DATA"},
      {" <get_volume_mount_point>" + longest + "</get_volume_mount_point>", 0, longest},
      // One byte more than the buffer holds: refused, the buffer stays empty.
      {"<get_volume_mount_point>" + longest + "q</get_volume_mount_point>", 22, ""},
      {"<kmx2zaf_reply><get_volume_mount_point/></kmx2zaf_reply>", 0, ""},
      {"<kmx2zaf_reply><mountPoint>/x</mountPoint></kmx2zaf_reply>", 2, ""},
      {"<kmx2zaf_reply><result value=\"3\"/><get_volume_mount_point>/x"
       "</get_volume_mount_point></kmx2zaf_reply>",
       3, ""},
  };
  for (const auto& c : cases) {
    bridge.Push(PeerReply::Ok(c.reply));
    // Filling with 'Z' before each call shows the function writes a terminated string on every
    // path, the empty string included.
    std::memset(mountPoint, 'Z', sizeof mountPoint);
    EXPECT_EQ(IPCZAFControlActionGetMountPoint(nullptr, vol, mountPoint), c.rc);
    EXPECT_EQ(std::string(mountPoint), c.path);
  }
  // The last request of the loop shows the query's request text.
  EXPECT_EQ(bridge.Last().body, Exclusion("<get_volume_mount_point><volumeName>DATA</volumeName>"
                                          "</get_volume_mount_point>"));

  bridge.Push(PeerReply::Status(4));
  std::memset(mountPoint, 'Z', sizeof mountPoint);
  EXPECT_EQ(IPCZAFControlActionGetMountPoint(log.get(), vol, mountPoint), 4u);
  // A transport failure also leaves the buffer empty.
  EXPECT_EQ(mountPoint[0], '\0');
  EXPECT_EQ(log.Of("error"), std::vector<std::string>{
                                 "IPCZAFControlActionGetMountPoint: IPCServRequestEx() rc=4"});
}

// ---- Filters

TEST_F(StorageControl, FilterCommandsReturnTheTransportResultOnly) {
  // The reply's error result is not looked at, and the reply is not dumped.
  const std::string errorReply = "<kmx2zaf_reply><result value=\"5\"/></kmx2zaf_reply>";
  // Each of the three calls takes one queued reply in turn, and each reply carries result 5.
  bridge.Push({PeerReply::Ok(errorReply), PeerReply::Ok(errorReply), PeerReply::Ok(errorReply)});
  EXPECT_EQ(IPCZAFControlFilterReset(log.get()), 0u);
  EXPECT_EQ(IPCZAFControlFilterOff(log.get()), 0u);
  EXPECT_EQ(IPCZAFControlFilterSet(log.get(), "trace", 255), 0u);
  auto requests = bridge.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body, Filter("<reset/>"));
  EXPECT_EQ(requests[1].body, Filter("<off/>"));
  EXPECT_EQ(requests[2].body,
            Filter("<set><parm><name>trace</name><value>0xff</value></parm></set>"));
  for (auto& r : requests) EXPECT_EQ(r.code, IPC_REQ_ZAF_CONTROL);
  // Only the three requests are dumped; their replies are not.
  EXPECT_EQ(log.Of("dump"), (std::vector<std::string>{requests[0].body, requests[1].body,
                                                      requests[2].body}));

  // Transport failures: reset and off log nothing, set logs its line.
  log.Reset();
  bridge.Push({PeerReply::Status(6), PeerReply::Status(7), PeerReply::Status(8)});
  EXPECT_EQ(IPCZAFControlFilterReset(log.get()), 6u);
  EXPECT_EQ(IPCZAFControlFilterOff(log.get()), 7u);
  EXPECT_EQ(IPCZAFControlFilterSet(log.get(), "trace", 1), 8u);
  EXPECT_EQ(log.Of("error"),
            std::vector<std::string>{"IPCZAFControlFilterSet: IPCServRequestEx() rc=8"});
  // A null name is refused with 22.
  EXPECT_EQ(IPCZAFControlFilterSet(log.get(), nullptr, 1), 22u);
}

TEST_F(StorageControl, FilterListWalksParms) {
  // A name of ZAF_FILTER_TEXT_SIZE bytes leaves no room for the terminator, so that parm is
  // skipped and no error line is logged.
  std::string tooLong(ZAF_FILTER_TEXT_SIZE, 'x');
  bridge.Push(PeerReply::Ok(
      "<kmx2zaf_reply><filter><list>"
      "<parm><value>0x1</value><name>a</name></parm>"    // children in any order
      "<parm><name>noValue</name></parm>"                // skipped
      "<parm/>"                                          // skipped
      "<parm><name>" + tooLong + "</name><value>1</value></parm>"  // skipped
      "<parm><name>b</name><value></value></parm>"
      "</list></filter></kmx2zaf_reply>"));
  Params got;
  EXPECT_EQ(IPCZAFControlFilterList(CollectParm, &got, log.get()), 0u);
  // Only parms with both a name and a value reach the callback; an empty value comes through as
  // "".
  EXPECT_EQ(got, (Params{{"a", "0x1"}, {"b", ""}}));
  // Listing sends the filter section with <list/>.
  EXPECT_EQ(bridge.Last().body, Filter("<list/>"));
  EXPECT_EQ(log.Of("dump").size(), 2u);
  EXPECT_TRUE(log.Of("error").empty());  // the walk ended exactly at the end of the list
}

// A failed element lookup in the reply is logged but leaves the result at 0; only a result value
// or a transport status changes it.
TEST_F(StorageControl, FilterListEndsAndFailures) {
  const struct {
    PeerReply reply;
    unsigned int rc;
    size_t parms;
    std::vector<std::string> errors;
  } cases[] = {
      {PeerReply::Ok("<kmx2zaf_reply><filter/></kmx2zaf_reply>"),
       0,
       0,
       {"IPCZAFControlFilterList: XML_GetTagElement(\"list\") rc=2"}},
      // Something after the last parm: the walk stops short and says so.
      {PeerReply::Ok("<list><parm><name>a</name><value>1</value></parm>\n</list>"),
       0,
       1,
       {"IPCZAFControlFilterList: XML_GetTagElement(\"parm\") rc=2"}},
      {PeerReply::Ok("<list/>"), 0, 0, {}},
      {PeerReply::Ok("<kmx2zaf_reply><result value=\"12\"/><list/></kmx2zaf_reply>"),
       12,
       0,
       {"IPCZAFControlFilterList: CheckForError() rc=12"}},
      {PeerReply::Status(3), 3, 0, {"IPCZAFControlFilterList: IPCServRequestEx() rc=3"}},
  };
  for (const auto& c : cases) {
    log.Reset();
    bridge.Push(c.reply);
    Params got;
    EXPECT_EQ(IPCZAFControlFilterList(CollectParm, &got, log.get()), c.rc) << c.reply.body;
    EXPECT_EQ(got.size(), c.parms) << c.reply.body;
    EXPECT_EQ(log.Of("error"), c.errors) << c.reply.body;
  }
}

}  // namespace
