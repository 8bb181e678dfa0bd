// Fuzzes the trustee readers on hostile text: the listing and mask scans, the trustee info
// file walk (its messages go nowhere: no socket name is set), both readers of the sync check
// into its table, the shadow query's reply, the name converters and the entity decoder.
//
// The first input byte picks the reader; the rest is the text, in an exact-size heap copy
// (a fresh one per call: the readers may rewrite CDATA in place). The file walks get the
// text terminated behind its end, as the file reader hands it over.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "kmxclient.h"
#include "trustees/check_state.h"

namespace {

using kmxfuzz::Check;
using Text = kmxfuzz::Input;

// The text with a terminator behind it that is not part of the length.
std::vector<char> Terminated(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  return text;
}

void Scans(const uint8_t* data, size_t size) {
  Text reply(data, size);
  int offset = 0;
  std::vector<char> dn(KMX_TRUSTEE_DN_SIZE);
  for (int i = 0; i < 64; ++i) {
    int before = offset;
    unsigned long rights = 0;
    unsigned int rc = ScanViewTrusteeReply(reply.data(), reply.length(), &offset, &rights, dn.data());
    if (rc == 0) Check(std::memchr(dn.data(), '\0', dn.size()) != nullptr);
    Check(offset >= before && offset <= reply.length());
    if (rc != 0 && offset == before) break;
  }
  Text again(data, size);
  offset = 0;
  unsigned long mask = 0;
  ScanGetInheritedRightsMaskReply(again.data(), again.length(), &offset, &mask);
  Check(offset >= 0 && offset <= again.length());
}

void Import(const uint8_t* data, size_t size) {
  std::vector<char> text = Terminated(data, size);
  VolumeTrusteeInfoDotXMLStats_s stats{};
  kmx::trustee::ImportTrusteeText(text.data(), size, "VOL", "TARGET", &stats);
  Check(stats.sendFailures <= stats.messagesSent);
  Check(stats.messagesSent == stats.trusteeCount + stats.maskCount);
}

void Check(const uint8_t* data, size_t size, bool kmx) {
  std::vector<char> text = Terminated(data, size);
  kmx::trustee::ClearCheckTable();
  if (kmx)
    kmx::trustee::ReadKmxDatabaseText(text.data(), size);
  else
    kmx::trustee::ReadZafText(text.data(), size);
  size_t reported = 0;
  kmx::trustee::ReportCheck(
      0, &reported,
      [](void* context, const char*, const char* kmxMask, const char* zafMask) {
        kmxfuzz::Check(std::strlen(kmxMask) < 10 && std::strlen(zafMask) < 10);
        ++*static_cast<size_t*>(context);
        return 0;
      },
      [](void* context, const char* path, const char* name, const char*, const char*) {
        kmxfuzz::Check(std::strlen(path) <= 4095 && std::strlen(name) <= 4095);
        ++*static_cast<size_t*>(context);
        return 0;
      });
  kmx::trustee::ClearCheckTable();
}

void ShadowReply(const uint8_t* data, size_t size) {
  Text reply(data, size);
  std::vector<char> mount(KMX_ZAF_SHADOW_MOUNT_POINT_SIZE, 'M');
  std::vector<char> text(KMX_ZAF_SHADOW_TEXT_SIZE, 'M');
  std::vector<char> volume(KMX_ZAF_SHADOW_VOLUME_NAME_SIZE, 'M');
  uint64_t v64 = 0;
  int32_t v32 = 0;
  unsigned int rc = kmx::trustee::ReadShadowReply(reply.data(), size, mount.data(), &v64,
                                                  text.data(), volume.data(), &v32);
  if (rc == 0) {
    Check(std::memchr(mount.data(), '\0', mount.size()) != nullptr);
    Check(std::memchr(text.data(), '\0', text.size()) != nullptr);
    Check(std::memchr(volume.data(), '\0', volume.size()) != nullptr);
  } else {
    Check(mount[0] == 'M' && volume[0] == 'M');
  }
}

void Names(const uint8_t* data, size_t size) {
  // The name as a terminated text in a buffer of its own length plus one, or a little more.
  std::string name(reinterpret_cast<const char*>(data), size);
  name = name.substr(0, name.find('\0'));
  for (size_t extra : {size_t{1}, size_t{9}}) {
    std::vector<char> buffer(name.begin(), name.end());
    buffer.resize(name.size() + extra, '\0');
    isTypedFDN(buffer.data());
    KMX_FindDelimiter(buffer.data(), '\\', '.');
    unsigned int rc = convertTypedtoUntyped(buffer.data(), static_cast<int>(buffer.size()));
    Check(rc == 0 || rc == 119);
    Check(std::memchr(buffer.data(), '\0', buffer.size()) != nullptr);
  }
  std::vector<char> prefix(name.begin(), name.end());
  prefix.push_back('\0');
  trusteePathInShadow(prefix.data(), "/a/b", static_cast<int>(name.size()));
}

void Decode(const uint8_t* data, size_t size) {
  Text source(data, size);
  for (unsigned int room : {1u, 7u, static_cast<unsigned int>(size) + 1}) {
    std::vector<char> target(room);
    unsigned int written = room;
    DecodeXMLReservedCharacters(source.data(), source.length(), target.data(), &written);
    Check(written <= room && written <= size);
    std::vector<char> encoded(room + 6);
    written = room + 6;
    EncodeXMLReservedCharacters(source.data(), static_cast<unsigned int>(size), encoded.data(),
                                &written);
    Check(written <= room + 6);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned selector = data[0];
  ++data;
  --size;
  switch (selector % 7) {
    case 0: Scans(data, size); break;
    case 1: Import(data, size); break;
    case 2: Check(data, size, true); break;
    case 3: Check(data, size, false); break;
    case 4: ShadowReply(data, size); break;
    case 5: Names(data, size); break;
    default: Decode(data, size); break;
  }
  return 0;
}
