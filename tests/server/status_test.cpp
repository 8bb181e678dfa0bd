// Server statistics, configuration, threads and SET commands: the request texts, the reply
// scans and the statistics exchange.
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

// The test's pid as decimal text, matching the pid attribute the framed builders write.
std::string Pid() { return std::to_string(::getpid()); }
// Opening and closing of a framed console request around a verb, with a newline on each inner
// side.
std::string Open(const std::string& verb) {
  return "<kmxConsoleRequest pid=\"" + Pid() + "\"><" + verb + ">\n";
}
std::string Close(const std::string& verb) { return "\n</" + verb + "></kmxConsoleRequest>"; }

// The text a builder returned ("<null>" for none), released; the length is read after the
// builder ran.
std::string Take(char* text, const int& length) {
  // A null result becomes a marker text, so the comparison fails readably.
  if (text == nullptr) return "<null>";
  // Copied by the reported length, not to a terminator, then the builder's buffer is freed once.
  std::string out(text, static_cast<size_t>(length));
  std::free(text);
  return out;
}

// A reply with the body in the verb element inside kmxConsoleReply.
std::string Reply(const std::string& verb, const std::string& body) {
  return "<kmxConsoleReply><" + verb + ">" + body + "</" + verb + "></kmxConsoleReply>";
}

TEST(ServerStatusRequests, ExactBytes) {
  int length = -1;
  // BuildServerStatsRequest writes neither a pid nor newlines, unlike BuildServerStatisticsRequest
  // below, which uses the framed form.
  EXPECT_EQ(Take(BuildServerStatsRequest(3, &length), length),
            "<kmxConsoleRequest><serverStatistics><versionTag>3</versionTag>"
            "</serverStatistics></kmxConsoleRequest>");
  EXPECT_EQ(Take(BuildServerStatisticsRequest(nullptr, 1, &length), length),
            Open("serverStatistics") + "<versionTag>1</versionTag>" + Close("serverStatistics"));
  // Version 1 of the configuration request holds only the version; version 2 adds the name and the
  // set value.
  EXPECT_EQ(Take(BuildServerConfigRequest(nullptr, 1, &length), length),
            Open("serverConfig") + "<versionTag>1</versionTag>" + Close("serverConfig"));
  EXPECT_EQ(Take(BuildServerConfigRequest(nullptr, 2, &length, "LOG_LEVEL", "INFO"), length),
            Open("serverConfig") +
                "<versionTag>2</versionTag><name>LOG_LEVEL</name><set>INFO</set>" +
                Close("serverConfig"));
  EXPECT_EQ(Take(BuildThreadsRequest(&length), length), Open("threads") + Close("threads"));
}

TEST(ServerStatusRequests, ConfigurationVersionsAndArguments) {
  int length = 0;
  // Versions 0 and 3 are refused, and version 2 needs both name and value; each refusal gives a
  // null result.
  EXPECT_EQ(BuildServerConfigRequest(nullptr, 0, &length), nullptr);
  EXPECT_EQ(BuildServerConfigRequest(nullptr, 3, &length), nullptr);
  EXPECT_EQ(BuildServerConfigRequest(nullptr, 2, &length, nullptr, "x"), nullptr);
  EXPECT_EQ(BuildServerConfigRequest(nullptr, 2, &length, "x", nullptr), nullptr);
  // Name and value of 5000 characters each: the buffer grows with them.
  std::string name(5000, 'n'), value(5000, 'v');
  // 5000 characters each are written in full.
  EXPECT_EQ(Take(BuildServerConfigRequest(nullptr, 2, &length, name.c_str(), value.c_str()),
                 length),
            Open("serverConfig") + "<versionTag>2</versionTag><name>" + name + "</name><set>" +
                value + "</set>" + Close("serverConfig"));
}

