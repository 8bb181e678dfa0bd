// The log level command language: which commands each parser takes, what they change, and
// the lines ProcessLogLevel writes.
#include <syslog.h>

#include <cstring>
#include <string>

#include "logging/log_fixture.h"

namespace {

using kmxlogtest::FileSize;
using kmxlogtest::LoggerTest;
using kmxlogtest::SyslogSink;

// Both helpers copy the command because the parsers take a non-const char*.
int Logged(const std::string& command) {
  std::string copy = command;
  return ProcessLogLevel(copy.data());
}

int Silent(const std::string& command) {
  std::string copy = command;
  return ProcessLogLevelWOLogging(copy.data());
}

// A sentinel that is no real level. Each case first sets level 9 and expects 9 to remain.
constexpr int kSame = -100;  // the level stays as it was

// For one command, the result and resulting level from each parser. The table shows 0 for
// accepted, 22 for unknown or incomplete, and 1 for empty or blank input.
struct ParserCase {
  const char* command;
  int loggedResult;
  int loggedLevel;
  int silentResult;
  int silentLevel;
};

// Whole keywords for ProcessLogLevel; ProcessLogLevelWOLogging also takes beginnings.
const ParserCase kParserCases[] = {
    {"NOTHING", 0, 0, 0, 0},
    {"levelnothing", 0, 0, 0, 0},
    {"Error", 0, 1, 0, 1},
    {"LEVELERROR", 0, 1, 0, 1},
    {"warning", 0, 2, 0, 2},
    {"LevelWarning", 0, 2, 0, 2},
    {"INFO", 0, 3, 0, 3},
    {"LEVELINFO", 0, 3, 0, 3},
    {"debug", 0, 4, 0, 4},
    {"LEVELDEBUG", 0, 4, 0, 4},
    {"DUMP", 0, 5, 0, 5},
    {"leveldump", 0, 5, 0, 5},
    {"ALL", 0, 6, 0, 6},
    {"LEVELALL", 0, 6, 0, 6},
    {"everything", 0, 6, 0, 6},
    {"LEVELEVERYTHING", 0, 6, 0, 6},
    {"  info", 0, 3, 0, 3},
    {"\t\ndebug", 0, 4, 0, 4},
    {"info ", 22, kSame, 22, kSame},
    {"INFOS", 22, kSame, 22, kSame},
    {"inf", 22, kSame, 0, 3},
    {"i", 22, kSame, 0, 3},
    {"d", 22, kSame, 0, 4},  // DEBUG comes before DUMP and DEFAULT
    {"du", 22, kSame, 0, 5},
    {"e", 22, kSame, 0, 1},  // ERROR comes before EVERYTHING
    {"ev", 22, kSame, 0, 6},
    {"w", 22, kSame, 0, 2},
    {"n", 22, kSame, 0, 0},
    {"a", 22, kSame, 0, 6},
    {"l", 22, kSame, 0, 0},  // LEVELNOTHING
    {"leveli", 22, kSame, 0, 3},
    {"levela", 22, kSame, 0, 6},
    {"TIMESTAMP", 0, kSame, 0, kSame},
    {"log_timestamps", 0, kSame, 0, kSame},
    {"TIMESTAMPS", 22, kSame, 0, kSame},
    {"time", 22, kSame, 22, kSame},
    {"MODE=BACKUP", 0, kSame, 0, kSame},
    {"mode=truncate", 0, kSame, 0, kSame},
    {"MODE=B", 22, kSame, 0, kSame},
    {"MODE=T", 22, kSame, 0, kSame},
    {"MODE=", 22, kSame, 22, kSame},
    {"MODE=X", 22, kSame, 22, kSame},
    {"MODE=BACKUPS", 22, kSame, 22, kSame},
    {"XYZ", 22, kSame, 22, kSame},
    {"r", 22, kSame, 22, kSame},
    {"", 1, kSame, 1, kSame},
    {"  ", 1, kSame, 1, kSame},
    {" \t\r\n", 1, kSame, 1, kSame},
};

TEST_F(LoggerTest, ParserTables) {
  for (const auto& c : kParserCases) {
    SCOPED_TRACE(std::string("command \"") + c.command + "\"");
    // 9 lies outside 0 to 6, so any change a parser makes shows up.
    log->setLevel(9);
    EXPECT_EQ(Logged(c.command), c.loggedResult);
    EXPECT_EQ(log->level, c.loggedLevel == kSame ? 9 : c.loggedLevel);
    log->setLevel(9);
    EXPECT_EQ(Silent(c.command), c.silentResult);
    EXPECT_EQ(log->level, c.silentLevel == kSame ? 9 : c.silentLevel);
    // No command in the table changes mode, syslog or the 0x1000000 size limit the logger had
    // after Logger_init.
    EXPECT_EQ(log->mode, 0);
    EXPECT_EQ(log->syslogActive, 0);
    EXPECT_EQ(log->maxFileSize, 0x1000000);
  }
  // A null command gives 1, the same as an empty one.
  EXPECT_EQ(ProcessLogLevel(nullptr), 1);
  EXPECT_EQ(ProcessLogLevelWOLogging(nullptr), 1);
}

// ProcessLogLevel writes its line whatever the level; the silent parser writes nothing.
TEST_F(LoggerTest, ParserMessages) {
  const struct {
    const char* command;
    const char* line;
  } kCases[] = {
      {"NOTHING", "ProcessLogLevel changed to \"nothing\""},
      {"LEVELERROR", "ProcessLogLevel changed to \"error\""},
      {"WARNING", "ProcessLogLevel changed to \"warning\""},
      {"INFO", "ProcessLogLevel changed to \"info\""},
      {"DEBUG", "ProcessLogLevel changed to \"debug\""},
      {"DUMP", "ProcessLogLevel changed to \"dump\""},
      {"ALL", "ProcessLogLevel changed to \"everything\""},
      {"LEVELEVERYTHING", "ProcessLogLevel changed to \"everything\""},
      {"DEFAULT", "ProcessLogLevel switch to default mode"},
      {"LIMIT=8192", "ProcessLogLevel set file size = 8192"},
      {"MODE=TRUNCATE", "ProcessLogLevel process mode change to truncate mode"},
      {"MODE=BACKUP", "ProcessLogLevel process mode change to backup mode"},
      {"TIMESTAMP", nullptr},
      {"LIMIT=100", nullptr},
      {"LIMIT=", nullptr},
      {"XYZ", nullptr},
  };
  // Each case starts from a fresh file at level NOTHING. The silent parser must leave the file
  // empty, while ProcessLogLevel writes its one "[L T] " line even at level NOTHING. TIMESTAMP, a
  // too-small or empty LIMIT, and XYZ write nothing.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    // Start also makes a new folder, so a previous case's file does not carry over.
    Start(LOG_LEVEL_NOTHING);
    Silent(c.command);
    EXPECT_EQ(File(), "");
    // The silent parser may have changed the level, so it is set back to NOTHING before the logged
    // run.
    log->setLevel(LOG_LEVEL_NOTHING);
    Logged(c.command);
    EXPECT_EQ(File(), c.line ? "[L T] " + std::string(c.line) + "\n" : "");
  }
}

