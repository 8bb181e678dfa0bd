// Server status, SET parameters, diagnostics and log levels, the article service and the
// storage bridge's diagnostics against the simulator, each on its main path and with its
// refusal, with the state they change read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/sim_fixture.h"
#include "kmxclient.h"

namespace {

using kmxtest::SimTest;

// Sends a built request to `socket` (the library socket name when null) with `code`; the
// reply text, or a failure.
struct Sent {
  unsigned rc = 0;
  std::string reply;
};

// Owns `request` and frees it on every path except the null one, which returns 12 without sending.
// A named socket goes through IPCServRequestEx; otherwise the library socket is used. When the
// transport succeeds, rc becomes CheckForError's result on the reply text.
Sent SendText(char* request, int length, const char* socket = nullptr,
              unsigned code = IPC_REQ_CONSOLE) {
  Sent sent;
  EXPECT_NE(request, nullptr);
  if (request == nullptr) return {12, {}};
  unsigned long replyLength = 0;
  char* reply = nullptr;
  sent.rc = socket ? IPCServRequestEx(socket, code, length, request, &replyLength, &reply)
                   : IPCServRequest(code, length, request, &replyLength, &reply);
  std::free(request);
  // Copies exactly replyLength bytes, then frees the buffer. The scans below work on this copy.
  if (reply) sent.reply.assign(reply, replyLength);
  std::free(reply);
  if (sent.rc == 0)
    sent.rc = CheckForError(static_cast<unsigned>(sent.reply.size()), sent.reply.data(), nullptr);
  return sent;
}

// Builds with `build(&length)` first, then sends.
template <typename Build>
Sent Send(Build&& build) {
  int length = 0;
  char* request = build(&length);
  return SendText(request, length);
}

TEST_F(SimTest, StatisticsRecordAndEntries) {
  // Version 1 asks for the statistics record.
  Sent sent = Send([&](int* n) { return BuildServerStatisticsRequest(nullptr, 1, n); });
  ASSERT_EQ(sent.rc, 0u);
  unsigned version = 0;
  ServerStatistics_v1 stats{};
  ASSERT_EQ(ScanServerStatisticsReply(sent.reply.data(), static_cast<int>(sent.reply.size()),
                                      &version, &stats),
            0u);
  EXPECT_EQ(version, 1u);
  EXPECT_EQ(stats.connectionSlotsInUse, 12);
  EXPECT_EQ(stats.numberOfOpenFiles, 12);
  EXPECT_EQ(stats.numberOfMountedVolumes, 4);
  EXPECT_EQ(stats.maximumConnectionSlots, 1000);

  std::map<std::string, std::pair<std::string, std::string>> entries;
  ASSERT_EQ(GetServerStats(
                1,
                [](void* context, char* data, unsigned size) {
                  // The value buffer is 256 bytes and its size is passed on. The end pointer
                  // handed to the parser is the entry's last byte.
                  char name[KMX_PARM_NAME_SIZE], type[KMX_PARM_TYPE_SIZE], value[256];
                  // A parse failure returns 1 to GetServerStats, and the entry is not stored.
                  if (XMLParseParmEntry(data, data + size - 1, name, type, value, sizeof value))
                    return 1;
                  (*static_cast<std::map<std::string, std::pair<std::string, std::string>>*>(
                      context))[name] = {type, value};
                  return 0;
                },
                nullptr, &entries),
            0u);
  EXPECT_EQ(entries["numberOfOpenFiles"], std::make_pair(std::string("int"), std::string("12")));
  EXPECT_EQ(entries["serverName"].second, "KMXDEMO");

  // Clearing a connection shows in the figures.
  EXPECT_EQ(ClearAConnection(2), 0u);
  sent = Send([&](int* n) { return BuildServerStatisticsRequest(nullptr, 1, n); });
  ASSERT_EQ(ScanServerStatisticsReply(sent.reply.data(), static_cast<int>(sent.reply.size()),
                                      &version, &stats),
            0u);
  // Clearing station 2 frees one slot (12 to 11) and closes the three files it held open (12 to
  // 9).
  EXPECT_EQ(stats.connectionSlotsInUse, 11);
  EXPECT_EQ(stats.numberOfOpenFiles, 9);
}

TEST_F(SimTest, ConfigurationAndThreads) {
  Sent sent = Send([&](int* n) { return BuildServerConfigRequest(nullptr, 1, n); });
  ASSERT_EQ(sent.rc, 0u);
  unsigned version = 0;
  ServerConfigInfo_v1 config{};
  ASSERT_EQ(ScanServerConfigReply(sent.reply.data(), static_cast<int>(sent.reply.size()),
                                  &version, &config),
            0u);
  EXPECT_STREQ(config.kmxServerName, "KMXDEMO");

  char name[] = "cacheMode", value[] = "lazy";
  // A version 2 request carries a name and a value. Its reply scans into ServerConfigSet_v2, which
  // echoes both.
  sent = Send([&](int* n) { return BuildServerConfigRequest(nullptr, 2, n, name, value); });
  ASSERT_EQ(sent.rc, 0u);
  auto set = std::make_unique<ServerConfigSet_v2>();
  ASSERT_EQ(ScanServerConfigReply(sent.reply.data(), static_cast<int>(sent.reply.size()),
                                  &version, set.get()),
            0u);
  EXPECT_EQ(version, 2u);
  EXPECT_STREQ(set->name, "cacheMode");
  EXPECT_STREQ(set->value, "lazy");

  sent = Send([&](int* n) { return BuildThreadsRequest(n); });
  ASSERT_EQ(sent.rc, 0u);
  ServerThreadsInfo threads{};
  ASSERT_EQ(ScanThreadsReply(sent.reply.data(), static_cast<int>(sent.reply.size()), &threads),
            0u);
  EXPECT_EQ(threads.maxAsynceDirThreads, 32);
  EXPECT_FLOAT_EQ(threads.peakAverageSSGThreadLoad, 2.5f);
}

TEST_F(SimTest, SetParametersRoundTrip) {
  kmx_server_config_info_t info{};
  ASSERT_EQ(KmxlibGetServerConfig(&info), 0u);
  EXPECT_EQ(info.concurrent_async_requests, 32);
  EXPECT_DOUBLE_EQ(info.uid_update_period, 1200.5);
  EXPECT_STREQ(info.kmx_file_server_name, "KMXDEMO");
  EXPECT_STREQ(info.kmx2zaf_log_level, "WARNING");

  // The same "64" is reused below as the value for the unknown parameter.
  char value[] = "64";
  ASSERT_EQ(KmxlibSetServerConfig(KMX_CONF_CONCURRENT_ASYNC_REQUESTS, value), 0u);
  // The level is given as "Debug" and read back as "DEBUG".
  ASSERT_EQ(KmxlibSetKmx2ZafLogLevel("Debug"), 0u);
  info = {};
  ASSERT_EQ(KmxlibGetServerConfig(&info), 0u);
  EXPECT_EQ(info.concurrent_async_requests, 64);
  EXPECT_STREQ(info.kmx2zaf_log_level, "DEBUG");

  // Refusals: a parameter the server does not know; a level word it does not know.
  char unknown[] = "NO_SUCH_PARAMETER";
  EXPECT_EQ(Send([&](int* n) { return BuildSetCommandRequest(n, 1, 1, unknown, value); }).rc, 22u);
  EXPECT_EQ(KmxlibSetKmx2ZafLogLevel("loud"), 22u);
}

TEST_F(SimTest, DiagnosticsLevelAndValues) {
  Sent sent = Send([&](int* n) { return BuildDiagRequest(n, 3, 0); });
  ASSERT_EQ(sent.rc, 0u);
  std::map<std::string, int> values;
  char value[256];
  int number = 0;
  // ScanDiagReply moves `offset` forward and returns 0 for each name/number pair. The loop ends at
  // the first non-zero result.
  for (int offset = 0; ScanDiagReply(sent.reply.data(), static_cast<int>(sent.reply.size()),
                                     &offset, value, &number) == 0;)
    values[value] = number;
  EXPECT_EQ(values["connections"], 12);
  EXPECT_EQ(values["resets"], 0);
  // The second request's figures show resets at 1 and requests at 0.
  sent = Send([&](int* n) { return BuildDiagRequest(n, 3, 1); });
  values.clear();
  for (int offset = 0; ScanDiagReply(sent.reply.data(), static_cast<int>(sent.reply.size()),
                                     &offset, value, &number) == 0;)
    values[value] = number;
  EXPECT_EQ(values["resets"], 1);
  EXPECT_EQ(values["requests"], 0);
}

using Article = std::tuple<std::string, unsigned, unsigned, unsigned>;

// A null name is recorded as "(null)", so the edit results, which carry no name, can still be
// compared.
int Collect(char* name, unsigned id, unsigned attributes, unsigned count, void* context) {
  static_cast<std::vector<Article>*>(context)->emplace_back(name ? name : "(null)", id,
                                                            attributes, count);
  return 0;
}

TEST_F(SimTest, ArticlesEnumerateGetEdit) {
  std::vector<Article> seen;
  ASSERT_EQ(EnumerateCSIArticles(kArticles, Collect, nullptr, &seen), 0u);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1], Article("Maintenance window on Sunday", 102, 3, 7));

  // Parallel arrays: id 110 gets attributes 0x40 and id 101 gets 0x2.
  unsigned ids[] = {110, 101}, attributes[] = {0x40, 0x2};
  seen.clear();
  ASSERT_EQ(EditCSIArticles(kArticles, Collect, nullptr, &seen, 2, ids, attributes), 0u);
  // Edit results come back with no name and a count of 0. The later get shows the names and counts
  // alongside the new attributes.
  EXPECT_EQ(seen, (std::vector<Article>{{"(null)", 110, 0x40, 0}, {"(null)", 101, 0x2, 0}}));
  seen.clear();
  ASSERT_EQ(GetCSIArticles(kArticles, Collect, nullptr, &seen, 2, ids), 0u);
  EXPECT_EQ(seen, (std::vector<Article>{{"Password policy", 110, 0x40, 19},
                                        {"Welcome to the demo server", 101, 0x2, 42}}));

  unsigned unknown[] = {999};
  // An id with no article gets 2.
  EXPECT_EQ(GetCSIArticles(kArticles, Collect, nullptr, &seen, 1, unknown), 2u);

  auto info = std::make_unique<CSIStandardInfo>();
  ASSERT_EQ(GetCSIInfo(kArticles, 1, nullptr, info.get()), 0u);
  EXPECT_STREQ(info->nameSpace, "LONG");
  EXPECT_EQ(CSILogRotate(kArticles, nullptr), 0u);
}

