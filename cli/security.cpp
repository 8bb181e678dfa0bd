// kmxadm security: the security policy kmxserv keeps (encryption, multi-factor authentication,
// cipher strength, per volume and per path) as its details report, and changes to it.
#include <cstdlib>
#include <memory>

#include <fmt/core.h>

#include "cli/kmxadm.h"

namespace kmxadm {

namespace {

// Reads the policy through GetSecurityDetails into a nested JSON document of resources holding
// volumes holding paths, and changes it through the library's per-setting calls. Show and Set do
// not print: they store their result in run.doc and leave a text printer in run.text for main to
// call. AddSecurity binds the show and set verbs. Set's options are parsed into one shared Change,
// which the action reads once parsing is done.
std::string Flags(uint32_t flag) {
  std::string s;
  if (flag & KMX_SEC_ENFORCED_ENCRYPTION) s += "encryption";
  // A comma goes only between the two names: both bits give "encryption,mfa", and neither gives
  // "-".
  if (flag & KMX_SEC_ENFORCED_MFA) s += s.empty() ? "mfa" : ",mfa";
  return s.empty() ? "-" : s;
}

int Show(Run& run) {
  KmxSecDetails_s details{};
  // The library fills details with arrays it allocates; they are freed below, before the failure
  // is reported, whether or not rc is zero.
  unsigned rc = GetSecurityDetails(run.log, &details, 1);
  Json doc = Json::object();
  doc["encryption"] = details.encryption;
  doc["enforceMFA"] = details.enforceMFA;
  doc["cipherStrength"] = details.cipherStrength;
  doc["encryptionGraceTime"] = details.encGraceTime;
  doc["mfaGraceTime"] = details.MFAGraceTime;
  Json resources = Json::array();
  // Each level checks its pointer as well as its count, so a null array with a nonzero count
  // yields an empty list.
  for (int r = 0; details.resources && r < details.resourceCount; ++r) {
    const KmxSecResourceDetails_s& res = details.resources[r];
    Json volumes = Json::array();
    for (int v = 0; res.volumes && v < res.volumeCount; ++v) {
      const KmxSecVolDetails_s& vol = res.volumes[v];
      Json paths = Json::array();
      for (int p = 0; vol.paths && p < vol.numberOfEntries; ++p)
        paths.push_back(Json{{"path", vol.paths[p].path ? vol.paths[p].path : ""},
                             {"enforced", Flags(vol.paths[p].enforcedFlag)}});
      volumes.push_back(Json{{"name", vol.volumeName}, {"id", vol.volumeID},
                             {"enforced", Flags(vol.enforcedFlag)}, {"paths", paths}});
    }
    resources.push_back(Json{{"name", res.name}, {"flags", res.enforcedFlag}, {"volumes", volumes}});
  }
  // Each resource's inner data goes through the library's free call first, then the resource array
  // itself goes to free.
  for (int r = 0; details.resources && r < details.resourceCount; ++r)
    KmxlibFreeSecurityResDetails(&details.resources[r]);
  std::free(details.resources);
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "security details");
  doc["resources"] = resources;
  unsigned state = 0;
  // Each state field is added only when its query returns 0; otherwise the key is simply left out.
  if (GetKMXServerSecurityStatus(1, &state) == 0) doc["encryptionState"] = state;
  if (GetKMXServerSecurityStatus(0, &state) == 0) doc["mfaState"] = state;
  run.doc["security"] = doc;
  run.text = [doc] {
    Json head = doc;
    head.erase("resources");
    PrintFields(head);
    Json rows = Json::array();
    for (const Json& res : doc["resources"])
      for (const Json& vol : res["volumes"]) {
        // Each volume gives one row with path "-" for its own flag, followed by one row for each
        // of its paths.
        rows.push_back(Json{{"resource", res["name"]}, {"volume", vol["name"]}, {"path", "-"},
                            {"enforced", vol["enforced"]}});
        for (const Json& p : vol["paths"])
          rows.push_back(Json{{"resource", res["name"]}, {"volume", vol["name"]}, {"path", p["path"]},
                              {"enforced", p["enforced"]}});
      }
    if (!rows.empty()) {
      std::printf("\n");
      PrintTable(rows, {{"RESOURCE", "resource"}, {"VOLUME", "volume"}, {"PATH", "path"}, {"ENFORCED", "enforced"}});
    }
  };
  return kDone;
}

// Holds the set verb's options; an empty string means that setting is left unchanged.
struct Change {
  std::string mfa, encryption, cipher, enforceVolume, releaseVolume;
  bool volumeMfa = false;
  unsigned grace = 0;
};

// The changes go through the library's security management calls, which check the server's
// enforcement state first. They talk to kmxserv on "/tmp/.kmxserv" whatever --socket says,
// and release the library socket name: it is set again after each.
int Set(Run& run, const Change& c) {
  // Checked before any change is made, so a grace of 73 fails the whole command with nothing
  // changed.
  if (c.grace > 72) return Usage(run, "--grace is at most 72 (hours)");
  // Each change pairs its display name with a call; they run in the order pushed: MFA, encryption,
  // cipher, enforce, release.
  std::vector<std::pair<std::string, std::function<unsigned()>>> changes;
  if (!c.mfa.empty())
    changes.push_back({"server MFA " + c.mfa, [&c] {
      // The library is given "Yes" or "No", so the yes/no option is mapped here.
      std::string v = c.mfa == "yes" ? "Yes" : "No";
      return KmxlibChangeKmxServerMFASetting(v.data(), c.grace);
    }});
  if (!c.encryption.empty())
    changes.push_back({"server encryption " + c.encryption, [&c] {
      // Copies are made because the library calls take a non-const char*.
      std::string v = c.encryption;
      return KmxlibChangeKmxServerEncryptSetting(v.data(), c.grace);
    }});
  if (!c.cipher.empty())
    changes.push_back({"cipher strength " + c.cipher, [&c] {
      std::string v = c.cipher;
      return KmxlibChangeKmxServerCipherStrength(v.data());
    }});
  // --volume-mfa switches both the enforce and the release call, and their names, from encryption
  // to MFA.
  const std::string kind = c.volumeMfa ? "MFA" : "encryption";
  if (!c.enforceVolume.empty())
    changes.push_back({kind + " enforced on " + c.enforceVolume, [&c] {
      std::string v = c.enforceVolume;
      return c.volumeMfa ? KmxlibEnforceMFAToVolume(v.data()) : KmxlibEnforceEncToVolume(v.data());
    }});
  if (!c.releaseVolume.empty())
    changes.push_back({kind + " released on " + c.releaseVolume, [&c] {
      std::string v = c.releaseVolume;
      return c.volumeMfa ? KmxlibDisableMFAToVolume(v.data()) : KmxlibDisableEncToVolume(v.data());
    }});
  if (changes.empty()) return Usage(run, "give --mfa, --encryption, --cipher, --enforce-volume or --release-volume");
  Json items = Json::array();
  for (const auto& [name, change] : changes) {
    // A dry run lists each change with code 0 and never calls the library.
    if (run.opt.dryRun) {
      items.push_back(Item("change", name, 0, "would be made"));
      continue;
    }
    // A failed change does not stop the loop; later changes still run, and each one gets its own
    // item.
    unsigned rc = change();
    // The socket name is set again right after each call, so any later library request goes to
    // --socket again.
    OpenIPCServLib(run.opt.socket.c_str());
    std::string message = rc == 0 ? "done" : Message(rc, Daemon::Kmxserv, KMXSERV_SOCKET_NAME);
    if (rc != 0) std::fprintf(stderr, "kmxadm: %s: %s\n", name.c_str(), message.c_str());
    items.push_back(Item("change", name, rc, message));
  }
  run.doc["changes"] = items;
  run.text = [items] { PrintItems(items, "CHANGE", "change"); };
  // The exit code comes from ItemsExit over all the items, failed ones included.
  return ItemsExit(items);
}

}  // namespace

