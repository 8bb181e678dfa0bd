// The log level command language: level, output mode, file size limit and truncation of the
// process-wide Logger, one word at a time.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "kmx/logging.h"
#include "logging/common_log.h"

namespace {

// Written only by EnableCommonClientLog and read only by kmx::CommonClientLog; it stays null until
// a logger is enabled.
Logger* g_commonClientLog = nullptr;

// Result codes of both parsers: 0 for an applied command, 1 for a null or all-whitespace command,
// 22 for anything no keyword matches.
constexpr int kRecognised = 0;
constexpr int kBlank = 1;
constexpr int kUnknown = 22;

// The smallest file size limit that is taken; smaller values are ignored.
constexpr long long kMinimumFileSize = 4095;
// Commands shorter than this are not tried as MODE= commands.
constexpr size_t kShortestModeCommand = 6;

enum class Action { Level, Default, Syslog, Limit, Timestamp, Reset, Truncate, Backup };

// How a keyword matches a command:
//   Word     - the whole command (the silent parser also takes any non-empty beginning);
//   Lead     - the keyword begins the command (the logging parser: the whole command);
//   Argument - the keyword begins the command, a value follows (both parsers).
enum class Form { Word, Lead, Argument };

// One table row: the command word, how it is matched, what it changes and, for Level rows, the
// level number (0 nothing up to 6 everything).
struct Keyword {
  const char* word;
  Form form;
  Action action;
  int level;
  const char* message;  // written by ProcessLogLevel before the change, or null
  bool silentOnly;      // known to ProcessLogLevelWOLogging only
};

// Tried in this order; the first match wins.
const Keyword kKeywords[] = {
    {"NOTHING", Form::Word, Action::Level, 0, "ProcessLogLevel changed to \"nothing\"", false},
    {"LEVELNOTHING", Form::Word, Action::Level, 0, "ProcessLogLevel changed to \"nothing\"",
     false},
    {"ERROR", Form::Word, Action::Level, 1, "ProcessLogLevel changed to \"error\"", false},
    {"LEVELERROR", Form::Word, Action::Level, 1, "ProcessLogLevel changed to \"error\"", false},
    {"WARNING", Form::Word, Action::Level, 2, "ProcessLogLevel changed to \"warning\"", false},
    {"LEVELWARNING", Form::Word, Action::Level, 2, "ProcessLogLevel changed to \"warning\"",
     false},
    {"INFO", Form::Word, Action::Level, 3, "ProcessLogLevel changed to \"info\"", false},
    {"LEVELINFO", Form::Word, Action::Level, 3, "ProcessLogLevel changed to \"info\"", false},
    {"DEBUG", Form::Word, Action::Level, 4, "ProcessLogLevel changed to \"debug\"", false},
    {"LEVELDEBUG", Form::Word, Action::Level, 4, "ProcessLogLevel changed to \"debug\"", false},
    {"DUMP", Form::Word, Action::Level, 5, "ProcessLogLevel changed to \"dump\"", false},
    {"LEVELDUMP", Form::Word, Action::Level, 5, "ProcessLogLevel changed to \"dump\"", false},
    {"ALL", Form::Word, Action::Level, 6, "ProcessLogLevel changed to \"everything\"", false},
    {"LEVELALL", Form::Word, Action::Level, 6, "ProcessLogLevel changed to \"everything\"",
     false},
    {"EVERYTHING", Form::Word, Action::Level, 6, "ProcessLogLevel changed to \"everything\"",
     false},
    {"LEVELEVERYTHING", Form::Word, Action::Level, 6,
     "ProcessLogLevel changed to \"everything\"", false},
    {"DEFAULT", Form::Word, Action::Default, 0, "ProcessLogLevel switch to default mode", false},
    {"SYSLOG", Form::Word, Action::Syslog, 0, nullptr, true},
    {"LIMIT", Form::Argument, Action::Limit, 0, nullptr, false},
    {"LOG_MAXIMUM_FILE_SIZE", Form::Argument, Action::Limit, 0, nullptr, false},
    {"TIMESTAMP", Form::Lead, Action::Timestamp, 0, nullptr, false},
    {"LOG_TIMESTAMPS", Form::Lead, Action::Timestamp, 0, nullptr, false},
    {"RESET", Form::Lead, Action::Reset, 0, nullptr, false},
    {"MODE=TRUNCATE", Form::Word, Action::Truncate, 0,
     "ProcessLogLevel process mode change to truncate mode", false},
    {"MODE=BACKUP", Form::Word, Action::Backup, 0,
     "ProcessLogLevel process mode change to backup mode", false},
};

// Case-insensitive prefix test over the keyword's full length; a command shorter than the keyword
// fails because its terminator differs from the keyword's next byte.
bool Begins(const char* command, const char* word) {
  return ::strncasecmp(command, word, std::strlen(word)) == 0;
}

// Silent Word matching takes any non-empty beginning of the keyword, so table order decides ties:
// "DE" reaches DEBUG before DEFAULT (level 4), and "E" reaches ERROR (level 1), not EVERYTHING.
bool Matches(const Keyword& k, const char* command, size_t length, bool logged) {
  if (k.silentOnly && logged) return false;
  switch (k.form) {
    case Form::Argument:
      return Begins(command, k.word);
    case Form::Lead:
      return logged ? ::strcasecmp(command, k.word) == 0 : Begins(command, k.word);
    case Form::Word:
      if (logged) return ::strcasecmp(command, k.word) == 0;
      return length <= std::strlen(k.word) && ::strncasecmp(command, k.word, length) == 0;
  }
  return false;
}

// LIMIT=<n>, LOG_MAXIMUM_FILE_SIZE=<n> (the "=" may be left out).
void SetFileSizeLimit(Logger* log, const char* command, bool logged) {
  // The value follows the first '='; without one, the keyword's length is skipped, and command[3]
  // tells the two keywords apart ('_' in "LOG_", 'I' in "LIMI"). Example: "limit 8192" skips 5
  // bytes and the space, then sets 8192.
  const char* value = std::strchr(command, '=');
  if (value)
    ++value;
  else
    value = command + (command[3] == '_' ? std::strlen("LOG_MAXIMUM_FILE_SIZE")
                                         : std::strlen("LIMIT"));
  while (std::isspace(static_cast<unsigned char>(*value))) ++value;
  if (*value == '\0') return;
  long long size = std::strtoll(value, nullptr, 10);
  // A missing, non-numeric (strtoll gives 0) or too small value leaves the limit as it was, and no
  // message is written.
  if (size < kMinimumFileSize) return;
  if (logged) {
    // 64 bytes hold the fixed text plus the longest %lld value of 20 characters.
    char message[64];
    std::snprintf(message, sizeof message, "ProcessLogLevel set file size = %lld", size);
    Logger_errormessage(message);
  }
  log->maxFileSize = size;
}

void Apply(const Keyword& k, const char* command, bool logged) {
  Logger* log = Logger_getInstance();
  // The message goes out before the change, so it is written under the level and mode still in
  // force.
  if (logged && k.message) Logger_errormessage(k.message);
  switch (k.action) {
    case Action::Level:
      log->setLevel(k.level);
      break;
    case Action::Default:
      log->setMode(LOG_MODE_FILE);
      break;
    case Action::Syslog:
      log->setMode(LOG_MODE_SYSLOG);
      break;
    case Action::Limit:
      SetFileSizeLimit(log, command, logged);
      break;
    // TIMESTAMP commands count as recognised (result 0) but change no setting.
    case Action::Timestamp:
      break;
    case Action::Reset:
      log->setMode(LOG_MODE_RESET);
      break;
    case Action::Truncate:
      log->setMode(LOG_MODE_TRUNCATE);
      break;
    case Action::Backup:
      log->setMode(LOG_MODE_BACKUP);
      break;
  }
}

// Only leading whitespace is skipped: with trailing blanks, as in "ERROR ", no Word keyword
// matches in either parser and 22 results.
int Process(const char* command, bool logged) {
  if (!command) return kBlank;
  while (std::isspace(static_cast<unsigned char>(*command))) ++command;
  size_t length = std::strlen(command);
  if (length == 0) return kBlank;
  for (const Keyword& k : kKeywords) {
    // The MODE= rows are last in the table, so stopping here equals reaching the end; it keeps a
    // short silent prefix such as "MODE" from selecting truncate mode. At least "MODE=T" or
    // "MODE=B" is needed.
    bool modeCommand = k.action == Action::Truncate || k.action == Action::Backup;
    if (modeCommand && length < kShortestModeCommand) return kUnknown;
    if (Matches(k, command, length, logged)) {
      Apply(k, command, logged);
      return kRecognised;
    }
  }
  return kUnknown;
}

}  // namespace

namespace kmx {

Logger* CommonClientLog() { return g_commonClientLog; }

}  // namespace kmx

// Logged parser: whole words only, SYSLOG unknown, and the table's messages are written through
// Logger_errormessage.
int ProcessLogLevel(char* command) { return Process(command, true); }

// Silent parser: accepts keyword beginnings and SYSLOG, and writes no messages.
int ProcessLogLevelWOLogging(char* command) { return Process(command, false); }

// The names are indexed by the numeric level the Level rows set; levels outside
// 0..LOG_LEVEL_EVERYTHING give "unknown". Every result is a static string.
const char* ConvertLogLevelToString(void) {
  static const char* const kNames[] = {"NOTHING", "ERROR", "WARNING",   "INFO",
                                       "DEBUG",   "DUMP",  "EVERYTHING"};
  int level = Logger_getInstance()->level;
  if (level < 0 || level > LOG_LEVEL_EVERYTHING) return "unknown";
  return kNames[level];
}

// Stores the pointer as given without taking ownership; passing null makes CommonClientLog return
// null again.
void EnableCommonClientLog(void* logger) { g_commonClientLog = static_cast<Logger*>(logger); }
