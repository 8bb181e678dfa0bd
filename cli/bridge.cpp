// kmxadm bridge: the storage bridge kmx2zaf's lists of excluded and included volumes, one
// volume's place in them, and its filter parameters.
#include <fmt/core.h>

#include "cli/kmxadm.h"

namespace kmxadm {

namespace {

// Any list code other than ZAF_LIST_EXCLUDED is labelled included.
int ListOne(char* name, int list, void* context) {
  auto* rows = static_cast<Json*>(context);
  rows->push_back(Json{{"name", name}, {"list", list == ZAF_LIST_EXCLUDED ? "excluded" : "included"}});
  return 0;
}

int List(Run& run, bool excluded, bool included, const std::string& pattern) {
  // No flag and both flags both ask for both lists. Neither flag gives 0, which is sent as
  // ZAF_LIST_BOTH; both flags give the two bits ORed together.
  int which = (excluded ? ZAF_LIST_EXCLUDED : 0) | (included ? ZAF_LIST_INCLUDED : 0);
  Json all = Json::array();
  unsigned rc = IPCZAFControlList(ListOne, &all, run.log, which == 0 ? ZAF_LIST_BOTH : which);
  // Any nonzero result fails the whole command, and nothing collected so far is shown.
  if (rc != 0) return Fail(run, rc, Daemon::Bridge, "listing the bridge's volumes");
  Json rows = Json::array();
  // The pattern filter is applied to the full list after it arrives; an empty pattern keeps every
  // volume.
  for (const Json& v : all)
    if (Matches(pattern, v["name"].get<std::string>())) rows.push_back(v);
  run.doc["volumes"] = rows;
  run.text = [rows] { PrintTable(rows, {{"NAME", "name"}, {"LIST", "list"}}); };
  run.quietText = [rows] {
    for (const Json& v : rows) std::printf("%s\n", v["name"].get<std::string>().c_str());
  };
  return kDone;
}

// Each volume is sent as its own request. A failure is printed on stderr and recorded, and the
// remaining names are still processed. ItemsExit then yields kDone, kPartial, or the first
// failure's exit code when none succeeded.
int Action(Run& run, const std::vector<std::string>& names, bool add) {
  if (run.opt.dryRun) return Usage(run, "bridge add/remove have no --dry-run");
  Json items = Json::array();
  for (const std::string& name : names) {
    // Copied because IPCZAFControlAction takes a non-const char pointer.
    std::string n = name;
    unsigned rc = IPCZAFControlAction(run.log, add ? ZAF_ACTION_CREATE : ZAF_ACTION_REMOVE, n.data());
    if (rc != 0) {
      std::string message = Message(rc, Daemon::Bridge, run.opt.socket);
      std::fprintf(stderr, "kmxadm: volume %s: %s\n", name.c_str(), message.c_str());
      items.push_back(Item("name", name, rc, message));
    } else {
      // The success message tells where the volume now stands: added volumes are included, removed
      // ones excluded.
      items.push_back(Item("name", name, 0, add ? "included" : "excluded"));
    }
  }
  run.doc["volumes"] = items;
  run.text = [items] { PrintItems(items, "VOLUME", "name"); };
  return ItemsExit(items);
}

int FilterOne(char* name, char* value, void* context) {
  static_cast<Json*>(context)->push_back(Json{{"name", name}, {"value", value}});
  return 0;
}

int FilterList(Run& run) {
  Json rows = Json::array();
  unsigned rc = IPCZAFControlFilterList(FilterOne, &rows, run.log);
  if (rc != 0) return Fail(run, rc, Daemon::Bridge, "listing the filter");
  run.doc["filter"] = rows;
  run.text = [rows] { PrintTable(rows, {{"PARAMETER", "name"}, {"VALUE", "value"}}); };
  run.quietText = [rows] {
    for (const Json& v : rows)
      std::printf("%s %s\n", v["name"].get<std::string>().c_str(), v["value"].get<std::string>().c_str());
  };
  return kDone;
}

// Any value of what other than "reset" or "off" calls IPCZAFControlFilterSet. Only "set" uses name
// and value, and only "set" records them in the document.
int FilterDo(Run& run, const std::string& what, const std::string& name, int value) {
  if (run.opt.dryRun) return Usage(run, "bridge filter changes have no --dry-run");
  // The dry-run check above comes first, so with --dry-run no request is sent.
  unsigned rc = what == "reset" ? IPCZAFControlFilterReset(run.log)
              : what == "off"   ? IPCZAFControlFilterOff(run.log)
                                : IPCZAFControlFilterSet(run.log, name.c_str(), value);
  if (rc != 0) return Fail(run, rc, Daemon::Bridge, "filter " + what);
  Json done = Json{{"action", what}};
  if (what == "set") {
    done["name"] = name;
    done["value"] = value;
  }
  run.doc["filter"] = done;
  // Captured by value, so the printer keeps working after FilterDo returns.
  run.text = [what, name, value] {
    if (what == "set")
      std::printf("filter parameter %s set to %d\n", name.c_str(), value);
    else
      std::printf("filter %s\n", what == "reset" ? "reset" : "switched off");
  };
  return kDone;
}

}  // namespace

void AddBridge(CLI::App& app, Run& run) {
  CLI::App* noun = app.add_subcommand("bridge", "the storage bridge kmx2zaf: its volume lists and filter");
  noun->require_subcommand(1);
  {
    auto* cmd = noun->add_subcommand("list", "list the volumes excluded from and included in the file service");
    // Flags and pattern live in shared_ptrs, so the deferred action reads the values CLI11 filled
    // in during parsing.
    auto excluded = std::make_shared<bool>(false), included = std::make_shared<bool>(false);
    auto pattern = std::make_shared<std::string>();
    cmd->add_flag("--excluded", *excluded, "only the excluded list");
    cmd->add_flag("--included", *included, "only the included list");
    cmd->add_option("--volume", *pattern, "only volumes whose name matches (shell wildcards)");
    cmd->callback([&run, excluded, included, pattern] {
      run.action = [&run, excluded, included, pattern] { return List(run, *excluded, *included, *pattern); };
    });
  }
  // One loop builds both add and remove. add is captured by value, so each subcommand keeps its
  // own direction.
  for (bool add : {true, false}) {
    auto* cmd = noun->add_subcommand(add ? "add" : "remove",
                                     add ? "give volumes to the file service (no --dry-run)"
                                         : "take volumes out of the file service (no --dry-run)");
    auto names = std::make_shared<std::vector<std::string>>();
    cmd->add_option("names", *names, "volume names")->required();
    cmd->callback([&run, names, add] { run.action = [&run, names, add] { return Action(run, *names, add); }; });
  }
  {
    auto* filter = noun->add_subcommand("filter", "the bridge's filter parameters");
    // filter needs exactly one of list, reset, off or set.
    filter->require_subcommand(1);
    filter->add_subcommand("list", "list the filter parameters")->callback([&run] {
      run.action = [&run] { return FilterList(run); };
    });
    filter->add_subcommand("reset", "reset the filter (no --dry-run)")->callback([&run] {
      run.action = [&run] { return FilterDo(run, "reset", "", 0); };
    });
    filter->add_subcommand("off", "switch the filter off (no --dry-run)")->callback([&run] {
      run.action = [&run] { return FilterDo(run, "off", "", 0); };
    });
    auto* set = filter->add_subcommand("set", "set one filter parameter (no --dry-run)");
    auto name = std::make_shared<std::string>();
    auto value = std::make_shared<int>(0);
    set->add_option("name", *name, "parameter name")->required();
    set->add_option("value", *value, "value (a number)")->required();
    // As elsewhere, the callback only stores the action; name and value are read from the shared
    // storage when it runs.
    set->callback([&run, name, value] { run.action = [&run, name, value] { return FilterDo(run, "set", *name, *value); }; });
  }
}

}  // namespace kmxadm
