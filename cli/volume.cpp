// kmxadm volume: the volumes kmxserv serves (list, information, create, remove, mount,
// dismount, attribute bits, the read-only switch) and their access through the storage bridge.
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "cli/kmxadm.h"

namespace kmxadm {

namespace {

// A callback result that ends the volume walk early (the page limit was reached).
constexpr int kEnough = 0x4b4d5801;

// Maps one walk entry to a JSON row; the mounted and storage flags are single bits tested in the
// status word, which is also kept whole.
Json ListEntry(const volume_list_entry_s& v) {
  Json e = Json::object();
  e["name"] = v.name;
  e["number"] = v.volumeNumber;
  e["status"] = v.status;
  e["mounted"] = (v.status & VOLUME_STATUS_MOUNTED) != 0;
  e["storage"] = (v.status & VOLUME_STATUS_ZAF) != 0;
  return e;
}

// State shared across the GetVolumes callbacks. The fields seen and walked count different things:
// walked counts every volume visited (for progress), seen counts only pattern matches (for the
// offset). For example, with offset 2 and limit 3, the first two matches are skipped and the walk
// stops once three rows are stored.
struct ListWalk {
  std::string pattern;
  long long offset = 0, limit = 0, seen = 0, walked = 0;
  Json rows = Json::array();
  Progress* progress = nullptr;
};

// Called once per volume with the ListWalk as context. Returning 0 continues the walk, and
// returning kEnough asks to stop once the page is full.
int ListOne(volume_list_entry_s* volume, void* context) {
  auto* walk = static_cast<ListWalk*>(context);
  walk->progress->Step(++walk->walked);
  if (!Matches(walk->pattern, volume->name)) return 0;
  // The post-increment means matches number 0..offset-1 are skipped; with offset 0, nothing is
  // skipped.
  if (walk->seen++ < walk->offset) return 0;
  walk->rows.push_back(ListEntry(*volume));
  // A limit of 0 or less means no page limit, so the walk visits every volume.
  if (walk->limit > 0 && static_cast<long long>(walk->rows.size()) >= walk->limit) return kEnough;
  return 0;
}

std::string StatusWord(const Json& v) {
  return v["mounted"].get<bool>() ? "mounted" : "dismounted";
}

// The walk collects only the requested page, so filtering and paging are done here rather than by
// the daemon. Output is prepared as closures in run.text and run.quietText; they run later and
// capture copies of the rows.
int List(Run& run, const std::string& pattern, const Paging& paging) {
  ListWalk walk;
  walk.pattern = pattern;
  walk.offset = paging.offset;
  walk.limit = paging.Limit();
  Progress progress(run, "listing volumes");
  walk.progress = &progress;
  unsigned rc = GetVolumes(ListOne, run.log, &walk);
  // An rc equal to kEnough is ListOne's early stop, not a failure, so it is mapped to 0 before the
  // error check.
  if (rc == static_cast<unsigned>(kEnough)) rc = 0;
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "listing volumes");
  // The state word is added to the rows before they are stored in run.doc, so the structured
  // output carries it as well.
  for (Json& v : walk.rows) v["state"] = StatusWord(v);
  run.doc["volumes"] = walk.rows;
  run.text = [rows = walk.rows] {
    Json table = rows;
    // The kind column exists only for the table; it is added to a copy, so run.doc does not get
    // it.
    for (Json& v : table) v["kind"] = v["storage"].get<bool>() ? "storage" : "directory";
    PrintTable(table, {{"NAME", "name"}, {"NUMBER", "number"}, {"STATE", "state"}, {"KIND", "kind"}});
  };
  run.quietText = [rows = walk.rows] {
    for (const Json& v : rows) std::printf("%s\n", v["name"].get<std::string>().c_str());
  };
  return kDone;
}

// The information of one volume in reply version 6 (or 5 or 3, as the daemon answers).
unsigned Information(const std::string& name, Json* out, std::string* daemonText) {
  std::string n = name;
  unsigned length = 0;
  // The request asks for reply version 6; the daemon's reply version is read back from the scan
  // and decides which record layout is used.
  char* request = BuildVolumeInformationRequest(n.data(), &length, 6);
  // When the request cannot be built, a name longer than 16 characters gives -702 and any other
  // cause gives 12.
  if (request == nullptr) return n.size() > 16 ? static_cast<unsigned>(-702) : 12u;
  std::string reply;
  // A nonzero rc returns at once; daemonText may hold the daemon's own text for the caller to
  // show.
  unsigned rc = Console(request, length, &reply, daemonText);
  if (rc != 0) return rc;
  unsigned position = 0, version = 0;
  void* record = nullptr;
  rc = ScanVolumeInformationReply(reply.data(), static_cast<int>(reply.size()), &position,
                                  &version, &record);
  if (rc != 0) return rc;
  // The scanned record is freed with std::free whenever this function returns, including the
  // unknown-version return 22.
  std::unique_ptr<void, decltype(&std::free)> hold(record, &std::free);
  Json v = Json::object();
  // Generic lambdas, so the same field code serves each record type that has these members.
  auto common = [&](const auto* r) {
    v["name"] = r->name;
    v["number"] = r->volumeNumber;
    v["status"] = r->status;
    v["mounted"] = (r->status & VOLUME_STATUS_MOUNTED) != 0;
  };
  auto full = [&](const auto* r) {
    common(r);
    v["type"] = r->volumeType;
    // The product is formed in 64 bits, so the byte totals cannot wrap. For example, 512-byte
    // sectors with 8 sectors per cluster give 4096; 1000 clusters then give a size of 4,096,000.
    const uint64_t cluster = static_cast<uint64_t>(r->sectorSize) * r->sectorPerCluster;
    v["clusterSize"] = cluster;
    v["clusters"] = static_cast<uint64_t>(r->clustersPerVolume);
    v["freeClusters"] = static_cast<uint64_t>(r->freeClusters);
    v["size"] = cluster * r->clustersPerVolume;
    v["free"] = cluster * r->freeClusters;
    v["purgeableBlocks"] = static_cast<uint64_t>(r->purgeableBlocks);
    v["directoryEntries"] = static_cast<uint64_t>(r->directoryEntries);
    v["unusedDirectoryEntries"] = static_cast<uint64_t>(r->unusedDirectoryEntries);
    std::string when = IsoTime(static_cast<long long>(r->lastModifiedDateAndTime));
    // An empty result from IsoTime becomes JSON null rather than an empty string.
    v["lastModified"] = when.empty() ? Json() : Json(when);
    v["connectionCount"] = r->connectionCount;
    v["enforced"] = r->enforcedFlag != 0;
    v["mountPoint"] = r->mountPoint ? r->mountPoint : "";
    v["shadow"] = r->shadow ? Json(r->shadow) : Json();
    v["storage"] = r->mountPointType != 0;
    // Pool, guid and enabled attributes are reported only for storage-backed volumes, where
    // mountPointType is nonzero.
    if (r->mountPointType != 0) {
      v["pool"] = r->poolName;
      v["guid"] = r->volumeGUID;
      v["enabledAttributes"] = r->enabledAttributes;
    }
  };
  if (version == 6) {
    auto* r = static_cast<volume_information_version_6_*>(record);
    full(r);
    // Only version 6 carries shadowFlags, and it is shown only when a shadow is set.
    if (r->shadow) v["shadowFlags"] = r->shadowFlags;
  } else if (version == 5) {
    full(static_cast<volume_information_version_5_*>(record));
  } else if (version == 3) {
    auto* r = static_cast<volume_information_version_3_*>(record);
    // Version 3 records have no sizes or storage fields, so only the common fields, enforced,
    // mountPoint and shadow are set.
    common(r);
    v["enforced"] = r->enforcedFlag != 0;
    v["mountPoint"] = r->mountPoint ? r->mountPoint : "";
    v["shadow"] = r->shadow ? Json(r->shadow) : Json();
  } else {
    // Any other reply version returns 22, and *out is left untouched.
    return 22;
  }
  *out = std::move(v);
  return 0;
}

int Show(Run& run, const std::string& name) {
  Json v;
  std::string text;
  unsigned rc = Information(name, &v, &text);
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "volume " + name, text);
  run.doc["volume"] = v;
  run.text = [v] { PrintFields(v); };
  return kDone;
}

