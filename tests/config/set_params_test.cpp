// The server's SET parameters: the numbered table, the lookups, the copy of one value into the
// record, and the two management calls against a scripted kmxserv and the stand-in console
// tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "support/console_tool.h"
#include "support/fake_peer.h"
#include "support/isolation.h"

using kmxtest::FakePeer;
using kmxtest::PeerReply;

namespace {

// The table has 46 entries, each stored at the index equal to its number. Entry 0 is the start
// marker, 1 to 44 are the parameters, and entry 45 has a null name and ends the table.
TEST(SetParameterTable, NumbersAndNames) {
  ASSERT_EQ(sizeof kmx_set_conf_map / sizeof kmx_set_conf_map[0], 46u);
  for (int i = 0; i < 46; ++i) EXPECT_EQ(kmx_set_conf_map[i].number, i);
  EXPECT_STREQ(kmx_set_conf_map[0].name, "KMX_CONF_START");
  EXPECT_STREQ(kmx_set_conf_map[1].name, "MAXIMUM_CACHED_FILES_PER_SUBDIRECTORY");
  EXPECT_STREQ(kmx_set_conf_map[36].name, "UID_UPDATE_PERIOD");
  EXPECT_STREQ(kmx_set_conf_map[44].name, "LOG_LEVEL");
  EXPECT_EQ(kmx_set_conf_map[45].name, nullptr);
  // Every parameter's name leads back to its number.
  for (int i = 1; i <= 44; ++i) {
    // The name is copied so the lookup receives a pointer other than the table's own and has to
    // match by text.
    std::string name = kmx_set_conf_map[i].name;
    EXPECT_EQ(KmxlibConfGetConfNumber(name.data()), i) << name;
    // The reverse lookup hands back the table's own pointer, so EXPECT_EQ compares addresses here,
    // not text.
    EXPECT_EQ(KmxlibConfGetConfStr(static_cast<kmx_set_conf_number_t>(i)), kmx_set_conf_map[i].name);
  }
}

// Name lookups are exact. A lower-case name, a trailing space, an empty name and the start marker
// all give 0, the same as a null name. The reverse lookup gives null for the end marker, for 46
// and for -1, but the name for the start marker.
TEST(SetParameterTable, Lookups) {
  const struct {
    const char* name;
    int number;
  } names[] = {{"LOG_LEVEL", 44}, {"log_level", 0}, {"LOG_LEVEL ", 0}, {"", 0},
               {"KMX_CONF_START", 0}, {"UID_UPDATE_PERIOD", 36}};
  for (const auto& c : names) {
    std::string name = c.name;
    EXPECT_EQ(KmxlibConfGetConfNumber(name.data()), c.number) << c.name;
  }
  EXPECT_EQ(KmxlibConfGetConfNumber(nullptr), 0);
  EXPECT_STREQ(KmxlibConfGetConfStr(KMX_CONF_START), "KMX_CONF_START");
  EXPECT_EQ(KmxlibConfGetConfStr(KMX_CONF_END), nullptr);
  EXPECT_EQ(KmxlibConfGetConfStr(static_cast<kmx_set_conf_number_t>(46)), nullptr);
  EXPECT_EQ(KmxlibConfGetConfStr(static_cast<kmx_set_conf_number_t>(-1)), nullptr);
}

// Copies value into a record filled with 0x5A bytes; the record afterwards.
kmx_server_config_info_t Copied(std::string name, std::string value) {
  kmx_server_config_info_t info;
  // Filling with 0x5A lets Untouched detect any byte the copy wrote, since no field starts at
  // zero.
  std::memset(&info, 0x5A, sizeof info);
  KmxlibCopyServerConfInfo(&info, name.data(), value.data());
  return info;
}

// Returns true only when every byte of the range still holds the 0x5A fill.
bool Untouched(const void* from, size_t size) {
  const auto* p = static_cast<const unsigned char*>(from);
  for (size_t i = 0; i < size; ++i)
    if (p[i] != 0x5A) return false;
  return true;
}

TEST(SetParameterCopy, NumbersAndTexts) {
  // Integers are read as a leading decimal prefix: "12abc" gives 12, "-5" keeps its sign, "0x10"
  // stops at the x and gives 0, and an empty text gives 0. The largest int64 value is held without
  // loss, and the period field keeps the fraction of 2.5.
  EXPECT_EQ(Copied("MAXIMUM_CACHED_FILES_PER_SUBDIRECTORY", "12abc")
                .maximum_cached_files_per_subdirectory,
            12);
  EXPECT_EQ(Copied("LOCK_RANGE_MASK", "-5").lock_range_mask, -5);
  EXPECT_EQ(Copied("KMX_BYTE_RANGE_LOCK_SPIN_TIME", "0x10").kmx_byte_range_lock_spin_time, 0);
  EXPECT_EQ(Copied("UID_UPDATE_ENABLED", "9223372036854775807").uid_update_enabled, INT64_MAX);
  EXPECT_EQ(Copied("LOG_OBJECT_HISTORY", "").log_object_history, 0);
  EXPECT_EQ(Copied("UID_UPDATE_PERIOD", "2.5").uid_update_period, 2.5);

  kmx_server_config_info_t info = Copied("LOCAL_CODE_PAGE", "CP850");
  EXPECT_STREQ(info.local_code_page, "CP850");
  // 70 characters: the 64 bytes of the field, no terminator, nothing behind it.
  info = Copied("KMX_FILE_SERVER_NAME", std::string(70, 'n'));
  EXPECT_EQ(std::string(info.kmx_file_server_name, 64), std::string(64, 'n'));
  EXPECT_TRUE(Untouched(info.log_level, sizeof info.log_level));
  // Unlike the name field, LOG_LEVEL is cut to 31 characters and terminated. The 40 characters do
  // not reach the kmx2zaf level field.
  info = Copied("LOG_LEVEL", std::string(40, 'L'));
  EXPECT_EQ(std::string(info.log_level), std::string(31, 'L'));
  EXPECT_TRUE(Untouched(info.kmx2zaf_log_level, sizeof info.kmx2zaf_log_level));

  // Each store touches its own field only.
  info = Copied("SENDFILE_SUPPORT", "1");
  EXPECT_EQ(info.sendfile_support, 1);
  EXPECT_TRUE(Untouched(&info.execute_attribute_support, sizeof(int64_t)));
  EXPECT_TRUE(Untouched(&info.shift_modified_shadow_files, sizeof(int64_t)));

  // The start marker, an unknown name and a wrong-case name all change nothing. The null record,
  // null name and null value calls below must neither crash nor write.
  for (const char* name : {"KMX_CONF_START", "NO_SUCH_PARAMETER", "log_level"}) {
    info = Copied(name, "7");
    EXPECT_TRUE(Untouched(&info, sizeof info)) << name;
  }
  char value[] = "1";
  KmxlibCopyServerConfInfo(nullptr, value, value);
  KmxlibCopyServerConfInfo(&info, nullptr, value);
  KmxlibCopyServerConfInfo(&info, value, nullptr);
  EXPECT_TRUE(Untouched(&info, sizeof info));
}

// The period must be parsed with a dot whatever the numeric locale. A German locale is built in a
// private folder and found through LOCPATH. The test is skipped when the locale cannot be built or
// selected.
TEST(SetParameterCopy, PeriodReadInACommaLocale) {
  std::string dir = kmxtest::TempDir("locale");
  std::string cmd = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "no comma-decimal locale can be made here";
  ::setenv("LOCPATH", dir.c_str(), 1);
  bool active = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  // The copy runs only while the comma locale is active. The locale and LOCPATH are restored
  // before the check, so a failure cannot leave later tests parsing with commas. The 2.5 in the
  // other branch is never checked, because that path skips.
  double period = active ? Copied("UID_UPDATE_PERIOD", "2.5").uid_update_period : 2.5;
  std::setlocale(LC_NUMERIC, "C");
  ::unsetenv("LOCPATH");
  if (!active) GTEST_SKIP() << "no comma-decimal locale can be made here";
  EXPECT_EQ(period, 2.5);
}

// ---- The management calls.

std::string Pid() { return std::to_string(::getpid()); }
// Builds the exact request body the library is expected to send for a set request: the process id,
// fixed version and attribute tags, then the given inner elements.
std::string SetRequest(const std::string& inside) {
  return "<kmxConsoleRequest pid=\"" + Pid() +
         "\"><set>\n<versionTag>1</versionTag><attributes>1</attributes>" + inside +
         "\n</set></kmxConsoleRequest>";
}
// The get call first sends this browse request, then kLoggerGet, which asks for the level of
// kmx2zaf.log.
const std::string kBrowse = SetRequest("<browse>1</browse>");
const std::string kLoggerGet = "<kmxConsoleRequest pid=\"" + Pid() +
                               "\"><logger>\n<fileName>kmx2zaf.log</fileName><set>get</set>"
                               "\n</logger></kmxConsoleRequest>";

// Builds a reply whose parameters are name elements, with the value carried in a value attribute.
std::string SetReply(const std::string& entries) {
  return "<kmxConsoleReply><set>" + entries + "</set></kmxConsoleReply>";
}
std::string Param(const std::string& name, const std::string& value) {
  return "<name value=\"" + value + "\">" + name + "</name>";
}
std::string LoggerReply(const std::string& level) {
  return "<kmxConsoleReply><logger><fileName>kmx2zaf.log</fileName><value>" + level +
         "</value></logger></kmxConsoleReply>";
}
// A reply carrying a result value of 19, which the calls return as their code.
const std::string kError =
    "<kmxConsoleReply><result value=\"19\"><description>no</description></result>"
    "</kmxConsoleReply>";

// The library socket name is clear: a request on it fails at once with 22.
bool SocketNameCleared() {
  unsigned long length = 0;
  // reply starts null, so freeing it does no harm when the call allocates nothing.
  char* reply = nullptr;
  unsigned int rc = IPCServRequest(0xDEADBEEF, 1, "x", &length, &reply);
  std::free(reply);
  return rc == 22;
}

class ServerSettings : public testing::Test {
 protected:
  // Each test starts with the peer listening, the console tool in place and the record filled with
  // 0x5A.
  void SetUp() override {
    ASSERT_TRUE(peer.Listening());
    ASSERT_TRUE(kmxtest::InstallConsoleTool());
    std::memset(&info, 0x5A, sizeof info);
  }
  void TearDown() override {
    // Every call must leave the library's socket name cleared, whatever its outcome.
    EXPECT_TRUE(SocketNameCleared());
    kmxtest::RemoveConsoleTool();
  }

