// kmxadm shadow: pairing a volume with a shadow path and removing the pairing.
#include <memory>

#include <fmt/core.h>

#include "cli/kmxadm.h"

namespace kmxadm {

namespace {

// Pairs a volume with a shadow path and removes that pairing, each through one library call that
// takes an error-text buffer. Create's dry run only checks the path, while Remove refuses
// --dry-run and asks for confirmation first. AddShadow binds the create and remove verbs to these
// through actions stored in run.
int Create(Run& run, const std::string& volume, const std::string& path, bool createPath) {
  if (run.opt.dryRun) {
    std::string p = path;
    unsigned rc = KmxVolVerifyLinuxPath(p.data());
    // Code 2 from the path check is the only failure let through, and only with --create-path; any
    // other nonzero code fails the dry run.
    if (rc != 0 && !(createPath && rc == 2)) return Fail(run, rc, Daemon::Kmxserv, "shadow path " + path);
    run.doc["shadow"] = Json{{"volume", volume}, {"path", path}, {"dryRun", true}};
    run.text = [volume, path] { std::printf("would pair %s with the shadow path %s\n", volume.c_str(), path.c_str()); };
    return kDone;
  }
  std::string v = volume, p = path;
  // errorText is zeroed so that it reads as empty if the library writes nothing into it.
  char errorText[264] = {};
  unsigned rc = KmxlibCreateShadowVolume(v.data(), p.data(), createPath ? 1 : 0, errorText, sizeof errorText);
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "shadow of " + volume, errorText);
  // The path is reported from p, the buffer handed to the library, rather than from the argument.
  run.doc["shadow"] = Json{{"volume", volume}, {"path", p}};
  run.text = [volume, p] { std::printf("volume %s is shadowed on %s\n", volume.c_str(), p.c_str()); };
  return kDone;
}

int Remove(Run& run, const std::string& volume, bool force, bool noMove) {
  if (run.opt.dryRun) return Usage(run, "shadow remove has no --dry-run");
  // A refusal returns the usage code before any library call is made.
  if (!Confirm(run, fmt::format("Remove the shadow of {} (its files move back first)?", volume)))
    return Usage(run, "not confirmed; nothing was removed");
  std::string v = volume;
  uint32_t moved = 0, remaining = 0;
  char errorText[264] = {};
  // --force and --no-move combine as bits; with neither, flags is 0.
  int flags = (force ? KMX_SHADOW_REMOVE_FORCE : 0) | (noMove ? KMX_SHADOW_REMOVE_NOMOVE : 0);
  unsigned rc = KmxlibRemoveShadowVolume(v.data(), flags, &moved, &remaining, nullptr, errorText,
                                         sizeof errorText);
  // The moved and remaining counts are stored before rc is checked, so the JSON keeps them when
  // removal fails.
  Json doc = Json{{"volume", volume}, {"moved", moved}, {"remaining", remaining}};
  run.doc["shadow"] = doc;
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "removing the shadow of " + volume, errorText);
  run.text = [doc] { PrintFields(doc); };
  return kDone;
}

}  // namespace

void AddShadow(CLI::App& app, Run& run) {
  CLI::App* noun = app.add_subcommand("shadow", "shadow volumes: a second path that holds a volume's older files");
  noun->require_subcommand(1);
  {
    auto* cmd = noun->add_subcommand("create", "pair a volume with a shadow path (--dry-run checks the path)");
    // Each positional and flag lives in a shared_ptr, so the action, which runs after parsing,
    // sees the parsed values.
    auto volume = std::make_shared<std::string>(), path = std::make_shared<std::string>();
    auto createPath = std::make_shared<bool>(false);
    cmd->add_option("volume", *volume, "volume name")->required();
    cmd->add_option("path", *path, "shadow path, absolute and canonical")->required();
    cmd->add_flag("--create-path", *createPath, "create the path when it is missing");
    cmd->callback([&run, volume, path, createPath] {
      run.action = [&run, volume, path, createPath] { return Create(run, *volume, *path, *createPath); };
    });
  }
  {
    auto* cmd = noun->add_subcommand("remove",
        "move the shadow's files back and remove the pairing (asks first on a terminal; no --dry-run; "
        "the volume must be dismounted)");
    auto volume = std::make_shared<std::string>();
    auto force = std::make_shared<bool>(false), noMove = std::make_shared<bool>(false);
    cmd->add_option("volume", *volume, "volume name")->required();
    cmd->add_flag("--force", *force, "remove even when entries remain on the shadow");
    cmd->add_flag("--no-move", *noMove, "remove at once, without moving the files back");
    cmd->callback([&run, volume, force, noMove] {
      run.action = [&run, volume, force, noMove] { return Remove(run, *volume, *force, *noMove); };
    });
  }
}

}  // namespace kmxadm
