// Fuzzes the resource shift's reply scan. The first input byte picks the shape: with its top
// bit clear the rest is the whole reply; with it set the rest is wrapped in "kmxConsoleReply"
// / "shift" / "resource". The scan reads a fresh exact-size heap copy.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "shadow/shift_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 0x80)
    reply = "<kmxConsoleReply><shift><resource>" + reply + "</resource></shift></kmxConsoleReply>";
  kmxfuzz::Input text(reply);
  unsigned int location = 77;
  unsigned int rc = kmx::shadow::ScanShiftReply(text.data(), text.length(), &location);
  kmxfuzz::Check(location == 77 || location <= 1);
  if (rc == 0) kmxfuzz::Check(location <= 1);
  return 0;
}