TEST(ServerStatusRequests, SetCommandForms) {
  // Every SET request starts with versionTag and attributes, written as the numbers given.
  const std::string head = Open("set") + "<versionTag>1</versionTag><attributes>1</attributes>";
  char name[] = "LOG_LEVEL";
  char value[] = "DEBUG";
  char empty[] = "";
  int length = 0;
  // Without a name the request asks to browse instead.
  EXPECT_EQ(Take(BuildSetCommandRequest(&length, 1, 1, nullptr, nullptr), length),
            head + "<browse>1</browse>" + Close("set"));
  EXPECT_EQ(Take(BuildSetCommandRequest(&length, 1, 1, name, nullptr), length),
            head + "<name>LOG_LEVEL</name>" + Close("set"));
  // A null value and an empty value both leave out the string element.
  EXPECT_EQ(Take(BuildSetCommandRequest(&length, 1, 1, name, empty), length),
            head + "<name>LOG_LEVEL</name>" + Close("set"));
  EXPECT_EQ(Take(BuildSetCommandRequest(&length, 1, 1, name, value), length),
            head + "<name>LOG_LEVEL</name><string>DEBUG</string>" + Close("set"));
  // Version 2 and attributes 7 appear as given.
  EXPECT_EQ(Take(BuildSetCommandRequest(&length, 2, 7, name, value), length),
            Open("set") + "<versionTag>2</versionTag><attributes>7</attributes>"
                          "<name>LOG_LEVEL</name><string>DEBUG</string>" + Close("set"));
  // A value without a name is refused with a null result.
  EXPECT_EQ(BuildSetCommandRequest(&length, 1, 1, nullptr, value), nullptr);
  // A name longer than the fixed part of the buffer: the buffer is sized for it as well.
  std::string longName(3000, 'N');
  std::string longValue(4000, 'V');
  // 3000 and 4000 characters are written in full.
  EXPECT_EQ(Take(BuildSetCommandRequest(&length, 1, 1, longName.data(), longValue.data()),
                 length),
            head + "<name>" + longName + "</name><string>" + longValue + "</string>" +
                Close("set"));
}

// ---- Statistics entries.

std::string Entry(const std::string& name, const std::string& type, const std::string& value) {
  // One statistics entry: a parm element with the name, the value's type as an attribute and the
  // value, ending in a newline.
  return "<parm><name>" + name + "</name><value type=\"" + type + "\">" + value +
         "</value></parm>\n";
}

// A statistics reply of version 1 with the given entries after the versionTag.
std::string StatsReply(const std::string& entries) {
  return Reply("serverStatistics", "<versionTag>1</versionTag>" + entries);
}

struct Seen {
  std::vector<std::string> names, types, values;
  // stopAt is 1-based, so stopAt 2 returns 5 on the second entry.
  int stopAt = 0;  // return 5 on this call (1-based); 0: never
  int calls = 0;
};

// The callback GetServerStats calls for each entry: data points at the entry's text, length bytes
// long, so data + length - 1 is its last byte.
int OnEntry(void* context, char* data, unsigned int length) {
  auto* seen = static_cast<Seen*>(context);
  ++seen->calls;
  // The value buffer is 64 bytes and its size is passed to the parser.
  char name[KMX_PARM_NAME_SIZE], type[KMX_PARM_TYPE_SIZE], value[64];
  unsigned int rc = XMLParseParmEntry(data, data + length - 1, name, type, value, sizeof value);
  // A parse failure returns 100 plus its code, so it cannot be mistaken for the stop code 5.
  if (rc != 0) return 100 + static_cast<int>(rc);
  seen->names.push_back(name);
  seen->types.push_back(type);
  seen->values.push_back(value);
  // A nonzero return stops the walk.
  return seen->calls == seen->stopAt ? 5 : 0;
}

// Uses the peer and the log the ConsoleDaemonTest base provides.
class ServerStats : public kmxtest::ConsoleDaemonTest {};