int Create(Run& run, const std::string& name, const std::string& path, int number,
           unsigned attributes) {
  // The name length is checked before anything reaches the daemon, on both the dry and the real
  // path.
  if (name.size() > KMX_MAX_VOLUME_NAME)
    return Usage(run, fmt::format("volume name {} is longer than {} characters", name,
                                  KMX_MAX_VOLUME_NAME));
  // A dry run checks the path and whether the name is already taken, without creating anything.
  if (run.opt.dryRun) {
    std::string p = path;
    unsigned rc = KmxVolVerifyLinuxPath(p.data());
    if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "path " + path);
    Json v;
    std::string text;
    // Any nonzero result from Information counts as the volume not existing.
    bool exists = Information(name, &v, &text) == 0;
    run.doc["dryRun"] = true;
    run.doc["volume"] = Json{{"name", name}, {"path", path}, {"exists", exists}};
    // run.doc is filled before this failure, so the dry-run record is still there when the
    // existing name is reported with code 17.
    if (exists) return Fail(run, 17, Daemon::Kmxserv, "volume " + name);
    run.text = [name, path] { std::printf("would create volume %s on %s\n", name.c_str(), path.c_str()); };
    return kDone;
  }
  // Zero-filled, so the bytes after the copied name are zero.
  char nameBuffer[KMX_VOLUME_NAME_SIZE] = {};
  std::memcpy(nameBuffer, name.data(), name.size());
  // The path is copied because the create call takes a non-const char pointer.
  std::string p = path;
  char errorText[264] = {};
  // The daemon's error text, if any, lands in errorText; it is bounded by the size passed in and
  // turned into a message by DaemonText.
  unsigned rc = IPCCreateVolume(nameBuffer, p.data(), run.log, sizeof errorText, errorText,
                                attributes, static_cast<unsigned>(number));
  if (rc != 0)
    return Fail(run, rc, Daemon::Kmxserv, "creating volume " + name, DaemonText(errorText));
  run.doc["volume"] = Json{{"name", nameBuffer}, {"path", path}};
  run.text = [n = std::string(nameBuffer), path] {
    std::printf("created volume %s on %s\n", n.c_str(), path.c_str());
  };
  return kDone;
}

