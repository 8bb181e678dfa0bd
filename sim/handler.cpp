/*
 * Turns one request body into one Answer. HandleRequest picks the first family registered for the
 * service and code. Raw families answer through their raw function; XML ones go through HandleXml,
 * which optionally prepares the text, parses it and matches the root element to a family. It then
 * finds the verb in any family sharing that envelope, checks the pid, and runs the handler. Every
 * handler runs while holding state.mu, and every refusal is built by Refuse in the reply shape of
 * the family at hand.
 */
#include "sim/handler.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <fmt/format.h>

namespace kmxsim {
namespace {

// Only service and code are compared, so the first match in Families() order answers refusals
// raised before the envelope is known.
const Family* FirstFamily(Service service, uint32_t code) {
  for (const Family* family : Families())
    if (family->service == service && family->code == code) return family;
  return nullptr;
}

// The family of `service` and `code` whose request envelope is `envelope`.
const Family* FamilyOf(Service service, uint32_t code, std::string_view envelope) {
  // Families without a request envelope are skipped, since only XML families have one.
  for (const Family* family : Families())
    if (family->service == service && family->code == code && family->request != nullptr &&
        envelope == family->request)
      return family;
  return nullptr;
}

const Verb* FindVerb(Service service, uint32_t code, std::string_view envelope,
                     std::string_view name, const Family** owner) {
  // Several families can share one service, code and envelope and split its verbs between them.
  // The family whose table holds the verb is returned through owner, and its reply envelope wraps
  // the answer.
  for (const Family* family : Families()) {
    if (family->service != service || family->code != code || family->request == nullptr ||
        envelope != family->request)
      continue;
    for (const Verb& verb : family->verbs) {
      if (name != verb.name) continue;
      *owner = family;
      return &verb;
    }
  }
  return nullptr;
}

// The reply to a request that is refused before any verb ran: the error result directly in
// the reply envelope, or inside the verb element when the verb is known.
Answer Refuse(const Family& family, std::string_view verb, int code, std::string_view text) {
  // Families without a reply envelope get no body. The result code goes into the header status
  // instead.
  if (family.reply == nullptr) {  // not an XML family: the status tells it
    Answer answer;
    answer.status = static_cast<uint32_t>(code);
    answer.verb = family.name;
    answer.result = code;
    return answer;
  }
  XmlOut out;
  out.Open(family.reply);
  if (!verb.empty()) out.Open(verb);
  out.Result(code, text);
  if (!verb.empty()) out.Close(verb);
  out.Close(family.reply);
  Answer answer;
  answer.body = out.Take();
  answer.verb = verb.empty() ? "-" : std::string(verb);
  answer.result = code;
  return answer;
}

// Accepts only a whole, non-negative decimal that fits in a long. Empty text, trailing characters
// such as "12x", "-3" and overflowing values all fail.
bool IsNumber(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  return errno == 0 && *end == '\0' && value >= 0;
}

// The family whose envelope the body opens with, when it has a text to prepare.
const Family* Preparing(Service service, uint32_t code, std::string_view body) {
  // The envelope is recognised by text before parsing, because preparation has to happen first.
  // The name must be followed by a space or '>', so a longer element name that begins with it does
  // not match.
  size_t start = body.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || body[start] != '<') return nullptr;
  for (const Family* family : Families()) {
    if (family->service != service || family->code != code || family->prepare == nullptr)
      continue;
    std::string_view name = family->request;
    std::string_view rest = body.substr(start + 1);
    if (rest.substr(0, name.size()) == name && rest.size() > name.size() &&
        (rest[name.size()] == ' ' || rest[name.size()] == '>'))
      return family;
  }
  return nullptr;
}

Answer HandleXml(State& state, const Family& first, Service service, uint32_t code,
                 std::string_view body, bool injectError) {
  // The prepared text is kept here because body becomes a view into it and must stay valid through
  // the parse.
  std::string prepared;
  if (const Family* family = Preparing(service, code, body)) {
    prepared = family->prepare(body);
    body = prepared;
  }
  pugi::xml_document document;
  pugi::xml_parse_result parsed =
      document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
  // Parse errors are refused in the shape of the first family, since the envelope is not yet
  // known.
  if (!parsed)
    return Refuse(first, {}, rc::kInvalid,
                  fmt::format("request is not well-formed XML: {} at offset {}",
                              parsed.description(), parsed.offset));
  pugi::xml_node root = document.document_element();
  const Family* envelope = FamilyOf(service, code, root.name());
  if (envelope == nullptr)
    return Refuse(first, {}, rc::kInvalid,
                  fmt::format("request element \"{}\" where \"{}\" belongs", root.name(),
                              first.request));
  const Family& family = *envelope;
  // Text and comment nodes before the verb are skipped; only the first element child is taken as
  // the verb.
  pugi::xml_node verbNode = root.first_child();
  while (verbNode && verbNode.type() != pugi::node_element) verbNode = verbNode.next_sibling();
  if (!verbNode) return Refuse(family, {}, rc::kInvalid, "request without a verb element");
  std::string verbName = verbNode.name();
  const Family* owner = &family;
  const Verb* verb = FindVerb(service, code, family.request, verbName, &owner);
  if (verb == nullptr)
    return Refuse(family, {}, rc::kUnknownVerb, fmt::format("unknown verb \"{}\"", verbName));
  // A missing attribute yields an empty value, which IsNumber rejects, so both cases refuse; only
  // the message differs.
  pugi::xml_attribute pid = root.attribute("pid");
  if (verb->pid == Pid::Required && !IsNumber(pid.value()))
    return Refuse(family, verbName, rc::kInvalid,
                  pid ? fmt::format("pid \"{}\" is not a process id", pid.value())
                      : std::string("request without pid"));
  // The injected fault comes only after the request passed every check, so a malformed request
  // still gets its own error.
  if (injectError) return Refuse(family, verbName, rc::kFault, "fault injected by --fault");

  XmlOut content;
  Result result;
  {
    // The lock covers only the handler, so parsing and reply assembly run outside it.
    std::lock_guard<std::mutex> lock(state.mu);
    Call call{state, verbNode, content};
    result = verb->handler(call);
  }
  if (result.code != rc::kOk) return Refuse(family, verbName, result.code, result.description);
  XmlOut out;
  out.Open(owner->reply);
  // Wrap::Verb puts the handler's output inside an element named after the verb; otherwise it goes
  // straight into the reply envelope.
  if (verb->wrap == Wrap::Verb) out.Open(verbName).Raw(content.Str()).Close(verbName);
  else out.Raw(content.Str());
  out.Close(owner->reply);
  Answer answer;
  answer.body = out.Take();
  answer.verb = verbName;
  return answer;
}

}  // namespace