TEST_F(ServerStats, EntriesReachTheCallbackInOrder) {
  peer.Push(PeerReply::Ok(StatsReply(Entry("packetsAccepted", "unsignedLong", "12") +
                                     Entry("serverName", "string", "FS1") +
                                     Entry("load", "float", "0.5"))));
  Seen seen;
  // The log is passed as the logger and seen as the callback's context.
  EXPECT_EQ(GetServerStats(1, OnEntry, log.get(), &seen), 0u);
  EXPECT_EQ(seen.names, (std::vector<std::string>{"packetsAccepted", "serverName", "load"}));
  EXPECT_EQ(seen.types, (std::vector<std::string>{"unsignedLong", "string", "float"}));
  EXPECT_EQ(seen.values, (std::vector<std::string>{"12", "FS1", "0.5"}));
  ASSERT_EQ(peer.Count(), 1u);
  EXPECT_EQ(peer.Last().code, 0xDEADBEEFu);
  // The statistics exchange sends the unframed request, without pid or newlines.
  EXPECT_EQ(peer.Last().body, "<kmxConsoleRequest><serverStatistics><versionTag>1</versionTag>"
                              "</serverStatistics></kmxConsoleRequest>");
  // The dump level records two texts: the request and the reply.
  EXPECT_EQ(log.Of("dump").size(), 2u);  // request and reply
}

TEST_F(ServerStats, StoppingCallbackAndEmptyList) {
  const std::string three = Entry("a", "int", "1") + Entry("b", "int", "2") + Entry("c", "int", "3");
  peer.Push(PeerReply::Ok(StatsReply(three)));
  Seen stopping;
  stopping.stopAt = 2;
  // Returning 5 on the second entry ends the walk with 5 as the result; the third entry never
  // reaches the callback.
  EXPECT_EQ(GetServerStats(1, OnEntry, nullptr, &stopping), 5u);
  EXPECT_EQ(stopping.calls, 2);

  peer.Push(PeerReply::Ok(StatsReply("")));
  Seen none;
  // An empty list gives 0 and no callback calls.
  EXPECT_EQ(GetServerStats(1, OnEntry, nullptr, &none), 0u);
  EXPECT_EQ(none.calls, 0);
}

TEST_F(ServerStats, FailuresAndRefusals) {
  Seen seen;
  // A null callback is refused with 22 before any request is sent.
  EXPECT_EQ(GetServerStats(1, nullptr, log.get(), &seen), 22u);
  EXPECT_EQ(peer.Count(), 0u);

  peer.Push(PeerReply::Status(5));
  EXPECT_EQ(GetServerStats(1, OnEntry, log.get(), &seen), 5u);
  // A failing status from the peer is returned and written to the error log with its code.
  EXPECT_EQ(log.Of("error"), std::vector<std::string>{"IPCServRequest rc=5"});

  peer.Push(PeerReply::Ok(
      "<kmxConsoleReply><result value=\"17\"><description>busy</description></result>"
      "</kmxConsoleReply>"));
  // A result element in the reply makes its value, 17, the result; the callback is never called.
  EXPECT_EQ(GetServerStats(1, OnEntry, nullptr, &seen), 17u);
  EXPECT_EQ(seen.calls, 0);
}

TEST(ServerStatsScan, WalkPositionsAndEnds) {
  std::string reply = StatsReply("<parm/>" + Entry("a", "int", "1"));
  int offset = 0;
  char* data = nullptr;
  int length = -1;
  ASSERT_EQ(ScanServerStatsReply(reply.data(), static_cast<int>(reply.size()), &offset, &data,
                                 &length),
            0u);
  // A self-closing parm gives length 0.
  EXPECT_EQ(length, 0);  // <parm/>
  ASSERT_EQ(ScanServerStatsReply(reply.data(), static_cast<int>(reply.size()), &offset, &data,
                                 &length),
            0u);
  // data points into the reply at the parm's content, which is not terminated, so it is read by
  // length.
  EXPECT_EQ(std::string(data, static_cast<size_t>(length)),
            "<name>a</name><value type=\"int\">1</value>");
  // No parm left gives 22; an offset at the end of the text gives 34.
  EXPECT_EQ(ScanServerStatsReply(reply.data(), static_cast<int>(reply.size()), &offset, &data,
                                 &length),
            22u);
  offset = static_cast<int>(reply.size());
  EXPECT_EQ(ScanServerStatsReply(reply.data(), static_cast<int>(reply.size()), &offset, &data,
                                 &length),
            34u);
  offset = 0;
  // A length of 0 and a reply of another verb both give 22.
  EXPECT_EQ(ScanServerStatsReply(reply.data(), 0, &offset, &data, &length), 22u);
  std::string other = Reply("threads", "<parm>x</parm>");
  EXPECT_EQ(ScanServerStatsReply(other.data(), static_cast<int>(other.size()), &offset, &data,
                                 &length),
            22u);
}

