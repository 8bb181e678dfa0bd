// The storage bridge's control verbs: the exclusion lists and the actions on them (take a
// storage volume out of the file service, give it back and mount it), a volume's mount point,
// and the filter parameters (list, set, reset, off).
#include <fmt/format.h>

#include "sim/verbs.h"

namespace kmxsim {
namespace {

// Skips text and other non-element children. When the node has no element child it returns an
// empty node, which the callers turn into the name "".
pugi::xml_node FirstElement(pugi::xml_node node) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element) return child;
  return {};
}

Result NoStorageVolume(std::string_view name) {
  return {rc::kNoVolume, fmt::format("no storage volume \"{}\"", name)};
}

// The name is stored even when no volume matches, so the refusal can quote it. A volume that
// exists but is not a storage volume also yields null.
Volume* StorageVolume(State& state, pugi::xml_node action, std::string* name) {
  *name = ChildText(action, "volumeName");
  Volume* v = state.FindVolume(*name, true);
  return v != nullptr && v->storage ? v : nullptr;
}

// Lists the storage volumes whose excluded flag matches the list being written.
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
    // With no selector, or with "all", both lists are written. With only "kmxincluded", only that
    // list is written.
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
      // When another listed volume already uses this volume's number, the volume gets a fresh
      // number. The loop stops at the first clash.
      for (const Volume& other : call.state.volumes)
        if (&other != v && other.listed && other.number == v->number) {
          v->number = call.state.NextVolumeNumber();
          break;
        }
      v->excluded = false;
      v->listed = true;
      if (HasChild(action, "mountVolumes")) v->mounted = true;
      // When both children are present, the dismount is applied last and wins.
      if (HasChild(action, "dismountVolumes")) v->mounted = false;
    } else {  // taken out of the file service
      // Exclusion also drops the volume from the listing and dismounts it.
      v->excluded = true;
      v->listed = false;
      v->mounted = false;
    }
    return Result::Ok();
  }
  // An empty action name also lands here, quoted as "".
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
    // Restores the filter values the state started with.
    call.state.filters = call.state.initialFilters;
    return Result::Ok();
  }
  if (what == "off") {
    // Removes every filter parameter; a later "reset" restores them.
    call.state.filters.clear();
    return Result::Ok();
  }
  if (what == "set") {
    pugi::xml_node parm = action.child("parm");
    if (!parm) return Missing("parm", "set");
    std::string name = ChildText(parm, "name");
    unsigned long long value = 0;
    if (name.empty()) return Missing("name", "parm");
    // A value wider than 32 bits is refused. Setting a name that already exists replaces its
    // value.
    if (!ChildUnsigned(parm, "value", &value) || value > 0xFFFFFFFFull)
      return {rc::kInvalid, "filter value is not a 32-bit number"};
    call.state.filters[name] = static_cast<uint32_t>(value);
    return Result::Ok();
  }
  return {rc::kUnknownVerb, fmt::format("unknown filter word \"{}\"", what)};
}

// The bridge's log options, and its version.
Result ChangeLoggingLevel(Call& call) {
  if (!HasChild(call.verb, "options")) return Missing("options", "change_logging_level");
  // The options are stored as plain text, without being checked.
  call.state.bridgeLogOptions = ChildText(call.verb, "options");
  return Result::Ok();
}

Result Version(Call& call) {
  // The version is a fixed text, escaped as element content.
  call.out.Escaped("kmx2zaf 3.2.1-1407");
  return Result::Ok();
}

