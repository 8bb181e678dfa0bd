// The persistent client over the scripted peer: its frame and counters, every way the peer
// can fail it, Close against a request still running, and Init with its log and
// configuration file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "kmxclient.h"
#include "support/fake_peer.h"
#include "support/isolation.h"
#include "support/recording_logger.h"

using kmxtest::FakePeer;
using kmxtest::PeerReply;
using Kind = PeerReply::Kind;

namespace {

constexpr char kName[] = "/tmp/.kmxclient-base";

// Open descriptors of this process.
int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

// Open descriptors once they are back to `expected`: the fake peer runs in this process and
// closes its side of a connection a moment after the client has its reply. Gives the count
// after at most two seconds of waiting.
int SettledDescriptors(int expected) {
  int n = OpenDescriptors();
  for (int i = 0; i < 200 && n != expected; ++i) {
    ::usleep(10000);
    n = OpenDescriptors();
  }
  return n;
}

// Descriptors open on the file at path.
int OpenOn(const std::string& path) {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent* e = ::readdir(d)) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
    if (len > 0 && std::string(target, static_cast<size_t>(len)) == path) ++n;
  }
  ::closedir(d);
  return n;
}

class ClientBase : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.Listening());
    ASSERT_EQ(client.Init(kName, nullptr, nullptr, IPC_LOG_ERROR), 0u);
    client.logger = log.get();
  }
  void TearDown() override {
    client.Close();
    EXPECT_EQ(ipcClientActiveCounter, 0);
  }

  unsigned int Send(unsigned int code, const std::string& body, std::string* reply) {
    unsigned long length = 99;
    char* out = reinterpret_cast<char*>(1);
    unsigned int rc = client.Request(code, body.size(), body.data(), &length, &out);
    *reply = out ? std::string(out, length) : std::string("<null>");
    std::free(out);
    return rc;
  }

  FakePeer peer{kName};
  kmxtest::RecordingLogger log;
  IPCClientBase client;
};

TEST_F(ClientBase, FrameCarriesTheCallersCodeAndOnlyTheClientsCountersMove) {
  peer.Push(PeerReply::Ok("<answer/>"));
  int rpcs = ipc_client_rpcs, errors = ipc_client_errors;
  std::string reply;
  EXPECT_EQ(Send(0x12345678, "<q>body</q>", &reply), 0u);
  EXPECT_EQ(reply, "<answer/>");
  auto req = peer.Last();
  EXPECT_EQ(req.magic, 0xFEDCBA98u);
  EXPECT_EQ(req.code, 0x12345678u);
  EXPECT_EQ(req.length, 11u);
  EXPECT_EQ(req.body, "<q>body</q>");
  EXPECT_EQ(client.requestCount, 1u);
  EXPECT_EQ(client.errorCount, 0u);
  EXPECT_EQ(client.inFlight, 0u);
  EXPECT_EQ(ipc_client_rpcs, rpcs);
  EXPECT_EQ(ipc_client_errors, errors);
  EXPECT_TRUE(log.lines.empty());
}

// A non-zero status leaves the body with the caller; the connection is closed and the
// active counter back, so CloseIPCServLib and Close don't wait for ever.
TEST_F(ClientBase, StatusLeavesTheBodyAndClosesTheConnection) {
  peer.Push(PeerReply::Status(5, "<why/>"));
  std::string reply;
  int before = OpenDescriptors();
  EXPECT_EQ(Send(7, "x", &reply), 5u);
  EXPECT_EQ(reply, "<why/>");
  EXPECT_EQ(client.errorCount, 1u);
  EXPECT_EQ(client.inFlight, 0u);
  EXPECT_EQ(ipcClientActiveCounter, 0);
  EXPECT_EQ(SettledDescriptors(before), before);
  EXPECT_EQ(log.Of("error"), std::vector<std::string>{"IPCServRequestEx clientErr=5"});
  OpenIPCServLib("/tmp/.anything");
  CloseIPCServLib();  // returns: nothing counted in flight
}