// ---- Statistics record.

const char kStatistics[] =
    "  <kmxConsoleReply><serverStatistics><versionTag>1</versionTag>"
    "<packetsAccepted>0x10</packetsAccepted><packetsDumped>010</packetsDumped>"
    "<kmxRequests>18446744073709551615</kmxRequests><kmxDuplicateReplies>4</kmxDuplicateReplies>"
    "<bytesRead>5000000000</bytesRead><bytesWritten>6</bytesWritten>"
    "<serverUpTime>0xFFFFFFFF</serverUpTime><logAllowed>-1</logAllowed>"
    "<maximumConnectionSlots>010</maximumConnectionSlots>"
    "<peakConnectionSlots>9</peakConnectionSlots><connectionSlotsInUse>10</connectionSlotsInUse>"
    "<connectionSlotsAvailable>11</connectionSlotsAvailable>"
    "<numberOfOpenFiles>12</numberOfOpenFiles><numberOfMountedVolumes>13</numberOfMountedVolumes>"
    "</serverStatistics></kmxConsoleReply>";

TEST(ServerStatisticsScan, FillsTheRecord) {
  std::string reply = kStatistics;
  unsigned int version = 0;
  // The record starts zeroed, so each figure checked below was written by the scan.
  ServerStatistics_v1 stats{};
  ASSERT_EQ(ScanServerStatisticsReply(reply.data(), static_cast<int>(reply.size()), &version,
                                      &stats),
            0u);
  EXPECT_EQ(version, 1u);
  // "0x10" is read as 16 and "010" as 8, so these counters take hexadecimal and octal forms.
  EXPECT_EQ(stats.packetsAccepted, 16u);
  EXPECT_EQ(stats.packetsDumped, 8u);
  // The largest 64-bit value, 18446744073709551615, is read in full, and 5000000000 needs more
  // than 32 bits.
  EXPECT_EQ(stats.kmxRequests, UINT64_MAX);
  EXPECT_EQ(stats.kmxDuplicateReplies, 4u);
  EXPECT_EQ(stats.bytesRead, 5000000000u);
  EXPECT_EQ(stats.bytesWritten, 6u);
  EXPECT_EQ(stats.serverUpTime, 0xFFFFFFFFu);
  // logAllowed is signed and takes -1.
  EXPECT_EQ(stats.logAllowed, -1);
  EXPECT_EQ(stats.maximumConnectionSlots, 10);  // decimal: the leading 0 is no octal mark
  EXPECT_EQ(stats.peakConnectionSlots, 9);
  EXPECT_EQ(stats.connectionSlotsInUse, 10);
  EXPECT_EQ(stats.connectionSlotsAvailable, 11);
  EXPECT_EQ(stats.numberOfOpenFiles, 12);
  EXPECT_EQ(stats.numberOfMountedVolumes, 13);
}

