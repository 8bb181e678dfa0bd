// kmxadm connection, message, login and file: the connections kmxserv serves, clearing them,
// messages to them, the login switch, and the files they hold open.
#include <cstdlib>
#include <memory>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "cli/kmxadm.h"

namespace kmxadm {

namespace {

// The keys set here ("user", "station") are the ones Filter::Wants and the list table read.
Json ListEntry(const ConnectionInfo_v1& c) {
  Json e = Json::object();
  e["station"] = c.stationNumber;
  e["user"] = c.name;
  e["loginTime"] = c.loginTime;
  e["requests"] = c.kmxRequests;
  e["bytesRead"] = c.bytesRead;
  e["bytesWritten"] = c.bytesWritten;
  e["encrypted"] = c.encrypted;
  e["mfa"] = c.mfa;
  e["licensed"] = c.licensedState;
  return e;
}

// The names of a packed list: count names one behind the other, each terminated.
Json Names(const char* packed, int count) {
  // Walks the packed NUL-terminated strings, moving past each name plus its terminator. It stops
  // after count names or at once on a null pointer. Example: "A\0BB\0" with count 2 gives
  // ["A","BB"].
  Json names = Json::array();
  for (int i = 0; i < count && packed; ++i) {
    std::string name(packed);
    packed += name.size() + 1;
    names.push_back(name);
  }
  return names;
}

// Both tests must pass. An empty user pattern matches every name through Matches, and an empty
// stations list accepts every station; otherwise the entry's station must be one of those listed.
struct Filter {
  std::string user;
  std::vector<long long> stations;
  bool Wants(const Json& c) const {
    if (!Matches(user, c["user"].get<std::string>())) return false;
    if (stations.empty()) return true;
    for (long long s : stations)
      if (c["station"].get<long long>() == s) return true;
    return false;
  }
};

// Walks the connection list with the library's paging: pages of at most `page` entries from
// station 0 on, until `want` entries matched (0: the whole list).
unsigned Connections(Run& run, const Filter& filter, long long offset, long long want, Json* rows) {
  // start is the paging cursor that the library advances. The walk ends when the library sets it
  // negative or returns an empty page.
  int start = 0;
  long long skipped = 0, walked = 0;
  Progress progress(run, "listing connections");
  // With a target, a page asks for want+offset entries, capped at CONNECTION_LIST_MAX. Example:
  // want 10 and offset 5 ask for 15 per page. With want 0 every page asks for the maximum. Entries
  // the filter rejects can make more pages necessary.
  const unsigned page = want > 0 && want + offset < CONNECTION_LIST_MAX
                            ? static_cast<unsigned>(want + offset) : CONNECTION_LIST_MAX;
  while (start >= 0) {
    ConnectionInfo_v1* list = nullptr;
    unsigned count = page;
    unsigned rc = GetKMXConnectionList(run.log, &start, &list, &count);
    // The page is freed with free on every way out of this iteration, including the error return
    // just below.
    std::unique_ptr<ConnectionInfo_v1, decltype(&std::free)> hold(list, &std::free);
    if (rc != 0) return rc;
    for (unsigned i = 0; i < count; ++i) {
      Json e = ListEntry(list[i]);
      // The progress count covers every entry walked, whether it matches or not.
      progress.Step(++walked);
      if (!filter.Wants(e)) continue;
      // The offset counts matching entries only: the first offset matches are skipped, not the
      // first offset stations.
      if (skipped++ < offset) continue;
      rows->push_back(e);
      // Once want rows are collected the walk returns, and the rest of the list is never fetched.
      if (want > 0 && static_cast<long long>(rows->size()) >= want) return 0;
    }
    if (count == 0) break;
  }
  return 0;
}

int List(Run& run, const Filter& filter, const Paging& paging) {
  Json rows = Json::array();
  unsigned rc = Connections(run, filter, paging.offset, paging.Limit(), &rows);
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "listing connections");
  run.doc["connections"] = rows;
  run.text = [rows] {
    PrintTable(rows, {{"STATION", "station"}, {"USER", "user"}, {"LOGIN TIME", "loginTime"},
                      {"REQUESTS", "requests"}, {"ENCRYPTED", "encrypted"}});
  };
  // With --quiet only the station numbers are printed, one per line.
  run.quietText = [rows] {
    for (const Json& c : rows) std::printf("%lld\n", c["station"].get<long long>());
  };
  return kDone;
}

// Asks the library for version 1 of the record. A success that still yields no record is reported
// as 22. The record is freed on every return.
unsigned Information(unsigned long station, Json* out) {
  int version = 1;
  ConnectionGeneralInfo_v1* info = nullptr;
  unsigned rc = GetConnInfo(station, &version, &info);
  std::unique_ptr<ConnectionGeneralInfo_v1, decltype(&std::free)> hold(info, &std::free);
  if (rc != 0) return rc;
  if (info == nullptr) return 22;
  Json c = Json::object();
  c["station"] = info->stationNumber;
  c["user"] = info->name;
  c["loginTime"] = info->loginTime;
  // IsoTime gives "" for an epoch of 0, and that is stored as null rather than an empty string.
  std::string when = IsoTime(static_cast<long long>(info->loginEpoch));
  c["login"] = when.empty() ? Json() : Json(when);
  c["networkAddress"] = info->networkAddress;
  c["requests"] = info->kmxRequests;
  c["bytesRead"] = info->bytesRead;
  c["bytesWritten"] = info->bytesWritten;
  c["status"] = info->status;
  c["privileges"] = info->privileges;
  c["authenticationMethod"] = info->authenticationMethod;
  c["connectionType"] = info->connectionType;
  c["encrypted"] = info->encrypted;
  c["mfa"] = info->mfa;
  c["openFiles"] = Names(info->openFiles, info->openFilesCount);
  c["securityEquals"] = Names(info->securityEquals, info->secEqualsCount);
  *out = std::move(c);
  return 0;
}

// The JSON keeps one object. The text form prints the scalar fields aligned, then the open files
// and the security equivalences as separate counted lists.
int Show(Run& run, unsigned long station) {
  Json c;
  unsigned rc = Information(station, &c);
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, fmt::format("connection {}", station));
  run.doc["connection"] = c;
  run.text = [c] {
    Json head = c;
    head.erase("openFiles");
    head.erase("securityEquals");
    PrintFields(head);
    std::printf("\nOpen files (%zu):\n", c["openFiles"].size());
    for (const Json& f : c["openFiles"]) std::printf("  %s\n", f.get<std::string>().c_str());
    std::printf("Security equivalences (%zu):\n", c["securityEquals"].size());
    for (const Json& s : c["securityEquals"]) std::printf("  %s\n", s.get<std::string>().c_str());
  };
  return kDone;
}

