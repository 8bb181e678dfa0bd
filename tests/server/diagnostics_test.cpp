// Diagnostics, logger levels, the storage bridge's texts, the build stamp and the console
// tool's log level.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "support/console_tool.h"
#include "support/fake_peer.h"

using kmxtest::FakePeer;
using kmxtest::PeerReply;

namespace {

// The test process id as decimal text; the request builders put the caller's pid in the root
// element's pid attribute, so every expected request must carry the same number.
std::string Pid() { return std::to_string(::getpid()); }
// Opening of a framed request: the root element with the pid attribute, then the verb element and
// a newline; Close mirrors it with a newline before the closing verb tag.
std::string Open(const std::string& root, const std::string& verb) {
  return "<" + root + " pid=\"" + Pid() + "\"><" + verb + ">\n";
}
std::string Close(const std::string& root, const std::string& verb) {
  return "\n</" + verb + "></" + root + ">";
}
// A whole console request, e.g. Console("diagnostics", "<diagLevel>4</diagLevel>") gives
// "<kmxConsoleRequest
// pid=\"N\"><diagnostics>\n<diagLevel>4</diagLevel>\n</diagnostics></kmxConsoleRequest>".
std::string Console(const std::string& verb, const std::string& inside) {
  return Open("kmxConsoleRequest", verb) + inside + Close("kmxConsoleRequest", verb);
}

// The text a builder returned ("<null>" for none), released; the length is read after the
// builder ran.
std::string Take(char* text, const int& length) {
  // A null result becomes a marker text, so comparing it with an expected request fails readably
  // instead of reading through null.
  if (text == nullptr) return "<null>";
  // The bytes are copied by the reported length, not up to a terminator, so the length the builder
  // writes must match its text exactly.
  std::string out(text, static_cast<size_t>(length));
  // The builder's buffer is released with free here, once, after its bytes have been copied.
  std::free(text);
  return out;
}

// A reply with the body inside the verb element, inside kmxConsoleReply, as the reply scanners
// expect it.
std::string Reply(const std::string& verb, const std::string& body) {
  return "<kmxConsoleReply><" + verb + ">" + body + "</" + verb + "></kmxConsoleReply>";
}

// ---- Diagnostics.

TEST(DiagnosticsRequests, BuildAndReadBack) {
  int length = 0;
  // A reset flag of 0 writes no resetAll element at all.
  std::string plain = Take(BuildDiagRequest(&length, 4, 0), length);
  EXPECT_EQ(plain, Console("diagnostics", "<diagLevel>4</diagLevel>"));
  // Negative levels are written as they are, and any nonzero reset flag, here 9, is written as
  // resetAll 1.
  std::string reset = Take(BuildDiagRequest(&length, -3, 9), length);
  EXPECT_EQ(reset, Console("diagnostics", "<diagLevel>-3</diagLevel><resetAll>1</resetAll>"));

  // resetAll starts at 7 so the test can tell whether the scan writes 0 for an absent resetAll
  // element or leaves the variable alone.
  int level = 0, resetAll = 7;
  EXPECT_EQ(ScanDiagRequest(plain.data(), static_cast<int>(plain.size()), &level, &resetAll), 0u);
  EXPECT_EQ(level, 4);
  EXPECT_EQ(resetAll, 0);
  EXPECT_EQ(ScanDiagRequest(reset.data(), static_cast<int>(reset.size()), &level, &resetAll), 0u);
  EXPECT_EQ(level, -3);
  EXPECT_EQ(resetAll, 1);
  // Both out-pointers may be null: the text is still checked and the scan returns 0.
  EXPECT_EQ(ScanDiagRequest(reset.data(), static_cast<int>(reset.size()), nullptr, nullptr), 0u);

  std::string none = Console("diagnostics", "<resetAll>1</resetAll>");
  resetAll = 7;
  // Without a diagLevel element the scan returns 22, yet it has already set resetAll to 0, as the
  // next check shows.
  EXPECT_EQ(ScanDiagRequest(none.data(), static_cast<int>(none.size()), &level, &resetAll), 22u);
  EXPECT_EQ(resetAll, 0);
  // A length of 0 is refused with 22 even though the text itself is valid.
  EXPECT_EQ(ScanDiagRequest(plain.data(), 0, &level, &resetAll), 22u);
}

// What WalkDiag collects: value and number for each entry the scanner copied, and every return
// code in call order, including the one that ended the walk.
struct DiagWalk {
  std::vector<std::string> values;
  std::vector<int> numbers;
  std::vector<unsigned int> results;
};

// Calls ScanDiagReply again and again with one offset, which the scanner moves past each diagValue
// it reads; the loop ends on a code other than 0, 75 or 22, on a 22 with nothing copied, or after
// 50 calls.
DiagWalk WalkDiag(std::string reply) {
  DiagWalk walk;
  char value[KMX_DIAG_VALUE_SIZE];
  int offset = 0;
  for (int guard = 0; guard < 50; ++guard) {
    int number = -99;
    // The value buffer is filled with 'Z' before each call, so a first byte still 'Z' after a 22
    // shows that no text was copied.
    std::memset(value, 'Z', sizeof value);
    unsigned int rc =
        ScanDiagReply(reply.data(), static_cast<int>(reply.size()), &offset, value, &number);
    walk.results.push_back(rc);
    // Codes 0 and 22 can both come with a copied value; a 75 entry is recorded only among the
    // results.
    if (rc == 0 || rc == 22) {
      // 22 after a copied text: the attribute was missing.
      if (rc == 22 && value[0] == 'Z') break;
      walk.values.push_back(value);
      walk.numbers.push_back(number);
    }
    if (rc != 0 && rc != 75 && rc != 22) break;
  }
  return walk;
}

TEST(DiagnosticsReply, WalksTheValues) {
  DiagWalk walk = WalkDiag(
      Reply("diagnostics", "<diagLevel>3<diagValue value=\"5\">cache</diagValue>"
                           "<diagValue value=\"-1\"/><diagValue value=\"0x10\">hex</diagValue>"
                           "</diagLevel>"));
  // A self-closing diagValue gives an empty value; the attribute "0x10" is read as 0, so the
  // number is not taken as hexadecimal.
  EXPECT_EQ(walk.values, (std::vector<std::string>{"cache", "", "hex"}));
  EXPECT_EQ(walk.numbers, (std::vector<int>{5, -1, 0}));
  // Three entries give 0 each; the fourth call finds none left and returns 22 with the buffer
  // untouched, which ends the walk.
  EXPECT_EQ(walk.results, (std::vector<unsigned int>{0, 0, 0, 22}));
}

TEST(DiagnosticsReply, MissingAttributeAndOverlongValue) {
  DiagWalk walk = WalkDiag(Reply(
      "diagnostics", "<diagLevel>3<diagValue>bare</diagValue><diagValue value=\"1\">" +
                         std::string(256, 'L') + "</diagValue><diagValue value=\"2\">" +
                         std::string(255, 'F') + "</diagValue></diagLevel>"));
  // The missing attribute: 22 with the text copied; the 256 characters: 75, walked past.
  EXPECT_EQ(walk.results, (std::vector<unsigned int>{22, 75, 0, 22}));
  // The 256 L's are stepped over with 75 while the 255 F's fit, so the value buffer holds at most
  // 255 characters plus the terminator.
  EXPECT_EQ(walk.values, (std::vector<std::string>{"bare", std::string(255, 'F')}));

  int offset = 0;
  char value[KMX_DIAG_VALUE_SIZE];
  int number = 0;
  // A diagValue outside any diagLevel element is refused with 22.
  std::string noLevel = Reply("diagnostics", "<diagValue value=\"1\">x</diagValue>");
  EXPECT_EQ(ScanDiagReply(noLevel.data(), static_cast<int>(noLevel.size()), &offset, value,
                          &number),
            22u);
  // The verb must be diagnostics: the same entries inside a logger reply give 22.
  std::string noVerb = Reply("logger", "<diagLevel><diagValue value=\"1\">x</diagValue></diagLevel>");
  EXPECT_EQ(ScanDiagReply(noVerb.data(), static_cast<int>(noVerb.size()), &offset, value,
                          &number),
            22u);
  // With the offset already at the end of the text the scan returns 34, apart from the 22 given
  // for texts that lack the elements.
  offset = static_cast<int>(noLevel.size());
  EXPECT_EQ(ScanDiagReply(noLevel.data(), static_cast<int>(noLevel.size()), &offset, value,
                          &number),
            34u);
}

// ---- Logger levels.

TEST(LoggerLevelRequests, LevelWordsAndOtherTexts) {
  // Level words match whatever their case and are written as an empty element inside filter, with
  // "ALL" written like "Everything"; any other text, including "get", "Infos" and the empty text,
  // goes unchanged inside set.
  const struct {
    const char* level;
    std::string written;
  } cases[] = {
      {"Debug", "<filter><levelDebug/></filter>"},
      {"dump", "<filter><levelDump/></filter>"},
      {"ERROR", "<filter><levelError/></filter>"},
      {"Everything", "<filter><levelEverything/></filter>"},
      {"ALL", "<filter><levelEverything/></filter>"},
      {"info", "<filter><levelInfo/></filter>"},
      {"Nothing", "<filter><levelNothing/></filter>"},
      {"wArNiNg", "<filter><levelWarning/></filter>"},
      {"get", "<set>get</set>"},
      {"Infos", "<set>Infos</set>"},
      {"", "<set></set>"},
  };
  // Each request writes the fileName element first, then the level's element.
  for (const auto& c : cases) {
    int length = 0;
    EXPECT_EQ(Take(BuildLoggerLevelRequest(&length, c.level, "kmx2zaf.log"), length),
              Console("logger", "<fileName>kmx2zaf.log</fileName>" + c.written))
        << c.level;
  }
  int length = 0;
  // A null level or a null file name gives no text and a null result.
  EXPECT_EQ(BuildLoggerLevelRequest(&length, nullptr, "kmx2zaf.log"), nullptr);
  EXPECT_EQ(BuildLoggerLevelRequest(&length, "get", nullptr), nullptr);
  // Texts longer than the fixed buffer: it is sized for them.
  std::string level(300, 'l'), file(300, 'f');
  // 300 characters each: the request holds both in full.
  EXPECT_EQ(Take(BuildLoggerLevelRequest(&length, level.c_str(), file.c_str()), length),
            Console("logger", "<fileName>" + file + "</fileName><set>" + level + "</set>"));
}

TEST(LoggerLevelReply, ValueBoundedByItsBuffer) {
  // The buffer starts as "untouched" so that calls which must not write it can be checked.
  char value[KMX_LOGGER_LEVEL_SIZE] = "untouched";
  std::string reply = Reply("logger", "<fileName>kmx2zaf.log</fileName><value>DEBUG</value>");
  EXPECT_EQ(ScanLoggerLevelReply(reply.data(), static_cast<int>(reply.size()), value), 0u);
  EXPECT_STREQ(value, "DEBUG");
  // A null buffer is accepted: the reply is still checked and 0 returned.
  EXPECT_EQ(ScanLoggerLevelReply(reply.data(), static_cast<int>(reply.size()), nullptr), 0u);

  std::string fits = Reply("logger", "<value>" + std::string(31, 'a') + "</value>");
  EXPECT_EQ(ScanLoggerLevelReply(fits.data(), static_cast<int>(fits.size()), value), 0u);
  // 31 characters fit and 32 are refused with 22, so the buffer takes 31 characters plus the
  // terminator, and a refused value leaves the buffer as it was.
  EXPECT_EQ(std::string(value), std::string(31, 'a'));
  std::strcpy(value, "untouched");
  std::string tooLong = Reply("logger", "<value>" + std::string(32, 'b') + "</value>");
  EXPECT_EQ(ScanLoggerLevelReply(tooLong.data(), static_cast<int>(tooLong.size()), value), 22u);
  EXPECT_STREQ(value, "untouched");

  std::string noValue = Reply("logger", "<fileName>x</fileName>");
  // A missing value element, a reply whose verb is not logger and a length of 0 each give 22, and
  // none of them writes the buffer.
  EXPECT_EQ(ScanLoggerLevelReply(noValue.data(), static_cast<int>(noValue.size()), value), 22u);
  std::string noLogger = Reply("set", "<value>x</value>");
  EXPECT_EQ(ScanLoggerLevelReply(noLogger.data(), static_cast<int>(noLogger.size()), value), 22u);
  EXPECT_EQ(ScanLoggerLevelReply(reply.data(), 0, value), 22u);
  EXPECT_STREQ(value, "untouched");
}

// The library socket name is clear: a request on it fails at once with 22.
bool SocketNameCleared() {
  unsigned long length = 0;
  char* reply = nullptr;
  // A request with the code the bridge uses, made only to learn whether the library's socket name
  // is still set.
  unsigned int rc = IPCServRequest(0xDEADBEEF, 1, "x", &length, &reply);
  // reply starts null, so freeing it is harmless when the call did not set it.
  std::free(reply);
  return rc == 22;
}

class StorageBridgeLogLevel : public testing::Test {
 protected:
  // Each test fails at once unless the peer is listening on the server's socket name.
  void SetUp() override { ASSERT_TRUE(peer.Listening()); }
  FakePeer peer{KMXSERV_SOCKET_NAME};
};

TEST_F(StorageBridgeLogLevel, SendsTheLoggerRequest) {
  // The queued reply is what the peer answers to the next request it receives.
  peer.Push(PeerReply::Ok(Reply("logger", "")));
  EXPECT_EQ(KmxlibSetKmx2ZafLogLevel("Debug"), 0u);
  ASSERT_EQ(peer.Count(), 1u);
  // The peer records the code and the body of each request it received; the bridge sends the
  // logger request for kmx2zaf.log with the level as a filter element.
  EXPECT_EQ(peer.Last().code, 0xDEADBEEFu);
  EXPECT_EQ(peer.Last().body,
            Console("logger", "<fileName>kmx2zaf.log</fileName><filter><levelDebug/></filter>"));
  // After the call the socket name is cleared again.
  EXPECT_TRUE(SocketNameCleared());
}

TEST_F(StorageBridgeLogLevel, FailuresAndRefusals) {
  peer.Push(PeerReply::Status(9));
  // A failing status from the peer, here 9, is returned unchanged.
  EXPECT_EQ(KmxlibSetKmx2ZafLogLevel("Info"), 9u);
  EXPECT_TRUE(SocketNameCleared());
  peer.Push(PeerReply::Ok("<kmxConsoleReply><result value=\"13\"/></kmxConsoleReply>"));
  // A reply holding a result value, here 13, makes that value the bridge's result.
  EXPECT_EQ(KmxlibSetKmx2ZafLogLevel("Info"), 13u);
  EXPECT_TRUE(SocketNameCleared());
  peer.Clear();
  // With the record emptied, a null level is refused with 22 and no request reaches the peer.
  EXPECT_EQ(KmxlibSetKmx2ZafLogLevel(nullptr), 22u);
  EXPECT_EQ(peer.Count(), 0u);
  EXPECT_TRUE(SocketNameCleared());
}

// ---- Storage bridge texts and the build stamp.

TEST(StorageBridgeTexts, ExactBytes) {
  int length = 0;
  // These requests use the kmx2zaf_request root with the same pid attribute and newline framing as
  // console requests.
  EXPECT_EQ(Take(BuildChangeLogLevel("LEVEL=4", &length), length),
            Open("kmx2zaf_request", "change_logging_level") + "<options>LEVEL=4</options>" +
                Close("kmx2zaf_request", "change_logging_level"));
  std::string options(2000, 'o');
  // 2000 characters of options are written in full.
  EXPECT_EQ(Take(BuildChangeLogLevel(options.c_str(), &length), length),
            Open("kmx2zaf_request", "change_logging_level") + "<options>" + options +
                "</options>" + Close("kmx2zaf_request", "change_logging_level"));
  // Null options give no text and a null result.
  EXPECT_EQ(BuildChangeLogLevel(nullptr, &length), nullptr);
  // The version request has nothing between its verb tags but the two newlines.
  EXPECT_EQ(Take(BuildGetVersion(&length), length),
            Open("kmx2zaf_request", "versionTag") + Close("kmx2zaf_request", "versionTag"));
}

TEST(BuildStamp, PrefixAndStamp) {
  ASSERT_NE(changes_log_version, nullptr);
  // The exported text begins with the 10-character prefix "VeRsIoN = "; get_changes_log_version
  // returns what follows it, without the prefix.
  EXPECT_EQ(std::string(changes_log_version, 10), "VeRsIoN = ");
  std::string stamp = get_changes_log_version();
  EXPECT_EQ(stamp, std::string(changes_log_version + 10));
  EXPECT_EQ(stamp.find("VeRsIoN"), std::string::npos);
  // "Mmm dd yyyy hh:mm:ss VERSION"
  ASSERT_GT(stamp.size(), 21u);
  // In "Mmm dd yyyy hh:mm:ss" the hour starts at index 12, so the colons fall at 14 and 17 and the
  // blank before the version at 20.
  EXPECT_EQ(stamp[14], ':');
  EXPECT_EQ(stamp[17], ':');
  EXPECT_EQ(stamp[20], ' ');
}

// ---- The console tool's level.

class ConsoleTool : public testing::Test {
 protected:
  // Each test installs the console tool before it runs and removes it afterwards, so no test sees
  // another's tool or recorded runs.
  void SetUp() override { ASSERT_TRUE(kmxtest::InstallConsoleTool()); }
  void TearDown() override { kmxtest::RemoveConsoleTool(); }

