// Fuzzes the simulator's request handling with arbitrary request bodies: the first byte picks
// the socket and request code, the rest is the body. Each input gets a fresh state from a
// small scenario. Whatever comes in, the handler answers: either a status with no body, or
// a well-formed reply in the envelope of the socket's family.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "fuzz/fuzz_input.h"
#include "sim/handler.h"
#include "sim/state.h"
#include "sim/verbs.h"

namespace {

using kmxfuzz::Check;

struct Target {
  kmxsim::Service service;
  uint32_t code;
};

const Target kTargets[] = {
    {kmxsim::Service::Kmxserv, 0xDEADBEEF}, {kmxsim::Service::Bridge, 0xFADE2BAD},
    {kmxsim::Service::Kmxserv, 0xBEEFFEED}, {kmxsim::Service::Kmxserv, 0xBED22DEB},
    {kmxsim::Service::Bridge, 0xFADEBAD0},  {kmxsim::Service::Articles, 0x7777DDDD},
};

// A reply envelope of one of the families behind the target.
bool IsReplyEnvelope(const Target& target, const char* name) {
  for (const kmxsim::Family* family : kmxsim::Families())
    if (family->service == target.service && family->code == target.code &&
        family->reply != nullptr && std::strcmp(family->reply, name) == 0)
      return true;
  return false;
}

const char kScenario[] = R"({
  "version": 1,
  "server": {"listPageSize": 2},
  "volumes": [
    {"name": "SYS", "path": "/", "mounted": true, "purgeableBlocks": 10},
    {"name": "DATA", "path": "/tmp", "shadow": "/tmp", "shadowFlags": 1},
    {"name": "ZPOOL1", "path": "/", "mounted": true,
     "storage": {"pool": "P", "guid": "G", "enabledAttributes": 1}},
    {"name": "ZSPARE", "path": "/", "storage": {"pool": "P", "excluded": true}}
  ],
  "connections": [
    {"station": 1, "user": "CN=a", "files": [{"volume": "DATA", "path": "a/b", "locked": true}]},
    {"station": 2, "loggedIn": false}
  ],
  "articles": [{"name": "n", "id": 7, "attributes": 1, "count": 2}],
  "bridge": {"filters": {"scanDepth": 4}}
})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Target& target = kmxfuzz::Pick(kTargets, data[0]);
  kmxsim::State state;
  std::string why;
  Check(kmxsim::LoadScenarioText(kScenario, "/nonexistent-kmxsim", &state, &why));
  kmxfuzz::Input body(data + 1, size - 1);
  std::string_view request(body.bytes.data(), body.bytes.size());
  // Two requests in a row, so that a change the first one makes is read by the second.
  for (int round = 0; round < 2; ++round) {
    kmxsim::Answer answer = kmxsim::HandleRequest(state, target.service, target.code, request,
                                                  (data[0] & 0x80) != 0 && round == 1);
    if (answer.body.empty()) continue;
    Check(answer.status == 0);
    pugi::xml_document reply;
    Check(bool(reply.load_buffer(answer.body.data(), answer.body.size())));
    Check(IsReplyEnvelope(target, reply.document_element().name()));
  }
  return 0;
}
