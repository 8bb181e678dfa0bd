// kmxserv's cluster verbs: "clusterResource" mounts the resource's volumes (a volume the
// server does not know yet is added when the request gives its mount point) or, with
// "kmxServerName" and "bindFlag", binds (1) or unbinds (0) a virtual server;
// "listvirtualservers" lists the bound ones.
#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "sim/verbs.h"

namespace kmxsim {
namespace {

// The longest name accepted for a volume added by this request.
constexpr size_t kMaxVolumeName = 15;

// True only when the path exists and is a directory; stat follows symbolic links.
bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Mounts one volume of the resource; the outcome code (0 mounted).
int MountResourceVolume(State& state, pugi::xml_node item, std::string* name, int* number) {
  *name = Upper(ChildText(item, "volumeName"));
  // Both numbers are optional: a failed read keeps the default. A wanted number of -1 means a
  // fresh number is assigned.
  long long wanted = -1, version = 0;
  ChildInt(item, "volumeNumber", &wanted);
  ChildInt(item, "versionTag", &version);
  std::string mountPoint = ChildText(item, "mountPoint");
  // The name is upper-cased before the lookup. A volume that is already known keeps its own mount
  // point, and the request's mount point is ignored.
  Volume* v = state.FindVolume(*name);
  if (v == nullptr) {
    // For an unknown volume the checks run in order: a mount point must be given, then the name
    // must be 1 to 15 characters, then the mount point must be an absolute path to an existing
    // directory.
    if (mountPoint.empty()) return rc::kNoVolume;
    if (name->empty() || name->size() > kMaxVolumeName) return rc::kInvalid;
    if (mountPoint[0] != '/' || !IsFolder(mountPoint)) return rc::kNoEntry;
    state.volumes.emplace_back();
    v = &state.volumes.back();
    v->name = *name;
    v->number = wanted >= 0 ? static_cast<int>(wanted) : state.NextVolumeNumber();
    v->mountPoint = mountPoint;
  }
  *number = v->number;
  if (HasChild(item, "shadow")) {
    std::string shadow = ChildText(item, "shadow");
    // For any other version, the shadow text itself is the tree.
    if (version == 2) {  // the shadow is a volume: its mount point is the tree
      const Volume* shadowVolume = state.FindVolume(shadow, true);
      if (shadowVolume == nullptr) return rc::kNoVolume;
      shadow = shadowVolume->mountPoint;
    }
    v->shadow = shadow;
    // The shadow is recorded even when the volume turns out to be mounted already, or its
    // directory is missing.
    v->shadowFlags = 1;
  }
  if (v->mounted) return rc::kAlreadyMounted;
  if (!IsFolder(v->mountPoint)) return rc::kNoEntry;
  v->mounted = true;
  return rc::kOk;
}

Result ClusterResource(Call& call) {
  // The presence of "kmxServerName" alone selects binding; any "volume" children are then ignored.
  if (HasChild(call.verb, "kmxServerName")) {
    std::string server = ChildText(call.verb, "kmxServerName");
    std::string address = ChildText(call.verb, "networkAddress");
    long long bind = 0;
    if (!ChildInt(call.verb, "bindFlag", &bind)) return Missing("bindFlag", "clusterResource");
    if (server.empty()) return {rc::kInvalid, "empty virtual server name"};
    auto& servers = call.state.virtualServers;
    auto it = std::find_if(servers.begin(), servers.end(),
                           [&](const auto& s) { return SameName(s.first, server); });
    if (bind != 0) {
      // Binding a server that is already bound replaces its address instead of adding a duplicate.
      if (it != servers.end()) it->second = address;
      else servers.emplace_back(server, address);
    } else {
      if (it == servers.end())
        return {rc::kNoEntry, fmt::format("virtual server \"{}\" is not bound", server)};
      servers.erase(it);
    }
    return Result::Ok();
  }
  // Each volume gets its own entry with its outcome code. The request itself succeeds even when
  // every mount fails.
  for (pugi::xml_node item : call.verb.children("volume")) {
    std::string name;
    int number = -1;
    int code = MountResourceVolume(call.state, item, &name, &number);
    call.out.Open("volume").Text("volumeName", name).Decimal("volumeNumber", number);
    call.out.Decimal("mountFailureCode", code).Close("volume");
  }
  return Result::Ok();
}

Result ListVirtualServers(Call& call) {
  const auto& servers = call.state.virtualServers;
  // The count precedes the entries and equals their number.
  call.out.Decimal("totalVirtualServers", servers.size());
  for (const auto& [name, address] : servers) {
    call.out.Open("virtualservers").Text("kmxServerName", name).Text("IP", address);
    call.out.Close("virtualservers");
  }
  return Result::Ok();
}

const Verb kVerbs[] = {
    {"clusterResource", ClusterResource},
    {"listvirtualservers", ListVirtualServers},
};

}  // namespace

extern const Family kClusterFamily;
const Family kClusterFamily{"cluster", Service::Kmxserv, 0xDEADBEEF, "kmxConsoleRequest",
                            "kmxConsoleReply", kVerbs};

}  // namespace kmxsim