TEST_F(ClientBase, EveryPeerFailureIsCountedLoggedAndLeavesNoBody) {
  struct Case {
    const char* what;
    PeerReply reply;
    unsigned int rc;
  } cases[] = {
      {"wrong magic", {Kind::WrongMagic, 0, "<x/>", 0x12345678}, 53},
      {"header cut short", PeerReply::Misbehave(Kind::HeaderCut), 107},
      {"close without reply", PeerReply::Misbehave(Kind::CloseNoReply), 107},
      {"body shorter than announced", PeerReply::Misbehave(Kind::ShortBody, "<p>"), 107},
      {"body shorter, status set", {Kind::ShortBody, 5, "<p>"}, 107},
  };
  unsigned int errors = 0;
  int descriptors = OpenDescriptors();
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    log.Reset();
    peer.Push(c.reply);
    std::string reply;
    EXPECT_EQ(Send(1, "req", &reply), c.rc);
    EXPECT_EQ(reply, "<null>");
    EXPECT_EQ(client.errorCount, ++errors);
    EXPECT_EQ(client.inFlight, 0u);
    EXPECT_EQ(ipcClientActiveCounter, 0);
    EXPECT_EQ(log.Of("error"), std::vector<std::string>{
                                   "IPCServRequestEx open/send/received failed rc=" +
                                   std::to_string(c.rc)});
  }
  EXPECT_EQ(SettledDescriptors(descriptors), descriptors);
}

TEST_F(ClientBase, CloseWaitsForARequestHeldByADelayedReply) {
  PeerReply slow = PeerReply::Misbehave(Kind::Delay, "late");
  slow.delayMs = 200;
  peer.Push(slow);
  std::string reply = "<not yet>";
  unsigned int rc = 1;
  std::thread t([&] {
    unsigned long length = 0;
    char* out = nullptr;
    rc = client.Request(3, 1, "q", &length, &out);
    reply = out ? std::string(out, length) : "<null>";
    std::free(out);
  });
  while (peer.Count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  client.Close();
  // The request's counters are down once Close is back.
  EXPECT_EQ(client.inFlight, 0u);
  EXPECT_EQ(ipcClientActiveCounter, 0);
  EXPECT_EQ(client.initialised, 0);
  EXPECT_STREQ(client.socketName, "");
  t.join();
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(reply, "late");
}

TEST(ClientBaseAlone, ConstructedEmptyAndRequestBeforeInitFailsToConnect) {
  IPCClientBase client;
  EXPECT_STREQ(client.socketName, "");
  EXPECT_EQ(client.descriptor, -1);
  EXPECT_EQ(client.initialised, 0);
  EXPECT_EQ(client.logger, nullptr);
  unsigned long length = 0;
  char* reply = nullptr;
  EXPECT_EQ(client.Request(1, 1, "q", &length, &reply), 111u);  // nobody on the empty name
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(client.requestCount, 1u);
  EXPECT_EQ(client.errorCount, 1u);
  client.Close();  // not initialised: nothing to do
  EXPECT_EQ(client.requestCount, 1u);
}

TEST(ClientBaseAlone, SecondInitKeepsTheFirstNameAndLongNamesAreCut) {
  IPCClientBase client;
  EXPECT_EQ(client.Init("/tmp/.first", nullptr, nullptr, IPC_LOG_ERROR), 0u);
  EXPECT_EQ(client.Init("/tmp/.second", nullptr, nullptr, IPC_LOG_ERROR), 0u);
  EXPECT_STREQ(client.socketName, "/tmp/.first");
  client.Close();

  std::string longName(5000, 'n');
  IPCClientBase big;
  big.socketName[4095] = 'x';
  EXPECT_EQ(big.Init(longName.c_str(), nullptr, nullptr, IPC_LOG_ERROR), 0u);
  EXPECT_EQ(std::strlen(big.socketName), 4095u);
  EXPECT_EQ(big.descriptor, -1);  // the field behind the name is untouched
  unsigned long length = 0;
  char* reply = nullptr;
  EXPECT_EQ(big.Request(1, 0, nullptr, &length, &reply), 36u);  // ENAMETOOLONG
  big.Close();
}

// Init with a log file and a configuration file, on the process-wide Logger.
class ClientBaseInit : public testing::Test {
 protected:
  void SetUp() override {
    Logger_deinit();
    dir = kmxtest::TempDir("kmxbase");
    logPath = dir + "/client.log";
    confPath = dir + "/client.conf";
  }
  void TearDown() override { Logger_deinit(); }

  // The level after Init with the configuration text, and Init's result.
  int LevelWith(const std::string& conf, unsigned int* rc) {
    EXPECT_TRUE(kmxtest::WriteFile(confPath, conf));
    IPCClientBase client;
    *rc = client.Init(kName, confPath.data(), logPath.data(), IPC_LOG_ERROR);
    int level = Logger_getInstance()->level;
    client.Close();
    Logger_deinit();
    return level;
  }

  std::string dir, logPath, confPath;
};

TEST_F(ClientBaseInit, LogLevelComesFromTheConfigurationFile) {
  struct Case {
    const char* conf;
    int level;
    unsigned int rc;
  } cases[] = {
      {"LOG_LEVEL INFO\n", 3, 0},
      {"LOG_LEVEL DEBUG\n", 4, 0},
      {"", 2, 0},                          // no key: WARNING
      {"OTHER_KEY 1\nLOG_LEVEL\n", 2, 0},  // no value on the line: WARNING
      {"LOG_LEVEL INFOxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n", 2, 90},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.conf);
    unsigned int rc = 1;
    EXPECT_EQ(LevelWith(c.conf, &rc), c.level);
    EXPECT_EQ(rc, c.rc);
  }
}

