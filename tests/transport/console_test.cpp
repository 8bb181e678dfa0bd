// The shared request exchange: request texts, dumps, log words, the error check, release.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "support/daemon_test.h"
#include "support/fake_peer.h"
#include "support/recording_logger.h"
#include "transport/console.h"

using kmxtest::FakePeer;
using kmxtest::PeerReply;

namespace {

// The test never frees this copy after passing it to Run.
char* Copy(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

TEST(RequestText, FixedBufferRefusesWhatDoesNotFit) {
  kmx::RequestText fits(16);
  // "<0123456789>" is 12 characters; with the zero, 13 fit in 16.
  EXPECT_TRUE(fits.Add("<%s>", "0123456789"));  // 12 bytes and the zero
  unsigned int length = 0;
  char* text = fits.Release(&length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length), "<0123456789>");
  std::free(text);

  kmx::RequestText full(16);
  // The formatted text is 16 characters and needs 17 bytes with the zero.
  EXPECT_FALSE(full.Add("<%s>", "0123456789abcd"));  // 16 bytes: no room for the zero
  // Once an Add has failed, later ones fail as well.
  EXPECT_FALSE(full.Add("x"));
  EXPECT_EQ(full.Release(&length), nullptr);
  EXPECT_EQ(length, 0u);
}

TEST(RequestText, GrowingBufferGrowsInSteps) {
  // Starts at 8 bytes and grows by 8, so the loop below forces many growths.
  kmx::RequestText t(8, 8);
  ASSERT_TRUE(t.OpenWithPid("kmxConsoleRequest"));
  std::string want = "<kmxConsoleRequest pid=\"" + std::to_string(::getpid()) + "\">";
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(t.Add("<v>%d</v>", i));
    want += "<v>" + std::to_string(i) + "</v>";
  }
  int length = 0;
  char* text = t.Release(&length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), want);
  std::free(text);
}

using ConsoleExchange = kmxtest::ConsoleDaemonTest;

TEST_F(ConsoleExchange, DumpsBothTextsAndHandsTheReplyToTheScan) {
  peer.Push(PeerReply::Ok("<kmxConsoleReply><v>7</v></kmxConsoleReply>"));
  kmx::Exchange how;
  how.log = log.get();
  std::string seen;
  // The scan's return value becomes Run's result, here 5.
  unsigned rc = kmx::Run(how, Copy("<req/>"), 6, [&](const kmx::Reply& r) {
    seen.assign(r.text, static_cast<size_t>(r.length));
    return 5u;
  });
  EXPECT_EQ(rc, 5u);
  EXPECT_EQ(seen, "<kmxConsoleReply><v>7</v></kmxConsoleReply>");
  EXPECT_EQ(peer.Last().code, IPC_REQ_CONSOLE);
  EXPECT_EQ(peer.Last().body, "<req/>");
  // The request is dumped before the reply.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"dump:<req/>", "dump:" + seen}));
}

TEST_F(ConsoleExchange, ErrorResultEndsTheExchangeWithBoundedText) {
  std::string description(400, 'd');
  peer.Push(PeerReply::Ok("<kmxConsoleReply><x><result value=\"1011\"><description>" +
                          description + "</description></result></x></kmxConsoleReply>"));
  char errorText[32];
  // Pre-filled with '#' to show any write beyond errorTextSize.
  std::memset(errorText, '#', sizeof errorText);
  kmx::Exchange how;
  how.errorText = errorText;
  how.errorTextSize = 20;
  bool scanned = false;
  EXPECT_EQ(kmx::Run(how, Copy("<r/>"), 4, [&](const kmx::Reply&) { return scanned = true, 0u; }),
            1011u);
  EXPECT_FALSE(scanned);
  // Size 20 holds "1011 " (5), 14 'd's and the zero.
  EXPECT_EQ(std::string(errorText), "1011 " + std::string(14, 'd'));
  EXPECT_EQ(errorText[20], '#');  // nothing past the caller's size
}

TEST_F(ConsoleExchange, WithoutTheCheckAnErrorReplyReachesTheScan) {
  peer.Push(PeerReply::Ok("<result value=\"3\"/>"));
  kmx::Exchange how;
  how.checkError = false;
  // The reply `<result value="3"/>` is 19 characters, and the scan returns its length.
  EXPECT_EQ(kmx::Run(how, Copy("<r/>"), 4, [](const kmx::Reply& r) { return unsigned(r.length); }),
            19u);
}

TEST_F(ConsoleExchange, TransportFailureIsLoggedInTheFamilysWords) {
  kmx::Exchange how;
  how.log = log.get();
  EXPECT_EQ(kmx::Run(how, Copy("<r/>"), 4), 107u);  // the peer closes without a reply
  EXPECT_EQ(log.lines.back(), "error:IPCServRequest rc=107");

  // A different name, code, caller and format show the error line following the family's wording.
  how.socketName = "/tmp/.kmx2zaf";  // nobody listens there
  how.code = IPC_REQ_ZAF_CONTROL;
  how.who = "IPCZAFControlAction";
  how.sendFailed = "%s: IPCServRequestEx() rc=%d";
  EXPECT_EQ(kmx::Run(how, Copy("<r/>"), 4), 111u);
  EXPECT_EQ(log.lines.back(), "error:IPCZAFControlAction: IPCServRequestEx() rc=111");
}

TEST_F(ConsoleExchange, NullRequestIsOutOfMemoryAndSendsNothing) {
  kmx::Exchange how;
  EXPECT_EQ(kmx::Run(how, nullptr, 0), 12u);
  EXPECT_EQ(peer.Count(), 0u);
}

}  // namespace