TEST(ServerStatisticsScan, VersionRecordAndMissingFields) {
  std::string reply = kStatistics;
  // A null record still lets the version be read, with result 0.
  unsigned int version = 0;
  EXPECT_EQ(ScanServerStatisticsReply(reply.data(), static_cast<int>(reply.size()), &version,
                                      nullptr),
            0u);
  EXPECT_EQ(version, 1u);

  std::string two = reply;
  // Version 2 with a version 1 record gives 22: the version is reported, the record stays zeroed.
  two.replace(two.find(">1<"), 3, ">2<");
  ServerStatistics_v1 stats{};
  EXPECT_EQ(ScanServerStatisticsReply(two.data(), static_cast<int>(two.size()), &version, &stats),
            22u);
  EXPECT_EQ(version, 2u);
  EXPECT_EQ(stats.packetsAccepted, 0u);

  // Without "logAllowed": the fields before it are filled, the rest stays.
  std::string cut = reply;
  size_t from = cut.find("<logAllowed>");
  // Removes the logAllowed element up to the next one.
  cut.erase(from, cut.find("<maximumConnectionSlots>") - from);
  stats = ServerStatistics_v1{};
  // 77 marks a field after the gap, to show it is not written.
  stats.maximumConnectionSlots = 77;
  EXPECT_EQ(ScanServerStatisticsReply(cut.data(), static_cast<int>(cut.size()), &version, &stats),
            22u);
  // Fields before logAllowed are filled; the scan stops there with 22.
  EXPECT_EQ(stats.serverUpTime, 0xFFFFFFFFu);
  EXPECT_EQ(stats.maximumConnectionSlots, 77);

  std::string noVersion = "<kmxConsoleReply><serverStatistics></serverStatistics></kmxConsoleReply>";
  // No versionTag, or a reply of another verb, gives 22.
  EXPECT_EQ(ScanServerStatisticsReply(noVersion.data(), static_cast<int>(noVersion.size()),
                                      &version, nullptr),
            22u);
  std::string none = "<kmxConsoleReply><threads/></kmxConsoleReply>";
  EXPECT_EQ(ScanServerStatisticsReply(none.data(), static_cast<int>(none.size()), &version,
                                      nullptr),
            22u);
}

// ---- Server configuration.

std::string ConfigV1(const std::string& name) {
  // A version 1 configuration reply with the given server name and fixed values for the other
  // fields.
  return Reply("serverConfig",
               "<versionTag>1</versionTag><kmxServerName>" + name +
                   "</kmxServerName><kmxServerProductVersion>7.1</kmxServerProductVersion>"
                   "<kmxServerFileServerVersion>5.70</kmxServerFileServerVersion>"
                   "<kmxServerVersion>2.4.1</kmxServerVersion>"
                   "<kmxAllowUncryptedPasswords>1</kmxAllowUncryptedPasswords>"
                   "<kmxMixedModePath>0</kmxMixedModePath><kmxOSLanguageID>4</kmxOSLanguageID>"
                   "<kmxBoundaryCheck>-2</kmxBoundaryCheck><kmxFileCommit>3</kmxFileCommit>"
                   "<kmxLocalLoginInfo>6</kmxLocalLoginInfo>");
}

TEST(ServerConfigScan, VersionOne) {
  // Leading newline and blank before the reply are skipped.
  std::string reply = "\n " + ConfigV1("FS1");
  unsigned int version = 0;
  ServerConfigInfo_v1 info{};
  ASSERT_EQ(ScanServerConfigReply(reply.data(), static_cast<int>(reply.size()), &version, &info),
            0u);
  EXPECT_EQ(version, 1u);
  EXPECT_STREQ(info.kmxServerName, "FS1");
  EXPECT_STREQ(info.kmxServerProductVersion, "7.1");
  EXPECT_STREQ(info.kmxServerFileServerVersion, "5.70");
  EXPECT_STREQ(info.kmxServerVersion, "2.4.1");
  EXPECT_EQ(info.kmxAllowUncryptedPasswords, 1);
  EXPECT_EQ(info.kmxMixedModePath, 0);
  EXPECT_EQ(info.kmxOSLanguageID, 4);
  EXPECT_EQ(info.kmxBoundaryCheck, -2);
  EXPECT_EQ(info.kmxFileCommit, 3);
  EXPECT_EQ(info.kmxLocalLoginInfo, 6);
}

