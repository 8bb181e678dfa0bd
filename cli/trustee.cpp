// kmxadm trustee: the trustees of a path (who holds which rights) and its inherited-rights
// mask.
#include <memory>

#include <fmt/core.h>

#include "cli/kmxadm.h"

namespace kmxadm {

namespace {

// Lists and changes a path's trustees, reads and sets its inherited-rights mask, compares
// kmxserv's view of a storage volume with the storage side's, and imports the storage side's view.
// Listing and verifying first gather every entry through C callbacks, which append to a JSON array
// or a Differences struct passed as the context pointer; the result is then filtered by a shell
// pattern and paged. Resync and ShowReport follow each library call with OpenIPCServLib on
// --socket. AddTrustee binds the verbs, and numbers given as strings are parsed inside the
// actions, so a bad number gives the usage code.
int OneTrustee(void* context, const char*, const char*, const char* dn, unsigned long rights) {
  // context is the Json array that List hands to IPCViewTrustees.
  static_cast<Json*>(context)->push_back(Json{{"dn", dn}, {"rights", rights}});
  return 0;
}

int List(Run& run, const std::string& volume, const std::string& path, const std::string& pattern,
         const Paging& paging) {
  Json all = Json::array();
  unsigned rc = IPCViewTrustees(run.log, volume.c_str(), path.c_str(), nullptr, &all, OneTrustee);
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, fmt::format("trustees of {}:{}", volume, path));
  Json rows = Json::array();
  // skipped counts only matching entries, so the offset applies after the filter: with offset 2
  // and limit 3, the third to fifth matches are kept.
  long long skipped = 0;
  for (const Json& t : all) {
    if (!Matches(pattern, t["dn"].get<std::string>())) continue;
    if (skipped++ < paging.offset) continue;
    // A limit of 0 or less means no limit; otherwise the loop stops once the page is full.
    if (paging.Limit() > 0 && static_cast<long long>(rows.size()) >= paging.Limit()) break;
    rows.push_back(t);
  }
  run.doc["volume"] = volume;
  run.doc["path"] = path;
  run.doc["trustees"] = rows;
  run.text = [rows] {
    Json table = rows;
    // Rights are shown as eight hex digits only in the text table, while JSON keeps the number;
    // for example, 5 prints as 0x00000005.
    for (Json& t : table) t["hex"] = fmt::format("0x{:08x}", t["rights"].get<unsigned long>());
    PrintTable(table, {{"TRUSTEE", "dn"}, {"RIGHTS", "hex"}});
  };
  run.quietText = [rows] {
    for (const Json& t : rows) std::printf("%s\n", t["dn"].get<std::string>().c_str());
  };
  return kDone;
}

int Change(Run& run, const std::string& volume, const std::string& path, const std::string& dn,
           bool add, unsigned long rights) {
  if (run.opt.dryRun) return Usage(run, "trustee add/remove have no --dry-run");
  // errorText is zeroed so that DaemonText gets an empty string when the daemon sends none.
  char errorText[KMX_TRUSTEE_ERROR_TEXT_SIZE] = {};
  // Remove takes no rights; the rights value parsed for remove stays 0 and is not sent.
  unsigned rc = add ? IPCAddTrustee(run.log, volume.c_str(), dn.c_str(), path.c_str(), rights, errorText)
                    : IPCRemoveTrustee(run.log, volume.c_str(), dn.c_str(), path.c_str(), errorText);
  if (rc != 0)
    return Fail(run, rc, Daemon::Kmxserv, fmt::format("trustee {} on {}:{}", dn, volume, path),
                DaemonText(errorText));
  Json doc = Json{{"volume", volume}, {"path", path}, {"dn", dn}};
  // Rights appear in the JSON only for add.
  if (add) doc["rights"] = rights;
  run.doc["trustee"] = doc;
  run.text = [dn, add, volume, path] {
    std::printf("%s %s %s:%s\n", dn.c_str(), add ? "is a trustee of" : "is no longer a trustee of",
                volume.c_str(), path.c_str());
  };
  return kDone;
}

int Mask(Run& run, const std::string& volume, const std::string& path, const std::string& value) {
  char errorText[KMX_TRUSTEE_ERROR_TEXT_SIZE] = {};
  unsigned long mask = 0;
  unsigned rc = 0;
  // An empty value means read the mask; --dry-run is refused only for a change, so reading works
  // with it.
  if (value.empty()) {
    rc = IPCViewIRM(run.log, volume.c_str(), path.c_str(), &mask, errorText);
  } else {
    if (run.opt.dryRun) return Usage(run, "trustee mask has no --dry-run");
    try {
      // Base 0 takes decimal, 0x for hex, or a leading 0 for octal: "0x1f" and "31" both give 31.
      // A value too large for unsigned long throws out_of_range and ends in the same usage error.
      mask = std::stoul(value, nullptr, 0);
    } catch (const std::exception&) {
      return Usage(run, "the mask is a number (decimal or 0x...)");
    }
    rc = IPCModifyIRM(run.log, volume.c_str(), path.c_str(), mask, errorText);
  }
  if (rc != 0)
    return Fail(run, rc, Daemon::Kmxserv, fmt::format("inherited rights mask of {}:{}", volume, path),
                DaemonText(errorText));
  run.doc["mask"] = Json{{"volume", volume}, {"path", path}, {"mask", mask}};
  run.text = [mask] { std::printf("0x%08lx\n", mask); };
  // Quiet and normal output are the same single hex line.
  run.quietText = run.text;
  return kDone;
}

// Gathers the differences that trusteeSyncChecker reports; Verify sets progress before the checker
// runs, since both callbacks step it.
struct Differences {
  Json rows = Json::array();
  Progress* progress = nullptr;
};

int IrmDifference(void* context, const char* path, const char* kmxMask, const char* zafMask) {
  auto* d = static_cast<Differences*>(context);
  // Mask rows carry a null name so that every row has the same keys as the trustee rows.
  d->rows.push_back(Json{{"kind", "mask"}, {"path", path}, {"name", nullptr}, {"kmx", kmxMask}, {"storage", zafMask}});
  // The progress step is the number of differences found so far.
  d->progress->Step(static_cast<long long>(d->rows.size()));
  return 0;
}

int TrusteeDifference(void* context, const char* path, const char* name, const char* kmxRights,
                      const char* zafRights) {
  auto* d = static_cast<Differences*>(context);
  d->rows.push_back(Json{{"kind", "trustee"}, {"path", path}, {"name", name}, {"kmx", kmxRights}, {"storage", zafRights}});
  d->progress->Step(static_cast<long long>(d->rows.size()));
  return 0;
}

// Compares kmxserv's trustees and masks of a storage volume with the storage side's.
int Verify(Run& run, const std::string& volume, const std::string& pattern, const Paging& paging) {
  Differences found;
  Progress progress(run, "verifying trustees");
  // progress lives on Verify's stack; found holds its address only for the checker call below.
  found.progress = &progress;
  std::string v = volume;
  unsigned rc = trusteeSyncChecker(run.log, v.data(), &found, IrmDifference, TrusteeDifference);
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "verifying the trustees of " + volume);
  // Paging and the --path pattern work as in List, applied to each difference's path.
  Json rows = Json::array();
  long long skipped = 0;
  for (const Json& d : found.rows) {
    if (!Matches(pattern, d["path"].get<std::string>())) continue;
    if (skipped++ < paging.offset) continue;
    if (paging.Limit() > 0 && static_cast<long long>(rows.size()) >= paging.Limit()) break;
    rows.push_back(d);
  }
  run.doc["volume"] = volume;
  // differenceCount is the total before filtering and paging, so it can exceed the number of rows
  // shown.
  run.doc["differenceCount"] = found.rows.size();
  run.doc["differences"] = rows;
  run.text = [rows, total = found.rows.size()] {
    // The "no difference" line depends on the unfiltered total; if a filter leaves no rows, an
    // empty table is printed instead.
    if (total == 0) {
      std::printf("no difference\n");
      return;
    }
    PrintTable(rows, {{"KIND", "kind"}, {"PATH", "path"}, {"TRUSTEE", "name"}, {"KMXSERV", "kmx"}, {"STORAGE", "storage"}});
  };
  run.quietText = [rows] {
    for (const Json& d : rows) std::printf("%s\n", d["path"].get<std::string>().c_str());
  };
  return kDone;
}