// The result is stored signed so the daemon's negative codes read as such. A failure is also
// printed on standard error as it happens, beside the item.
Json StationItem(Run& run, long long station, unsigned rc, const std::string& done) {
  Json item = Json{{"station", station}, {"result", Signed(rc)},
                   {"message", rc == 0 ? done : Message(rc, Daemon::Kmxserv, run.opt.socket)}};
  if (rc != 0)
    std::fprintf(stderr, "kmxadm: station %lld: %s\n", station, item["message"].get<std::string>().c_str());
  return item;
}

// The exit code comes from ItemsExit: 0 when every item is done, kPartial for a mix, else the
// first failure's code.
int Items(Run& run, const char* field, Json items) {
  run.doc[field] = items;
  run.text = [items] { PrintItems(items, "STATION", "station"); };
  return ItemsExit(items);
}

int Clear(Run& run, const std::vector<long long>& stations, bool notLoggedIn,
          const std::string& except) {
  // Exactly one of the three modes must be given. Example: stations together with --not-logged-in
  // make modes 2, which is a usage error.
  int modes = (stations.empty() ? 0 : 1) + (notLoggedIn ? 1 : 0) + (except.empty() ? 0 : 1);
  if (modes != 1) return Usage(run, "name the stations, or give --not-logged-in or --all-except LIST");
  // A dry run only checks that each named station can be looked up. A failed lookup becomes a
  // failing item, and nothing is cleared.
  if (run.opt.dryRun) {
    if (stations.empty()) return Usage(run, "--dry-run only with named stations");
    Json items = Json::array();
    for (long long s : stations) {
      Json c;
      unsigned rc = Information(static_cast<unsigned long>(s), &c);
      items.push_back(StationItem(run, s, rc, "would be cleared"));
    }
    run.doc["dryRun"] = true;
    return Items(run, "connections", items);
  }
  std::string what = !stations.empty() ? fmt::format("Clear station(s) {}?", fmt::join(stations, " "))
                   : notLoggedIn ? std::string("Clear every connection that is not logged in?")
                                 : fmt::format("Clear every connection but {}?", except);
  // Confirm asks unless --yes is given or standard input is not a terminal. A "no" exits as a
  // usage error, with nothing sent.
  if (!Confirm(run, what)) return Usage(run, "not confirmed; nothing was cleared");
  if (notLoggedIn) {
    unsigned rc = ClearAllNLIConnections();
    if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "clearing connections not logged in");
    run.doc["cleared"] = "not logged in";
    run.text = [] { std::printf("cleared the connections that are not logged in\n"); };
    return kDone;
  }
  if (!except.empty()) {
    // A copy is made because the library functions take a mutable char*.
    std::string text = except;
    if (ValidateExceptionInput(text.data()) != 0)
      return Usage(run, "--all-except takes station numbers separated by commas (1,5,7)");
    // One slot per character plus one bounds the number count, since each number takes at least
    // one character. Example: "1,5,7" has length 5, which gives 6 slots, of which GetExceptionIDs
    // fills 3. Only the first count ids are recorded.
    std::vector<int> ids(text.size() + 1);
    int count = 0;
    GetExceptionIDs(ids.data(), text.data(), &count);
    unsigned rc = ClearConnectionWithExceptions(ids.data(), count);
    if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "clearing connections");
    run.doc["cleared"] = "all but";
    run.doc["except"] = Json(std::vector<int>(ids.begin(), ids.begin() + count));
    run.text = [except] { std::printf("cleared every connection but %s\n", except.c_str()); };
    return kDone;
  }
  Json items = Json::array();
  // Each station is cleared by its own request, so one failure does not stop the rest.
  for (long long s : stations) items.push_back(StationItem(run, s, ClearAConnection(static_cast<int>(s)), "cleared"));
  return Items(run, "connections", items);
}