// Runs `one` for each name and reports the per-item results.
template <typename One>
int EachVolume(Run& run, const std::vector<std::string>& names, const char* field, One one) {
  // Each call to one returns an item carrying name, result and message. The braces end the
  // Progress before the results are reported.
  Json items = Json::array();
  {
    Progress progress(run, "volumes");
    for (const std::string& name : names) {
      items.push_back(one(name));
      progress.Step(static_cast<long long>(items.size()), static_cast<long long>(names.size()));
    }
  }
  run.doc[field] = items;
  for (const Json& item : items) {
    // Every failed item is also written to stderr with its message, whatever the output format.
    if (item["result"] != 0) {
      unsigned code = static_cast<unsigned>(item["result"].get<long long>());
      std::fprintf(stderr, "kmxadm: volume %s: %s\n",
                   item["name"].get<std::string>().c_str(),
                   item["message"].get<std::string>().c_str());
      (void)code;
    }
  }
  run.text = [items] { PrintItems(items, "VOLUME", "name"); };
  // The exit status is decided from all the items by ItemsExit.
  return ItemsExit(items);
}

// Builds a failed item: the text from Message for rc (which also receives the socket option),
// followed by the daemon's own text when there is any.
Json Failure(Run& run, const std::string& name, unsigned rc, const std::string& text,
             Daemon daemon = Daemon::Kmxserv) {
  std::string message = Message(rc, daemon, run.opt.socket);
  if (!text.empty()) message += " (the daemon says: " + text + ")";
  return Item("name", name, rc, message);
}

