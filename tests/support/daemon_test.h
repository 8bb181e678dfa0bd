// The fixture of every test that talks to a scripted kmxserv: the fake daemon listens on the
// daemon's name, and the library socket name is set for the test and cleared after it.
#pragma once

#include <gtest/gtest.h>

#include "kmxclient.h"
#include "support/fake_peer.h"
#include "support/recording_logger.h"

namespace kmxtest {

class ConsoleDaemonTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.Listening());
    ASSERT_EQ(OpenIPCServLib(KMXSERV_SOCKET_NAME), 0u);
  }
  void TearDown() override { CloseIPCServLib(); }

  FakePeer peer{KMXSERV_SOCKET_NAME};
  RecordingLogger log;
};

}  // namespace kmxtest