TEST(ServerConfigScan, TextsAreBoundedByTheirFields) {
  // 127 characters fit the name field; 128 are refused.
  std::string fits = ConfigV1(std::string(127, 'a'));
  ServerConfigInfo_v1 info{};
  unsigned int version = 0;
  ASSERT_EQ(ScanServerConfigReply(fits.data(), static_cast<int>(fits.size()), &version, &info), 0u);
  EXPECT_EQ(std::string(info.kmxServerName), std::string(127, 'a'));

  std::string tooLong = ConfigV1(std::string(128, 'b'));
  // Every byte is set to 0x5A, so the check below proves a refused reply writes no byte of the
  // record.
  std::memset(&info, 0x5A, sizeof info);
  EXPECT_EQ(ScanServerConfigReply(tooLong.data(), static_cast<int>(tooLong.size()), &version,
                                  &info),
            22u);
  for (size_t i = 0; i < sizeof info; ++i)
    ASSERT_EQ(reinterpret_cast<unsigned char*>(&info)[i], 0x5A) << i;
}

TEST(ServerConfigScan, VersionTwoAndOthers) {
  const std::string longName(4095, 'n');
  std::string reply = Reply("serverConfig", "<versionTag>2</versionTag><name>" + longName +
                                                "</name><set>ON</set>");
  unsigned int version = 0;
  // calloc gives a zeroed version 2 record; it is freed at the end of the test.
  auto* set = static_cast<ServerConfigSet_v2*>(std::calloc(1, sizeof(ServerConfigSet_v2)));
  ASSERT_EQ(ScanServerConfigReply(reply.data(), static_cast<int>(reply.size()), &version, set), 0u);
  EXPECT_EQ(version, 2u);
  // A 4095-character name fits.
  EXPECT_EQ(std::string(set->name), longName);
  EXPECT_STREQ(set->value, "ON");

  // A 4096-character value is refused with 22.
  std::string tooLong = Reply("serverConfig", "<versionTag>2</versionTag><name>n</name><set>" +
                                                  std::string(4096, 'v') + "</set>");
  EXPECT_EQ(ScanServerConfigReply(tooLong.data(), static_cast<int>(tooLong.size()), &version, set),
            22u);
  std::string noSet = Reply("serverConfig", "<versionTag>2</versionTag><name>n</name>");
  // A missing set element gives 22.
  EXPECT_EQ(ScanServerConfigReply(noSet.data(), static_cast<int>(noSet.size()), &version, set), 22u);
  std::string three = Reply("serverConfig", "<versionTag>3</versionTag>");
  // Version 3 is refused with a record but accepted without one, reporting version 3.
  EXPECT_EQ(ScanServerConfigReply(three.data(), static_cast<int>(three.size()), &version, set), 22u);
  EXPECT_EQ(ScanServerConfigReply(three.data(), static_cast<int>(three.size()), &version, nullptr),
            0u);
  EXPECT_EQ(version, 3u);
  // Without the kmxConsoleReply envelope the reply is refused with 22.
  std::string bare = "<serverConfig><versionTag>1</versionTag></serverConfig>";
  EXPECT_EQ(ScanServerConfigReply(bare.data(), static_cast<int>(bare.size()), &version, nullptr),
            22u);
  std::free(set);
}

// ---- Threads.

const char kThreads[] =
    "<kmxConsoleReply><threads><currAsynceDirThreads>1</currAsynceDirThreads>"
    "<maxAsynceDirThreads>2</maxAsynceDirThreads><peakAsynceDirThreads>3</peakAsynceDirThreads>"
    "<currQueuedeDirRequests>4</currQueuedeDirRequests>"
    "<peakQueuedeDirRequests>5</peakQueuedeDirRequests><activeSSGThreads>6</activeSSGThreads>"
    "<addlSSGThreads>7</addlSSGThreads><totalKMXStreams>8</totalKMXStreams>"
    "<averageSSGThreadLoad>2.5</averageSSGThreadLoad><peakSSGThreads>10</peakSSGThreads>"
    "<peakKMXStreams>11</peakKMXStreams>"
    "<peakAverageSSGThreadLoad>0.125</peakAverageSSGThreadLoad></threads></kmxConsoleReply>";

