// kmxadm's shared pieces: the global options, the run's output (one JSON document, or tables
// and fields for people), the one table of result-code messages and the exit codes.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "kmxclient.h"

namespace kmxadm {

using Json = nlohmann::ordered_json;

// Exit codes (docs/cli.md).
enum Exit : int {
  kDone = 0,         // everything asked for was done
  kUsage = 1,        // bad command line or argument (nothing was sent)
  kUnreachable = 2,  // the daemon is not reachable or broke off the exchange
  kRefused = 3,      // the daemon (or the library) refused
  kPartial = 4,      // a list of per-item results holds failures beside successes
};

// Which daemon a request goes to: it names the daemon in the messages.
enum class Daemon { Kmxserv, Bridge, Articles };

struct Options {
  bool json = false;
  bool quiet = false;
  bool yes = false;
  bool dryRun = false;
  std::string socket = KMXSERV_SOCKET_NAME;
  std::string logFile;
};

// One run of kmxadm: the command's action, its JSON document and its text for people.
struct Run {
  Options opt;
  Logger* log = nullptr;        // the library's Logger when --log is given
  std::function<int()> action;  // set by the chosen verb
  Json doc = Json::object();    // the one document printed with --json
  std::function<void()> text;   // prints the result for people (not with --json)
  std::function<void()> quietText;  // prints the result with --quiet (lists: names)
};

// Result codes are unsigned in the library; the daemons' negative codes (-702) read better
// signed.
inline long long Signed(unsigned code) { return static_cast<int>(code); }

// The message of the one error table for a result code.
std::string Message(unsigned code, Daemon daemon, const std::string& socket);
// The exit code a failing result code gives.
int ExitFor(unsigned code);
// Records a failure in the document and prints it on standard error; returns the exit code.
// daemonText is the daemon's own error text, when it gave one.
int Fail(Run& run, unsigned code, Daemon daemon, const std::string& what,
         const std::string& daemonText = {});
// A usage error found by kmxadm itself (exit 1).
int Usage(Run& run, const std::string& message);

// Per-item results: each item an object with "result" (0 when done) and "message".
Json Item(const std::string& key, const std::string& name, unsigned result,
          const std::string& message);
// 0 when every item is done, kPartial when some are, else the first failure's exit code.
int ItemsExit(const Json& items);

// Text output for people.
struct Column {
  const char* header;
  const char* key;
};
// An aligned table of the rows' fields (numbers right-aligned); "-" for a missing field.
void PrintTable(const Json& rows, const std::vector<Column>& columns);
// "field  value" lines, aligned, for one object (nested objects are flattened as a.b).
void PrintFields(const Json& object);
// Per-item results as a table NAME RESULT MESSAGE.
void PrintItems(const Json& items, const char* keyHeader, const char* key);
// A value as text: strings as is, booleans yes/no, null "-".
std::string Text(const Json& value);

// Asks on the terminal unless --yes (or standard input is not a terminal); false when the
// user says no.
bool Confirm(const Run& run, const std::string& question);

// A one-line progress indicator on standard error for walks that run longer than a second:
// the items done, the total when known, and the rate. Shown only when standard error is a
// terminal, never with --json or --quiet; the line is cleared when the walk ends.
class Progress {
 public:
  Progress(const Run& run, std::string what);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void Step(long long done, long long total = -1);

 private:
  bool on_;
  bool shown_ = false;
  std::string what_;
  std::chrono::steady_clock::time_point start_, last_;
};

// Shell-wildcard match (fnmatch); an empty pattern matches everything.
bool Matches(const std::string& pattern, const std::string& text);

// Paging of long lists: --limit, --offset, --all.
struct Paging {
  long long limit = 0;  // 0: no limit
  long long offset = 0;
  bool all = false;
  void Add(CLI::App* cmd, long long defaultLimit = 0);
  // The limit in force (0 for all).
  long long Limit() const { return all ? 0 : limit; }
};

// Sends a request text built by the library (taken over and freed) to kmxserv on the library
// socket name, and checks the reply's error result. The reply's text in *reply, the daemon's
// error text in *errorText.
unsigned Console(char* request, unsigned length, std::string* reply, std::string* errorText);
// The daemon's error text as CheckForError writes it ("value description"): the description.
std::string DaemonText(const char* errorText);

// Seconds since 1970 as ISO 8601 in UTC ("2024-01-31T13:05:59Z"); "" for 0.
std::string IsoTime(long long seconds);

// The nouns.
void AddVolume(CLI::App& app, Run& run);
void AddBridge(CLI::App& app, Run& run);
void AddConfig(CLI::App& app, Run& run);
void AddConnection(CLI::App& app, Run& run);
void AddLocks(CLI::App& app, Run& run);  // after AddConnection: adds to its "file" noun
void AddServer(CLI::App& app, Run& run);
void AddSecurity(CLI::App& app, Run& run);
void AddShadow(CLI::App& app, Run& run);
void AddArticle(CLI::App& app, Run& run);
void AddTrustee(CLI::App& app, Run& run);

}  // namespace kmxadm