TEST_F(SimTest, StorageBridgeDiagnostics) {
  unsigned length = 0;
  char* request = BuildKMX2ZAFDiagRequestEx(&length, 2, 0, "verbose trace");
  // Goes to the storage bridge socket with the ZAF control code, not the console code.
  Sent sent = SendText(request, static_cast<int>(length), KMX2ZAF_SOCKET_NAME,
                       IPC_REQ_ZAF_CONTROL);
  ASSERT_EQ(sent.rc, 0u);
  std::map<std::string, unsigned> values;
  char name[256];
  unsigned value = 0;
  for (unsigned position = 0; ScanKMX2ZAFDiagReply(sent.reply.data(),
                                                   static_cast<int>(sent.reply.size()),
                                                   &position, name, &value) == 0;)
    values[name] = value;
  EXPECT_EQ(values["storageVolumes"], 2u);
  EXPECT_EQ(values["excludedVolumes"], 1u);
  std::vector<std::string> parameters;
  char text[256];
  // Reset to the full buffer size before every scan, in the loop's step as well, so each call gets
  // the whole capacity.
  unsigned size = sizeof text;
  for (unsigned position = 0;
       ScanKMX2ZAFDiagReplyEx(sent.reply.data(), static_cast<int>(sent.reply.size()), &position,
                              2, text, &size) == 0;
       size = sizeof text)
    parameters.push_back(text);
  // The parameter text sent as "verbose trace" comes back split at the space.
  EXPECT_EQ(parameters, (std::vector<std::string>{"verbose", "trace"}));
}

}  // namespace