  std::vector<std::string> Bodies() const {
    std::vector<std::string> out;
    for (const auto& r : peer.Requests()) out.push_back(r.body);
    return out;
  }

  // The peer listens on the server's socket name, so the library's requests reach it. It answers
  // them with the pushed replies in order.
  FakePeer peer{KMXSERV_SOCKET_NAME};
  kmx_server_config_info_t info;
};

TEST_F(ServerSettings, GetFillsTheRecord) {
  // The kmxcon level is set through the console tool. The get call reads it back by running the
  // tool, as the last check on its run log shows.
  ASSERT_EQ(KmxlibSetKmxconLoglevel("DEBUG"), 0);
  // The entries cover several cases. A 64-character code page fills its field with no terminator.
  // A 35-character level is cut to 31. COMMIT_FILE has an empty value, and SENDFILE_SUPPORT has no
  // value attribute. An unknown name is skipped without stopping the parse of KMX_CPU_AFFINITY
  // after it.
  peer.Push(PeerReply::Ok(SetReply(
      Param("MAXIMUM_CACHED_FILES_PER_SUBDIRECTORY", "100") + Param("LOCK_RANGE_MASK", "-1") +
      Param("UID_UPDATE_PERIOD", "2.5") + Param("LOCAL_CODE_PAGE", std::string(64, 'c')) +
      Param("KMX_FILE_SERVER_NAME", "FS1") + Param("LOG_LEVEL", std::string(35, 'L')) +
      Param("COMMIT_FILE", "") + "<name>SENDFILE_SUPPORT</name>" +
      Param("NOT_A_PARAMETER", "5") + Param("KMX_CPU_AFFINITY", "3"))));
  peer.Push(PeerReply::Ok(LoggerReply("WARNING")));
  ASSERT_EQ(KmxlibGetServerConfig(&info), 0u);

  // Exactly two requests are sent, browse and then logger.
  EXPECT_EQ(Bodies(), (std::vector<std::string>{kBrowse, kLoggerGet}));
  // The browse request carries the same code that the probe in SocketNameCleared passes.
  EXPECT_EQ(peer.Requests()[0].code, 0xDEADBEEFu);
  EXPECT_EQ(info.maximum_cached_files_per_subdirectory, 100);
  EXPECT_EQ(info.lock_range_mask, -1);
  EXPECT_EQ(info.uid_update_period, 2.5);
  EXPECT_EQ(info.kmx_cpu_affinity, 3);
  EXPECT_EQ(std::string(info.local_code_page, 64), std::string(64, 'c'));
  EXPECT_STREQ(info.kmx_file_server_name, "FS1");
  EXPECT_EQ(std::string(info.log_level), std::string(31, 'L'));
  EXPECT_STREQ(info.kmx2zaf_log_level, "WARNING");
  EXPECT_STREQ(info.kmxcon_log_level, "DEBUG");
  // Listed without a value, or not at all: left as they were.
  EXPECT_TRUE(Untouched(&info.commit_file, sizeof(int64_t)));
  EXPECT_TRUE(Untouched(&info.sendfile_support, sizeof(int64_t)));
  EXPECT_TRUE(Untouched(&info.maximum_cached_files_per_volume, sizeof(int64_t)));
  EXPECT_EQ(kmxtest::ConsoleToolRuns().back(), "[log][kmxcon.log][get]");
}

// An entry too long to hold, whether a 4096-character value or a 5000-character name, is skipped
// whole and parsing resumes at the next entry. So COMMIT_FILE is still stored, and the level field
// keeps the fill.
TEST_F(ServerSettings, GetStepsOverAnOverlongEntry) {
  peer.Push(PeerReply::Ok(SetReply(Param("LOG_LEVEL", std::string(4096, 'x')) +
                                   Param(std::string(5000, 'N'), "1") +
                                   Param("COMMIT_FILE", "4"))));
  peer.Push(PeerReply::Ok(LoggerReply("INFO")));
  ASSERT_EQ(KmxlibGetServerConfig(&info), 0u);
  EXPECT_EQ(info.commit_file, 4);
  EXPECT_TRUE(Untouched(info.log_level, sizeof info.log_level));
}

// Each row gives the replies, the expected code and how many requests reach the peer. Transport
// failures return the peer's status, an error reply returns its result value, and a reply without
// the expected element gives 22. A 32-character level from the logger is refused with 22 rather
// than cut. In every row the kmx2zaf level stays unwritten.
TEST_F(ServerSettings, GetFailures) {
  const std::string good = SetReply(Param("COMMIT_FILE", "4"));
  const struct {
    const char* what;
    std::vector<PeerReply> replies;
    unsigned int rc;
    size_t requests;
    bool levelRead;  // the storage bridge's level was stored
  } cases[] = {
      {"browse transport", {PeerReply::Status(7)}, 7, 1, false},
      {"browse error", {PeerReply::Ok(kError)}, 19, 1, false},
      {"no set", {PeerReply::Ok("<kmxConsoleReply><logger/></kmxConsoleReply>")}, 22, 1, false},
      {"logger transport", {PeerReply::Ok(good), PeerReply::Status(8)}, 8, 2, false},
      {"logger error", {PeerReply::Ok(good), PeerReply::Ok(kError)}, 19, 2, false},
      {"no logger", {PeerReply::Ok(good), PeerReply::Ok(good)}, 22, 2, false},
      {"level too long", {PeerReply::Ok(good), PeerReply::Ok(LoggerReply(std::string(32, 'w')))},
       22, 2, false},
  };
  for (const auto& c : cases) {
    // The peer's queue and request log are cleared and the tool is reinstalled, so each row's
    // counts and tool runs are its own.
    peer.Clear();
    kmxtest::InstallConsoleTool();
    peer.Push(c.replies);
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(KmxlibGetServerConfig(&info), c.rc) << c.what;
    EXPECT_EQ(peer.Count(), c.requests) << c.what;
    EXPECT_TRUE(Untouched(info.kmx2zaf_log_level, sizeof info.kmx2zaf_log_level)) << c.what;
    // The console tool is asked only when everything before it succeeded.
    EXPECT_TRUE(kmxtest::ConsoleToolRuns().empty()) << c.what;
    EXPECT_TRUE(Untouched(info.kmxcon_log_level, sizeof info.kmxcon_log_level)) << c.what;
    EXPECT_TRUE(SocketNameCleared()) << c.what;
  }
  peer.Clear();
  // A null record is refused with 22 before any request is sent.
  EXPECT_EQ(KmxlibGetServerConfig(nullptr), 22u);
  EXPECT_EQ(peer.Count(), 0u);
}

// 128 characters is the longest value accepted, and it is sent in full inside a string element. An
// empty value sends the name element alone.
TEST_F(ServerSettings, SetSendsOneParameter) {
  const std::string ok = SetReply("<name>LOG_LEVEL</name><string>x</string>");
  std::string exact(128, 'v');
  peer.Push(PeerReply::Ok(ok));
  EXPECT_EQ(KmxlibSetServerConfig(KMX_CONF_LOG_LEVEL, exact.data()), 0u);
  // An empty value reads the parameter: no "string" element.
  std::string empty;
  peer.Push(PeerReply::Ok(ok));
  EXPECT_EQ(KmxlibSetServerConfig(KMX_CONF_COMMIT_FILE, empty.data()), 0u);
  EXPECT_EQ(Bodies(),
            (std::vector<std::string>{
                SetRequest("<name>LOG_LEVEL</name><string>" + exact + "</string>"),
                SetRequest("<name>COMMIT_FILE</name>")}));
}

// Refusals happen before the socket is used. A 129-character value gives 261. A null value gives
// 22, as do the numbers 0, 45, 46, -1 and 1000, and none of these reach the peer. After that, a
// transport status, an error result and a reply without a set element come back as 6, 19 and 22,
// and the socket name is cleared each time.
TEST_F(ServerSettings, SetRefusalsAndFailures) {
  std::string value = "1";
  std::string tooLong(129, 'v');
  EXPECT_EQ(KmxlibSetServerConfig(KMX_CONF_LOG_LEVEL, tooLong.data()), 261u);
  EXPECT_EQ(KmxlibSetServerConfig(KMX_CONF_LOG_LEVEL, nullptr), 22u);
  for (int number : {0, 45, 46, -1, 1000})
    EXPECT_EQ(KmxlibSetServerConfig(static_cast<kmx_set_conf_number_t>(number), value.data()), 22u)
        << number;
  EXPECT_EQ(peer.Count(), 0u);
  EXPECT_TRUE(SocketNameCleared());

  peer.Push(PeerReply::Status(6));
  EXPECT_EQ(KmxlibSetServerConfig(KMX_CONF_COMMIT_FILE, value.data()), 6u);
  EXPECT_TRUE(SocketNameCleared());
  peer.Push(PeerReply::Ok(kError));
  EXPECT_EQ(KmxlibSetServerConfig(KMX_CONF_COMMIT_FILE, value.data()), 19u);
  EXPECT_TRUE(SocketNameCleared());
  peer.Push(PeerReply::Ok("<kmxConsoleReply><logger/></kmxConsoleReply>"));
  EXPECT_EQ(KmxlibSetServerConfig(KMX_CONF_COMMIT_FILE, value.data()), 22u);
  // Only the three calls that passed the checks reached the peer.
  EXPECT_EQ(peer.Count(), 3u);
}

}  // namespace
