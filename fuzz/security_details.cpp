// Fuzzes the security details report scan as GetSecurityDetails uses it (every tree is freed
// with KmxlibFreeSecurityDetails, so a leak of a partial tree shows), the resource, volume and
// path walks on their own, and the outcome of an "enforce" reply.
//
// The first input byte picks the shape: with its top bit clear the rest is the whole reply;
// with it set the rest is wrapped in "kmxConsoleReply" and "securityDetails", and with bit 6
// also set a complete "serverConfig" and a "resourceCount" of bits 0-2 (plus one) go before
// it. The enforce scan gets the raw input and the rest wrapped in "security". Every call gets
// a fresh exact-size heap copy (the scans may rewrite CDATA in place).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "kmxclient.h"

namespace {

using kmxfuzz::Check;
using Text = kmxfuzz::Input;

void Terminated(const char* buffer, size_t size) {
  Check(std::memchr(buffer, '\0', size) != nullptr);
}

void CheckVolume(const KmxSecVolDetails_s& volume, size_t replySize) {
  Terminated(volume.volumeName, sizeof volume.volumeName);
  Check((volume.enforcedFlag & ~0x3000u) == 0);
  if (volume.paths == nullptr) return;
  Check(volume.numberOfEntries > 0);
  for (int32_t i = 0; i < volume.numberOfEntries; ++i) {
    const KmxSecPathDetails_s& path = volume.paths[i];
    Check((path.enforcedFlag & ~0x3000u) == 0);
    if (path.path) Check(std::strlen(path.path) <= replySize);
  }
}

void CheckResource(const KmxSecResourceDetails_s& resource, size_t replySize) {
  Terminated(resource.name, sizeof resource.name);
  if (resource.volumes == nullptr) return;
  Check(resource.volumeCount > 0);
  for (int32_t i = 0; i < resource.volumeCount; ++i) CheckVolume(resource.volumes[i], replySize);
}

void WholeReport(const std::string& reply) {
  Text text(reply);
  auto* details = static_cast<KmxSecDetails_s*>(std::calloc(1, sizeof(KmxSecDetails_s)));
  if (details == nullptr) return;
  ScanSecurityDetailsReply(text.data(), text.length(), details);
  Terminated(details->encGraceTime, sizeof details->encGraceTime);
  Terminated(details->MFAGraceTime, sizeof details->MFAGraceTime);
  if (details->resources != nullptr) {
    Check(details->resourceCount > 0);
    for (int32_t i = 0; i < details->resourceCount; ++i)
      CheckResource(details->resources[i], reply.size());
  }
  KmxlibFreeSecurityDetails(details);
}

// A walk of one level: each step moves forward within the reply or fails where it stands.
template <typename Record, typename Scan, typename Release>
void Walk(const std::string& reply, int start, Scan scan, Release release) {
  Text text(reply);
  int offset = start;
  for (int i = 0; i < 64; ++i) {
    Record record{};
    int before = offset;
    unsigned int rc = scan(text.data(), text.length(), &offset, &record);
    release(&record);
    if (rc != 0) {
      Check(offset == before);
      break;
    }
    Check(offset > before && offset <= text.length());
  }
}

void Levels(const std::string& reply) {
  Walk<KmxSecResourceDetails_s>(reply, 0, ScanSecurityResDetailsReply,
                                [&](KmxSecResourceDetails_s* r) {
                                  CheckResource(*r, reply.size());
                                  KmxlibFreeSecurityResDetails(r);
                                });
  Walk<KmxSecVolDetails_s>(reply, 1, ScanSecurityVolDetailsReply, [&](KmxSecVolDetails_s* v) {
    CheckVolume(*v, reply.size());
    KmxlibFreeSecurityVolDetails(v);
  });
  Walk<KmxSecPathDetails_s>(reply, 1, ScanSecurityPathDetailsReply,
                            [](KmxSecPathDetails_s* p) { std::free(p->path); });
}

void Enforce(const std::string& reply) {
  Text text(reply);
  int result = 12345;
  if (ScanSecurityEnforceReply(text.data(), text.length(), &result) != 0) Check(result == 12345);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned selector = data[0];
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string reply = body;
  if (selector & 0x80) {
    std::string head;
    if (selector & 0x40)
      head = "<resourceCount>" + std::to_string((selector & 7) + 1) +
             "</resourceCount><serverConfig><encryption>" + std::to_string((selector >> 3) & 3) +
             "</encryption><enforceMFA>1</enforceMFA><cipherStrength>2</cipherStrength>"
             "</serverConfig>";
    reply = "<kmxConsoleReply><securityDetails>" + head + body +
            "</securityDetails></kmxConsoleReply>";
  }
  WholeReport(reply);
  Levels(reply);
  Enforce(reply);
  Enforce("<kmxConsoleReply><security>" + body + "</security></kmxConsoleReply>");
  return 0;
}
