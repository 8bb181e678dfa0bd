// kmxserv's shadow verbs, all inside a "shadow" element: pair a volume with a shadow tree
// ("createVolume"), remove the pairing ("removeVolume": the reply names the storage volume
// whose mount point the shadow tree was, if any) or only its configuration ("removeConf").
#include <sys/stat.h>

#include <fmt/format.h>

#include "sim/verbs.h"

namespace kmxsim {
namespace {

pugi::xml_node FirstElement(pugi::xml_node node) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element) return child;
  return {};
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The storage volume whose mount point is `path` (the volume a shadow tree lives on).
const Volume* VolumeAt(const State& state, const std::string& path) {
  for (const Volume& v : state.volumes)
    if (v.storage && v.mountPoint == path) return &v;
  return nullptr;
}

Result Shadow(Call& call) {
  pugi::xml_node action = FirstElement(call.verb);
  std::string what = action ? action.name() : "";
  if (what != "createVolume" && what != "removeVolume" && what != "removeConf")
    return {rc::kUnknownVerb, fmt::format("unknown shadow request \"{}\"", what)};
  if (!HasChild(action, "volumeName")) return Missing("volumeName", what.c_str());
  std::string name = ChildText(action, "volumeName");
  Volume* v = call.state.FindVolume(name);
  if (v == nullptr) return {rc::kNoVolume, fmt::format("no volume \"{}\"", name)};
  call.out.Open(what);
  if (what == "createVolume") {
    if (!HasChild(action, "path")) return Missing("path", what.c_str());
    std::string path = ChildText(action, "path");
    if (!v->shadow.empty())
      return {rc::kExists, fmt::format("volume \"{}\" has a shadow", v->name)};
    if (path.empty() || path[0] != '/' || !IsFolder(path))
      return {rc::kNoEntry, fmt::format("shadow path \"{}\" is not a folder", path)};
    long long attributes = 0;
    if (HasChild(action, "attributes") && !ChildInt(action, "attributes", &attributes))
      return {rc::kInvalid, "attributes is not a number"};
    v->shadow = path;
    v->shadowFlags = 1;
    call.out.Text("volumeName", v->name);
  } else {
    if (!HasChild(action, "mountPoint")) return Missing("mountPoint", what.c_str());
    if (v->shadow.empty())
      return {rc::kNoEntry, fmt::format("volume \"{}\" has no shadow", v->name)};
    if (ChildText(action, "mountPoint") != v->shadow)
      return {rc::kInvalid, fmt::format("\"{}\" is not the shadow of \"{}\"",
                                        ChildText(action, "mountPoint"), v->name)};
    const Volume* shadowVolume = VolumeAt(call.state, v->shadow);
    v->shadow.clear();
    v->shadowFlags = 0;
    call.out.Text("volumeName", v->name);
    if (what == "removeVolume") call.out.Text("shadowVolName", shadowVolume ? shadowVolume->name : "");
  }
  call.out.Close(what);
  return Result::Ok();
}

const Verb kVerbs[] = {
    {"shadow", Shadow},
};

}  // namespace

extern const Family kShadowFamily;
const Family kShadowFamily{"shadow", Service::Kmxserv, 0xDEADBEEF, "kmxConsoleRequest",
                           "kmxConsoleReply", kVerbs};

}  // namespace kmxsim
