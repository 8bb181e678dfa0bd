// Clearing connections, messages and login control against a scripted kmxserv, and the check
// and conversion of typed exception lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "support/daemon_test.h"
#include "support/fake_peer.h"

using kmxtest::PeerReply;

namespace {

// The opening tag carries this process's pid, so expected texts are built at run time.
std::string Open() { return "<kmxConsoleRequest pid=\"" + std::to_string(::getpid()) + "\">"; }

// The expected clear request opens without a pid attribute, unlike Open.
std::string Clear(const std::string& inner) {
  return "<kmxConsoleRequest><clearConnection>" + inner + "</clearConnection></kmxConsoleRequest>";
}

// The newlines inside broadcastMessage must match the sent text byte for byte.
std::string Message(const std::string& stations, const std::string& text) {
  return Open() + "<broadcastMessage>\n<stationList>" + stations + "</stationList><message>" +
         text + "</message>\n</broadcastMessage></kmxConsoleRequest>";
}

const std::string kCleared = "<kmxConsoleReply><clearConnection/></kmxConsoleReply>";
const std::string kSent = "<kmxConsoleReply>\n <broadcastMessage></broadcastMessage></kmxConsoleReply>";

// TearDown detaches the common client log before the base teardown, so a log one test enables
// cannot outlive that test.
class Commands : public kmxtest::ConsoleDaemonTest {
 protected:
  void TearDown() override {
    EnableCommonClientLog(nullptr);
    kmxtest::ConsoleDaemonTest::TearDown();
  }
  // The body of the last request the fake peer received.
  std::string Sent() { return peer.Last().body; }
};

// The same exceptions array is passed to every case, but only the "all but three" case uses it.
// Each case pushes its own reply.
TEST_F(Commands, ClearModes) {
  int exceptions[] = {4, 9, 12};
  struct Case {
    const char* what;
    unsigned (*call)(int*);
    std::string request;
  } cases[] = {
      {"one", [](int*) { return ClearAConnection(7); },
       Clear("<stationNumberCount>1</stationNumberCount><stationNumberTag>7</stationNumberTag>")},
      {"not logged in", [](int*) { return ClearAllNLIConnections(); },
       Clear("<allStations>NLI</allStations><stationNumberCount>0</stationNumberCount>")},
      {"all but three", [](int* e) { return ClearConnectionWithExceptions(e, 3); },
       Clear("<allStations>All</allStations><stationNumberCount>3</stationNumberCount>"
             "<exceptionNumberTag>4</exceptionNumberTag><exceptionNumberTag>9"
             "</exceptionNumberTag><exceptionNumberTag>12</exceptionNumberTag>")},
      {"all", [](int*) { return ClearConnectionWithExceptions(nullptr, 0); },
       Clear("<allStations>All</allStations><stationNumberCount>0</stationNumberCount>")},
  };
  for (auto& c : cases) {
    peer.Push(PeerReply::Ok(kCleared));
    EXPECT_EQ(c.call(exceptions), 0u) << c.what;
    EXPECT_EQ(Sent(), c.request) << c.what;
  }
}

// The first number is INT_MIN, written as -2147483647 - 1 because 2147483648 does not fit an int.
// With 3000 such elements, the request must arrive whole.
TEST_F(Commands, ClearWithThousandsOfExceptionsIsWrittenWhole) {
  std::vector<int> many(3000);
  std::string elements;
  for (int i = 0; i < 3000; ++i) {
    many[i] = i == 0 ? -2147483647 - 1 : 1000000 + i;
    elements += "<exceptionNumberTag>" + std::to_string(many[i]) + "</exceptionNumberTag>";
  }
  peer.Push(PeerReply::Ok(kCleared));
  EXPECT_EQ(ClearConnectionWithExceptions(many.data(), 3000), 0u);
  EXPECT_EQ(Sent(), Clear("<allStations>All</allStations><stationNumberCount>3000"
                          "</stationNumberCount>" + elements));
}

// A result attribute gives its value (1012) as the return, a reply with another verb or an empty
// body gives 22, and a peer status of 5 is passed through as 5.
TEST_F(Commands, OutcomesOfTheSenders) {
  struct Case {
    PeerReply reply;
    unsigned rc;
  } cases[] = {
      {PeerReply::Ok(kCleared), 0},
      {PeerReply::Ok("<kmxConsoleReply><result value=\"1012\"/><clearConnection/>"
                     "</kmxConsoleReply>"), 1012},
      {PeerReply::Ok("<kmxConsoleReply><other/></kmxConsoleReply>"), 22},
      {PeerReply::Ok(""), 22},
      {PeerReply::Status(5), 5},
  };
  for (auto& c : cases) {
    peer.Push(c.reply);
    EXPECT_EQ(ClearAConnection(3), c.rc);
    peer.Push(c.reply);
    EXPECT_EQ(ClearAllNLIConnections(), c.rc);
  }
  // A null list with a non-zero count, and a negative count, both give 22.
  EXPECT_EQ(ClearConnectionWithExceptions(nullptr, 2), 22u);
  EXPECT_EQ(ClearConnectionWithExceptions(nullptr, -1), 22u);
  EXPECT_EQ(SendMessageToAll(nullptr), 22u);
  peer.Push(PeerReply::Ok(kCleared));
  // The pushed reply is a clearConnection, so the message call gets the wrong verb back and gives
  // 22.
  EXPECT_EQ(SendMessageToAll(const_cast<char*>("hi")), 22u);  // the wrong verb
}

TEST_F(Commands, MessagesToOneAndToAll) {
  // Both replies are queued at once and consumed one per call, in order.
  peer.Push({PeerReply::Ok(kSent), PeerReply::Ok(kSent)});
  EXPECT_EQ(SendMessageToConnection(7, const_cast<char*>("Going down at 5")), 0u);
  EXPECT_EQ(Sent(), Message("<stationNumberTag>7</stationNumberTag>", "Going down at 5"));
  EXPECT_EQ(SendMessageToAll(const_cast<char*>("a<b & c")), 0u);
  EXPECT_EQ(Sent(), Message("", "a<b & c"));  // the text goes out as it is
}

// Station numbers follow the count as variadic arguments and are written in argument order,
// negatives included. toAll=1 drops them, and a count of 0 writes none.
TEST(MessageRequest, StationsInArgumentOrderOnlyWhenNotToAll) {
  struct Case {
    int toAll, count;
    std::string stations;
  } cases[] = {
      {0, 3, "<stationNumberTag>30</stationNumberTag><stationNumberTag>2</stationNumberTag>"
             "<stationNumberTag>-1</stationNumberTag>"},
      {1, 3, ""},
      {0, 0, ""},
  };
  for (auto& c : cases) {
    int length = 0;
    char* text =
        BuildSendMessageRequest(nullptr, &length, const_cast<char*>("m"), c.toAll, c.count, 30, 2, -1);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, length), Message(c.stations, "m"));
    std::free(text);
  }
  // A long message with the largest station numbers fits its buffer.
  std::string longText(5000, 'x');
  int length = 0;
  // INT_MIN is the longest decimal an int can give, so two of them with 5000 characters of text
  // test how long the built request can get.
  char* text = BuildSendMessageRequest(nullptr, &length, longText.data(), 0, 2, -2147483647 - 1,
                                       -2147483647 - 1);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length),
            Message("<stationNumberTag>-2147483648</stationNumberTag>"
                    "<stationNumberTag>-2147483648</stationNumberTag>",
                    longText));
  std::free(text);
}

