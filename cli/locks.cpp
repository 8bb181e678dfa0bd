// kmxadm file close and lock: closing open files and the locks on a file or of a connection.
#include <memory>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "cli/kmxadm.h"

namespace kmxadm {

namespace {

// One confirmation covers all the names, then each name gets its own CloseFileRequest. A failure
// is printed on standard error and recorded as an item, and the remaining names are still tried.
int CloseFiles(Run& run, const std::vector<std::string>& names) {
  if (run.opt.dryRun) return Usage(run, "file close has no --dry-run (the daemon cannot tell in advance)");
  if (!Confirm(run, fmt::format("Close {}?", fmt::join(names, " "))))
    return Usage(run, "not confirmed; nothing was closed");
  Json items = Json::array();
  for (const std::string& name : names) {
    // A copy is made because CloseFileRequest takes a mutable char*.
    std::string n = name;
    unsigned rc = CloseFileRequest(n.data(), run.log);
    std::string message = rc == 0 ? "closed" : Message(rc, Daemon::Kmxserv, run.opt.socket);
    if (rc != 0) std::fprintf(stderr, "kmxadm: %s: %s\n", name.c_str(), message.c_str());
    items.push_back(Item("file", name, rc, message));
  }
  run.doc["files"] = items;
  run.text = [items] { PrintItems(items, "FILE", "file"); };
  return ItemsExit(items);
}

// Per-lock callback for GetFileLockInfo. context is the rows array passed at the call below, and
// each lock is appended as one row. It returns 0 for every lock.
int OneLock(FileLockInfo* lock, void* context) {
  static_cast<Json*>(context)->push_back(Json{{"station", lock->stationNumber},
                                              {"user", lock->userName},
                                              {"task", lock->taskNumber},
                                              {"accessRights", lock->accessRights},
                                              {"handle", lock->kmxFileHandle}});
  return 0;
}

int Locks(Run& run, const std::string& file) {
  Json rows = Json::array();
  std::string f = file;
  unsigned rc = GetFileLockInfo(f.data(), OneLock, run.log, &rows);
  // A failure with no locks read is a plain failure. A failure after some locks were read keeps
  // those rows, prints them, and exits kPartial below.
  if (rc != 0 && rows.empty()) return Fail(run, rc, Daemon::Kmxserv, "locks on " + file);
  run.doc["file"] = file;
  run.doc["locks"] = rows;
  run.text = [rows] {
    PrintTable(rows, {{"STATION", "station"}, {"USER", "user"}, {"TASK", "task"}, {"RIGHTS", "accessRights"},
                      {"HANDLE", "handle"}});
  };
  run.quietText = [rows] {
    for (const Json& l : rows) std::printf("%lld\n", l["station"].get<long long>());
  };
  if (rc != 0) {
    std::fprintf(stderr, "kmxadm: locks on %s: some entries could not be read\n", file.c_str());
    return kPartial;
  }
  return kDone;
}

// One confirmation covers all the stations, then one CloseConnectionLocksRequest per station. Each
// result becomes a station item, so failures sit beside successes and lead to kPartial through
// ItemsExit.
int Release(Run& run, const std::vector<long long>& stations) {
  if (run.opt.dryRun) return Usage(run, "lock release has no --dry-run");
  if (!Confirm(run, fmt::format("Release every lock of station(s) {}?", fmt::join(stations, " "))))
    return Usage(run, "not confirmed; nothing was released");
  Json items = Json::array();
  for (long long s : stations) {
    unsigned rc = CloseConnectionLocksRequest(static_cast<int>(s), run.log);
    std::string message = rc == 0 ? "released" : Message(rc, Daemon::Kmxserv, run.opt.socket);
    if (rc != 0) std::fprintf(stderr, "kmxadm: station %lld: %s\n", s, message.c_str());
    items.push_back(Json{{"station", s}, {"result", Signed(rc)}, {"message", message}});
  }
  run.doc["stations"] = items;
  run.text = [items] { PrintItems(items, "STATION", "station"); };
  return ItemsExit(items);
}

}  // namespace

// Looks up the "file" noun that AddConnection created, so AddConnection must run first. The close
// verb is added to that noun, and lock becomes a noun of its own.
void AddLocks(CLI::App& app, Run& run) {
  CLI::App* file = app.get_subcommand("file");
  {
    auto* cmd = file->add_subcommand("close", "close open files, named VOLUME:path (asks first on a terminal; no --dry-run)");
    auto names = std::make_shared<std::vector<std::string>>();
    cmd->add_option("files", *names, "VOLUME:path names")->required();
    cmd->callback([&run, names] { run.action = [&run, names] { return CloseFiles(run, *names); }; });
  }
  CLI::App* noun = app.add_subcommand("lock", "locks on files");
  noun->require_subcommand(1);
  {
    auto* cmd = noun->add_subcommand("list", "the locks on one file (VOLUME:path)");
    auto name = std::make_shared<std::string>();
    cmd->add_option("file", *name, "VOLUME:path")->required();
    cmd->callback([&run, name] { run.action = [&run, name] { return Locks(run, *name); }; });
  }
  {
    auto* cmd = noun->add_subcommand("release", "release every lock of connections (asks first on a terminal; no --dry-run)");
    auto stations = std::make_shared<std::vector<long long>>();
    cmd->add_option("stations", *stations, "station numbers")->required();
    cmd->callback([&run, stations] { run.action = [&run, stations] { return Release(run, *stations); }; });
  }
}

}  // namespace kmxadm
