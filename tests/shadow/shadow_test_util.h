// Texts and the fixture the shadow volume tests share: kmxserv and the storage bridge
// scripted, and the library socket name checked after each management call.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kmxclient.h"
#include "support/fake_peer.h"

namespace shadowtest {

inline std::string Pid() { return std::to_string(::getpid()); }

// A shadow request around its verb element.
inline std::string ShadowRequest(const std::string& verb) {
  return "<kmxConsoleRequest pid=\"" + Pid() + "\"><shadow>\n" + verb +
         "\n</shadow></kmxConsoleRequest>";
}

inline std::string ShadowReply(const std::string& verb, const std::string& body) {
  return "<kmxConsoleReply><shadow><" + verb + ">" + body + "</" + verb +
         "></shadow></kmxConsoleReply>";
}

inline std::string ErrorReply(int code, const std::string& text) {
  return "<kmxConsoleReply><result value=\"" + std::to_string(code) + "\"><description>" +
         text + "</description></result></kmxConsoleReply>";
}

inline std::string BridgeOk() {
  return "<kmx2zaf_reply><exclusion_control></exclusion_control></kmx2zaf_reply>";
}

// A storage bridge action on one volume; extra holds the empty mount/dismount elements.
inline std::string BridgeAction(const std::string& verb, const std::string& volume,
                                const std::string& extra) {
  return "<kmx2zaf_request pid=\"" + Pid() + "\"><exclusion_control>\n<" + verb +
         "><volumeName>" + volume + "</volumeName>" + extra + "</" + verb +
         ">\n</exclusion_control></kmx2zaf_request>";
}

inline void FreeListing(ShadowListingBlock_s* block) {
  while (block != nullptr) {
    ShadowListingBlock_s* next = block->next;
    for (uint32_t i = 0; i < block->count; ++i) std::free(block->entries[i]);
    std::free(block);
    block = next;
  }
}

// Both daemons scripted; the management functions select the library socket name themselves.
class ShadowApiTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Listening());
    ASSERT_TRUE(bridge.Listening());
  }
  void TearDown() override { CloseIPCServLib(); }

  // The library socket name is cleared: a request on it reaches no daemon.
  void ExpectSocketCleared() {
    size_t before = server.Count();
    unsigned long length = 0;
    char* reply = nullptr;
    EXPECT_NE(IPCServRequest(IPC_REQ_CONSOLE, 1, "x", &length, &reply), 0u);
    std::free(reply);
    EXPECT_EQ(server.Count(), before);
  }

  kmxtest::FakePeer server{KMXSERV_SOCKET_NAME};
  kmxtest::FakePeer bridge{KMX2ZAF_SOCKET_NAME};
};

}  // namespace shadowtest
