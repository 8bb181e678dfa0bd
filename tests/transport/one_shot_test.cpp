// One-shot requests against the scripted peer: the frame on the wire, reply handling, and a
// defined result for every way a daemon can misbehave.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "kmxclient.h"
#include "support/daemon_test.h"
#include "support/fake_peer.h"

using kmxtest::FakePeer;
using kmxtest::PeerReply;
using Kind = PeerReply::Kind;

namespace {

// Counters takes a snapshot of the client's global RPC, error and active-request counters when it
// is built, so a test can check how much one call added and whether any request was left active.
struct Counters {
  int rpcs = ipc_client_rpcs, errors = ipc_client_errors, active = ipcClientActiveCounter;
};

// The fixture comes from ConsoleDaemonTest, which supplies the scripted peer used below as `peer`;
// each test queues the peer's replies before it sends its request.
class OneShot : public kmxtest::ConsoleDaemonTest {
 protected:

  unsigned int Request(const std::string& body, std::string* reply = nullptr,
                       unsigned long* lengthOut = nullptr) {
    // Both outputs start with values the call would never produce (77 and address 1), so a test
    // can see that the call overwrote them.
    unsigned long length = 77;
    char* out = reinterpret_cast<char*>(1);
    unsigned int rc = IPCServRequest(IPC_REQ_CONSOLE, body.size(), body.data(), &length, &out);
    if (lengthOut) *lengthOut = length;
    // A null reply pointer is turned into "<null>" so a test can tell "no body" from an empty
    // body; the length is reported separately through lengthOut.
    if (reply) *reply = out ? std::string(out, length) : std::string("<null>");
    std::free(out);
    return rc;
  }
};

TEST_F(OneShot, FrameIsHeaderThenBodyAndReplyIsHandedOver) {
  peer.Push(PeerReply::Ok("<kmxConsoleReply/>"));
  std::string reply;
  unsigned long length = 0;
  EXPECT_EQ(Request("<a>hello</a>", &reply, &length), 0u);
  EXPECT_EQ(reply, "<kmxConsoleReply/>");
  // 18 is the size of "<kmxConsoleReply/>": the reply length is handed back as well as the bytes.
  EXPECT_EQ(length, 18u);
  auto req = peer.Last();
  // The peer sees the header fields as sent: the magic, the request code, and a length of 12,
  // which is the size of "<a>hello</a>".
  EXPECT_EQ(req.magic, 0xFEDCBA98u);
  EXPECT_EQ(req.code, 0xDEADBEEFu);
  EXPECT_EQ(req.length, 12u);
  EXPECT_EQ(req.body, "<a>hello</a>");
}

TEST_F(OneShot, EmptyRequestAndEmptyReply) {
  peer.Push(PeerReply::Ok(""));
  std::string reply;
  unsigned long length = 5;
  EXPECT_EQ(Request("", &reply, &length), 0u);
  // An empty reply gives a null pointer and a length of 0, not an allocated empty buffer, so the
  // helper reports "<null>".
  EXPECT_EQ(reply, "<null>");
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(peer.Last().length, 0u);
  EXPECT_EQ(peer.Last().body, "");
}

TEST_F(OneShot, LargeBodiesTravelWhole) {
  // 3 << 20 is 3 MiB. A letter is placed at every 4096th byte so that a lost, repeated or
  // reordered chunk would change the compared text.
  std::string big(3 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + i % 26);
  peer.Push(PeerReply::Ok(big));
  std::string reply;
  EXPECT_EQ(Request(big, &reply), 0u);
  EXPECT_EQ(peer.Last().body, big);
  EXPECT_EQ(reply, big);
}

TEST_F(OneShot, StatusIsTheResultAndTheBodyIsDropped) {
  peer.Push(PeerReply::Status(1011, "<x/>"));
  std::string reply;
  unsigned long length = 0;
  Counters before;
  // The peer's non-zero status becomes the return code. The body is not handed over, but the
  // length still comes from the header: 4 bytes for "<x/>".
  EXPECT_EQ(Request("r", &reply, &length), 1011u);
  EXPECT_EQ(reply, "<null>");
  EXPECT_EQ(length, 4u);  // the header's length stays
  EXPECT_EQ(ipc_client_errors, before.errors + 1);
}

TEST_F(OneShot, FragAndTimeoutCallsKeepTheBodyOnAStatus) {
  peer.Push({PeerReply::Status(9, "body1"), PeerReply::Status(8, "body2")});
  unsigned long length = 0;
  char* reply = nullptr;
  // The two pieces "abc" and "de" arrive as one 5-byte body. Unlike IPCServRequest, these calls
  // still return the body alongside a status.
  EXPECT_EQ(IPCServFragRequest(IPC_REQ_CONSOLE, 3, "abc", 2, "de", &length, &reply), 9u);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(std::string(reply, length), "body1");
  std::free(reply);
  EXPECT_EQ(peer.Last().body, "abcde");
  EXPECT_EQ(peer.Last().length, 5u);

  reply = nullptr;
  // With a null socket name the call still reaches the fixture's peer, and the code 0x1234 is
  // placed in the header unchanged.
  EXPECT_EQ(IPCServRequestExWRecvTO(nullptr, 0x1234, 1, "z", &length, &reply, 2000), 8u);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(std::string(reply, length), "body2");
  std::free(reply);
  EXPECT_EQ(peer.Last().code, 0x1234u);
}

TEST_F(OneShot, FragWithEmptyPiecesSendsHeaderOnly) {
  peer.Push({PeerReply::Ok("a"), PeerReply::Ok("b")});
  unsigned long length = 0;
  char* reply = nullptr;
  // When both pieces are empty, only a header with length 0 is sent; a null pointer with length 0
  // is accepted for either piece.
  EXPECT_EQ(IPCServFragRequest(IPC_REQ_CONSOLE, 0, nullptr, 0, nullptr, &length, &reply), 0u);
  std::free(reply);
  EXPECT_EQ(peer.Last().length, 0u);
  EXPECT_EQ(IPCServFragRequest(IPC_REQ_CONSOLE, 0, nullptr, 4, "tail", &length, &reply), 0u);
  std::free(reply);
  EXPECT_EQ(peer.Last().body, "tail");
}

// Each misbehaviour of the daemon ends in a defined result, no body and one error count.
TEST_F(OneShot, MisbehavingPeerGivesDefinedResults) {
  // Each case gives a label for the trace, the scripted misbehaviour and the return code the
  // client must produce.
  struct Case {
    const char* what;
    PeerReply reply;
    unsigned int rc;
  } cases[] = {
      {"wrong magic", {Kind::WrongMagic, 0, "<x/>", 0x12345678}, 53},
      {"header cut short", PeerReply::Misbehave(Kind::HeaderCut), 107},
      {"close without reply", PeerReply::Misbehave(Kind::CloseNoReply), 107},
      {"body shorter than announced", PeerReply::Misbehave(Kind::ShortBody, "<partial>"), 107},
      {"body shorter, status set", {Kind::ShortBody, 5, "<p>"}, 107},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    peer.Push(c.reply);
    Counters before;
    std::string reply;
    // Even the short body that carries status 5 ends in 107: a broken transfer wins over the
    // status in the header.
    EXPECT_EQ(Request("req", &reply), c.rc);
    EXPECT_EQ(reply, "<null>");
    EXPECT_EQ(ipc_client_errors, before.errors + 1);
    EXPECT_EQ(ipc_client_rpcs, before.rpcs + 1);
    // After each failure the active counter is back at 0, so a failed request still releases its
    // slot.
    EXPECT_EQ(ipcClientActiveCounter, 0);
  }
}

TEST_F(OneShot, HeaderInTwoPiecesIsAccepted) {
  // The peer writes its header in two parts, split after 1, 5 or 11 bytes; the client must keep
  // reading until the whole header has arrived.
  for (unsigned cut : {1u, 5u, 11u}) {
    PeerReply r = PeerReply::Misbehave(Kind::SplitHeader, "<whole/>");
    r.cut = cut;
    peer.Push(r);
    std::string reply;
    EXPECT_EQ(Request("q", &reply), 0u) << cut;
    EXPECT_EQ(reply, "<whole/>");
  }
}

TEST_F(OneShot, ReceiveTimeoutEndsTheWait) {
  PeerReply slow = PeerReply::Misbehave(Kind::Delay, "<late/>");
  // The peer waits 600 ms but the client allows 100 ms, so the receive timeout ends the wait with
  // 107 and no reply.
  slow.delayMs = 600;
  peer.Push(slow);
  unsigned long length = 0;
  char* reply = nullptr;
  EXPECT_EQ(IPCServRequestExWRecvTO(KMXSERV_SOCKET_NAME, IPC_REQ_CONSOLE, 1, "q", &length, &reply,
                                    100),
            107u);
  EXPECT_EQ(reply, nullptr);
}

TEST_F(OneShot, NoListenerIsConnectionRefused) {
  unsigned long length = 0;
  char* reply = nullptr;
  // Nothing listens on this path, so connecting fails with 111 and the reply pointer stays null.
  EXPECT_EQ(IPCServRequestEx("/tmp/.nobody-listens", IPC_REQ_CONSOLE, 1, "q", &length, &reply),
            111u);
  EXPECT_EQ(reply, nullptr);
}

TEST_F(OneShot, PeerThatLeavesMidSendGives107NotSigpipe) {
  // The peer hangs up without reading a 64 MiB body: the send fails part way.
  peer.Push(PeerReply::Misbehave(Kind::HangUp));
  // 64 << 20 is 64 MiB. The peer hangs up before reading it, so the send fails part way; the test
  // expects 107 and a process that keeps running.
  std::string big(64 << 20, 'b');
  unsigned long length = 0;
  char* reply = nullptr;
  Counters before;
  EXPECT_EQ(IPCServRequest(IPC_REQ_CONSOLE, big.size(), big.data(), &length, &reply), 107u);
  EXPECT_EQ(reply, nullptr);  // and the process is still here: no SIGPIPE
  EXPECT_EQ(ipc_client_errors, before.errors + 1);
}

// This test has no fixture, so no library name has been opened. All three entry points return 22
// before any RPC or error is counted.
TEST(OneShotNoName, RequestWithoutLibraryNameLeavesCountersAlone) {
  Counters before;
  unsigned long length = 3;
  char* reply = nullptr;
  EXPECT_EQ(IPCServRequest(IPC_REQ_CONSOLE, 1, "x", &length, &reply), 22u);
  EXPECT_EQ(IPCServRequestEx(nullptr, IPC_REQ_CONSOLE, 1, "x", &length, &reply), 22u);
  EXPECT_EQ(IPCServFragRequest(IPC_REQ_CONSOLE, 1, "x", 0, nullptr, &length, &reply), 22u);
  EXPECT_EQ(ipc_client_rpcs, before.rpcs);
  EXPECT_EQ(ipc_client_errors, before.errors);
  EXPECT_EQ(ipcClientActiveCounter, 0);
  EXPECT_EQ(reply, nullptr);
}

TEST(OneShotNoName, OpenRejectsNullAndEmptyNames) {
  // A null name and an empty name are both rejected with 22.
  EXPECT_EQ(OpenIPCServLib(nullptr), 22u);
  EXPECT_EQ(OpenIPCServLib(""), 22u);
}

TEST(IPCClientTest, LongestNameConnectsWithItsExactLength) {
  // The name is 106 bytes and begins with '/'. Connecting succeeds only if the client passes the
  // name's exact length.
  std::string name(106, 'n');
  name[0] = '/';
  FakePeer peer(name);
  ASSERT_TRUE(peer.Listening());
  peer.Push(PeerReply::Ok("ok"));
  unsigned long length = 0;
  char* reply = nullptr;
  EXPECT_EQ(IPCServRequestEx(name.c_str(), 7, 0, nullptr, &length, &reply), 0u);
  std::free(reply);
  // A listener on the name plus one more byte is a different address.
  FakePeer longer(name.substr(0, 105));
  // Connecting to a 104-byte prefix while a 105-byte name listens is refused with 111, so the
  // address length is the name's own length and is not padded.
  EXPECT_EQ(IPCServRequestEx(name.substr(0, 104).c_str(), 7, 0, nullptr, &length, &reply), 111u);
}

TEST(IPCClientTest, ReceiveTimeoutIsSplitIntoSecondsAndMicroseconds) {
  FakePeer peer("/tmp/.timeout-check");
  IPCClient client;
  // A 2500 ms timeout is split into 2500 / 1000 = 2 seconds and (2500 % 1000) * 1000 = 500000
  // microseconds.
  ASSERT_EQ(client.OpenWRecvTO("/tmp/.timeout-check", 2500), 0u);
  timeval tv{};
  socklen_t len = sizeof tv;
  ASSERT_EQ(::getsockopt(client.sock, SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
  EXPECT_EQ(tv.tv_sec, 2);
  EXPECT_EQ(tv.tv_usec, 500000);
  int reuse = 0;
  len = sizeof reuse;
  // OpenWRecvTO also turns on SO_REUSEADDR on the socket.
  ASSERT_EQ(::getsockopt(client.sock, SOL_SOCKET, SO_REUSEADDR, &reuse, &len), 0);
  EXPECT_EQ(reuse, 1);
}

TEST(IPCClientTest, MethodsSpeakTheFrame) {
  FakePeer peer("/tmp/.methods");
  peer.Push(PeerReply::Status(3, "xyz"));
  IPCClient client;
  ASSERT_EQ(client.Open("/tmp/.methods"), 0u);
  // Cutting 0x100000004 to 32 bits leaves 4, which matches the 4-byte body, so the peer reads the
  // frame whole.
  ASSERT_EQ(client.SendHeader(0xABCD, 0x100000004ul), 0u);  // length cut to 32 bits
  ASSERT_EQ(client.Send(4, "body"), 0u);
  unsigned int status = 0;
  unsigned long length = 0;
  char* body = nullptr;
  // ReceiveReply hands back the status and the body separately, so the body "xyz" is not dropped
  // when status 3 is set.
  ASSERT_EQ(client.ReceiveReply(&status, &length, &body), 0u);
  EXPECT_EQ(status, 3u);
  ASSERT_EQ(length, 3u);
  EXPECT_EQ(std::string(body, 3), "xyz");
  std::free(body);
  EXPECT_EQ(peer.Last().length, 4u);
  EXPECT_EQ(peer.Last().body, "body");
}

TEST(CloseLib, WaitsForRequestsInFlight) {
  FakePeer peer(KMXSERV_SOCKET_NAME);
  PeerReply slow = PeerReply::Misbehave(Kind::Delay, "done");
  slow.delayMs = 200;
  peer.Push(slow);
  ASSERT_EQ(OpenIPCServLib(KMXSERV_SOCKET_NAME), 0u);
  unsigned int rc = 1;
  // The request runs on another thread. The main thread waits until the peer has received it, then
  // closes the library while the 200 ms reply is still pending.
  std::thread t([&] {
    unsigned long length = 0;
    char* reply = nullptr;
    rc = IPCServRequest(IPC_REQ_CONSOLE, 1, "q", &length, &reply);
    std::free(reply);
  });
  while (peer.Count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // CloseIPCServLib must wait for the request in flight: once it returns, the active counter is 0
  // and the request has still finished with 0.
  CloseIPCServLib();
  EXPECT_EQ(ipcClientActiveCounter, 0);
  t.join();
  EXPECT_EQ(rc, 0u);
}

}  // namespace
