// kmxserv's security policy: the "security" commands (read the enforcement states, change the
// server's MFA and encryption settings and cipher strength, enforce encryption or MFA on one
// volume) and the security details report.
//
// Enforcement states, as the "Get-Enforce-ENCRYPT" and "Get-Enforce-MFA" commands report them
// in their result code: encryption 0 disabled, 1 enabled, 2 enforced, 3 enforced within a
// grace time; MFA 0 off, 1 enforced, 2 enforced within a grace time. A volume enforcement
// command answers "*done!1" when it changed the volume, "*unchanged!2" when the volume was so
// already and "*error!-1" for a volume the server does not know.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "sim/verbs.h"

namespace kmxsim {
namespace {

// Bit of a volume's enforcedFlag that the "/e" option of the volume enforcement command sets or
// clears; "/m" uses the MFA bit below, and since the two bits differ a volume can carry both, e.g.
// 0x3000.
constexpr uint32_t kEnforceEncryption = 0x2000;
constexpr uint32_t kEnforceMfa = 0x1000;

// Strips trailing whitespace only, so leading spaces survive and a name such as " ENCRYPT" matches
// no command and ends as an unknown one.
std::string Trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// Reads a leading decimal count of hours and ignores what follows, so "48h" gives 48; text without
// leading digits gives 0, which the callers treat as no grace time and so choose the plain
// enforced state.
unsigned GraceHours(const std::string& text) {
  char* end = nullptr;
  unsigned long hours = std::strtoul(text.c_str(), &end, 10);
  return end != text.c_str() ? static_cast<unsigned>(hours) : 0;
}

// Each successful security command answers through this one "securityReply" text with an Ok
// result, so the volume outcomes "*done!1", "*unchanged!2" and "*error!-1" travel inside the text,
// not in the result code.
Result Reply(Call& call, const std::string& text) {
  call.out.Text("securityReply", text);
  return Result::Ok();
}

// securityOpt must be "volume", securityOpt3 picks the bit, securityOpt4 adds ("/a") or removes
// ("/r") it and securityOpt5 names the volume; malformed options fail with kInvalid, while an
// unknown volume is still an Ok result.
Result EnforceOnVolume(Call& call, pugi::xml_node command) {
  std::string scope = ChildText(command, "securityOpt"), kind = ChildText(command, "securityOpt3"),
              change = ChildText(command, "securityOpt4"),
              name = ChildText(command, "securityOpt5");
  if (scope != "volume") return {rc::kInvalid, fmt::format("enforce on \"{}\"", scope)};
  uint32_t bit = kind == "/e" ? kEnforceEncryption : kind == "/m" ? kEnforceMfa : 0;
  if (bit == 0 || (change != "/a" && change != "/r"))
    return {rc::kInvalid, fmt::format("enforce options \"{}\" \"{}\"", kind, change)};
  // The name match is case-insensitive, as FindVolume compares with SameName.
  Volume* v = call.state.FindVolume(name);
  if (v == nullptr) return Reply(call, fmt::format("no volume {}*error!-1", name));
  bool add = change == "/a";
  // Adding a bit already set, or removing one already clear, leaves the flag untouched: with flag
  // 0x2000, "/e" "/a" is unchanged, while "/e" "/r" clears it to 0 and answers "released".
  if (((v->enforcedFlag & bit) != 0) == add)
    return Reply(call, fmt::format("volume {} unchanged*unchanged!2", v->name));
  // Only the chosen bit moves; every other bit of enforcedFlag keeps its value.
  v->enforcedFlag = add ? (v->enforcedFlag | bit) : (v->enforcedFlag & ~bit);
  return Reply(call, fmt::format("volume {} {}*done!1", v->name, add ? "enforced" : "released"));
}

Result Security(Call& call) {
  pugi::xml_node command = call.verb.child("securityCmd");
  if (!command) return Missing("securityCmd", "security");
  if (!HasChild(command, "name")) return Missing("name", "securityCmd");
  // The command name is matched in any case, but every option below is compared exactly, so "yes"
  // or "Enable" is rejected.
  std::string name = Trimmed(Upper(ChildText(command, "name")));
  std::string option = ChildText(command, "securityOpt");
  auto& policy = call.state.security;
  if (name == "GET-ENFORCE-ENCRYPT" || name == "GET-ENFORCE-MFA") {
    // The state goes out twice: in the reply text and as the result code, where 0 is Ok and any
    // other state becomes that nonzero result, e.g. encryption 3 gives result 3 with "encryption
    // state 3".
    int state = name == "GET-ENFORCE-MFA" ? policy.mfa : policy.encryption;
    call.out.Text("securityReply", fmt::format("state {}", state));
    if (state == 0) return Result::Ok();
    return {state, fmt::format("{} state {}", name == "GET-ENFORCE-MFA" ? "MFA" : "encryption",
                               state)};
  }
  if (name == "ENFORCE-MFA") {
    if (option != "Yes" && option != "No") return {rc::kInvalid, "MFA setting is Yes or No"};
    // A grace time is read only with "Yes"; "No" always stores grace 0.
    unsigned grace = option == "Yes" ? GraceHours(ChildText(command, "securityOpt3")) : 0;
    // "Yes" with securityOpt3 "24" gives mfa 2 and mfaGrace 24, "Yes" with no number gives 1, and
    // "No" gives 0.
    policy.mfa = option == "No" ? 0 : grace > 0 ? 2 : 1;
    policy.mfaGrace = grace;
    return Reply(call, fmt::format("MFA enforcement {}", option == "Yes" ? "on" : "off"));
  }
  if (name == "ENCRYPT") {
    // Only "enforce" reads a grace time; "disable" and "enable" reset encryptionGrace to 0, and an
    // unknown option returns before touching the policy.
    unsigned grace = option == "enforce" ? GraceHours(ChildText(command, "securityOpt3")) : 0;
    if (option == "disable") policy.encryption = 0;
    else if (option == "enable") policy.encryption = 1;
    else if (option == "enforce") policy.encryption = grace > 0 ? 3 : 2;
    else return {rc::kInvalid, fmt::format("encryption setting \"{}\"", option)};
    policy.encryptionGrace = grace;
    return Reply(call, fmt::format("encryption {}", option));
  }
  if (name == "CIPHER-STRENGTH") {
    // Strength is stored as its 1-based position in this table: low 1, medium 2, high 3.
    static const char* const kStrengths[] = {"low", "medium", "high"};
    auto it = std::find(std::begin(kStrengths), std::end(kStrengths), option);
    if (it == std::end(kStrengths)) return {rc::kInvalid, fmt::format("cipher strength \"{}\"", option)};
    policy.cipherStrength = static_cast<int>(it - std::begin(kStrengths)) + 1;
    return Reply(call, fmt::format("cipher strength {}", option));
  }
  if (name == "ENFORCE") return EnforceOnVolume(call, command);
  return {rc::kUnknownVerb, fmt::format("unknown security command \"{}\"", name)};
}

// The report: the server's settings, then one resource per volume (of the volumes named, when
// the request names some), one page of "size" from "pageNum" (counted from 1) when asked.
Result SecurityDetails(Call& call) {
  const State& s = call.state;
  std::vector<const Volume*> volumes;
  std::vector<std::string> names;
  // Names in the request only narrow the list, matched case-insensitively; an unlisted volume
  // never appears, even when named.
  for (pugi::xml_node volume : call.verb.children("volume")) names.push_back(ChildText(volume, "name"));
  for (const Volume& v : s.volumes) {
    if (!v.listed) continue;
    if (!names.empty() && std::none_of(names.begin(), names.end(), [&](const std::string& n) {
          return SameName(n, v.name);
        }))
      continue;
    volumes.push_back(&v);
  }
  // Size 0 or below means no paging: every matching volume goes out in one reply.
  long long page = 1, size = 0;
  ChildInt(call.verb, "pageNum", &page);
  ChildInt(call.verb, "size", &size);
  size_t first = 0, count = volumes.size();
  if (size > 0) {
    // Page 3 of size 10 over 25 volumes gives first 20 and count 5; page 4 gives first 30, clamped
    // to 25, and count 0; a page of 0 or below is read as page 1.
    first = static_cast<size_t>(std::max(0ll, page - 1) * size);
    first = std::min(first, volumes.size());
    count = std::min(volumes.size() - first, static_cast<size_t>(size));
  }
  const auto& policy = s.security;
  XmlOut& out = call.out;
  // resourceCount is the volumes on this page, totalDataSize all volumes that passed the filter.
  out.Decimal("resourceCount", count).Decimal("totalDataSize", volumes.size());
  out.Open("serverConfig").Decimal("encryption", policy.encryption);
  out.Decimal("enforceMFA", policy.mfa).Decimal("cipherStrength", policy.cipherStrength);
  out.Text("encGraceTime", std::to_string(policy.encryptionGrace));
  out.Text("MFAGraceTime", std::to_string(policy.mfaGrace)).Close("serverConfig");
  // Each resource wraps exactly one volume, repeating its enforcedFlag at both levels and listing
  // each secured path with its own flags.
  for (size_t i = first; i < first + count; ++i) {
    const Volume& v = *volumes[i];
    out.Open("resource").Text("name", v.name).Decimal("enforcedFlag", v.enforcedFlag);
    out.Decimal("volumeCount", 1).Open("volumeInformation").Text("volumeName", v.name);
    out.Decimal("volumeID", v.number).Decimal("enforcedFlag", v.enforcedFlag);
    out.Decimal("numberOfEntries", v.securedPaths.size());
    for (const auto& [path, flags] : v.securedPaths) {
      out.Open("pathInfo").Text("path", path).Decimal("enforcedFlag", flags).Close("pathInfo");
    }
    out.Close("volumeInformation").Close("resource");
  }
  return Result::Ok();
}

const Verb kVerbs[] = {
    {"security", Security},
    {"securityDetails", SecurityDetails, Pid::None},
};

}  // namespace

extern const Family kSecurityFamily;
// Registers these verbs for the kmxserv service under the console request and reply element names.
const Family kSecurityFamily{"security", Service::Kmxserv, 0xDEADBEEF, "kmxConsoleRequest",
                             "kmxConsoleReply", kVerbs};

}  // namespace kmxsim