TEST(ThreadsScan, FillsEveryFigure) {
  std::string reply = kThreads;
  ServerThreadsInfo threads{};
  testing::internal::CaptureStderr();
  ASSERT_EQ(ScanThreadsReply(reply.data(), static_cast<int>(reply.size()), &threads), 0u);
  // With every figure present nothing is written to stderr.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The eight integer figures hold 1 to 8 in order in the reply.
  const int32_t ints[] = {threads.currAsynceDirThreads, threads.maxAsynceDirThreads,
                          threads.peakAsynceDirThreads, threads.currQueuedeDirRequests,
                          threads.peakQueuedeDirRequests, threads.activeSSGThreads,
                          threads.addlSSGThreads, threads.totalKMXStreams};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ints[i], i + 1);
  EXPECT_FLOAT_EQ(threads.averageSSGThreadLoad, 2.5f);
  EXPECT_EQ(threads.peakSSGThreads, 10);
  EXPECT_EQ(threads.peakKMXStreams, 11);
  EXPECT_FLOAT_EQ(threads.peakAverageSSGThreadLoad, 0.125f);
}

TEST(ThreadsScan, MissingAndEmptyFiguresAreReportedAndSkipped) {
  std::string reply = kThreads;
  size_t from = reply.find("<peakSSGThreads>");
  // Removes peakSSGThreads, then makes totalKMXStreams empty.
  reply.erase(from, reply.find("<peakKMXStreams>") - from);
  reply.replace(reply.find("<totalKMXStreams>8</totalKMXStreams>"),
                std::strlen("<totalKMXStreams>8</totalKMXStreams>"), "<totalKMXStreams/>");
  ServerThreadsInfo threads{};
  threads.peakSSGThreads = 99;
  threads.totalKMXStreams = 98;
  testing::internal::CaptureStderr();
  ASSERT_EQ(ScanThreadsReply(reply.data(), static_cast<int>(reply.size()), &threads), 0u);
  // Each bad figure is reported on stderr and skipped; the scan still returns 0.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\nScanThreadsReply:Error- failed for totalKMXStreams, data is null!\n"
            "\nScanThreadsReply:Error- failed for peakSSGThreads, err = 2!\n");
  // Skipped figures keep their earlier values, 99 and 98, while the others are filled.
  EXPECT_EQ(threads.peakSSGThreads, 99);
  EXPECT_EQ(threads.totalKMXStreams, 98);
  EXPECT_EQ(threads.addlSSGThreads, 7);
  EXPECT_EQ(threads.peakKMXStreams, 11);

  // A null record, a reply of another verb and a length of 0 each give 22.
  EXPECT_EQ(ScanThreadsReply(reply.data(), static_cast<int>(reply.size()), nullptr), 22u);
  std::string none = Reply("serverConfig", "<peakSSGThreads>1</peakSSGThreads>");
  EXPECT_EQ(ScanThreadsReply(none.data(), static_cast<int>(none.size()), &threads), 22u);
  EXPECT_EQ(ScanThreadsReply(none.data(), 0, &threads), 22u);
}

// ---- SET command replies.

struct SetWalk {
  std::vector<std::string> names, values;
  std::vector<unsigned int> results;
};