int Send(Run& run, const std::vector<long long>& stations, bool all, const std::string& message) {
  // This comparison is true when both --to and --all are given or when neither is, so exactly one
  // must be present.
  if (stations.empty() == !all) return Usage(run, "name the stations with --to, or give --all");
  if (run.opt.dryRun) return Usage(run, "message send has no --dry-run");
  std::string text = message;
  if (all) {
    unsigned rc = SendMessageToAll(text.data());
    if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "sending the message");
    run.doc["message"] = Json{{"to", "all"}, {"text", message}};
    run.text = [] { std::printf("sent to every connection\n"); };
    return kDone;
  }
  Json items = Json::array();
  for (long long s : stations) {
    // Each station's call gets a fresh copy of the message in text.
    text = message;
    items.push_back(StationItem(run, s, SendMessageToConnection(static_cast<int>(s), text.data()), "sent"));
  }
  return Items(run, "stations", items);
}

int Login(Run& run, bool on) {
  if (run.opt.dryRun) return Usage(run, "login on/off has no --dry-run");
  int length = 0;
  // Console takes over the request built here and frees it, as kmxadm.h states. length is filled
  // in by the builder.
  char* request = on ? BuildEnableLoginRequest(&length) : BuildDisableLoginRequest(&length);
  std::string reply, daemonText;
  unsigned rc = Console(request, static_cast<unsigned>(length), &reply, &daemonText);
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, on ? "enabling logins" : "disabling logins", daemonText);
  char text[ENABLE_DISABLE_TEXT_SIZE] = {};
  // The reply's text is scanned into a fixed, zeroed buffer. The lambda copies it into a
  // std::string because the array dies when Login returns.
  ScanEnableDisableCommandReply(reply.data(), static_cast<int>(reply.size()), text);
  run.doc["login"] = Json{{"enabled", on}, {"text", text}};
  run.text = [on, t = std::string(text)] {
    std::printf("logins %s%s%s\n", on ? "enabled" : "disabled", t.empty() ? "" : ": ", t.c_str());
  };
  return kDone;
}

// First collects every matching connection, with no offset and no limit. It then asks each one for
// its open files. Paging and --path apply to the file rows, not to the connections.
int Files(Run& run, const Filter& filter, const std::string& pattern, const Paging& paging) {
  Json connections = Json::array();
  unsigned rc = Connections(run, filter, 0, 0, &connections);
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "listing connections");
  Json rows = Json::array();
  long long skipped = 0, limit = paging.Limit(), walked = 0;
  Progress progress(run, "reading connections");
  for (const Json& c : connections) {
    progress.Step(++walked, static_cast<long long>(connections.size()));
    Json info;
    rc = Information(c["station"].get<unsigned long>(), &info);
    if (rc != 0) continue;  // the connection went away meanwhile
    for (const Json& path : info["openFiles"]) {
      if (!Matches(pattern, path.get<std::string>())) continue;
      if (skipped++ < paging.offset) continue;
      // Reaching the limit leaves only this connection's inner loop. The outer loop still asks the
      // remaining connections but adds no rows.
      if (limit > 0 && static_cast<long long>(rows.size()) >= limit) break;
      rows.push_back(Json{{"station", c["station"]}, {"user", c["user"]}, {"path", path}});
    }
  }
  run.doc["files"] = rows;
  run.text = [rows] { PrintTable(rows, {{"STATION", "station"}, {"USER", "user"}, {"PATH", "path"}}); };
  run.quietText = [rows] {
    for (const Json& f : rows) std::printf("%s\n", f["path"].get<std::string>().c_str());
  };
  return kDone;
}

}  // namespace

