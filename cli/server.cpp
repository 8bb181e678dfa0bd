// kmxadm server, log-level and diag: the server's statistics, configuration, threads and SET
// parameters, the daemons' log levels and the diagnostics values.
#include <cstring>
#include <memory>

#include <fmt/core.h>

#include "cli/kmxadm.h"

namespace kmxadm {

namespace {

// Sends a request text the library built (length as int) and keeps the reply.
unsigned Ask(char* request, int length, std::string* reply, std::string* daemonText) {
  // Gives read-only views of kmxserv's statistics, configuration, threads, SET parameters and
  // diagnostics, plus setters for a SET parameter and a log file's level. Most verbs follow one
  // path: a Build*Request call makes the request text, Ask sends it through Console, and the
  // matching Scan*Reply call decodes the reply into a struct or one entry at a time. Each verb
  // then stores a JSON part in run.doc and leaves printers in run.text, and sometimes
  // run.quietText, for main. AddServer binds the server, log-level and diag nouns, each option
  // held in a shared_ptr that the stored action reads once parsing has filled it.
  return Console(request, static_cast<unsigned>(length), reply, daemonText);
}

int Status(Run& run) {
  int length = 0;
  std::string reply, text;
  unsigned rc = Ask(BuildServerStatisticsRequest(nullptr, 1, &length), length, &reply, &text);
  // The daemon's text goes with a failed request; a failed scan below is reported without it.
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "server statistics", text);
  ServerStatistics_v1 s{};
  unsigned version = 0;
  rc = ScanServerStatisticsReply(reply.data(), static_cast<int>(reply.size()), &version, &s);
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "server statistics");
  Json doc = Json::object();
  doc["upTime"] = s.serverUpTime;
  doc["packetsAccepted"] = s.packetsAccepted;
  doc["packetsDumped"] = s.packetsDumped;
  doc["requests"] = s.kmxRequests;
  doc["duplicateReplies"] = s.kmxDuplicateReplies;
  doc["bytesRead"] = s.bytesRead;
  doc["bytesWritten"] = s.bytesWritten;
  // A nonzero value counts as true; the password flag in Config is converted the same way.
  doc["logAllowed"] = s.logAllowed != 0;
  doc["connectionSlots"] = s.maximumConnectionSlots;
  doc["connectionSlotsPeak"] = s.peakConnectionSlots;
  doc["connectionSlotsInUse"] = s.connectionSlotsInUse;
  doc["connectionSlotsAvailable"] = s.connectionSlotsAvailable;
  doc["openFiles"] = s.numberOfOpenFiles;
  doc["mountedVolumes"] = s.numberOfMountedVolumes;
  run.doc["server"] = doc;
  // Status, Config and Threads set no quietText, so under --quiet they print nothing.
  run.text = [doc] { PrintFields(doc); };
  return kDone;
}

int Config(Run& run) {
  int length = 0;
  std::string reply, text;
  unsigned rc = Ask(BuildServerConfigRequest(nullptr, 1, &length), length, &reply, &text);
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "server configuration", text);
  ServerConfigInfo_v1 c{};
  unsigned version = 0;
  rc = ScanServerConfigReply(reply.data(), static_cast<int>(reply.size()), &version, &c);
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "server configuration");
  Json doc = Json::object();
  doc["name"] = c.kmxServerName;
  doc["productVersion"] = c.kmxServerProductVersion;
  doc["fileServerVersion"] = c.kmxServerFileServerVersion;
  doc["version"] = c.kmxServerVersion;
  doc["allowUnencryptedPasswords"] = c.kmxAllowUncryptedPasswords != 0;
  doc["mixedModePath"] = c.kmxMixedModePath;
  doc["osLanguageId"] = c.kmxOSLanguageID;
  doc["boundaryCheck"] = c.kmxBoundaryCheck;
  doc["fileCommit"] = c.kmxFileCommit;
  doc["localLoginInfo"] = c.kmxLocalLoginInfo;
  run.doc["server"] = doc;
  run.text = [doc] { PrintFields(doc); };
  return kDone;
}

