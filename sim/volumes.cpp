// kmxserv's volume verbs: information in every reply version, the paged list, mount and
// dismount (all, or by list), create, remove, modify, purge, flush, the read-only switch,
// login control and the volume table control request.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "sim/verbs.h"

namespace kmxsim {
namespace {

// Checked after the name is upper-cased.
constexpr size_t kMaxVolumeName = 15;
constexpr size_t kMaxStringReply = 100;  // the readers keep "string" texts of up to 100 bytes

// Also returned where a name belongs only to a bridge-only storage volume, since these lookups
// leave out the bridge.
Result NoVolume(std::string_view name) {
  return {rc::kNoVolume, fmt::format("no volume \"{}\"", name)};
}

// Clamps instead of wrapping: 5,000,000,000 becomes 4294967295, not 705032704.
uint32_t Narrow(uint64_t value) {  // versions 1 to 4 carry 32-bit counts
  return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

// The reply versions: which elements each one carries.
struct Shape {
  // Switches between 64-bit counts and 32-bit counts clamped by Narrow.
  bool wide;         // versions 5 and 6: 64-bit counts, purgeable blocks, enforcement, connections
  bool moreCache;    // versions 4 to 6: the six further directory cache counters
  // Even when true, the element appears only if the volume has a shadow.
  bool shadow;       // "shadow" when the volume has one (not version 1)
  bool shadowFlags;  // version 6
};

// Element order follows the version. Version 3 has its own short form, and versions 1, 2, 4, 5 and
// 6 share one sequence trimmed by Shape.
void WriteInformation(XmlOut& out, const Volume& v, int version) {
  out.Open("volume").Text("name", v.name).Decimal("versionTag", version);
  out.Decimal("volumeNumber", v.number).Hex("status", v.Status());
  // Version 3 carries no counters at all, only the mount point, the shadow and the enforcement
  // flag.
  if (version == 3) {
    out.Text("mountPoint", v.mountPoint);
    if (!v.shadow.empty()) out.Text("shadow", v.shadow);
    out.Hex("enforcedFlag", v.enforcedFlag).Close("volume");
    return;
  }
  // Version 4, for example, gives wide false, moreCache true, shadow true and shadowFlags false:
  // 32-bit counts, all cache counters, a shadow without flags.
  const Shape shape{version >= 5, version >= 4, version >= 2, version == 6};
  auto count = [&](const char* tag, uint64_t value) {
    if (shape.wide) out.Decimal(tag, value);
    else out.Decimal(tag, Narrow(value));
  };
  // volumeType and mountPointType are 1 only for storage volumes.
  out.Decimal("volumeType", v.storage ? 1 : 0).Hex("statusFlags", 0);
  count("sectorSize", v.sectorSize);
  count("sectorPerCluster", v.sectorsPerCluster);
  count("clustersPerVolume", v.clusters);
  count("freeClusters", v.freeClusters);
  if (shape.wide) {
    out.Decimal("purgeableBlocks", v.purgeableBlocks);
    out.Decimal("notYetPurgeableBlocks", v.notYetPurgeableBlocks);
  }
  count("directoryEntries", v.directoryEntries);
  count("unusedDirectoryEntries", v.unusedDirectoryEntries);
  count("lastModifiedDateAndTime", v.lastModified);
  // With the defaults (4096 entries, 1024 unused), a mounted volume reports 3072 cached files,
  // 12288 get entries and 384 subdirectories. An unmounted one reports zeros.
  const uint64_t cached = v.mounted ? v.directoryEntries - v.unusedDirectoryEntries : 0;
  count("dcGetEntryCount", cached * 4);
  count("dcLockEntryCount", 0);
  count("dcCacheFiles", cached);
  count("dcCachedSubdirs", cached / 8);
  count("dcEvictedFiles", 0);
  // In versions 4 to 6 this counter sits between dcEvictedFiles and dcTrusteeCount.
  if (shape.moreCache) count("dcEvictedSubdirs", 0);
  count("dcTrusteeCount", 0);
  if (shape.moreCache) {
    count("dcNormalOpenCount", 0);
    count("dcLazyOpenCount", 0);
    count("dcLazyCloseCount", 0);
    count("dcBackgroundCloseCount", 0);
    count("dcSecurityNodeCount", 0);
    count("dcOverflowEntriesFound", 0);
  }
  // Only versions 5 and 6 report enforcement and connections.
  if (shape.wide) {
    out.Hex("enforcedFlag", v.enforcedFlag).Decimal("connectionCount", v.connectionCount);
  }
  out.Decimal("mountPointType", v.storage ? 1 : 0);
  if (v.storage) {
    // Pool, GUID and enabled attributes are written only for storage volumes.
    out.Text("poolName", v.pool).Text("volumeGUID", v.guid);
    out.Hex("enabledAttributes", v.enabledAttributes);
  }
  out.Text("mountPoint", v.mountPoint);
  if (shape.shadow && !v.shadow.empty()) {
    out.Text("shadow", v.shadow);
    if (shape.shadowFlags) out.Hex("shadowFlags", v.shadowFlags);
  }
  out.Close("volume");
}

// Checks run in order: volume element, name, versionTag, range 1 to 6, lookup.
Result VolumeInformation(Call& call) {
  pugi::xml_node volume = call.verb.child("volume");
  if (!volume) return Missing("volume", "volumeInformation");
  if (!HasChild(volume, "name")) return Missing("name", "volume");
  std::string name = ChildText(volume, "name");
  long long version = 0;
  if (!ChildInt(volume, "versionTag", &version)) return Missing("versionTag", "volume");
  if (version < 1 || version > 6)
    return {rc::kInvalid, fmt::format("versionTag {} is not 1 to 6", version)};
  const Volume* v = call.state.FindVolume(name);
  if (v == nullptr) return NoVolume(name);
  WriteInformation(call.out, *v, static_cast<int>(version));
  return Result::Ok();
}

// One page of the volume table from "startIndex" on; "startIndex" of the next page follows
// the volumes unless this is the last page.
Result ListVolumes(Call& call) {
  long long start = 0;
  if (HasChild(call.verb, "startIndex") && !ChildInt(call.verb, "startIndex", &start))
    return {rc::kInvalid, "startIndex is not a number"};
  if (start < 0) return {rc::kInvalid, fmt::format("startIndex {} is negative", start)};
  // Bridge-only volumes are skipped, so startIndex counts listed volumes, not positions in
  // state.volumes.
  std::vector<const Volume*> listed;
  for (const Volume& v : call.state.volumes)
    if (v.listed) listed.push_back(&v);
  // With 64 per page and 150 listed volumes: start 0 gives 0 to 63 plus startIndex 64, start 64
  // gives 64 to 127 plus startIndex 128, and start 128 gives 128 to 149 with no startIndex.
  const size_t page = static_cast<size_t>(call.state.listPageSize);
  // A start past the list is clamped, which yields an empty page.
  size_t index = static_cast<size_t>(std::min<long long>(start, listed.size()));
  size_t end = std::min(listed.size(), index + page);
  for (; index < end; ++index) {
    const Volume& v = *listed[index];
    call.out.Open("volume").Text("name", v.name).Hex("status", v.Status());
    call.out.Decimal("volumeNumber", v.number).Close("volume");
  }
  if (end < listed.size()) call.out.Decimal("startIndex", end);
  return Result::Ok();
}

// stat follows symbolic links. A missing path and a non-folder both give false.
bool PathIsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Mounts a volume; the code of the outcome (0 mounted).
int Mount(Volume* v) {
  // Already mounted is reported before the mount point is checked.
  if (v->mounted) return rc::kAlreadyMounted;
  // Mounting needs the mount point to exist as a folder right now.
  if (!PathIsFolder(v->mountPoint)) return rc::kNoEntry;
  v->mounted = true;
  return rc::kOk;
}

// Only volumes that this call mounted are reported. Failures are skipped silently.
Result MountAll(Call& call) {
  for (Volume& v : call.state.volumes)
    if (v.listed && !v.mounted && Mount(&v) == rc::kOk)
      call.out.Open("volume").Text("name", v.name).Close("volume");
  return Result::Ok();
}

// Bridge-only volumes are left as they are even if marked mounted.
Result DismountAll(Call& call) {
  for (Volume& v : call.state.volumes) {
    if (!v.listed || !v.mounted) continue;
    v.mounted = false;
    call.out.Open("volume").Text("name", v.name).Close("volume");
  }
  return Result::Ok();
}

// Every requested item gets an entry, unknown names included. Those carry status 0 and kNoVolume,
// echoing the name as sent.
Result MountVolumes(Call& call) {
  for (pugi::xml_node item : call.verb.children("volume")) {
    std::string name = ChildText(item, "name");
    Volume* v = call.state.FindVolume(name);
    int code = v == nullptr ? rc::kNoVolume : Mount(v);
    call.out.Open("volume").Text("name", v ? v->name : name);
    call.out.Hex("status", v ? v->Status() : 0).Decimal("mountFailureCode", code);
    call.out.Close("volume");
  }
  return Result::Ok();
}

Result DismountVolumes(Call& call) {
  for (pugi::xml_node item : call.verb.children("volume")) {
    std::string name = ChildText(item, "name");
    Volume* v = call.state.FindVolume(name);
    if (v != nullptr) v->mounted = false;  // dismounting a volume that is not mounted: done
    call.out.Open("volume").Text("name", v ? v->name : name);
    call.out.Decimal("dismountFailureCode", v ? rc::kOk : rc::kNoVolume).Close("volume");
  }
  return Result::Ok();
}

// Checks run in order: both elements, name length, number syntax, absolute path, folder existence,
// name clash, number clash.
Result CreateVolume(Call& call) {
  if (!HasChild(call.verb, "volumeName")) return Missing("volumeName", "createVolume");
  if (!HasChild(call.verb, "mountPoint")) return Missing("mountPoint", "createVolume");
  std::string name = Upper(ChildText(call.verb, "volumeName"));
  std::string path = ChildText(call.verb, "mountPoint");
  if (name.empty() || name.size() > kMaxVolumeName)
    return {rc::kInvalid, fmt::format("volume name \"{}\": 1 to {} bytes", name, kMaxVolumeName)};
  // -1 means no number was given. Any negative number ends up taking NextVolumeNumber.
  long long attributes = 0, number = -1;
  if (HasChild(call.verb, "attributes") && !ChildInt(call.verb, "attributes", &attributes))
    return {rc::kInvalid, "attributes is not a number"};
  if (HasChild(call.verb, "volumeNumber") && !ChildInt(call.verb, "volumeNumber", &number))
    return {rc::kInvalid, "volumeNumber is not a number"};
  if (path.empty() || path[0] != '/')
    return {rc::kInvalid, fmt::format("mount point \"{}\" is not an absolute path", path)};
  if (!PathIsFolder(path))
    return {rc::kNoEntry, fmt::format("mount point \"{}\" is not a folder", path)};
  // The bridge is included, so a bridge-only storage volume with this name is listed again rather
  // than duplicated.
  Volume* known = call.state.FindVolume(name, true);
  if (known != nullptr && known->listed)
    return {rc::kExists, fmt::format("volume \"{}\" exists", name)};
  // Only listed volumes can clash. A bridge-only volume keeping the same number does not block it.
  if (number != -1) {
    for (const Volume& v : call.state.volumes)
      if (v.listed && v.number == number)
        return {rc::kExists, fmt::format("volume number {} is taken by {}", number, v.name)};
  }
  if (known == nullptr) {
    // emplace_back may move every Volume, so pointers to volumes taken before this call are
    // invalid afterwards.
    call.state.volumes.emplace_back();
    known = &call.state.volumes.back();
    known->name = name;
    known->number = number >= 0 ? static_cast<int>(number) : call.state.NextVolumeNumber();
  } else if (number >= 0) {  // a storage volume given back to the file service
    known->number = static_cast<int>(number);
  }
  known->listed = true;
  known->mountPoint = path;
  // An omitted attributes element resets the attributes to 0, also for a relisted volume.
  known->attributes = static_cast<uint32_t>(attributes);
  call.out.Text("volumeName", known->name);
  return Result::Ok();
}

// A mounted volume is refused with kBusy. A storage volume is only unlisted; any other volume is
// erased.
Result RemoveVolume(Call& call) {
  if (!HasChild(call.verb, "volumeName")) return Missing("volumeName", "removeVolume");
  std::string name = ChildText(call.verb, "volumeName");
  Volume* v = call.state.FindVolume(name);
  if (v == nullptr) return NoVolume(name);
  if (v->mounted) return {rc::kBusy, fmt::format("volume \"{}\" is mounted", v->name)};
  // The name is copied because erase invalidates v.
  std::string reported = v->name;
  if (v->storage) {
    v->listed = false;  // the storage bridge still knows the volume
  } else {
    // v points into the vector, so its offset from data() is its index.
    call.state.volumes.erase(call.state.volumes.begin() + (v - call.state.volumes.data()));
  }
  call.out.Text("volumeName", reported);
  return Result::Ok();
}

// Revoke is applied before grant, so a bit in both ends up set. Attributes 0x5 with revoke 0x4 and
// grant 0x2 give 0x3, reported as grant 3 in decimal.
Result ModifyVolume(Call& call) {
  std::string name = ChildText(call.verb, "volumeName");
  unsigned long long grant = 0, revoke = 0;
  if (!HasChild(call.verb, "volumeName")) return Missing("volumeName", "modifyVolume");
  if (!ChildUnsigned(call.verb, "grant", &grant)) return Missing("grant", "modifyVolume");
  if (!ChildUnsigned(call.verb, "revoke", &revoke)) return Missing("revoke", "modifyVolume");
  Volume* v = call.state.FindVolume(name);
  if (v == nullptr) return NoVolume(name);
  v->attributes = (v->attributes & ~static_cast<uint32_t>(revoke)) | static_cast<uint32_t>(grant);
  call.out.Text("volumeName", v->name).Decimal("grant", v->attributes);
  return Result::Ok();
}

Result PurgeVolume(Call& call) {
  if (!HasChild(call.verb, "volumeName")) return Missing("volumeName", "purgeVolume");
  std::string name = ChildText(call.verb, "volumeName");
  Volume* v = call.state.FindVolume(name);
  if (v == nullptr) return NoVolume(name);
  // Purgeable blocks are added to the free clusters one for one, capped at the total. With 262144
  // clusters, 131072 free and 200000 purgeable, free becomes 262144.
  v->freeClusters = std::min(v->clusters, v->freeClusters + v->purgeableBlocks);
  v->purgeableBlocks = 0;
  call.out.Text("volumeName", v->name);
  return Result::Ok();
}

// Succeeds without touching any state.
Result FlushVolumes(Call&) { return Result::Ok(); }

// Cuts by bytes to the reply limit.
std::string Cut(std::string text) {
  if (text.size() > kMaxStringReply) text.resize(kMaxStringReply);
  return text;
}

// "disableLogin" / "enableLogin": with a "volume" element the volume's read-only switch (its
// "readOnly" word decides), without one the server's login control.
Result LoginSwitch(Call& call, bool enable) {
  // Without a volume element the login switch changes, and no volume is touched.
  pugi::xml_node volume = call.verb.child("volume");
  if (!volume) {
    call.state.loginsEnabled = enable;
    call.out.Text("string", enable ? "Logins are enabled" : "Logins are disabled");
    return Result::Ok();
  }
  if (!HasChild(volume, "volumeName")) return Missing("volumeName", "volume");
  if (!HasChild(volume, "readOnly")) return Missing("readOnly", "volume");
  std::string name = ChildText(volume, "volumeName");
  // Upper-casing accepts yes and no in any case.
  std::string readOnly = Upper(ChildText(volume, "readOnly"));
  if (readOnly != "YES" && readOnly != "NO")
    return {rc::kInvalid, fmt::format("readOnly \"{}\" is neither yes nor no", readOnly)};
  Volume* v = call.state.FindVolume(name);
  if (v == nullptr) return NoVolume(name);
  // The readOnly word decides, not the verb: enableLogin with readOnly "yes" makes the volume
  // read-only.
  v->readOnly = readOnly == "YES";
  // A message from the request replaces the default text, and both are cut to 100 bytes.
  std::string message = ChildText(volume, "message");
  if (message.empty())
    message = fmt::format("Volume {} is {}", v->name, v->readOnly ? "read-only" : "writable");
  call.out.Text("string", Cut(message));
  return Result::Ok();
}

Result DisableLogin(Call& call) { return LoginSwitch(call, false); }
Result EnableLogin(Call& call) { return LoginSwitch(call, true); }

// Succeeds without changing state. It requires a numeric controlFlags and, when volumeName is
// given, a known volume.
Result VolumeTableControl(Call& call) {
  long long flags = 0;
  if (!ChildInt(call.verb, "controlFlags", &flags)) return Missing("controlFlags", "VTCRequest");
  if (HasChild(call.verb, "volumeName")) {
    std::string name = ChildText(call.verb, "volumeName");
    if (call.state.FindVolume(name) == nullptr) return NoVolume(name);
  }
  return Result::Ok();
}

// Among these verbs, only listVolumes is sent without a pid.
const Verb kVerbs[] = {
    {"volumeInformation", VolumeInformation},
    {"listVolumes", ListVolumes, Pid::None},
    {"mountAll", MountAll},
    {"dismountAll", DismountAll},
    {"mountVolumes", MountVolumes},
    {"dismountVolumes", DismountVolumes},
    {"createVolume", CreateVolume},
    {"removeVolume", RemoveVolume},
    {"modifyVolume", ModifyVolume},
    {"purgeVolume", PurgeVolume},
    {"flushVolumes", FlushVolumes},
    {"disableLogin", DisableLogin},
    {"enableLogin", EnableLogin},
    {"VTCRequest", VolumeTableControl},
};

}  // namespace

// External linkage lets another translation unit list this family.
extern const Family kVolumeFamily;
const Family kVolumeFamily{"volumes", Service::Kmxserv, 0xDEADBEEF, "kmxConsoleRequest",
                           "kmxConsoleReply", kVerbs};

}  // namespace kmxsim
