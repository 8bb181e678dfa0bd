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

namespace {

using kmxfuzz::Check;

struct Target {
  kmxsim::Service service;
  uint32_t code;
  const char* reply;  // envelope of a reply with status 0 and a body
};

const Target kTargets[] = {
    {kmxsim::Service::Kmxserv, 0xDEADBEEF, "kmxConsoleReply"},
    {kmxsim::Service::Bridge, 0xFADE2BAD, "kmx2zaf_reply"},
    {kmxsim::Service::Kmxserv, 0xBEEFFEED, nullptr},
    {kmxsim::Service::Kmxserv, 0xBED22DEB, nullptr},
    {kmxsim::Service::Bridge, 0xFADEBAD0, nullptr},
    {kmxsim::Service::Articles, 0x7777DDDD, "CSI_Reply"},
};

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
    Check(answer.status == 0 && target.reply != nullptr);
    pugi::xml_document reply;
    Check(bool(reply.load_buffer(answer.body.data(), answer.body.size())));
    Check(std::strcmp(reply.document_element().name(), target.reply) == 0);
  }
  return 0;
}
