// The management API for shadow volumes: pair a volume with a shadow tree, remove the
// pairing (moving the shadow's files back first), remove only its configuration.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/result_codes.h"
#include "kmx/shadow.h"
#include "kmx/storage_bridge.h"
#include "kmx/volume_list.h"
#include "kmx/volumes.h"
#include "standins/kmxutil/kmxutil.h"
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

// Volume status bits that keep a pairing from being removed: mounted, and two more states of
// a volume in use.
constexpr uint32_t kInUse = VOLUME_STATUS_MOUNTED | 0x4 | 0x8;

constexpr unsigned int kMounted = 1001;
constexpr unsigned int kNoShadow = 1002;
constexpr unsigned int kEntriesRemain = 1015;

struct FreeBlock {
  void operator()(void* block) const { std::free(block); }
};

// The listing collected during a removal: released here unless it is handed out.
class ListingOwner {
 public:
  explicit ListingOwner(ShadowListingBlock_s** head) : head_(head) {}
  ~ListingOwner() {
    for (ShadowListingBlock_s* block = *head_; block != nullptr;) {
      ShadowListingBlock_s* next = block->next;
      for (uint32_t i = 0; i < block->count && i < KMX_SHADOW_LISTING_BLOCK_ENTRIES; ++i)
        std::free(block->entries[i]);
      std::free(block);
      block = next;
    }
  }
  ShadowListingBlock_s* Release() { return std::exchange(*head_, nullptr); }

 private:
  ShadowListingBlock_s** head_;
};

uint32_t Count32(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); }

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

unsigned int KmxlibRemoveShadowVolume(char* volumeName, int flags, uint32_t* movedCount,
                                      uint32_t* remainingCount, ShadowListingBlock_s** listing,
                                      char* errorText, int errorTextSize) {
  KmxservSocket socket;
  if (listing != nullptr) *listing = nullptr;
  if (volumeName == nullptr) return kInvalid;
  NameCopy name(volumeName);
  std::unique_ptr<volume_information_version_3_, FreeBlock> info(
      static_cast<volume_information_version_3_*>(GetVolumeInformation(name.get(), 3)));
  if (!info) return kInvalid;
  if (info->shadow == nullptr || info->shadow[0] == '\0') return kNoShadow;
  if ((info->status & kInUse) != 0) return kMounted;

  const bool wantListing = (flags & KMX_SHADOW_REMOVE_LIST) != 0 && listing != nullptr;
  ShadowListingContext_s context{nullptr, wantListing ? 1u : 0u};
  ListingOwner owner(&context.head);
  if ((flags & KMX_SHADOW_REMOVE_NOMOVE) == 0) {
    uint64_t remaining = 0;
    uint64_t moved = 0;
    int rc = shadowMoveAll(&context, 0, info->shadow, info->mountPoint,
                           RemoveShadowListingCallback, &remaining, &moved);
    if (rc != 0) return static_cast<unsigned int>(rc);
    if (movedCount != nullptr) *movedCount = Count32(moved);
    if (remaining != 0 && (flags & KMX_SHADOW_REMOVE_FORCE) == 0) {
      if (remainingCount != nullptr) *remainingCount = Count32(remaining);
      if (wantListing) *listing = owner.Release();
      return kEntriesRemain;
    }
    if (remainingCount != nullptr) *remainingCount = 0;
  }

  char shadowName[KMX_SHADOW_VOLUME_NAME_SIZE] = "";
  char text[kRemoveErrorSize] = "";
  unsigned int rc = IPCRemoveShadowVolumeV2(name.get(), info->shadow, shadowName, nullptr,
                                            sizeof text, text);
  if (rc != 0) {
    GiveErrorText(errorText, errorTextSize, text);
    return rc;
  }
  // The former shadow volume goes back to the file service, created and mounted.
  if (shadowName[0] != '\0')
    IPCZAFControlAction(nullptr, ZAF_ACTION_CREATE | ZAF_ACTION_MOUNT, shadowName);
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