// With the log set, a success dumps both the request and the reply with a "dump:" prefix. A peer
// status of 107 dumps only the request.
TEST_F(Commands, SendersDumpThroughTheCommonClientLogOnly) {
  EnableCommonClientLog(log.get());
  peer.Push({PeerReply::Ok(kSent), PeerReply::Status(107)});
  EXPECT_EQ(SendMessageToAll(const_cast<char*>("x")), 0u);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"dump:" + Message("", "x"), "dump:" + kSent}));
  log.Reset();
  EXPECT_EQ(SendMessageToAll(const_cast<char*>("x")), 107u);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"dump:" + Message("", "x")}));
}

// Each builder returns a malloc'd text with its length, which the test frees.
TEST(LoginRequests, Texts) {
  int length = 0;
  char* text = BuildEnableLoginRequest(&length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length),
            Open() + "<enableLogin>\n<enable/>\n</enableLogin></kmxConsoleRequest>");
  std::free(text);
  text = BuildDisableLoginRequest(&length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length),
            Open() + "<disableLogin>\n<disable/>\n</disableLogin></kmxConsoleRequest>");
  std::free(text);
}

// A 100-character string is copied and a 101-character one leaves the text empty. The '#' fill
// must stay in the byte at ENABLE_DISABLE_TEXT_SIZE, so nothing is written past that. A result
// value is returned along with any text.
TEST(LoginRequests, CommandReplyText) {
  struct Case {
    std::string reply;
    unsigned rc;
    std::string text;
  } cases[] = {
      {"<kmxConsoleReply><enableLogin><string>Logins enabled</string></enableLogin>"
       "</kmxConsoleReply>", 0, "Logins enabled"},
      {"<kmxConsoleReply><string>" + std::string(100, 's') + "</string></kmxConsoleReply>", 0,
       std::string(100, 's')},
      {"<kmxConsoleReply><string>" + std::string(101, 's') + "</string></kmxConsoleReply>", 0,
       ""},
      {"<kmxConsoleReply><result value=\"9\"/><string>refused</string></kmxConsoleReply>", 9,
       "refused"},
      {"<kmxConsoleReply><disableLogin/></kmxConsoleReply>", 0, ""},
      {"", 0, ""},
  };
  for (auto& c : cases) {
    char text[ENABLE_DISABLE_TEXT_SIZE + 1];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(ScanEnableDisableCommandReply(c.reply.data(), c.reply.size(), text), c.rc);
    EXPECT_EQ(std::string(text), c.text);
    EXPECT_EQ(text[ENABLE_DISABLE_TEXT_SIZE], '#');
  }
  std::string reply = "<kmxConsoleReply><result value=\"4\"/></kmxConsoleReply>";
  // A null text buffer is accepted; the result value is still returned.
  EXPECT_EQ(ScanEnableDisableCommandReply(reply.data(), reply.size(), nullptr), 4u);
}