int Remove(Run& run, const std::vector<std::string>& names) {
  // Confirmation is asked only for a real removal; when it is refused, nothing is removed and a
  // usage result is returned.
  if (!run.opt.dryRun &&
      !Confirm(run, fmt::format("Remove volume(s) {}?", fmt::join(names, " "))))
    return Usage(run, "not confirmed; nothing was removed");
  return EachVolume(run, names, "volumes", [&](const std::string& name) {
    // In a dry run, a volume that Information cannot read is reported as a failure.
    if (run.opt.dryRun) {
      Json v;
      std::string text;
      unsigned rc = Information(name, &v, &text);
      if (rc != 0) return Failure(run, name, rc, text);
      return Item("name", name, 0, "would be removed");
    }
    std::string n = name;
    char errorText[264] = {};
    unsigned rc = RemoveVolume(n.data(), run.log, sizeof errorText, errorText);
    if (rc != 0) return Failure(run, name, rc, DaemonText(errorText));
    return Item("name", name, 0, "removed");
  });
}

// Asks for the volume list and copies the names out before the list is freed with std::free. The
// caller must check *rc.
std::vector<std::string> AllNames(Run& run, unsigned* rc) {
  volume_list_entry_s* entries = nullptr;
  int count = 0;
  *rc = GetKMXVolumes(run.log, &entries, &count);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.emplace_back(entries[i].name);
  std::free(entries);
  return names;
}

int MountOrDismount(Run& run, std::vector<std::string> names, bool all, bool mount) {
  if (all) {
    unsigned rc = 0;
    // --all replaces any names given on the command line with the names from the daemon's list.
    names = AllNames(run, &rc);
    if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "listing volumes");
  }
  // Covers both no names given and --all on a daemon that lists no volumes.
  if (names.empty()) return Usage(run, "name the volumes, or give --all");
  const char* done = mount ? "mounted" : "dismounted";
  return EachVolume(run, names, "volumes", [&](const std::string& name) {
    if (run.opt.dryRun) {
      Json v;
      std::string text;
      unsigned rc = Information(name, &v, &text);
      if (rc != 0) return Failure(run, name, rc, text);
      // The current mounted flag is compared with the wanted state, so the dry run tells apart
      // "already mounted" and "would be mounted" (and the same for dismount).
      bool is = v["mounted"].get<bool>();
      return Item("name", name, 0,
                  is == mount ? fmt::format("already {}", done) : fmt::format("would be {}", done));
    }
    std::string n = name;
    unsigned rc = mount ? MountKMXVolume(n.data()) : DismountKMXVolume(n.data());
    // The mount and dismount calls return no daemon text, so the failure carries only the code's
    // message.
    if (rc != 0) return Failure(run, name, rc, "");
    return Item("name", name, 0, done);
  });
}

int Set(Run& run, const std::string& name, unsigned grant, unsigned revoke) {
  // Rejected outright; a dry run would report nothing real here.
  if (run.opt.dryRun) return Usage(run, "volume set has no --dry-run (the daemon cannot tell in advance)");
  char nameBuffer[KMX_VOLUME_NAME_SIZE] = {};
  // The name must leave room for a terminator in the zero-filled buffer.
  if (name.size() >= sizeof nameBuffer)
    return Usage(run, fmt::format("volume name {} is longer than 15 characters", name));
  std::memcpy(nameBuffer, name.data(), name.size());
  char errorText[264] = {};
  unsigned result = 0;
  // The order of arguments is revoke before grant. The value stored in result is reported as the
  // volume's attributes.
  unsigned rc = IPCModifyVolume(nameBuffer, run.log, sizeof errorText, errorText, revoke, grant,
                                &result);
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "volume " + name, DaemonText(errorText));
  Json v = Json{{"name", name}, {"grant", grant}, {"revoke", revoke}, {"attributes", result}};
  run.doc["volume"] = v;
  run.text = [v] { PrintFields(v); };
  return kDone;
}

