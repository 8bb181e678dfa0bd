// The storage bridge's control verbs: the exclusion lists and the actions on them (take a
// storage volume out of the file service, give it back and mount it), a volume's mount point,
// and the filter parameters (list, set, reset, off).
#include <fmt/format.h>

#include "sim/verbs.h"

namespace kmxsim {
namespace {

pugi::xml_node FirstElement(pugi::xml_node node) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element) return child;
  return {};
}

Result NoStorageVolume(std::string_view name) {
  return {rc::kNoVolume, fmt::format("no storage volume \"{}\"", name)};
}

Volume* StorageVolume(State& state, pugi::xml_node action, std::string* name) {
  *name = ChildText(action, "volumeName");
  Volume* v = state.FindVolume(*name, true);
  return v != nullptr && v->storage ? v : nullptr;
}

void WriteList(Call& call, const char* element, bool excluded) {
  call.out.Open(element);
  for (const Volume& v : call.state.volumes)
    if (v.storage && v.excluded == excluded) call.out.Text("volumeName", v.name);
  call.out.Close(element);
}

Result ExclusionControl(Call& call) {
  pugi::xml_node action = FirstElement(call.verb);
  std::string what = action ? action.name() : "";
  std::string name;
  if (what == "listVolumes") {
    bool all = HasChild(action, "all") ||
               (!HasChild(action, "kmxexcluded") && !HasChild(action, "kmxincluded"));
    if (all || HasChild(action, "kmxexcluded")) WriteList(call, "kmxexcluded", true);
    if (all || HasChild(action, "kmxincluded")) WriteList(call, "kmxincluded", false);
    return Result::Ok();
  }
  if (what == "get_volume_mount_point") {
    if (!HasChild(action, "volumeName")) return Missing("volumeName", what.c_str());
    Volume* v = StorageVolume(call.state, action, &name);
    if (v == nullptr) return NoStorageVolume(name);
    call.out.Text("get_volume_mount_point", v->mountPoint);
    return Result::Ok();
  }
  if (what == "createVolume" || what == "removeVolume") {
    if (!HasChild(action, "volumeName")) return Missing("volumeName", what.c_str());
    Volume* v = StorageVolume(call.state, action, &name);
    if (v == nullptr) return NoStorageVolume(name);
    if (what == "createVolume") {  // given to the file service, mounted when asked
      for (const Volume& other : call.state.volumes)
        if (&other != v && other.listed && other.number == v->number) {
          v->number = call.state.NextVolumeNumber();
          break;
        }
      v->excluded = false;
      v->listed = true;
      if (HasChild(action, "mountVolumes")) v->mounted = true;
      if (HasChild(action, "dismountVolumes")) v->mounted = false;
    } else {  // taken out of the file service
      v->excluded = true;
      v->listed = false;
      v->mounted = false;
    }
    return Result::Ok();
  }
  return {rc::kUnknownVerb, fmt::format("unknown exclusion control \"{}\"", what)};
}

Result Filter(Call& call) {
  pugi::xml_node action = FirstElement(call.verb);
  std::string what = action ? action.name() : "";
  if (what == "list") {
    call.out.Open("list");
    for (const auto& [name, value] : call.state.filters) {
      call.out.Open("parm").Text("name", name).Hex("value", value).Close("parm");
    }
    call.out.Close("list");
    return Result::Ok();
  }
  if (what == "reset") {
    call.state.filters = call.state.initialFilters;
    return Result::Ok();
  }
  if (what == "off") {
    call.state.filters.clear();
    return Result::Ok();
  }
  if (what == "set") {
    pugi::xml_node parm = action.child("parm");
    if (!parm) return Missing("parm", "set");
    std::string name = ChildText(parm, "name");
    unsigned long long value = 0;
    if (name.empty()) return Missing("name", "parm");
    if (!ChildUnsigned(parm, "value", &value) || value > 0xFFFFFFFFull)
      return {rc::kInvalid, "filter value is not a 32-bit number"};
    call.state.filters[name] = static_cast<uint32_t>(value);
    return Result::Ok();
  }
  return {rc::kUnknownVerb, fmt::format("unknown filter word \"{}\"", what)};
}

const Verb kVerbs[] = {
    {"exclusion_control", ExclusionControl},
    {"filter", Filter},
};

}  // namespace

extern const Family kBridgeControlFamily;
const Family kBridgeControlFamily{"storage control", Service::Bridge, 0xFADE2BAD,
                                  "kmx2zaf_request", "kmx2zaf_reply", kVerbs};

}  // namespace kmxsim