// Turns a resync report into JSON, keeping the struct's units unchanged.
Json Report(const kmx_volume_resync_trustee_report_s& r) {
  return Json{{"files", r.fileCount}, {"missingTags", r.missingTags}, {"trustees", r.trusteeCount},
              {"masks", r.maskCount}, {"messagesSent", r.messagesSent}, {"sendFailures", r.sendFailures},
              {"fileBytes", r.fileBytes}, {"elapsed", r.elapsedTime}, {"readTime", r.readTime},
              {"slowestTrusteeSend", r.maxTrusteeSendTime}, {"slowestMaskSend", r.maxMaskSendTime}};
}

// Resync imports the storage side's trustee file into kmxserv; its report is kept by this
// process only, so resync shows it at once.
int Resync(Run& run, const std::string& volume) {
  if (run.opt.dryRun) return Usage(run, "trustee resync has no --dry-run (trustee verify shows the differences)");
  unsigned rc = 0;
  {
    // The block ends the Progress before the socket is set again and anything is printed.
    Progress progress(run, "resyncing trustees");
    rc = KmxlibTrusteeResync(volume.c_str());
  }
  // The socket name is set again after each library call here, even on failure, before any further
  // request.
  OpenIPCServLib(run.opt.socket.c_str());
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "resyncing the trustees of " + volume);
  kmx_volume_resync_trustee_report_s report{};
  rc = KmxlibFetchResyncReport(volume.c_str(), &report);
  OpenIPCServLib(run.opt.socket.c_str());
  Json doc = Json{{"volume", volume}};
  // A resync that worked but whose report cannot be fetched still counts as done, only without a
  // report field.
  if (rc == 0) doc["report"] = Report(report);
  run.doc["resync"] = doc;
  run.text = [doc] { PrintFields(doc); };
  return kDone;
}