// Diagnostics: the level, a reset of the counters, and up to ten parameters ("parm0" ...),
// answered as <level>N<kmx2zafValue value="V">name</kmx2zafValue>...<parms>...</parms></level>.
Result Diagnostic(Call& call) {
  long long level = 0;
  // The level is required. It is stored before anything else and echoed in the reply.
  if (!ChildInt(call.verb, "level", &level)) return Missing("level", "kmx2zafDiagnosticRequest");
  State& s = call.state;
  s.bridgeDiagLevel = static_cast<int>(level);
  pugi::xml_node parms = call.verb.child("parms");
  // The stored parameters are replaced only when "parms" is present. Without it, the previous ones
  // are kept but are not echoed.
  if (parms) {
    s.bridgeDiagParameters.clear();
    for (pugi::xml_node parm = parms.first_child(); parm; parm = parm.next_sibling())
      if (parm.type() == pugi::node_element) s.bridgeDiagParameters.push_back(parm.text().get());
  }
  uint64_t storage = 0, excluded = 0;
  for (const Volume& v : s.volumes) {
    storage += v.storage ? 1 : 0;
    excluded += v.storage && v.excluded ? 1 : 0;
  }
  // "resetAll" changes only the queued count shown in this reply; nothing in the state is reset.
  const bool reset = HasChild(call.verb, "resetAll");
  const std::pair<const char*, uint64_t> values[] = {
      {"storageVolumes", storage},
      {"excludedVolumes", excluded},
      {"filterParameters", s.filters.size()},
      {"eventsQueued", reset ? 0 : 12},
  };
  // The "level" element is opened raw so that its number directly precedes the values; it is
  // closed at the end.
  call.out.Raw(fmt::format("<level>{}", s.bridgeDiagLevel));
  for (const auto& [name, value] : values) {
    // The value sits in the attribute, and the name is escaped as the element's content.
    call.out.Raw(fmt::format("<kmx2zafValue value=\"{}\">", value)).Escaped(name);
    call.out.Close("kmx2zafValue");
  }
  if (parms) {
    call.out.Open("parms");
    for (const std::string& parameter : s.bridgeDiagParameters) call.out.Text("parm", parameter);
    call.out.Close("parms");
  }
  call.out.Close("level");
  return Result::Ok();
}

const Verb kVerbs[] = {
    {"exclusion_control", ExclusionControl},
    {"filter", Filter},
    {"change_logging_level", ChangeLoggingLevel},
    {"versionTag", Version},
};

// The diagnostic request opens its envelope twice; the inner one is the verb.
const Verb kDiagnosticVerbs[] = {
    {"kmx2zafDiagnosticRequest", Diagnostic, Pid::Required, Wrap::None},
};

// The parameters of a diagnostic request are written <parm0>word</parm>: the opening tag
// carries the index, the closing one does not. The closing tag gets its index back.
std::string CloseParameters(std::string_view body) {
  // For example, "<parm0>a</parm>" becomes "<parm0>a</parm0>": the index "0" is taken from between
  // "<parm" and '>', the next '<' starts "</parm>", and the index is inserted before that tag's
  // '>'.
  std::string text(body);
  size_t at = 0;
  while ((at = text.find("<parm", at)) != std::string::npos) {
    size_t digits = at + 5, end = digits;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // "<parm>" and "<parms>" have no digits before '>', and a match cut off at the end of the text
    // is skipped too. The search then resumes past what was scanned.
    if (end == digits || end >= text.size() || text[end] != '>') {
      at = end;
      continue;
    }
    std::string index = text.substr(digits, end - digits);
    size_t close = text.find('<', end);
    // The index is added only when the very next tag is "</parm>". Content holding another element
    // is left unchanged.
    if (close != std::string::npos && text.compare(close, 7, "</parm>") == 0)
      text.insert(close + 6, index);
    at = end;
  }
  return text;
}

}  // namespace

extern const Family kBridgeDiagnosticFamily;
// Both bridge families share the service and the number, and differ in their envelope names and
// verbs.
const Family kBridgeDiagnosticFamily{"storage diagnostics", Service::Bridge, 0xFADE2BAD,
                                     "kmx2zafDiagnosticRequest", "kmx2zafDiagnosticReply",
                                     kDiagnosticVerbs, nullptr, CloseParameters};

extern const Family kBridgeControlFamily;
const Family kBridgeControlFamily{"storage control", Service::Bridge, 0xFADE2BAD,
                                  "kmx2zaf_request", "kmx2zaf_reply", kVerbs};

}  // namespace kmxsim