int ReadOnly(Run& run, const std::string& name, const std::string& state,
             const std::string& message) {
  // Checked here as well as by the parser, so the function holds its own precondition.
  if (state != "on" && state != "off") return Usage(run, "readonly takes on or off");
  if (run.opt.dryRun) return Usage(run, "volume readonly has no --dry-run");
  // The on/off switch goes to the daemon as YES or NO. The copies give the request builder
  // non-const char pointers.
  std::string n = name, word = state == "on" ? "YES" : "NO", m = message;
  unsigned length = 0;
  char* request = BuildMakeVolumeReadOnlyRequest(n.data(), word.data(), m.data(), &length);
  if (request == nullptr) return Usage(run, "the volume name and message are too long");
  std::string text;
  // No reply body is wanted, so nullptr is passed; only the rc and the daemon's text are used.
  unsigned rc = Console(request, length, nullptr, &text);
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "volume " + name, text);
  Json v = Json{{"name", name}, {"readOnly", state == "on"}};
  run.doc["volume"] = v;
  run.text = [name, state] {
    std::printf("volume %s is %s\n", name.c_str(), state == "on" ? "read-only" : "writable");
  };
  return kDone;
}

// Access through the storage bridge: off takes the volume out of the file service (and
// dismounts it), on gives it to the file service (and mounts it).
int Access(Run& run, const std::vector<std::string>& names, bool on) {
  // There is no dry run for access changes; each name is sent to the storage bridge in turn.
  if (run.opt.dryRun) return Usage(run, "volume access-on/off have no --dry-run");
  return EachVolume(run, names, "volumes", [&](const std::string& name) {
    std::string n = name;
    // On combines create with mount; off combines remove with dismount.
    int action = on ? (ZAF_ACTION_CREATE | ZAF_ACTION_MOUNT) : (ZAF_ACTION_REMOVE | ZAF_ACTION_DISMOUNT);
    unsigned rc = IPCZAFControlAction(run.log, action, n.data());
    // Failures are described as coming from the bridge, not from kmxserv.
    if (rc != 0) return Failure(run, name, rc, "", Daemon::Bridge);
    return Item("name", name, 0, on ? "in the file service" : "out of the file service");
  });
}

// Base 0 accepts decimal, a 0x prefix for hex, and a leading 0 for octal, so "0x10" and "16" both
// give 16. Text that is not a number throws; the caller catches it.
unsigned ParseBits(const std::string& text) { return static_cast<unsigned>(std::stoul(text, nullptr, 0)); }

}  // namespace

