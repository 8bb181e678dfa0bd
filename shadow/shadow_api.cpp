// The management API for shadow volumes: pair a volume with a shadow tree, remove the
// pairing (moving the shadow's files back first), remove only its configuration.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/result_codes.h"
#include "kmx/shadow.h"
#include "kmx/storage_bridge.h"
#include "kmx/volumes.h"
#include "transport/console.h"

namespace kmx::shadow {
namespace {

using namespace kmx::codes;

constexpr char kUnknownError[] = "Unknown Error";
// The error text buffers the management functions hand to the requests.
constexpr size_t kCreateErrorSize = 256;
constexpr size_t kRemoveErrorSize = 1024;

// A writable copy of a volume name for a request that writes the daemon's form of the name
// back: the whole name (a longer one is refused by the request, never cut) in at least the
// request's 16 bytes.
class NameCopy {
 public:
  explicit NameCopy(const char* name)
      : bytes_(std::max(std::strlen(name) + 1, KMX_VOLUME_NAME_SIZE), '\0') {
    std::memcpy(bytes_.data(), name, std::strlen(name));
  }
  char* get() { return bytes_.data(); }

 private:
  std::vector<char> bytes_;
};

// Hands the daemon's error text to the caller's buffer, cut to its size.
void GiveErrorText(char* errorText, int errorTextSize, const char* text) {
  if (errorText == nullptr || errorTextSize <= 0) return;
  std::snprintf(errorText, static_cast<size_t>(errorTextSize), "%s", text);
}

}  // namespace
}  // namespace kmx::shadow

using namespace kmx;
using namespace kmx::shadow;

unsigned int KmxlibCreateShadowVolume(char* volumeName, char* path, int createPath,
                                      char* errorText, int errorTextSize) {
  KmxservSocket socket;
  if (volumeName == nullptr || path == nullptr) return kInvalid;
  size_t length = std::strlen(path);
  if (length > 1 && path[length - 1] == '/') path[length - 1] = '\0';

  unsigned int rc = KmxVolVerifyLinuxPath(path);
  if (rc != 0) {
    if (!createPath) return rc;
    rc = KmxVolCreateLinuxPath(path);
    if (rc != 0) return rc;
  }

  NameCopy name(volumeName);
  char text[kCreateErrorSize] = "";
  rc = IPCCreateShadowVolume(name.get(), path, nullptr, sizeof text, text, 0);
  if (rc != 0) GiveErrorText(errorText, errorTextSize, text[0] ? text : kUnknownError);
  return rc;
}

unsigned int KmxlibRemoveShadowVolumeConf(char* volumeName, char* mountPoint, char* shadowVolName,
                                          char* errorText, int errorTextSize) {
  KmxservSocket socket;
  if (volumeName == nullptr || mountPoint == nullptr || shadowVolName == nullptr) return kInvalid;
  NameCopy name(volumeName);
  char text[kRemoveErrorSize] = "";
  unsigned int rc =
      IPCRemoveShadowVolumeConf(name.get(), mountPoint, shadowVolName, nullptr, sizeof text, text);
  if (rc != 0) {
    GiveErrorText(errorText, errorTextSize, text);
    return rc;
  }
  // The former shadow volume goes back to the file service (created, not mounted).
  if (shadowVolName[0] != '\0') IPCZAFControlAction(nullptr, ZAF_ACTION_CREATE, shadowVolName);
  return 0;
}

int RemoveShadowListingCallback(void* context, int, struct dirent*, struct stat*,
                                const char* path, const char*, const char*, int last) {
  auto* listing = static_cast<ShadowListingContext_s*>(context);
  if (listing == nullptr || listing->collect == 0 || last == 0 || path == nullptr) return 0;
  ShadowListingBlock_s** link = &listing->head;
  while (*link != nullptr && (*link)->next != nullptr) link = &(*link)->next;
  if (*link != nullptr &&
      (*link)->count >= std::min((*link)->capacity, KMX_SHADOW_LISTING_BLOCK_ENTRIES))
    link = &(*link)->next;
  if (*link == nullptr) {
    auto* block = static_cast<ShadowListingBlock_s*>(std::calloc(1, sizeof(ShadowListingBlock_s)));
    if (block == nullptr) return 0;
    block->capacity = KMX_SHADOW_LISTING_BLOCK_ENTRIES;
    *link = block;
  }
  ShadowListingBlock_s* block = *link;
  char* copy = ::strdup(path);
  if (copy != nullptr) block->entries[block->count++] = copy;
  return 0;
}