TEST_F(LoggerTest, FileSizeCommands) {
  const struct {
    const char* command;
    long long size;  // 0: unchanged
  } kCases[] = {
      {"LIMIT=8192", 8192},
      {"limit=8192", 8192},
      {"LIMIT = 8192", 8192},
      {"LIMIT8192", 8192},
      {"LIMIT 8192", 8192},
      {"LIMIT=9000kb", 9000},
      {"LIMIT=4095", 4095},
      {"LIMIT=4094", 0},
      {"LIMIT=", 0},
      {"LIMIT", 0},
      {"LIMIT=   ", 0},
      {"LIMIT=-5000", 0},
      {"LIMIT=12abc", 0},
      {"LIMITLESS", 0},
      {"LIMIT=5000000000", 5000000000LL},
      {"LOG_MAXIMUM_FILE_SIZE=10000", 10000},
      {"log_maximum_file_size 20000", 20000},
      {"LOG_MAXIMUM_FILE_SIZE30000", 30000},
      {"LOG_MAXIMUM_FILE_SIZE=", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    // A 0 in the table means unchanged, so the expected value is the 0x1000000 set before each
    // call. Below 4095, a minus sign, trailing letters other than "kb", or no number leave the
    // limit as it was. "9000kb" gives 9000, so the suffix is no multiplier. 5000000000 needs more
    // than 32 bits.
    const long long expected = c.size ? c.size : 0x1000000;
    log->maxFileSize = 0x1000000;
    // Every size command returns 0, including those that change nothing.
    EXPECT_EQ(Logged(c.command), 0);
    EXPECT_EQ(log->maxFileSize, expected);
    log->maxFileSize = 0x1000000;
    EXPECT_EQ(Silent(c.command), 0);
    EXPECT_EQ(log->maxFileSize, expected);
  }
}

TEST_F(LoggerTest, ModeCommandsLeaveTheLoggerAsItWas) {
  for (const char* command : {"MODE=BACKUP", "MODE=TRUNCATE", "TIMESTAMP"}) {
    SCOPED_TRACE(command);
    // The raw bytes of the whole Logger are compared before and after, so these commands must
    // change no field and write no line.
    unsigned char before[sizeof(Logger)];
    std::memcpy(before, log, sizeof before);
    std::string text = File();
    EXPECT_EQ(Silent(command), 0);
    EXPECT_EQ(std::memcmp(before, log, sizeof before), 0);
    EXPECT_EQ(File(), text);
  }
}

// The whole word RESET, and "resetting" in the silent parser, each empty the file and add one
// truncation.
TEST_F(LoggerTest, ResetTruncatesTheLogFile) {
  log->error("one");
  EXPECT_EQ(Logged("RESET"), 0);
  EXPECT_EQ(FileSize(path), 0);
  EXPECT_EQ(log->truncateCount, 1);
  log->error("two");
  EXPECT_EQ(Silent("resetting"), 0);
  EXPECT_EQ(FileSize(path), 0);
  EXPECT_EQ(log->truncateCount, 2);
}

TEST_F(LoggerTest, SyslogAndDefaultCommands) {
  SyslogSink sink;
  ASSERT_TRUE(sink.Bound());
  // ProcessLogLevel refuses SYSLOG with 22, while the silent parser takes even "sys": syslogActive
  // becomes 1, mode 3 and the file stream null.
  EXPECT_EQ(Logged("SYSLOG"), 22);
  EXPECT_EQ(log->syslogActive, 0);

  EXPECT_EQ(Silent("sys"), 0);
  EXPECT_EQ(log->syslogActive, 1);
  EXPECT_EQ(log->mode, 3);
  EXPECT_EQ(log->stream, nullptr);
  log->error("to syslog");

  // The message goes out before the switch, so through syslog.
  EXPECT_EQ(Logged("DEFAULT"), 0);
  EXPECT_EQ(log->syslogActive, 0);
  EXPECT_EQ(log->mode, 0);
  ASSERT_NE(log->stream, nullptr);
  log->error("to file");

  // The ident is the log path up to its first '.', in brackets, then the pid. This is why FreshDir
  // makes a folder with no dot.
  const std::string ident = "[" + dir + "/app][" + std::to_string(::getpid()) + "]: ";
  auto got = sink.Take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].rest, ident + "to syslog");
  EXPECT_EQ(got[1].rest, ident + "ProcessLogLevel switch to default mode");
  // The switch line goes out at debug priority in the user facility.
  EXPECT_EQ(got[1].priority, LOG_USER | LOG_DEBUG);
  // Only the message logged after DEFAULT reaches the file, tagged "!" as an error.
  EXPECT_EQ(File(), "[! T] to file\n");

  // The silent parser also takes the whole word SYSLOG and the prefix "def", ending back on the
  // file.
  EXPECT_EQ(Silent("SYSLOG"), 0);
  EXPECT_EQ(Silent("def"), 0);
  EXPECT_EQ(log->syslogActive, 0);
}

TEST_F(LoggerTest, LevelNames) {
  const struct {
    int level;
    const char* name;
  } kCases[] = {{0, "NOTHING"}, {1, "ERROR"},      {2, "WARNING"}, {3, "INFO"},
                {4, "DEBUG"},   {5, "DUMP"},       {6, "EVERYTHING"}, {7, "unknown"},
                {9, "unknown"}, {-1, "unknown"}};
  for (const auto& c : kCases) {
    // setLevel stores out-of-range values too. ConvertLogLevelToString names the current level and
    // gives "unknown" outside 0 to 6.
    log->setLevel(c.level);
    EXPECT_STREQ(ConvertLogLevelToString(), c.name) << c.level;
  }
}

}  // namespace