// Option values live in shared_ptr storage that the callbacks capture, so they outlive this
// function. Each callback only sets run.action, and the chosen command runs later.
void AddVolume(CLI::App& app, Run& run) {
  CLI::App* noun = app.add_subcommand("volume", "the volumes kmxserv serves");
  // Exactly one subcommand must follow "volume".
  noun->require_subcommand(1);

  {
    auto* cmd = noun->add_subcommand("list", "list the volumes (name, number, state)");
    auto pattern = std::make_shared<std::string>();
    auto paging = std::make_shared<Paging>();
    cmd->add_option("--volume", *pattern, "only volumes whose name matches (shell wildcards)");
    paging->Add(cmd);
    cmd->callback([&run, pattern, paging] { run.action = [&run, pattern, paging] { return List(run, *pattern, *paging); }; });
  }
  {
    auto* cmd = noun->add_subcommand("show", "show one volume's information (sizes in bytes)");
    auto name = std::make_shared<std::string>();
    cmd->add_option("name", *name, "volume name")->required();
    cmd->callback([&run, name] { run.action = [&run, name] { return Show(run, *name); }; });
  }
  {
    auto* cmd = noun->add_subcommand("create", "create a volume on a directory path (--dry-run checks the path and the name)");
    auto name = std::make_shared<std::string>();
    auto path = std::make_shared<std::string>();
    // When --number is absent, -1 is passed to the daemon as an unsigned value with all bits set.
    auto number = std::make_shared<int>(-1);
    auto attributes = std::make_shared<unsigned>(0);
    cmd->add_option("name", *name, "volume name (at most 15 characters)")->required();
    cmd->add_option("path", *path, "the directory, absolute and canonical")->required();
    cmd->add_option("--number", *number, "volume number (default: the daemon chooses)");
    cmd->add_option("--attributes", *attributes, "attribute bits");
    cmd->callback([&run, name, path, number, attributes] {
      run.action = [&run, name, path, number, attributes] { return Create(run, *name, *path, *number, *attributes); };
    });
  }
  {
    auto* cmd = noun->add_subcommand("remove", "remove volumes (asks first on a terminal; --dry-run checks they exist)");
    auto names = std::make_shared<std::vector<std::string>>();
    cmd->add_option("names", *names, "volume names")->required();
    cmd->callback([&run, names] { run.action = [&run, names] { return Remove(run, *names); }; });
  }
  // One body builds both mount and dismount; mount is captured by value in each callback.
  for (bool mount : {true, false}) {
    auto* cmd = noun->add_subcommand(mount ? "mount" : "dismount",
                                     mount ? "mount volumes (--dry-run tells which are mounted already)"
                                           : "dismount volumes (--dry-run tells which are dismounted already)");
    auto names = std::make_shared<std::vector<std::string>>();
    auto all = std::make_shared<bool>(false);
    cmd->add_option("names", *names, "volume names");
    // With --all, any names given are ignored, as MountOrDismount replaces them.
    cmd->add_flag("--all", *all, "every volume the daemon lists");
    cmd->callback([&run, names, all, mount] {
      run.action = [&run, names, all, mount] { return MountOrDismount(run, *names, *all, mount); };
    });
  }
  {
    auto* cmd = noun->add_subcommand("set", "grant and revoke volume attribute bits (no --dry-run)");
    auto name = std::make_shared<std::string>();
    // Grant and revoke are held as strings so ParseBits can accept hex. A parse failure is caught
    // and turned into a usage error.
    auto grant = std::make_shared<std::string>("0");
    auto revoke = std::make_shared<std::string>("0");
    cmd->add_option("name", *name, "volume name")->required();
    cmd->add_option("--grant", *grant, "bits to grant (decimal or 0x...)");
    cmd->add_option("--revoke", *revoke, "bits to revoke (decimal or 0x...)");
    cmd->callback([&run, name, grant, revoke] {
      run.action = [&run, name, grant, revoke] {
        unsigned g = 0, r = 0;
        try {
          g = ParseBits(*grant);
          r = ParseBits(*revoke);
        } catch (const std::exception&) {
          return Usage(run, "--grant and --revoke take numbers");
        }
        return Set(run, *name, g, r);
      };
    });
  }
  {
    auto* cmd = noun->add_subcommand("readonly", "switch a volume to read-only (on) or writable (off); no --dry-run");
    auto name = std::make_shared<std::string>();
    auto state = std::make_shared<std::string>();
    auto message = std::make_shared<std::string>();
    cmd->add_option("name", *name, "volume name")->required();
    // IsMember rejects anything but on or off while the arguments are parsed.
    cmd->add_option("state", *state, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
    cmd->add_option("--message", *message, "message for the connected users");
    cmd->callback([&run, name, state, message] {
      run.action = [&run, name, state, message] { return ReadOnly(run, *name, *state, *message); };
    });
  }
  // One body builds both access-off and access-on; on selects the bridge actions.
  for (bool on : {false, true}) {
    auto* cmd = noun->add_subcommand(on ? "access-on" : "access-off",
                                     on ? "give storage volumes to the file service and mount them (storage bridge; no --dry-run)"
                                        : "take storage volumes out of the file service and dismount them (storage bridge; no --dry-run)");
    auto names = std::make_shared<std::vector<std::string>>();
    cmd->add_option("names", *names, "volume names")->required();
    cmd->callback([&run, names, on] { run.action = [&run, names, on] { return Access(run, *names, on); }; });
  }
}

}  // namespace kmxadm