TEST_F(ClientBaseInit, StartLinesAndOneStreamOnTheLogFile) {
  ASSERT_TRUE(kmxtest::WriteFile(confPath, "LOG_LEVEL INFO\n"));
  IPCClientBase client;
  ASSERT_EQ(client.Init(kName, confPath.data(), logPath.data(), IPC_LOG_DEBUG), 0u);
  ASSERT_EQ(client.logger, Logger_getInstance());
  EXPECT_EQ(OpenOn(logPath), 1);
  std::string text = kmxtest::ReadFile(logPath);
  EXPECT_NE(text.find("... libquintara started "), std::string::npos) << text;
  EXPECT_EQ(text.find("started \n"), std::string::npos) << text;  // no blank line behind it
  EXPECT_NE(text.find("... log level = 3\n"), std::string::npos) << text;

  // A second Init keeps the logger it has; the name stays the first one.
  EXPECT_EQ(client.Init("/tmp/.other", nullptr, logPath.data(), IPC_LOG_ERROR), 0u);
  EXPECT_EQ(OpenOn(logPath), 1);
  EXPECT_STREQ(client.socketName, kName);
  client.Close();
  EXPECT_EQ(client.logger, nullptr);
  EXPECT_EQ(OpenOn(logPath), 0);
  EXPECT_EQ(Logger_getInstance()->initMarker, LOGGER_INIT_MARKER);  // the Logger stays
}

TEST_F(ClientBaseInit, LoggerCanComeWithALaterInitAndLevelWithoutConfiguration) {
  IPCClientBase client;
  ASSERT_EQ(client.Init(kName, nullptr, nullptr, IPC_LOG_ERROR), 0u);
  EXPECT_EQ(client.logger, nullptr);
  ASSERT_EQ(client.Init(kName, nullptr, logPath.data(), IPC_LOG_DUMP), 0u);
  EXPECT_EQ(client.logger, Logger_getInstance());
  EXPECT_EQ(Logger_getInstance()->level, 5);
  EXPECT_EQ(OpenOn(logPath), 1);
  EXPECT_EQ(kmxtest::ReadFile(logPath).find("libquintara"), std::string::npos);
  client.Close();
}

}  // namespace
