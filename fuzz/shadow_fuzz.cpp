// Fuzzes the three shadow volume reply scans as the exchanges use them on a daemon's reply.
//
// The first input byte picks the shape: with its top bit clear the rest is the whole reply;
// with it set the rest is wrapped in "kmxConsoleReply" / "shadow" around the verb that bits
// 0-1 pick. Every call gets a fresh exact-size heap copy (the scans may rewrite CDATA in
// place) and every output buffer is exactly as large as the library documents; a buffer that
// a failed scan must leave alone is checked to be unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "kmxclient.h"

namespace {

using kmxfuzz::Check;
using Text = kmxfuzz::Input;

const char* const kVerbs[] = {"createVolume", "removeVolume", "removeConf"};

void Terminated(const std::vector<char>& buffer) {
  Check(std::memchr(buffer.data(), '\0', buffer.size()) != nullptr);
}

// A buffer filled with a marker text, to see whether a failed scan wrote it.
std::vector<char> Marked(size_t size) {
  std::vector<char> buffer(size, 'M');
  buffer[size - 1] = '\0';
  return buffer;
}

void Scans(const std::string& reply) {
  using Scan = unsigned int (*)(char*, int, char*);
  for (Scan scan : {ScanCreateShadowVolumeReply, ScanRemoveShadowVolumeConfReply}) {
    Text text(reply);
    std::vector<char> name = Marked(KMX_VOLUME_NAME_SIZE);
    if (scan(text.data(), text.length(), name.data()) == 0)
      Terminated(name);
    else
      Check(name == Marked(KMX_VOLUME_NAME_SIZE));
  }
  for (bool withShadow : {false, true}) {
    Text text(reply);
    std::vector<char> name = Marked(KMX_VOLUME_NAME_SIZE);
    std::vector<char> shadowName = Marked(KMX_SHADOW_VOLUME_NAME_SIZE);
    unsigned int rc = ScanRemoveShadowVolumeReply(text.data(), text.length(), name.data(),
                                                  withShadow ? shadowName.data() : nullptr);
    if (rc == 0) {
      Terminated(name);
      Terminated(shadowName);
    } else {
      Check(rc == 22);
      Check(name == Marked(KMX_VOLUME_NAME_SIZE));
      Check(shadowName == Marked(KMX_SHADOW_VOLUME_NAME_SIZE));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned selector = data[0];
  std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
  if (selector & 0x80) {
    const char* verb = kmxfuzz::Pick(kVerbs, selector & 0x03);
    reply = std::string("<kmxConsoleReply><shadow><") + verb + ">" + reply + "</" + verb +
            "></shadow></kmxConsoleReply>";
  }
  Scans(reply);
  return 0;
}
