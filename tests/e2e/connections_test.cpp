// The connection requests against the simulator: the list over pages, one connection's
// information with its packed name lists, the slot summary, clearing (then listing), messages
// and login control, each on its main path and with its refusal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "e2e/sim_fixture.h"
#include "kmxclient.h"

namespace {

using kmxtest::SimTest;

// Fetches one page of station numbers. A count of 0 asks for everything from start. On return,
// next holds the station to ask for next, or -1 once the end is reached: a start of 0 with a count
// of 5 gives 1 to 5 and next 6.
std::vector<unsigned> Stations(int start = 0, unsigned count = 0, int* next = nullptr) {
  ConnectionInfo_v1* list = nullptr;
  int startIndex = start;
  EXPECT_EQ(GetKMXConnectionList(nullptr, &startIndex, &list, &count), 0u);
  std::vector<unsigned> stations;
  for (unsigned i = 0; i < count; ++i) stations.push_back(list[i].stationNumber);
  std::free(list);
  if (next) *next = startIndex;
  return stations;
}

// Splits a block of NUL-terminated strings laid end to end. Only count strings are read, each
// starting one byte past the previous terminator.
std::vector<std::string> Names(const char* packed, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i, packed += std::strlen(packed) + 1) names.push_back(packed);
  return names;
}

// The error text buffer is only passed along; its contents are not checked.
ServerConnInfo_v1 Summary() {
  ServerConnInfo_v1 info{};
  char errorText[256];
  EXPECT_EQ(GetServerConnInfo(&info, sizeof errorText, errorText), 0u);
  return info;
}

TEST_F(SimTest, ConnectionListAndSummary) {
  int next = 0;
  EXPECT_EQ(Stations(0, 0, &next),
            (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(next, -1);
  EXPECT_EQ(Stations(0, 5, &next), (std::vector<unsigned>{1, 2, 3, 4, 5}));
  EXPECT_EQ(next, 6);
  // Start is a station number, so 10 gives the last three of the twelve.
  EXPECT_EQ(Stations(10, 0, &next), (std::vector<unsigned>{10, 11, 12}));

  ConnectionInfo_v1* list = nullptr;
  unsigned count = 1;
  // Start 2 with count 1 returns station 2 alone.
  int start = 2;
  ASSERT_EQ(GetKMXConnectionList(nullptr, &start, &list, &count), 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(list[0].name, "CN=alice.OU=sales.O=demo");
  EXPECT_EQ(list[0].kmxRequests, 2017u);
  // 2 MiB, counted in bytes.
  EXPECT_EQ(list[0].bytesRead, 2u * 1048576);
  EXPECT_STREQ(list[0].encrypted, "No");
  EXPECT_STREQ(list[0].licensedState, "Yes");
  std::free(list);

  ServerConnInfo_v1 info = Summary();
  // 12 slots in use: 10 licensed plus 2 not logged in.
  EXPECT_EQ(info.connectionSlotsInUse, 12);
  EXPECT_EQ(info.notLoggedInCount, 2);
  EXPECT_EQ(info.licensedConnectionCount, 10);
  EXPECT_EQ(info.loginState, 1);
}

TEST_F(SimTest, ConnectionInformation) {
  // The version is both the one asked for and the one returned, so it is checked again after the
  // call.
  int version = 2;
  ConnectionGeneralInfo_v1* info = nullptr;
  ASSERT_EQ(GetConnInfo(2, &version, &info), 0u);
  std::unique_ptr<ConnectionGeneralInfo_v1, decltype(&std::free)> owned(info, &std::free);
  EXPECT_EQ(version, 2);
  EXPECT_EQ(info->stationNumber, 2u);
  EXPECT_STREQ(info->name, "CN=alice.OU=sales.O=demo");
  EXPECT_STREQ(info->networkAddress, "10.1.0.21:524");
  EXPECT_EQ(info->loginEpoch, 1797145560u);
  EXPECT_EQ(Names(info->openFiles, info->openFilesCount),
            (std::vector<std::string>{"DATA:sales/q3/forecast.ods", "DATA:sales/q3/customers.odb",
                                      "DATA:sales/templates/offer.odt"}));
  EXPECT_EQ(Names(info->securityEquals, info->secEqualsCount),
            (std::vector<std::string>{"CN=Everyone.O=demo"}));

  ConnectionGeneralInfo_v1* none = nullptr;
  EXPECT_EQ(GetConnInfo(99, &version, &none), 22u);  // an error reply fails the scan
  // A refused call leaves the output pointer null, so nothing is freed.
  EXPECT_EQ(none, nullptr);
}

TEST_F(SimTest, ClearThenList) {
  EXPECT_EQ(ClearAConnection(3), 0u);
  EXPECT_EQ(Stations(), (std::vector<unsigned>{1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  // A second clear of the same station returns 3.
  EXPECT_EQ(ClearAConnection(3), 3u);  // gone already
  EXPECT_EQ(ClearAllNLIConnections(), 0u);
  // Stations 11 and 12 were the two not logged in, so clearing them brings notLoggedInCount to 0.
  EXPECT_EQ(Stations(), (std::vector<unsigned>{1, 2, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(Summary().notLoggedInCount, 0);
  int keep[] = {1, 9};
  EXPECT_EQ(ClearConnectionWithExceptions(keep, 2), 0u);
  EXPECT_EQ(Stations(), (std::vector<unsigned>{1, 9}));
  // An empty exception list clears every remaining connection.
  EXPECT_EQ(ClearConnectionWithExceptions(nullptr, 0), 0u);
  EXPECT_EQ(Stations(), std::vector<unsigned>{});
}

TEST_F(SimTest, MessagesAndLoginControl) {
  char hello[] = "server going down at noon";
  EXPECT_EQ(SendMessageToConnection(2, hello), 0u);
  EXPECT_EQ(SendMessageToAll(hello), 0u);
  // An unknown station gives 3, the same code as clearing a missing one.
  EXPECT_EQ(SendMessageToConnection(99, hello), 3u);

  int length = 0;
  // Returns an allocated request and sets length. Both the request and the reply are freed with
  // std::free.
  char* request = BuildDisableLoginRequest(&length);
  ASSERT_NE(request, nullptr);
  unsigned long replyLength = 0;
  char* reply = nullptr;
  ASSERT_EQ(IPCServRequest(IPC_REQ_CONSOLE, length, request, &replyLength, &reply), 0u);
  // Filled with "x" beforehand so the test shows the scan writes the reply text.
  char text[101] = "x";
  EXPECT_EQ(ScanEnableDisableCommandReply(reply, static_cast<int>(replyLength), text), 0u);
  EXPECT_STREQ(text, "Logins are disabled");
  std::free(reply);
  std::free(request);
  // A loginState of 0 means logins are disabled; the enable request below returns it to 1.
  EXPECT_EQ(Summary().loginState, 0);

  request = BuildEnableLoginRequest(&length);
  ASSERT_NE(request, nullptr);
  ASSERT_EQ(IPCServRequest(IPC_REQ_CONSOLE, length, request, &replyLength, &reply), 0u);
  std::free(reply);
  std::free(request);
  EXPECT_EQ(Summary().loginState, 1);
}

}  // namespace