int Threads(Run& run) {
  int length = 0;
  std::string reply, text;
  unsigned rc = Ask(BuildThreadsRequest(&length), length, &reply, &text);
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "server threads", text);
  ServerThreadsInfo t{};
  rc = ScanThreadsReply(reply.data(), static_cast<int>(reply.size()), &t);
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "server threads");
  Json doc = Json::object();
  doc["asyncDirThreads"] = t.currAsynceDirThreads;
  doc["asyncDirThreadsMax"] = t.maxAsynceDirThreads;
  doc["asyncDirThreadsPeak"] = t.peakAsynceDirThreads;
  doc["queuedDirRequests"] = t.currQueuedeDirRequests;
  doc["queuedDirRequestsPeak"] = t.peakQueuedeDirRequests;
  doc["ssgThreadsActive"] = t.activeSSGThreads;
  doc["ssgThreadsAdditional"] = t.addlSSGThreads;
  doc["ssgThreadsPeak"] = t.peakSSGThreads;
  doc["ssgThreadLoad"] = t.averageSSGThreadLoad;
  doc["ssgThreadLoadPeak"] = t.peakAverageSSGThreadLoad;
  doc["streams"] = t.totalKMXStreams;
  doc["streamsPeak"] = t.peakKMXStreams;
  run.doc["threads"] = doc;
  run.text = [doc] { PrintFields(doc); };
  return kDone;
}

int Params(Run& run, const std::string& pattern) {
  int length = 0;
  std::string reply, text;
  // One request returns every parameter; filtering by --name happens here, not in the daemon.
  unsigned rc = Ask(BuildSetCommandRequest(&length, 1, 1, nullptr, nullptr), length, &reply, &text);
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "server parameters", text);
  Json rows = Json::array();
  // Both buffers are KMX_SET_TEXT_SIZE bytes and are reused for every entry; offset is passed by
  // address so the scanner can move it from one entry to the next.
  std::vector<char> name(KMX_SET_TEXT_SIZE), value(KMX_SET_TEXT_SIZE);
  int offset = 0;
  for (;;) {
    rc = ScanSetCommandReply(reply.data(), static_cast<int>(reply.size()), &offset, name.data(), value.data());
    if (rc == 75) continue;  // an over-long entry is stepped over
    // Any other nonzero code ends the list, so both the end of the reply and a bad entry stop it
    // without an error.
    if (rc != 0) break;
    if (Matches(pattern, name.data())) rows.push_back(Json{{"name", name.data()}, {"value", value.data()}});
  }
  run.doc["parameters"] = rows;
  run.text = [rows] { PrintTable(rows, {{"PARAMETER", "name"}, {"VALUE", "value"}}); };
  // Quiet output is one "name value" line per parameter rather than names alone.
  run.quietText = [rows] {
    for (const Json& p : rows)
      std::printf("%s %s\n", p["name"].get<std::string>().c_str(), p["value"].get<std::string>().c_str());
  };
  return kDone;
}

int SetParam(Run& run, const std::string& name, const std::string& value) {
  std::string n = name, v = value;
  // The name is checked through its conf number before the value is looked at, and a number of 0
  // means no such parameter.
  kmx_set_conf_number_t number = KmxlibConfGetConfNumber(n.data());
  if (number == 0) return Usage(run, fmt::format("no server parameter is called {} (see server params)", name));
  if (value.empty()) return Usage(run, "set-param needs a value");
  // A dry run therefore checks only that the name exists; the value is not sent.
  if (run.opt.dryRun) {
    run.doc["parameter"] = Json{{"name", name}, {"value", value}, {"dryRun", true}};
    run.text = [name, value] { std::printf("would set %s to %s\n", name.c_str(), value.c_str()); };
    return kDone;
  }
  unsigned rc = KmxlibSetServerConfig(number, v.data());
  // On failure, run.doc gets no parameter entry from here.
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "setting " + name);
  run.doc["parameter"] = Json{{"name", name}, {"value", value}};
  run.text = [name, value] { std::printf("%s = %s\n", name.c_str(), value.c_str()); };
  return kDone;
}

int LogLevel(Run& run, const std::string& file, const std::string& level) {
  // An empty level means get; the same request builder is then given the word "get" in place of a
  // level.
  const bool get = level.empty();
  if (!get && run.opt.dryRun) return Usage(run, "log-level set has no --dry-run");
  int length = 0;
  std::string reply, text;
  unsigned rc = Ask(BuildLoggerLevelRequest(&length, get ? "get" : level.c_str(), file.c_str()), length,
                    &reply, &text);
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "log level of " + file, text);
  char value[KMX_LOGGER_LEVEL_SIZE] = {};
  rc = ScanLoggerLevelReply(reply.data(), static_cast<int>(reply.size()), value);
  // For set, a reply the scanner cannot read is tolerated, and the level shown falls back to the
  // one asked for.
  if (rc != 0 && get) return Fail(run, rc, Daemon::Kmxserv, "log level of " + file);
  // Example: setting Debug with a reply that carries no level prints "kmxserv.log: Debug".
  std::string now = value[0] ? value : level;
  run.doc["logLevel"] = Json{{"file", file}, {"level", now}};
  run.text = [file, now] { std::printf("%s: %s\n", file.c_str(), now.c_str()); };
  // After a set, --quiet prints nothing; after a get, it prints only the level.
  run.quietText = [now, get] { if (get) std::printf("%s\n", now.c_str()); };
  return kDone;
}

