// How a family of requests plugs into the simulator: a table of verbs, each with its handler.
// A family file (volumes.cpp, bridge.cpp, ...) defines one Family and families.cpp lists it.
//
// An XML request is read with pugixml: the envelope must be the family's request element,
// the verb is the envelope's first child element, and the envelope carries the caller's
// process id as attribute "pid" unless the verb is sent without one. The handler writes its
// reply content into `out`; the dispatcher wraps it in the verb element and the reply envelope
// (<kmxConsoleReply><verb>content</verb></kmxConsoleReply>). A handler that refuses returns a
// Result with a code: the reply then holds the error result instead of the content.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "sim/state.h"
#include "sim/xml_out.h"

namespace kmxsim {

// Result codes of the simulator's own refusals (the daemons' codes are theirs to choose).
namespace rc {
constexpr int kOk = 0;
constexpr int kNoEntry = 2;         // a path that does not exist
constexpr int kFault = 5;           // an error result injected with --fault error-every=N
constexpr int kTooLarge = 7;        // announced length above the cap (frame status)
constexpr int kNoMemory = 12;
constexpr int kBusy = 16;           // the volume is mounted
constexpr int kExists = 17;         // a volume of that name or number exists
constexpr int kInvalid = 22;        // malformed request, missing element or pid, bad value
constexpr int kUnknownVerb = 38;    // no such verb (or request code) here
constexpr int kAlreadyMounted = 146;
constexpr int kNoVolume = 152;      // no such volume
}  // namespace rc

struct Result {
  int code = rc::kOk;
  std::string description;
  static Result Ok() { return {}; }
};

struct Call {
  State& state;
  pugi::xml_node verb;  // the verb element of the request
  XmlOut& out;          // the reply content
};

using Handler = Result (*)(Call&);

enum class Pid : uint8_t { Required, None };
// Where the handler's content goes: inside the verb element of the reply (the rule), or
// directly inside the reply envelope.
enum class Wrap : uint8_t { Verb, None };

struct Verb {
  const char* name;
  Handler handler;
  Pid pid = Pid::Required;
  Wrap wrap = Wrap::Verb;
};

// The sockets the simulator listens on.
enum class Service : uint8_t { Kmxserv, Bridge, Articles };

// Requests that are not XML (fixed-layout records): the whole body goes to the handler, which
// returns the reply body and sets the frame status.
using RawHandler = std::string (*)(State&, std::string_view body, uint32_t* status);

struct Family {
  const char* name;  // for the log and the documentation
  Service service;
  uint32_t code;     // request code of the frame
  const char* request = nullptr;  // XML envelope of the request
  const char* reply = nullptr;    // XML envelope of the reply
  std::span<const Verb> verbs{};
  RawHandler raw = nullptr;
  // A request text of this family that the system writes in a form of its own that is not
  // well-formed XML is made so here before it is read.
  std::string (*prepare)(std::string_view body) = nullptr;
};

// Every family the simulator serves (families.cpp).
std::span<const Family* const> Families();

// Helpers for handlers: a child element's text, and numbers in it.
std::string ChildText(pugi::xml_node node, const char* name);
bool HasChild(pugi::xml_node node, const char* name);
// Signed decimal, or with a base prefix (0x, leading 0) for unsigned words; false when the
// element is missing or holds no number.
bool ChildInt(pugi::xml_node node, const char* name, long long* value);
bool ChildUnsigned(pugi::xml_node node, const char* name, unsigned long long* value);

Result Missing(const char* element, const char* in);

}  // namespace kmxsim
