// kmxserv's server status verbs: statistics (as a record and as typed entries in one reply),
// configuration (version 1 the server's figures, version 2 one setting changed), thread
// figures, and the SET command (browse all parameters, read one, write one).
#include <fmt/format.h>

#include "sim/verbs.h"

namespace kmxsim {
namespace {

// The SET parameters and their values when the scenario names none.
const std::pair<const char*, const char*> kSetDefaults[] = {
    {"MAXIMUM_CACHED_FILES_PER_SUBDIRECTORY", "102400"},
    {"MAXIMUM_CACHED_FILES_PER_VOLUME", "256000"},
    {"MAXIMUM_CACHED_SUBDIRECTORIES_PER_VOLUME", "100000"},
    {"MAXIMUM_LAZY_CLOSE_FILES", "50000"},
    {"LOG_CACHE_STATISTICS", "0"},
    {"LOG_MEMORY_STATISTICS", "0"},
    {"LOG_LOCK_STATISTICS", "0"},
    {"LOG_QUINTARA_ERRORS", "0"},
    {"OPLOCK_SUPPORT_LEVEL", "2"},
    {"KEEP_ZAF_FILE_DELETOR_IDS", "1"},
    {"CROSS_PROTOCOL_LOCKS", "1"},
    {"EXECUTE_ATTRIBUTE_SUPPORT", "0"},
    {"SENDFILE_SUPPORT", "1"},
    {"SHIFT_MODIFIED_SHADOW_FILES", "1"},
    {"SHIFT_ACCESSED_SHADOW_FILES", "0"},
    {"SHIFT_DAYS_SINCE_LAST_ACCESS", "30"},
    {"FIRST_WATCHDOG_PACKET", "10"},
    {"DISABLE_BROADCAST", "0"},
    {"SYNC_TRUSTEES_TO_ZAF_AT_VOLUME_MOUNT", "1"},
    {"VOLUME_EMPTY_WARN_USERS", "1"},
    {"VOLUME_LOW_WARN_USERS", "1"},
    {"VOLUME_LOW_WARNING_THRESHOLD", "10"},
    {"VOLUME_LOW_WARNING_RESET_THRESHOLD", "15"},
    {"VOLUME_GONE_WARN_USERS", "1"},
    {"COMMIT_FILE", "0"},
    {"DUPLICATE_SHADOW_FILE_ACTION", "0"},
    {"DUPLICATE_SHADOW_FILE_BROADCAST", "1"},
    {"REPLICATE_PRIMARY_TREE_TO_SHADOW", "0"},
    {"AUDITING_SUPPORT", "0"},
    {"CONCURRENT_ASYNC_REQUESTS", "32"},
    {"ADDITIONAL_SSG_THREADS", "8"},
    {"LOCK_RANGE_MASK", "0"},
    {"KMX_TCP_KEEPALIVE_INTERVAL", "60"},
    {"KMX_KEEPALIVE_INTERVAL", "15"},
    {"UID_UPDATE_ENABLED", "1"},
    {"UID_UPDATE_PERIOD", "1200.5"},
    {"LOG_OBJECT_HISTORY", "0"},
    {"CONN_LBUF_POOL_SIZE", "2048"},
    {"KMX_TRUSTEE_BUILD_WAIT_TIME", "5"},
    {"KMX_CPU_AFFINITY", "0"},
    {"KMX_BYTE_RANGE_LOCK_SPIN_TIME", "100"},
    {"LOCAL_CODE_PAGE", "CP437"},
    {"KMX_FILE_SERVER_NAME", "KMXDEMO"},
    {"LOG_LEVEL", "WARN"},
};

// The parameters in their fixed order, filled on first use from the defaults and the
// scenario's "setParameters".
std::vector<std::pair<std::string, std::string>>& SetParameters(State& state) {
  // An empty vector means not yet filled; once filled, values changed by Set stay in the state for
  // later calls.
  auto& parameters = state.setParameters;
  if (!parameters.empty()) return parameters;
  // The table fixes the names and their order; scenario keys that are not in the table are
  // ignored.
  for (const auto& [name, value] : kSetDefaults) parameters.emplace_back(name, value);
  auto given = state.scenario.find("setParameters");
  if (given != state.scenario.end() && given->is_object()) {
    for (auto& [name, value] : parameters) {
      auto it = given->find(name);
      if (it == given->end()) continue;
      // Non-string JSON values keep their JSON text: 5000 becomes "5000", true becomes "true".
      value = it->is_string() ? it->get<std::string>() : it->dump();
    }
  }
  // A non-empty server name from the state beats both the default and a scenario value for this
  // parameter.
  for (auto& [name, value] : parameters)
    if (name == "KMX_FILE_SERVER_NAME" && !state.serverName.empty()) value = state.serverName;
  return parameters;
}

struct Figures {
  uint64_t requests = 0, bytesRead = 0, bytesWritten = 0;
  int openFiles = 0, mountedVolumes = 0;
};

Figures Count(const State& state) {
  Figures f;
  for (const Connection& c : state.connections) {
    f.requests += c.requests;
    f.bytesRead += c.bytesRead;
    f.bytesWritten += c.bytesWritten;
    f.openFiles += static_cast<int>(c.files.size());
  }
  // Only volumes both listed and mounted count, so excluded storage volumes never do.
  for (const Volume& v : state.volumes) f.mountedVolumes += v.listed && v.mounted ? 1 : 0;
  return f;
}

// A SET parameter as the browse and read replies carry it: <name value="v">n</name>.
void NamedValue(XmlOut& out, const std::string& name, const std::string& value) {
  // The value sits in an attribute, so the quote, ampersand and less-than signs are escaped here
  // by hand: a"b is written as a&quot;b.
  out.Raw("<name value=\"");
  for (char c : value) {
    if (c == '"') out.Raw("&quot;");
    else if (c == '&') out.Raw("&amp;");
    else if (c == '<') out.Raw("&lt;");
    else out.Raw(std::string_view(&c, 1));
  }
  out.Raw("\">");
  out.Escaped(name);
  // The opening tag was written raw, so Close supplies the matching end tag.
  out.Close("name");
}

void Parm(XmlOut& out, std::string_view name, std::string_view type, const std::string& value) {
  out.Open("parm").Text("name", name);
  // The type goes into the attribute unescaped; each caller passes a fixed word.
  out.Raw(fmt::format("<value type=\"{}\">", type));
  out.Escaped(value);
  out.Close("value").Close("parm");
}

// Both readers of the statistics find what they look for in one reply: the record's elements
// and the typed entries ("parm").
Result ServerStatistics(Call& call) {
  // Version defaults to 1 when absent and is echoed back; present but not a number fails with
  // kInvalid.
  long long version = 1;
  if (HasChild(call.verb, "versionTag") && !ChildInt(call.verb, "versionTag", &version))
    return {rc::kInvalid, "versionTag is not a number"};
  const State& s = call.state;
  Figures f = Count(s);
  const int inUse = static_cast<int>(s.connections.size());
  // Derived from the connections' request total: 250 requests report 1250 packets accepted.
  const uint64_t packets = f.requests + 1000;
  XmlOut& out = call.out;
  out.Decimal("versionTag", version);
  out.Decimal("packetsAccepted", packets).Decimal("packetsDumped", 3);
  out.Decimal("kmxRequests", f.requests).Decimal("kmxDuplicateReplies", 0);
  out.Decimal("bytesRead", f.bytesRead).Decimal("bytesWritten", f.bytesWritten);
  out.Decimal("serverUpTime", s.upTime).Decimal("logAllowed", 1);
  out.Decimal("maximumConnectionSlots", s.connectionSlots);
  // The peak never reads below the connections now present: peakLicenses 5 with 7 connections
  // reports 7.
  out.Decimal("peakConnectionSlots", std::max(s.peakLicenses, inUse));
  out.Decimal("connectionSlotsInUse", inUse);
  // Clamped at 0 when the scenario has more connections than slots.
  out.Decimal("connectionSlotsAvailable", std::max(0, s.connectionSlots - inUse));
  out.Decimal("numberOfOpenFiles", f.openFiles);
  out.Decimal("numberOfMountedVolumes", f.mountedVolumes);
  // The same figures again as typed "parm" entries, each value written as decimal text.
  Parm(out, "serverName", "string", s.serverName);
  Parm(out, "serverUpTime", "diffSeconds", std::to_string(s.upTime));
  Parm(out, "packetsAccepted", "unsignedLong", std::to_string(packets));
  Parm(out, "kmxRequests", "unsignedLong", std::to_string(f.requests));
  Parm(out, "bytesRead", "unsignedLong", std::to_string(f.bytesRead));
  Parm(out, "bytesWritten", "unsignedLong", std::to_string(f.bytesWritten));
  Parm(out, "connectionSlotsInUse", "int", std::to_string(inUse));
  Parm(out, "numberOfOpenFiles", "int", std::to_string(f.openFiles));
  Parm(out, "numberOfMountedVolumes", "int", std::to_string(f.mountedVolumes));
  Parm(out, "loginsEnabled", "boolean", s.loginsEnabled ? "true" : "false");
  return Result::Ok();
}

Result ServerConfig(Call& call) {
  long long version = 0;
  // Unlike the statistics verb, versionTag is required here and must be a number.
  if (!ChildInt(call.verb, "versionTag", &version)) return Missing("versionTag", "serverConfig");
  State& s = call.state;
  if (version == 1) {
    // Version 1 only reads: the server name from the state plus fixed figures.
    call.out.Decimal("versionTag", 1).Text("kmxServerName", s.serverName);
    call.out.Text("kmxServerProductVersion", "Tarvex File Services 3.2");
    call.out.Text("kmxServerFileServerVersion", "kmxserv 3.2.1");
    call.out.Text("kmxServerVersion", "3.2.1-1407");
    call.out.Decimal("kmxAllowUncryptedPasswords", 0).Decimal("kmxMixedModePath", 1);
    call.out.Decimal("kmxOSLanguageID", 4).Decimal("kmxBoundaryCheck", 0);
    call.out.Decimal("kmxFileCommit", 0).Decimal("kmxLocalLoginInfo", 1);
    return Result::Ok();
  }
  if (version == 2) {
    if (!HasChild(call.verb, "name")) return Missing("name", "serverConfig");
    if (!HasChild(call.verb, "set")) return Missing("set", "serverConfig");
    std::string name = ChildText(call.verb, "name"), value = ChildText(call.verb, "set");
    if (name.empty()) return {rc::kInvalid, "empty configuration name"};
    // Overwrites any earlier value for the same name; an empty value is stored, only an empty name
    // is refused.
    s.configuration[name] = value;
    call.out.Decimal("versionTag", 2).Text("name", name).Text("set", value);
    return Result::Ok();
  }
  return {rc::kInvalid, fmt::format("versionTag {} is not 1 or 2", version)};
}

// Fixed figures except the stream counts, which scale with the connections: 3 connections give 6
// total and 9 peak streams.
Result Threads(Call& call) {
  const int inUse = static_cast<int>(call.state.connections.size());
  XmlOut& out = call.out;
  out.Decimal("currAsynceDirThreads", 4).Decimal("maxAsynceDirThreads", 32);
  out.Decimal("peakAsynceDirThreads", 12).Decimal("currQueuedeDirRequests", 0);
  out.Decimal("peakQueuedeDirRequests", 17).Decimal("activeSSGThreads", 6);
  out.Decimal("addlSSGThreads", 8).Decimal("totalKMXStreams", inUse * 2);
  out.Text("averageSSGThreadLoad", "0.75").Decimal("peakSSGThreads", 14);
  out.Decimal("peakKMXStreams", inUse * 3).Text("peakAverageSSGThreadLoad", "2.5");
  return Result::Ok();
}

// SET: "browse" lists every parameter as <name value="v">n</name>; "name" reads one, and
// with "string" sets it first. The reply names the parameter both ways, so that either
// reading finds it.
Result Set(Call& call) {
  auto& parameters = SetParameters(call.state);
  // Checked first, so a request carrying both "browse" and "name" only lists.
  if (HasChild(call.verb, "browse")) {
    for (const auto& [name, value] : parameters) NamedValue(call.out, name, value);
    return Result::Ok();
  }
  if (!HasChild(call.verb, "name")) return Missing("name", "set");
  std::string name = ChildText(call.verb, "name");
  // The name must match exactly, case included; with "string" the value changes before the reply,
  // so the reply shows the new value, and an empty "string" is stored as empty.
  for (auto& [known, value] : parameters) {
    if (known != name) continue;
    if (HasChild(call.verb, "string")) value = ChildText(call.verb, "string");
    NamedValue(call.out, name, value);
    call.out.Text("string", value);
    return Result::Ok();
  }
  return {rc::kInvalid, fmt::format("unknown SET parameter \"{}\"", name)};
}

// Diagnostics: sets the level (and resets the counters with "resetAll") and answers the
// counters as <diagValue value="N">name</diagValue> inside "diagLevel".
Result Diagnostics(Call& call) {
  long long level = 0;
  if (!ChildInt(call.verb, "diagLevel", &level)) return Missing("diagLevel", "diagnostics");
  State& s = call.state;
  s.diagLevel = static_cast<int>(level);
  // "resetAll" only counts the reset; from the first reset on, "requests" reads 0 while "resets"
  // counts them.
  if (HasChild(call.verb, "resetAll")) ++s.diagResets;
  Figures f = Count(s);
  const std::pair<const char*, uint64_t> values[] = {
      {"connections", s.connections.size()},
      {"openFiles", static_cast<uint64_t>(f.openFiles)},
      {"mountedVolumes", static_cast<uint64_t>(f.mountedVolumes)},
      {"requests", s.diagResets > 0 ? 0 : f.requests},
      {"resets", s.diagResets},
  };
  // Written raw because "diagLevel" holds the level text followed by child elements; Close ends it
  // after the loop.
  call.out.Raw(fmt::format("<diagLevel>{}", s.diagLevel));
  for (const auto& [name, value] : values) {
    call.out.Raw(fmt::format("<diagValue value=\"{}\">", value)).Escaped(name);
    call.out.Close("diagValue");
  }
  call.out.Close("diagLevel");
  return Result::Ok();
}

// Log levels by log file: a "filter" with a level element sets the level, "set" with "get"
// reads it, "set" with a level word sets it. The reply carries the level in "value".
Result Logger(Call& call) {
  static const std::pair<const char*, const char*> kFilters[] = {
      {"levelDebug", "DEBUG"}, {"levelDump", "DUMP"},       {"levelError", "ERROR"},
      {"levelEverything", "EVERYTHING"}, {"levelInfo", "INFO"}, {"levelNothing", "NOTHING"},
      {"levelWarning", "WARNING"}};
  if (!HasChild(call.verb, "fileName")) return Missing("fileName", "logger");
  std::string file = ChildText(call.verb, "fileName");
  if (file.empty()) return {rc::kInvalid, "empty log file name"};
  // A file seen for the first time starts at WARNING, and the entry stays even when the request
  // fails below; try_emplace keeps an existing level.
  auto [at, added] = call.state.logLevels.try_emplace(file, "WARNING");
  std::string& level = at->second;
  if (pugi::xml_node filter = call.verb.child("filter")) {
    bool known = false;
    // Every level element present is applied in table order, so the last matching entry wins:
    // levelDebug with levelWarning gives WARNING.
    for (const auto& [element, word] : kFilters)
      if (filter.child(element)) {
        level = word;
        known = true;
      }
    if (!known) return {rc::kInvalid, "filter without a level element"};
  } else if (HasChild(call.verb, "set")) {
    // The word is upper-cased, so "get" in any case only reads, and a level word in any case is
    // stored in upper case.
    std::string word = Upper(ChildText(call.verb, "set"));
    if (word != "GET") {
      bool known = false;
      for (const auto& [element, name] : kFilters) known = known || word == name;
      if (!known) return {rc::kInvalid, fmt::format("unknown log level \"{}\"", word)};
      level = word;
    }
  } else {
    // A request with neither "filter" nor "set" is reported as missing "filter".
    return Missing("filter", "logger");
  }
  call.out.Text("fileName", file).Text("value", level);
  return Result::Ok();
}

const Verb kVerbs[] = {
    {"serverStatistics", ServerStatistics, Pid::None},
    {"diagnostics", Diagnostics},
    {"logger", Logger},
    {"serverConfig", ServerConfig},
    {"threads", Threads},
    {"set", Set},
};

}  // namespace

extern const Family kServerStatusFamily;
// Registers these verbs for the kmxserv service under the console request and reply element names.
const Family kServerStatusFamily{"server status", Service::Kmxserv, 0xDEADBEEF,
                                 "kmxConsoleRequest", "kmxConsoleReply", kVerbs};

}  // namespace kmxsim