int Diag(Run& run, int level, bool reset) {
  // Reading without --reset is allowed under --dry-run, since only --reset changes the values.
  if (reset && run.opt.dryRun) return Usage(run, "diag --reset has no --dry-run");
  int length = 0;
  std::string reply, text;
  unsigned rc = Ask(BuildDiagRequest(&length, level, reset ? 1 : 0), length, &reply, &text);
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "diagnostics", text);
  Json rows = Json::array();
  char value[KMX_DIAG_VALUE_SIZE];
  int offset = 0, number = 0;
  for (;;) {
    // value and number are cleared before each scan, so an entry that does not fill them cannot
    // repeat the previous one.
    value[0] = 0;
    number = 0;
    rc = ScanDiagReply(reply.data(), static_cast<int>(reply.size()), &offset, value, &number);
    // The same code that Params steps over is skipped here too.
    if (rc == 75) continue;
    if (rc != 0) break;
    rows.push_back(Json{{"name", value}, {"value", number}});
  }
  // The level and reset flag are stored with the values, so a reader of the JSON can tell which
  // reading also reset them.
  run.doc["diagnostics"] = Json{{"level", level}, {"reset", reset}, {"values", rows}};
  run.text = [rows] { PrintTable(rows, {{"NAME", "name"}, {"VALUE", "value"}}); };
  return kDone;
}

}  // namespace

void AddServer(CLI::App& app, Run& run) {
  CLI::App* noun = app.add_subcommand("server", "kmxserv's statistics, configuration, threads and SET parameters");
  noun->require_subcommand(1);
  noun->add_subcommand("status", "statistics: requests, bytes, connection slots (upTime in seconds)")
      ->callback([&run] { run.action = [&run] { return Status(run); }; });
  noun->add_subcommand("config", "the server's name, versions and settings")
      ->callback([&run] { run.action = [&run] { return Config(run); }; });
  noun->add_subcommand("threads", "thread and stream figures")
      ->callback([&run] { run.action = [&run] { return Threads(run); }; });
  {
    auto* cmd = noun->add_subcommand("params", "every SET parameter and its value");
    // Options bind to shared storage that outlives this function; the stored action copies the
    // shared_ptr and reads it when run.
    auto pattern = std::make_shared<std::string>();
    cmd->add_option("--name", *pattern, "only parameters whose name matches (shell wildcards)");
    cmd->callback([&run, pattern] { run.action = [&run, pattern] { return Params(run, *pattern); }; });
  }
  {
    auto* cmd = noun->add_subcommand("set-param", "set one SET parameter (--dry-run checks the name)");
    auto name = std::make_shared<std::string>(), value = std::make_shared<std::string>();
    cmd->add_option("name", *name, "parameter name, as server params lists it")->required();
    cmd->add_option("value", *value, "value (at most 128 characters)")->required();
    cmd->callback([&run, name, value] { run.action = [&run, name, value] { return SetParam(run, *name, *value); }; });
  }

  CLI::App* level = app.add_subcommand("log-level", "log levels of the daemons' log files");
  level->require_subcommand(1);
  {
    auto* cmd = level->add_subcommand("get", "print a log file's level");
    // kmxserv.log is the default for both get and set when --file is not given.
    auto file = std::make_shared<std::string>("kmxserv.log");
    cmd->add_option("--file", *file, "the log file (kmxserv.log, kmx2zaf.log)")->capture_default_str();
    cmd->callback([&run, file] { run.action = [&run, file] { return LogLevel(run, *file, ""); }; });
  }
  {
    auto* cmd = level->add_subcommand("set", "set a log file's level (Nothing, Error, Warning, Info, Debug, Dump, Everything; no --dry-run)");
    auto file = std::make_shared<std::string>("kmxserv.log");
    auto value = std::make_shared<std::string>();
    cmd->add_option("level", *value, "the level word")->required();
    cmd->add_option("--file", *file, "the log file (kmxserv.log, kmx2zaf.log)")->capture_default_str();
    cmd->callback([&run, file, value] { run.action = [&run, file, value] { return LogLevel(run, *file, *value); }; });
  }

  auto* diag = app.add_subcommand("diag", "kmxserv's diagnostics values (--reset has no --dry-run)");
  auto diagLevel = std::make_shared<int>(1);
  auto reset = std::make_shared<bool>(false);
  // capture_default_str shows the default level 1 in the help.
  diag->add_option("--level", *diagLevel, "diagnostics level")->capture_default_str();
  diag->add_flag("--reset", *reset, "reset every value after reading");
  diag->callback([&run, diagLevel, reset] { run.action = [&run, diagLevel, reset] { return Diag(run, *diagLevel, *reset); }; });
}

}  // namespace kmxadm