// Commas may have spaces around them. "1 2" is valid yet converts only 1, while a leading space, a
// tab, an empty element or a trailing comma makes the text invalid. Invalid text gives 0xFFFFFFFF.
TEST(ExceptionLists, CheckAndConvert) {
  struct Case {
    const char* text;
    bool valid;
    std::vector<int> ids;
  } cases[] = {
      {"1,5, 7", true, {1, 5, 7}},
      {"3 ,4", true, {3, 4}},
      {"4, 9,12", true, {4, 9, 12}},
      {"1 2", true, {1}},
      {"7", true, {7}},
      {"10,   20", true, {10, 20}},
      {"1,,2", false, {}},
      {"1, ,2", false, {}},
      {",1", false, {}},
      {"1,", false, {}},
      {"1a", false, {}},
      {" 1", false, {}},
      {"1\t,2", false, {}},
      {"", false, {}},
  };
  for (auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(ValidateExceptionInput(text.data()), c.valid ? 0u : 0xFFFFFFFFu) << c.text;
    if (!c.valid) continue;
    // One slot per character plus one is more than any valid text can need. The -99 fill shows
    // whether slots were written.
    std::vector<int> ids(text.size() + 1, -99);
    int count = -1;
    EXPECT_EQ(GetExceptionIDs(ids.data(), text.data(), &count), 0u);
    ids.resize(static_cast<size_t>(count));
    EXPECT_EQ(ids, c.ids) << c.text;
  }
  EXPECT_EQ(ValidateExceptionInput(nullptr), 0xFFFFFFFFu);
  int count = 5;
  // A null output array gives 22 and still sets the count to 0.
  EXPECT_EQ(GetExceptionIDs(nullptr, const_cast<char*>("1"), &count), 22u);
  EXPECT_EQ(count, 0);
}

}  // namespace
