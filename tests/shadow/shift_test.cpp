// The resource shift against a scripted kmxserv: the request for each direction, where the
// reply says the file lies, and the reply's error inside "resource".
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "support/daemon_test.h"
#include "support/fake_peer.h"

using kmxtest::PeerReply;

namespace {

std::string ShiftRequest(const std::string& resourceTail) {
  return "<kmxConsoleRequest pid=\"" + std::to_string(::getpid()) +
         "\"><shift>\n<versionTag>1</versionTag><volumeName>DATA</volumeName><resource>"
         "<path>/a/b.txt</path>" + resourceTail + "</resource>\n</shift></kmxConsoleRequest>";
}

std::string ShiftReply(const std::string& resource) {
  return "<kmxConsoleReply><shift><resource>" + resource + "</resource></shift></kmxConsoleReply>";
}

// The fields are the arguments passed to IPCShiftResource. location starts at 77 and errorText at
// "untouched", so any write by the call shows.
class Shift : public kmxtest::ConsoleDaemonTest {
 protected:
  char volume[8] = "DATA";
  char path[16] = "/a/b.txt";
  unsigned int location = 77;
  char errorText[16] = "untouched";
};

// Every reply here says shadow with result 0, so the call returns 0. What is checked is the code
// and body the peer received for each direction.
TEST_F(Shift, RequestForEachDirection) {
  const struct {
    int direction;
    const char* tail;
  } cases[] = {{0, "<shadow/>"}, {1, "<primary/>"}, {2, ""}};
  for (const auto& c : cases) {
    peer.Push(PeerReply::Ok(ShiftReply("<result value=\"0\"/><shadow/>")));
    EXPECT_EQ(IPCShiftResource(volume, path, c.direction, nullptr, sizeof errorText, errorText,
                               &location),
              0u);
    EXPECT_EQ(peer.Last().code, 0xDEADBEEFu);
    EXPECT_EQ(peer.Last().body, ShiftRequest(c.tail)) << c.direction;
  }
}

// location becomes 0 for shadow and 1 for primary, and shadow wins when both are named. Any
// nonzero result also leaves 0: the missing answer gives 2, and an embedded result such as 1017
// overrides a named primary.
TEST_F(Shift, WhereTheFileLies) {
  const struct {
    std::string resource;
    unsigned int rc;
    unsigned int location;
  } cases[] = {
      {"<shadow/>", 0, 0},
      {"<primary/>", 0, 1},
      {"<primary></primary><shadow/>", 0, 0},  // both named: the shadow side
      {"<path>x</path>", 2, 0},                // neither
      {"<result value=\"1017\"><description>no</description></result><primary/>", 1017, 0},
      // A result that opens the content is seen too.
      {"<result value=\"5\"/>", 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resource);
    peer.Push(PeerReply::Ok(ShiftReply(c.resource)));
    // Reset on each round so that a value left by the previous case can't pass for this one.
    location = 77;
    EXPECT_EQ(IPCShiftResource(volume, path, 1, log.get(), sizeof errorText, errorText, &location),
              c.rc);
    EXPECT_EQ(location, c.location);
  }
  // The buffer is never written here, even when the reply carries the description "no".
  EXPECT_STREQ(errorText, "untouched");
  // An error outside "resource" is not the shift's.
  peer.Push(PeerReply::Ok("<kmxConsoleReply><result value=\"9\"/><shift><resource><shadow/>"
                          "</resource></shift></kmxConsoleReply>"));
  // The result of 9 sits outside resource, so it is ignored and the shadow answer gives 0. A null
  // logger, a null error buffer and a size of 0 are all accepted.
  EXPECT_EQ(IPCShiftResource(volume, path, 0, nullptr, 0, nullptr, &location), 0u);
}

// These three replies are an empty reply, an envelope without shift, and a shift without resource.
// Each returns 22, leaves location at 77 and logs exactly one debug line.
TEST_F(Shift, RepliesWithoutTheAnswerAndTheirLogLines) {
  for (std::string reply : {std::string(), std::string("<kmxConsoleReply></kmxConsoleReply>"),
                            std::string("<kmxConsoleReply><shift><path/></shift></kmxConsoleReply>")}) {
    peer.Push(PeerReply::Ok(reply));
    location = 77;
    log.Reset();
    EXPECT_EQ(IPCShiftResource(volume, path, 0, log.get(), 0, nullptr, &location), 22u) << reply;
    EXPECT_EQ(location, 77u);
    EXPECT_EQ(log.Of("debug"), std::vector<std::string>{"ScanShiftReply rc=22"});
  }
  // A failing status from the transport is returned unchanged, and it is logged at error level
  // rather than debug.
  peer.Push(PeerReply::Status(5));
  log.Reset();
  EXPECT_EQ(IPCShiftResource(volume, path, 0, log.get(), 0, nullptr, &location), 5u);
  EXPECT_EQ(log.Of("error"), std::vector<std::string>{"IPCServRequest rc=5"});
  // Without a logger the same results.
  peer.Push(PeerReply::Ok(ShiftReply("<primary/>")));
  // A null location pointer is accepted when the reply is valid.
  EXPECT_EQ(IPCShiftResource(volume, path, 1, nullptr, 0, nullptr, nullptr), 0u);
}

// A '<' in the path or volume, or a null for either, returns 22. peer.Count() staying 0 shows
// these checks run before any request is sent.
TEST_F(Shift, NamesThatWouldForgeElementsAreNotSent) {
  char forged[] = "/a</path><path>/etc/secret";
  char badVolume[] = "DA<TA";
  EXPECT_EQ(IPCShiftResource(volume, forged, 0, nullptr, 0, nullptr, &location), 22u);
  EXPECT_EQ(IPCShiftResource(badVolume, path, 0, nullptr, 0, nullptr, &location), 22u);
  EXPECT_EQ(IPCShiftResource(nullptr, path, 0, nullptr, 0, nullptr, &location), 22u);
  EXPECT_EQ(IPCShiftResource(volume, nullptr, 0, nullptr, 0, nullptr, &location), 22u);
  EXPECT_EQ(peer.Count(), 0u);
}

}  // namespace
