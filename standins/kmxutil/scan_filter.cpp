// The inventory filter: up to three time keys (access, modification, change time at least
// so many days back) and a size key (at least so many kilobytes), combined with "all" or
// "any".
#include <cstdint>
#include <cstring>
#include <ctime>

#include "kmxutil.h"

namespace {

constexpr uint32_t kKeyOff = 0xFFFFFFFFu;
constexpr uint32_t kAccessMagic = 0x41434345;  // "ACCE"
constexpr uint32_t kSizeMagic = 0x53495A45;    // "SIZE"
constexpr int64_t kSecondsPerDay = 86400;

// The layout of the 240-byte blocks the caller keeps.
struct InventoryBlock {
  uint32_t magic;
  uint32_t reserved0;
  int64_t now;  // the time the age keys count back from
  unsigned char reserved[224];
};
static_assert(sizeof(InventoryBlock) == KMXUTIL_INVENTORY_BLOCK_SIZE);

// The time the block was initialised with; a block never initialised counts from now.
int64_t Now(const void* block) {
  InventoryBlock b;
  if (block != nullptr) {
    std::memcpy(&b, block, sizeof b);
    if (b.magic == kAccessMagic) return b.now;
  }
  return static_cast<int64_t>(std::time(nullptr));
}

bool OldEnough(int64_t now, const timespec& when, uint32_t days) {
  return now - static_cast<int64_t>(when.tv_sec) >= static_cast<int64_t>(days) * kSecondsPerDay;
}

}  // namespace

extern "C" void InitializeInventroyAccessData(time_t now, void* block) {
  if (block == nullptr) return;
  InventoryBlock b{};
  b.magic = kAccessMagic;
  b.now = static_cast<int64_t>(now);
  std::memcpy(block, &b, sizeof b);
}

extern "C" void InitializeInventorySizeData(void* block) {
  if (block == nullptr) return;
  InventoryBlock b{};
  b.magic = kSizeMagic;
  std::memcpy(block, &b, sizeof b);
}

extern "C" int ApplyMultiKeyScanFilter(uint32_t key1Limit, void* key1Block, uint32_t key2Limit,
                                       void* key2Block, uint32_t key3Limit, void* key3Block,
                                       uint32_t sizeLimit, void* sizeBlock, uint32_t filterMode,
                                       const struct stat* status) {
  (void)sizeBlock;
  if (status == nullptr) return 1;
  int on = 0;
  int passed = 0;
  auto key = [&](uint32_t limit, bool passes) {
    if (limit == kKeyOff) return;
    ++on;
    if (passes) ++passed;
  };
  key(key1Limit, key1Limit != kKeyOff && OldEnough(Now(key1Block), status->st_atim, key1Limit));
  key(key2Limit, key2Limit != kKeyOff && OldEnough(Now(key2Block), status->st_mtim, key2Limit));
  key(key3Limit, key3Limit != kKeyOff && OldEnough(Now(key3Block), status->st_ctim, key3Limit));
  uint64_t size = status->st_size > 0 ? static_cast<uint64_t>(status->st_size) : 0;
  key(sizeLimit, (size + 1023) / 1024 >= sizeLimit);
  if (on == 0) return 0;
  bool pass = (filterMode & KMXUTIL_FILTER_ANY) != 0 ? passed > 0 : passed == on;
  return pass ? 0 : 1;
}