  // GetKmxconLoglevel's result and the buffer (which starts as "untouched").
  std::pair<int, std::string> Get() {
    // The level buffer starts as "untouched", so a Get that finds no counting line can be seen to
    // leave it alone.
    char level[KMX_KMXCON_LEVEL_SIZE] = "untouched";
    int rc = GetKmxconLoglevel(level);
    return {rc, level};
  }
};

// The 28-character start a line of the tool's output needs before it is read as the level.
const std::string kLine = "kmxcon.log logging level is ";

TEST_F(ConsoleTool, GetRunsTheToolAndReadsItsLine) {
  // With no output steered, the tool's own line gives INFO.
  EXPECT_EQ(Get(), (std::pair<int, std::string>{0, "INFO"}));
  // Each run of the tool is recorded as its bracketed arguments; a get passes "get" as the third.
  EXPECT_EQ(kmxtest::ConsoleToolRuns(), std::vector<std::string>{"[log][kmxcon.log][get]"});
}

TEST_F(ConsoleTool, SetThenGet) {
  // A set passes the given text as the tool's third argument.
  EXPECT_EQ(KmxlibSetKmxconLoglevel("WARNING"), 0);
  EXPECT_EQ(Get(), (std::pair<int, std::string>{0, "WARNING"}));
  // A text with letters, digits and '=' such as "LIMIT=8192" is passed on as well.
  EXPECT_EQ(KmxlibSetKmxconLoglevel("LIMIT=8192"), 0);
  EXPECT_EQ(kmxtest::ConsoleToolRuns(),
            (std::vector<std::string>{"[log][kmxcon.log][WARNING]", "[log][kmxcon.log][get]",
                                      "[log][kmxcon.log][LIMIT=8192]"}));
}

TEST_F(ConsoleTool, WhichLinesCount) {
  const std::string thirty(30, 'A');  // 28 + 30 + newline = 59 characters
  // The tool prints its own line ("... is INFO") after the steered output.
  const struct {
    std::string output;
    std::string level;
  } cases[] = {
      {kLine + thirty + "\n", thirty},
      {kLine + thirty + "B\n" + kLine + "DEBUG\n", "DEBUG"},  // 60 characters: ignored
      {kLine + "ERROR\n" + kLine + "DEBUG\n", "ERROR"},       // the first counting line wins
      {"noise\n" + kLine + " W A\tRN \n", "WARN"},            // blanks dropped
      {kLine + "\n", ""},                                     // 29 characters: an empty level
      {"x" + kLine + "DUMP\n", "INFO"},                       // must begin the line
      // A line of more than 4096 bytes is one line: its later pieces are not judged.
      {std::string(4095, 'x') + kLine + "BAD\n", "INFO"},
  };
  // Each case steers the tool's output, then reads the level once.
  for (const auto& c : cases) {
    kmxtest::ConsoleToolOutput(c.output);
    EXPECT_EQ(Get(), (std::pair<int, std::string>{0, c.level})) << c.output.substr(0, 80);
  }
  // Seven cases, seven runs: each Get runs the tool once.
  EXPECT_EQ(kmxtest::ConsoleToolRuns().size(), 7u);
}

TEST_F(ConsoleTool, NoCountingLineLeavesTheBuffer) {
  ::unlink(kmxtest::kConsoleTool);
  // With the tool removed no line counts: the result is still 0 and the buffer keeps its text.
  EXPECT_EQ(Get(), (std::pair<int, std::string>{0, "untouched"}));
  // A null buffer is refused with 22.
  EXPECT_EQ(GetKmxconLoglevel(nullptr), 22);
}

TEST_F(ConsoleTool, ExitStatusIsPassedBack) {
  kmxtest::ConsoleToolExit(3);
  // The tool's exit code 3 comes back as the raw wait status 3 << 8 = 768.
  EXPECT_EQ(KmxlibSetKmxconLoglevel("DEBUG"), 768);
  ::unlink(kmxtest::kConsoleTool);
  EXPECT_EQ(KmxlibSetKmxconLoglevel("DEBUG"), 127 << 8);  // the shell finds no tool
}

TEST_F(ConsoleTool, OnlyLevelWordsReachTheShell) {
  // A file whose existence shows whether a command appended to the level text ever ran.
  const std::string marker = "/tmp/kmxcon-marker";
  ::unlink(marker.c_str());
  const std::string level = "INFO; touch " + marker;
  // Refused texts hold a command separator, blanks, command substitution, a pipe, a newline or
  // path parts, or are empty; each gives 22.
  const char* refused[] = {level.c_str(), "", "a b", "$(id)", "x|y", "`id`", "a\nb", "../x"};
  for (const char* text : refused) EXPECT_EQ(KmxlibSetKmxconLoglevel(text), 22) << text;
  EXPECT_EQ(KmxlibSetKmxconLoglevel(nullptr), 22);
  struct stat st;
  // The marker file was not made, and the check below shows the tool never ran.
  EXPECT_NE(::stat(marker.c_str(), &st), 0);
  EXPECT_TRUE(kmxtest::ConsoleToolRuns().empty());
}

}  // namespace