int ShowReport(Run& run, const std::string& volume) {
  kmx_volume_resync_trustee_report_s report{};
  unsigned rc = KmxlibFetchResyncReport(volume.c_str(), &report);
  // The socket is set again before a failure is reported.
  OpenIPCServLib(run.opt.socket.c_str());
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "resync report of " + volume);
  Json doc = Json{{"volume", volume}, {"report", Report(report)}};
  run.doc["resync"] = doc;
  run.text = [doc] { PrintFields(doc); };
  return kDone;
}

}  // namespace

void AddTrustee(CLI::App& app, Run& run) {
  CLI::App* noun = app.add_subcommand("trustee", "trustees of paths and inherited-rights masks");
  noun->require_subcommand(1);
  {
    auto* cmd = noun->add_subcommand("list", "the trustees of a path and their rights");
    auto volume = std::make_shared<std::string>(), path = std::make_shared<std::string>();
    auto pattern = std::make_shared<std::string>();
    auto paging = std::make_shared<Paging>();
    cmd->add_option("volume", *volume, "volume name")->required();
    cmd->add_option("path", *path, "path on the volume")->required();
    cmd->add_option("--user", *pattern, "only trustees whose name matches (shell wildcards)");
    paging->Add(cmd);
    cmd->callback([&run, volume, path, pattern, paging] {
      run.action = [&run, volume, path, pattern, paging] { return List(run, *volume, *path, *pattern, *paging); };
    });
  }
  // add and remove are built by one loop; only add has --rights, and it requires it.
  for (bool add : {true, false}) {
    auto* cmd = noun->add_subcommand(add ? "add" : "remove", add ? "make DN a trustee of a path (no --dry-run)"
                                                                 : "remove DN's trusteeship of a path (no --dry-run)");
    auto volume = std::make_shared<std::string>(), path = std::make_shared<std::string>();
    auto dn = std::make_shared<std::string>();
    // Rights are kept as a string so that 0x values parse with base 0 in the action; remove keeps
    // "0".
    auto rights = std::make_shared<std::string>("0");
    cmd->add_option("volume", *volume, "volume name")->required();
    cmd->add_option("path", *path, "path on the volume")->required();
    cmd->add_option("dn", *dn, "the trustee's name")->required();
    if (add) cmd->add_option("--rights", *rights, "rights bits (decimal or 0x...)")->required();
    cmd->callback([&run, volume, path, dn, rights, add] {
      run.action = [&run, volume, path, dn, rights, add] {
        unsigned long r = 0;
        try {
          // A bad number is reported as a usage error only when the action runs, after parsing has
          // succeeded.
          r = std::stoul(*rights, nullptr, 0);
        } catch (const std::exception&) {
          return Usage(run, "--rights takes a number");
        }
        return Change(run, *volume, *path, *dn, add, r);
      };
    });
  }
  {
    auto* cmd = noun->add_subcommand("verify", "compare kmxserv's trustees and masks of a storage volume with the storage side's");
    auto volume = std::make_shared<std::string>(), pattern = std::make_shared<std::string>();
    auto paging = std::make_shared<Paging>();
    cmd->add_option("volume", *volume, "volume name")->required();
    cmd->add_option("--path", *pattern, "only differences on paths that match (shell wildcards)");
    paging->Add(cmd);
    cmd->callback([&run, volume, pattern, paging] {
      run.action = [&run, volume, pattern, paging] { return Verify(run, *volume, *pattern, *paging); };
    });
  }
  {
    auto* cmd = noun->add_subcommand("resync", "import the storage side's trustees into kmxserv and show the report (no --dry-run)");
    auto volume = std::make_shared<std::string>();
    cmd->add_option("volume", *volume, "volume name")->required();
    cmd->callback([&run, volume] { run.action = [&run, volume] { return Resync(run, *volume); }; });
  }
  {
    auto* cmd = noun->add_subcommand("report", "the last resync report of a volume (kept by the process that ran it)");
    auto volume = std::make_shared<std::string>();
    cmd->add_option("volume", *volume, "volume name")->required();
    cmd->callback([&run, volume] { run.action = [&run, volume] { return ShowReport(run, *volume); }; });
  }
  {
    auto* cmd = noun->add_subcommand("mask", "print a path's inherited-rights mask, or set it (no --dry-run)");
    auto volume = std::make_shared<std::string>(), path = std::make_shared<std::string>();
    auto value = std::make_shared<std::string>();
    cmd->add_option("volume", *volume, "volume name")->required();
    cmd->add_option("path", *path, "path on the volume")->required();
    cmd->add_option("--set", *value, "the new mask (decimal or 0x...)");
    cmd->callback([&run, volume, path, value] { run.action = [&run, volume, path, value] { return Mask(run, *volume, *path, *value); }; });
  }
}

}  // namespace kmxadm
