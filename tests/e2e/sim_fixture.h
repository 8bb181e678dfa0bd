// End-to-end tests: the library against the daemon simulator kmxsimd on the small scenario.
// Each test gets a simulator of its own (fresh state) in the test binary's private
// namespaces, with its volumes' folders under a fresh data folder; the library socket name is
// set for the test and cleared after it, and the simulator must exit 0 on SIGTERM.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "support/isolation.h"
#include "support/sim_daemon.h"

namespace kmxtest {

class SimTest : public testing::Test {
 protected:
  static constexpr const char* kArticles = "/tmp/.kmxarticles";  // the article service
  void SetUp() override {
    if (std::string(KMX_SIMD_FILE).empty()) GTEST_SKIP() << "kmxsimd is not built";
    data = TempDir("sim");
    ASSERT_FALSE(data.empty());
    std::vector<std::string> args{"--scenario", std::string(KMX_SOURCE_DIR) +
                                                    "/sim/scenarios/small.json",
                                  "--data", data, "--articles", kArticles};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    sim = std::make_unique<SimDaemon>(KMX_SIMD_FILE, args);
    ASSERT_TRUE(sim->Ready()) << sim->Error();
    ASSERT_EQ(OpenIPCServLib(KMXSERV_SOCKET_NAME), 0u);
  }
  void TearDown() override {
    CloseIPCServLib();
    if (sim) {
      EXPECT_EQ(sim->Stop(), 0) << "kmxsimd did not exit cleanly on SIGTERM";
    }
  }

  std::vector<std::string> extraArgs;  // set in a derived fixture's constructor
  std::string data;
  std::unique_ptr<SimDaemon> sim;
};

}  // namespace kmxtest