void AddSecurity(CLI::App& app, Run& run) {
  CLI::App* noun = app.add_subcommand("security", "the security policy: encryption, multi-factor authentication, cipher strength");
  noun->require_subcommand(1);
  noun->add_subcommand("show", "the policy and where it is enforced (per resource, volume and path)")
      ->callback([&run] { run.action = [&run] { return Show(run); }; });
  auto* cmd = noun->add_subcommand("set", "change the policy (--dry-run lists the commands)");
  // One Change is shared between the options that fill it and the action, which reads it only
  // after parsing.
  auto c = std::make_shared<Change>();
  cmd->add_option("--mfa", c->mfa, "server-wide MFA: yes or no")->check(CLI::IsMember({"yes", "no"}));
  cmd->add_option("--encryption", c->encryption, "server-wide encryption: enforce, enable or disable")
      ->check(CLI::IsMember({"enforce", "enable", "disable"}));
  cmd->add_option("--grace", c->grace, "grace time in hours for --mfa yes and --encryption enforce (at most 72)");
  cmd->add_option("--cipher", c->cipher, "cipher strength: low, medium or high")->check(CLI::IsMember({"low", "medium", "high"}));
  cmd->add_option("--enforce-volume", c->enforceVolume, "enforce encryption (or with --volume-mfa, MFA) on a volume");
  cmd->add_option("--release-volume", c->releaseVolume, "stop enforcing encryption (or MFA) on a volume");
  cmd->add_flag("--volume-mfa", c->volumeMfa, "--enforce-volume/--release-volume act on MFA");
  // The callback only stores the action; main runs it after parse returns and the socket is
  // opened.
  cmd->callback([&run, c] { run.action = [&run, c] { return Set(run, *c); }; });
}

}  // namespace kmxadm
