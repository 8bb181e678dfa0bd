// kmxserv's trustee verbs: add and remove a trustee of a path, list a path's trustees page by
// page (the next page's start index in "startIndex", in decimal, none after the last page),
// and set and read a path's inherited rights mask. These requests carry no pid; rights and
// start indexes come as numbers with a base prefix ("0x0000001f").
#include <algorithm>

#include <fmt/format.h>

#include "sim/verbs.h"

namespace kmxsim {
namespace {

// Trustees per "trusteeList" page. With 40 trustees, start 0 returns entries 0 to 15 and
// startIndex 16, and start 32 returns entries 32 to 39 with no startIndex.
constexpr size_t kTrusteePage = 16;
// The code removeTrustee returns when nothing was removed. Its value matches rc::kNoEntry.
constexpr int kNoTrustee = 2;

// A volume and a path resolved from a request. `volume` points into state.volumes, so it stays
// valid only while that vector is not resized, and none of these handlers resizes it.
struct Target {
  Volume* volume = nullptr;
  std::string path;
};

// Presence of both elements is checked before the lookup, so a missing path is reported even for
// an unknown volume. Bridge-only storage volumes are not found here. The path is kept exactly as
// sent, so "dir" and "/dir" are separate keys.
Result Locate(Call& call, pugi::xml_node at, const char* verb, Target* target) {
  if (!HasChild(at, "volumeName")) return Missing("volumeName", verb);
  if (!HasChild(at, "path")) return Missing("path", verb);
  std::string name = ChildText(at, "volumeName");
  target->volume = call.state.FindVolume(name);
  if (target->volume == nullptr) return {rc::kNoVolume, fmt::format("no volume \"{}\"", name)};
  target->path = ChildText(at, "path");
  return Result::Ok();
}

// A missing element and one that holds no number are both reported as missing. The 64-bit value is
// printed later with {:08x}, which only pads, so larger values print more digits.
Result Rights(pugi::xml_node at, const char* verb, uint64_t* rights) {
  unsigned long long value = 0;
  if (!ChildUnsigned(at, "rights", &value)) return Missing("rights", verb);
  *rights = value;
  return Result::Ok();
}

// All validation comes before trustees[t.path], so a refused request never leaves an empty list
// for the path. A dn already present has its rights replaced in place and keeps its position.
Result AddTrustee(Call& call) {
  Target t;
  Result r = Locate(call, call.verb, "addTrustee", &t);
  if (r.code != rc::kOk) return r;
  std::string dn = ChildText(call.verb, "dn");
  if (dn.empty()) return Missing("dn", "addTrustee");
  uint64_t rights = 0;
  if ((r = Rights(call.verb, "addTrustee", &rights)).code != rc::kOk) return r;
  auto& trustees = t.volume->trustees[t.path];
  auto it = std::find_if(trustees.begin(), trustees.end(),
                         [&](const auto& trustee) { return trustee.first == dn; });
  if (it != trustees.end()) it->second = rights;
  else trustees.emplace_back(dn, rights);
  return Result::Ok();
}

// An empty or absent dn is not refused here; unless some trustee has an empty dn, it matches
// nothing and ends in kNoTrustee.
Result RemoveTrustee(Call& call) {
  Target t;
  Result r = Locate(call, call.verb, "removeTrustee", &t);
  if (r.code != rc::kOk) return r;
  std::string dn = ChildText(call.verb, "dn");
  auto found = t.volume->trustees.find(t.path);
  size_t removed = 0;
  if (found != t.volume->trustees.end()) {
    removed = std::erase_if(found->second, [&](const auto& trustee) { return trustee.first == dn; });
    // Dropping the emptied list keeps the map free of paths without trustees.
    if (found->second.empty()) t.volume->trustees.erase(found);
  }
  // Covers both a path with no trustees and a dn that is not among them.
  if (removed == 0)
    return {kNoTrustee, fmt::format("\"{}\" is no trustee of \"{}\"", dn, t.path)};
  return Result::Ok();
}

Result TrusteeList(Call& call) {
  Target t;
  Result r = Locate(call, call.verb, "trusteeList", &t);
  if (r.code != rc::kOk) return r;
  unsigned long long start = 0;
  // Without startIndex the list starts at 0.
  if (HasChild(call.verb, "startIndex") && !ChildUnsigned(call.verb, "startIndex", &start))
    return {rc::kInvalid, "startIndex is not a number"};
  auto found = t.volume->trustees.find(t.path);
  // An unknown path gives an empty, successful reply without startIndex.
  if (found == t.volume->trustees.end()) return Result::Ok();
  const auto& trustees = found->second;
  size_t end = std::min(trustees.size(), static_cast<size_t>(start) + kTrusteePage);
  // A start past the end is clamped to the size, so the loop writes nothing.
  for (size_t i = static_cast<size_t>(std::min<unsigned long long>(start, trustees.size()));
       i < end; ++i) {
    // Each entry is a <rights> element holding a raw <rights> number followed by the dn.
    call.out.Open("rights").Raw(fmt::format("<rights>0x{:08x}</rights>", trustees[i].second));
    call.out.Text("dn", trustees[i].first).Close("rights");
  }
  // Only written while trustees remain past this page.
  if (end < trustees.size()) call.out.Decimal("startIndex", end);
  return Result::Ok();
}

// "set" sets a path's mask; "getAllEffectiveRights" reads it (all rights, 0x1ff, when none
// was set).
Result InheritedRightsFilter(Call& call) {
  Target t;
  // When both children are present, "set" wins and "getAllEffectiveRights" is ignored.
  if (pugi::xml_node set = call.verb.child("set")) {
    Result r = Locate(call, set, "set", &t);
    if (r.code != rc::kOk) return r;
    uint64_t mask = 0;
    if ((r = Rights(set, "set", &mask)).code != rc::kOk) return r;
    // A later set on the same path overwrites the earlier mask.
    t.volume->inheritedRights[t.path] = mask;
    return Result::Ok();
  }
  if (pugi::xml_node get = call.verb.child("getAllEffectiveRights")) {
    Result r = Locate(call, get, "getAllEffectiveRights", &t);
    if (r.code != rc::kOk) return r;
    auto found = t.volume->inheritedRights.find(t.path);
    uint64_t mask = found == t.volume->inheritedRights.end() ? 0x1ff : found->second;
    call.out.Raw(fmt::format("<rights>0x{:08x}</rights>", mask));
    return Result::Ok();
  }
  // Neither child is present; the reply names "set" as missing.
  return Missing("set", "inheritedRightsFilter");
}

const Verb kVerbs[] = {
    {"addTrustee", AddTrustee, Pid::None},
    {"removeTrustee", RemoveTrustee, Pid::None},
    {"trusteeList", TrusteeList, Pid::None},
    {"inheritedRightsFilter", InheritedRightsFilter, Pid::None},
};

}  // namespace

// The extern declaration gives this namespace-scope const object external linkage, so another
// translation unit can refer to it.
extern const Family kTrusteeFamily;
const Family kTrusteeFamily{"trustees", Service::Kmxserv, 0xDEADBEEF, "kmxConsoleRequest",
                            "kmxConsoleReply", kVerbs};

}  // namespace kmxsim