// Registers the connection, message, login and file nouns. AddLocks later adds close to the "file"
// noun created here.
void AddConnection(CLI::App& app, Run& run) {
  CLI::App* noun = app.add_subcommand("connection", "the connections kmxserv serves");
  noun->require_subcommand(1);
  {
    auto* cmd = noun->add_subcommand("list", "list the connections (pages of the daemon's list)");
    auto filter = std::make_shared<Filter>();
    auto paging = std::make_shared<Paging>();
    cmd->add_option("--user", filter->user, "only users whose name matches (shell wildcards)");
    cmd->add_option("--station", filter->stations, "only these stations");
    paging->Add(cmd);
    cmd->callback([&run, filter, paging] { run.action = [&run, filter, paging] { return List(run, *filter, *paging); }; });
  }
  {
    auto* cmd = noun->add_subcommand("show", "show one connection with its open files");
    auto station = std::make_shared<unsigned long>(0);
    cmd->add_option("station", *station, "station number")->required();
    cmd->callback([&run, station] { run.action = [&run, station] { return Show(run, *station); }; });
  }
  {
    auto* cmd = noun->add_subcommand("clear",
        "clear connections (asks first on a terminal; --dry-run only for named stations)");
    auto stations = std::make_shared<std::vector<long long>>();
    auto nli = std::make_shared<bool>(false);
    auto except = std::make_shared<std::string>();
    // The positional stations, --not-logged-in and --all-except are not made exclusive here; Clear
    // checks that exactly one is given.
    cmd->add_option("stations", *stations, "station numbers");
    cmd->add_flag("--not-logged-in", *nli, "every connection that is not logged in");
    cmd->add_option("--all-except", *except, "every connection but these stations (1,5,7)");
    cmd->callback([&run, stations, nli, except] {
      run.action = [&run, stations, nli, except] { return Clear(run, *stations, *nli, *except); };
    });
  }

  CLI::App* message = app.add_subcommand("message", "messages to connections");
  message->require_subcommand(1);
  {
    auto* cmd = message->add_subcommand("send", "send a message to stations or to every connection (no --dry-run)");
    auto stations = std::make_shared<std::vector<long long>>();
    auto all = std::make_shared<bool>(false);
    auto text = std::make_shared<std::string>();
    cmd->add_option("text", *text, "the message")->required();
    cmd->add_option("--to", *stations, "station numbers");
    cmd->add_flag("--all", *all, "every connection");
    cmd->callback([&run, stations, all, text] { run.action = [&run, stations, all, text] { return Send(run, *stations, *all, *text); }; });
  }

  CLI::App* login = app.add_subcommand("login", "allow or refuse new logins");
  login->require_subcommand(1);
  login->add_subcommand("on", "allow logins (no --dry-run)")->callback([&run] { run.action = [&run] { return Login(run, true); }; });
  login->add_subcommand("off", "refuse new logins (no --dry-run)")->callback([&run] { run.action = [&run] { return Login(run, false); }; });

  CLI::App* file = app.add_subcommand("file", "files the connections hold open");
  file->require_subcommand(1);
  {
    auto* cmd = file->add_subcommand("list", "list open files per connection");
    auto filter = std::make_shared<Filter>();
    auto pattern = std::make_shared<std::string>();
    auto paging = std::make_shared<Paging>();
    cmd->add_option("--user", filter->user, "only users whose name matches (shell wildcards)");
    cmd->add_option("--station", filter->stations, "only these stations");
    cmd->add_option("--path", *pattern, "only paths that match (shell wildcards)");
    paging->Add(cmd);
    cmd->callback([&run, filter, pattern, paging] {
      run.action = [&run, filter, pattern, paging] { return Files(run, *filter, *pattern, *paging); };
    });
  }
}

}  // namespace kmxadm