// Calls ScanSetCommandReply first with no buffers, then with both buffers while it returns 0 or
// 75, at most about 100 times; names and values are kept only for 0.
SetWalk WalkSet(std::string reply) {
  SetWalk walk;
  // Both buffers are KMX_SET_TEXT_SIZE bytes.
  std::vector<char> name(KMX_SET_TEXT_SIZE), value(KMX_SET_TEXT_SIZE);
  int offset = 0;
  // The first call, without buffers, returns 0 and copies nothing, yet the later calls still
  // return all four names, so it uses up no entry.
  unsigned int rc = ScanSetCommandReply(reply.data(), static_cast<int>(reply.size()), &offset,
                                        nullptr, nullptr);
  walk.results.push_back(rc);
  for (int guard = 0; rc == 0 || rc == 75; ++guard) {
    if (guard > 100) break;
    rc = ScanSetCommandReply(reply.data(), static_cast<int>(reply.size()), &offset, name.data(),
                             value.data());
    walk.results.push_back(rc);
    if (rc == 0) {
      walk.names.push_back(name.data());
      walk.values.push_back(value.data());
    }
  }
  return walk;
}

TEST(SetCommandScan, BrowseEntries) {
  SetWalk walk = WalkSet(Reply("set", "<name value=\"v\">n</name><name>bare</name>"
                                      "<name value=\"\">empty</name><name value=\"2.5\">UID</name>"));
  // A name without a value attribute and one with an empty attribute both give an empty value.
  EXPECT_EQ(walk.names, (std::vector<std::string>{"n", "bare", "empty", "UID"}));
  EXPECT_EQ(walk.values, (std::vector<std::string>{"v", "", "", "2.5"}));
  // The first 0 is the call without buffers; four entries give 0 each, then 22 ends the walk.
  EXPECT_EQ(walk.results, (std::vector<unsigned int>{0, 0, 0, 0, 0, 22}));
}

TEST(SetCommandScan, OverlongEntryIsSteppedOver) {
  const std::string fits(4095, 'f');
  SetWalk walk = WalkSet(Reply("set", "<name value=\"1\">" + std::string(4096, 'x') +
                                          "</name><name value=\"" + std::string(4096, 'y') +
                                          "\">A</name><name value=\"" + fits + "\">" + fits +
                                          "</name>"));
  // A 4096-character name and a 4096-character value are each stepped over with 75; 4095 of each
  // fit and give 0, then 22.
  EXPECT_EQ(walk.results, (std::vector<unsigned int>{0, 75, 75, 0, 22}));
  EXPECT_EQ(walk.names, std::vector<std::string>{fits});
  EXPECT_EQ(walk.values, std::vector<std::string>{fits});
}

TEST(SetCommandScan, ValueOnlyNeitherAndEnds) {
  std::string reply = Reply("set", "<name>LOG_LEVEL</name><string>INFO</string>");
  const int length = static_cast<int>(reply.size());
  char value[KMX_SET_TEXT_SIZE];
  int offset = 0;
  // With only the value buffer, a name element followed by a string element gives the string's
  // text.
  ASSERT_EQ(ScanSetCommandReply(reply.data(), length, &offset, nullptr, value), 0u);
  EXPECT_STREQ(value, "INFO");
  // A second scan finds no more and returns 22; a later call without buffers returns 34, as does
  // one with the offset at the end.
  EXPECT_EQ(ScanSetCommandReply(reply.data(), length, &offset, nullptr, value), 22u);
  EXPECT_EQ(ScanSetCommandReply(reply.data(), length, &offset, nullptr, nullptr), 34u);
  offset = length;
  EXPECT_EQ(ScanSetCommandReply(reply.data(), length, &offset, nullptr, value), 34u);

  offset = 0;
  // A length of 0, a reply of another verb and a null offset each give 22.
  EXPECT_EQ(ScanSetCommandReply(reply.data(), 0, &offset, nullptr, nullptr), 22u);
  std::string noSet = Reply("serverConfig", "<name>a</name>");
  EXPECT_EQ(ScanSetCommandReply(noSet.data(), static_cast<int>(noSet.size()), &offset, nullptr,
                                nullptr),
            22u);
  EXPECT_EQ(ScanSetCommandReply(reply.data(), length, nullptr, nullptr, nullptr), 22u);
}

}  // namespace
