// What the simulator does with requests that are wrong, and its faults on cue: malformed XML,
// an unknown verb and a missing pid get an error result naming the fault; an announced length
// above the cap gets status 7; the faults and the request log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "e2e/sim_fixture.h"
#include "kmxclient.h"
#include "support/isolation.h"

namespace {

using kmxtest::SimTest;

// Sends `request` as is; the error check's result and text (or the transport's result).
unsigned Send(const std::string& request, std::string* errorText = nullptr) {
  unsigned long length = 0;
  char* body = nullptr;
  unsigned rc = IPCServRequest(IPC_REQ_CONSOLE, request.size(), request.data(), &length, &body);
  // A transport failure returns before the error check, so its code comes back unchanged and
  // errorText is left untouched.
  if (rc != 0) return rc;
  // Starts empty so that errorText is a valid string whatever the check writes.
  char text[600] = "";
  rc = CheckForError(static_cast<unsigned>(length), body, text);
  std::free(body);
  if (errorText) *errorText = text;
  return rc;
}

// Each case checks the result code and that the text begins with the expected words. rfind(prefix,
// 0) can only match at position 0, so a result of 0 means the text starts with the prefix.
TEST_F(SimTest, RequestsReadWrongAreRefusedByName) {
  const struct {
    const char* request;
    unsigned code;
    const char* text;
  } cases[] = {
      {"<kmxConsoleRequest pid=\"1\"><volumeInformation>", 22,
       "22 request is not well-formed XML"},
      {"<kmxConsoleRequest pid=\"1\"><noSuchVerb/></kmxConsoleRequest>", 38,
       "38 unknown verb \"noSuchVerb\""},
      {"<kmxConsoleRequest><mountAll/></kmxConsoleRequest>", 22, "22 request without pid"},
      {"<kmxConsoleReques pid=\"1\"><mountAll/></kmxConsoleReques>", 22,
       "22 request element \"kmxConsoleReques\""},
      {"<kmxConsoleRequest pid=\"1\"><volumeInformation><volume><name>DATA</name>"
       "</volume></volumeInformation></kmxConsoleRequest>",
       22, "22 missing element \"versionTag\""},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_EQ(Send(c.request, &text), c.code) << c.request;
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
  }
  // Still serving after all of them.
  EXPECT_EQ(Send("<kmxConsoleRequest pid=\"1\"><flushVolumes/></kmxConsoleRequest>"), 0u);
}

TEST_F(SimTest, AnnouncedLengthAboveTheCapIsRefused) {
  IPCClient client;
  ASSERT_EQ(client.Open(KMXSERV_SOCKET_NAME), 0u);
  // Announces a body of 64 MiB plus one byte (67108865) and sends no body, so the refusal comes
  // from the header alone.
  ASSERT_EQ(client.SendHeader(IPC_REQ_CONSOLE, (64ul << 20) + 1), 0u);
  unsigned status = 0;
  // Starts at 1 so that the check below shows the reply really set it to 0.
  unsigned long length = 1;
  char* body = nullptr;
  ASSERT_EQ(client.ReceiveReply(&status, &length, &body), 0u);
  EXPECT_EQ(status, 7u);
  EXPECT_EQ(length, 0u);
  std::free(body);
  // A normal request after the refusal shows the simulator still answers.
  EXPECT_EQ(Send("<kmxConsoleRequest pid=\"1\"><flushVolumes/></kmxConsoleRequest>"), 0u);
}

TEST_F(SimTest, UnknownRequestCodeGetsAStatus) {
  unsigned long length = 0;
  char* body = nullptr;
  // Sends a 3-byte body that is not XML to the storage bridge socket; the result is 38.
  EXPECT_EQ(IPCServRequestEx(KMX2ZAF_SOCKET_NAME, IPC_REQ_CONSOLE, 3, "abc", &length, &body), 38u);
  std::free(body);
}

class SimFaultTest : public SimTest {
 protected:
  SimFaultTest() {
    log = kmxtest::TempDir("simlog") + "/requests.log";
    // With error-every=2 the second request fails. Every request is written to a log in a fresh
    // temporary directory.
    extraArgs = {"--fault", "error-every=2", "--log", log};
  }
  std::string log;
};

TEST_F(SimFaultTest, EveryNthRequestGetsAnErrorAndEachIsLogged) {
  const std::string flush = "<kmxConsoleRequest pid=\"1\"><flushVolumes/></kmxConsoleRequest>";
  std::string text;
  EXPECT_EQ(Send(flush), 0u);
  // The second request is the faulted one. The third is odd-numbered again, so it gets the
  // unknown-verb code 38 and not the fault.
  EXPECT_EQ(Send(flush, &text), 5u);
  EXPECT_EQ(text, "5 fault injected by --fault");
  EXPECT_EQ(Send("<kmxConsoleRequest pid=\"1\"><nope/></kmxConsoleRequest>"), 38u);
  // The log is read only after the simulator is stopped and released. A request with no known verb
  // is logged as verb=-.
  ASSERT_EQ(sim->Stop(), 0);
  sim.reset();
  EXPECT_EQ(kmxtest::ReadFile(log),
            "code=0xdeadbeef verb=flushVolumes result=0\n"
            "code=0xdeadbeef verb=flushVolumes result=5 fault=error-every\n"
            "code=0xdeadbeef verb=- result=38\n");
}

class SimCloseTest : public SimTest {
 protected:
  SimCloseTest() { extraArgs = {"--fault", "close-without-reply"}; }
};

TEST_F(SimCloseTest, ClosedWithoutReply) {
  // The simulator closes without a reply, which gives 107. The volume query after it comes back
  // null.
  EXPECT_EQ(Send("<kmxConsoleRequest pid=\"1\"><flushVolumes/></kmxConsoleRequest>"), 107u);
  char name[] = "DATA";
  EXPECT_EQ(GetVolumeInformation(name, 3), nullptr);
}

}  // namespace