Answer HandleRequest(State& state, Service service, uint32_t code, std::string_view body,
                     bool injectError) {
  const Family* family = FirstFamily(service, code);
  if (family == nullptr) {
    Answer answer;
    answer.status = rc::kUnknownVerb;
    answer.verb = "-";
    answer.result = rc::kUnknownVerb;
    return answer;
  }
  // Exceptions thrown while parsing, preparing or handling become refusals of the first family
  // rather than leaving this function.
  try {
    if (family->raw != nullptr) {
      Answer answer;
      answer.verb = family->name;
      if (injectError) {
        answer.status = rc::kFault;
      } else {
        std::lock_guard<std::mutex> lock(state.mu);
        answer.body = family->raw(state, body, &answer.status);
      }
      answer.result = static_cast<int>(answer.status);
      return answer;
    }
    return HandleXml(state, *family, service, code, body, injectError);
  } catch (const std::bad_alloc&) {
    return Refuse(*family, {}, rc::kNoMemory, "out of memory");
  } catch (const std::exception& e) {
    return Refuse(*family, {}, rc::kInvalid, e.what());
  }
}

// Helpers for the handlers.

std::string ChildText(pugi::xml_node node, const char* name) {
  return node.child(name).text().get();
}

bool HasChild(pugi::xml_node node, const char* name) { return bool(node.child(name)); }

// On failure value is left unchanged, which is why callers seed their defaults first. Leading
// whitespace and trailing characters are accepted, as strtoll allows, while out-of-range numbers
// fail through errno.
bool ChildInt(pugi::xml_node node, const char* name, long long* value) {
  pugi::xml_node child = node.child(name);
  if (!child) return false;
  const char* text = child.text().get();
  char* end = nullptr;
  errno = 0;
  long long number = std::strtoll(text, &end, 10);
  if (end == text || errno != 0) return false;
  *value = number;
  return true;
}

bool ChildUnsigned(pugi::xml_node node, const char* name, unsigned long long* value) {
  pugi::xml_node child = node.child(name);
  if (!child) return false;
  const char* text = child.text().get();
  while (*text == ' ') ++text;
  // The minus sign is refused explicitly because strtoull would otherwise wrap "-1" to the largest
  // value.
  if (*text == '-') return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 accepts "0x1F" as hex and a leading 0 as octal.
  unsigned long long number = std::strtoull(text, &end, 0);
  if (end == text || errno != 0) return false;
  *value = number;
  return true;
}

Result Missing(const char* element, const char* in) {
  return {rc::kInvalid, fmt::format("missing element \"{}\" in \"{}\"", element, in)};
}

// Only &, < and > are replaced; every other character, quotes included, is copied as is.
void XmlOut::Escaped(std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': text_ += "&amp;"; break;
      case '<': text_ += "&lt;"; break;
      case '>': text_ += "&gt;"; break;
      default: text_ += c;
    }
  }
}

}  // namespace kmxsim
