// Volume lists: "listVolumes" console requests, page by page. Each reply holds one "volume"
// element per volume and, unless it is the last page, a "startIndex" element with the start
// index of the next page.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "kmx/storage_bridge.h"
#include "kmx/tags.h"
#include "kmx/volume_list.h"
#include "kmx/xml.h"
#include "transport/console.h"
#include "xml/item_read.h"
#include "xml/reply_walk.h"
#include "xml/tag_index.h"
#include "base/result_codes.h"

namespace kmx {
namespace {

using namespace kmx::codes;
constexpr int kRequestSize = 256;

// Walks every page: asks for a page, hands the reply to `page`, and goes on with the start
// index the reply names. A non-zero result of `page` ends the walk and is returned.
// *requestFailed tells a request that could not be built from the other failures.
template <typename Page>
unsigned int WalkPages(Logger* log, bool* requestFailed, Page&& page) {
  *requestFailed = false;
  unsigned int startIndex = VOLUME_LIST_FIRST_PAGE;
  do {
    unsigned int length = 0;
    char* request = BuildListVolumesRequest(static_cast<int>(startIndex), &length);
    if (request == nullptr) {
      *requestFailed = true;
      return kOutOfMemory;
    }
    Exchange how;
    how.log = log;
    unsigned int next = VOLUME_LIST_NO_MORE_PAGES;
    unsigned int rc = Run(how, request, length, [&](const Reply& reply) {
      int value = -1;
      if (reply.text != nullptr && reply.length > 0)
        CheckForStartingIndexValue(reply.text, reply.length, &value);
      next = static_cast<unsigned int>(value);
      return page(reply);
    });
    if (rc != 0) return rc;
    // The start index moves forward from page to page. A daemon that names the page just
    // asked for, or an earlier one, would keep the walk asking for ever: it ends here.
    if (next != VOLUME_LIST_NO_MORE_PAGES && next <= startIndex) return kNoProgress;
    startIndex = next;
  } while (startIndex != VOLUME_LIST_NO_MORE_PAGES);
  return 0;
}

// Calls visit(volume) for every volume of a page until a volume can't be read (the end of the
// page) or visit returns non-zero (returned).
template <typename Entry, typename Visit>
unsigned int WalkPage(const Reply& reply, Entry* entry, Visit&& visit) {
  unsigned int position = 0;
  while (ScanListVolumesReply(reply.text, reply.length, &position, entry->name, &entry->status,
                              &entry->volumeNumber) == 0) {
    if (unsigned int rc = visit(entry)) return rc;
  }
  return 0;
}

}  // namespace
}  // namespace kmx

using namespace kmx;

char* BuildListVolumesRequest(int startIndex, unsigned int* length) {
  if (length == nullptr) return nullptr;
  RequestText text(kRequestSize);
  text.Add("<%s><%s>", tags[T_kmxConsoleRequest], tags[T_listVolumes]);
  if (startIndex != 0) text.Add("<%s>%d</%s>", tags[T_startIndex], startIndex, tags[T_startIndex]);
  text.Add("</%s></%s>", tags[T_listVolumes], tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

unsigned int ScanListVolumesReply(char* reply, int replyLength, unsigned int* position,
                                  char* name, unsigned int* status, int* volumeNumber) {
  if (position == nullptr) return kInvalid;
  if (*position > static_cast<unsigned int>(INT32_MAX)) return kPastEnd;
  XML_ElementInfo_s volume{};
  if (unsigned int rc = xml::FindReplyItem(reply, replyLength, tags[T_listVolumes], tags[T_volume],
                                           static_cast<int>(*position), &volume))
    return rc;
  // The children are looked up in the whole content, so their order is free. The status is
  // read with its base by prefix (0x hexadecimal, leading 0 octal, else decimal).
  if (name || status || volumeNumber) {
    if (volume.data == nullptr || volume.dataLength == 0) return kInvalid;  // <volume/>, <volume></volume>
    const char* names[] = {name ? tags[T_name] : nullptr, status ? tags[T_status] : nullptr,
                           volumeNumber ? tags[T_volumeNumber] : nullptr};
    XML_ElementInfo_s found[std::size(names)];
    xml::ReadItem(volume, names, std::size(names), found);
    if (name) {
      if (unsigned int rc = xml::CopyContent(found[0], name, VOLUME_LIST_NAME_SIZE)) return rc;
    }
    if (status) {
      if (unsigned int rc = xml::ContentNumber(found[1], status, 0)) return rc;
    }
    if (volumeNumber) {
      if (unsigned int rc = xml::ContentNumber(found[2], volumeNumber)) return rc;
    }
  }
  *position = static_cast<unsigned int>(xml::OffsetAfter(reply, volume));
  return 0;
}

unsigned int GetVolumes(GetVolumesCallback callback, Logger* log, void* context) {
  if (callback == nullptr) return kInvalid;
  volume_list_entry_s entry{};
  bool requestFailed = false;
  return WalkPages(log, &requestFailed, [&](const Reply& reply) {
    return WalkPage(reply, &entry, [&](volume_list_entry_s* volume) {
      return static_cast<unsigned int>(callback(volume, context));
    });
  });
}

unsigned int GetValidVolumes(GetValidVolumesCallback callback, Logger* log, void* context) {
  if (callback == nullptr) return kInvalid;
  std::unique_ptr<valid_volume_entry_s, decltype(&std::free)> entry(
      static_cast<valid_volume_entry_s*>(std::calloc(1, sizeof(valid_volume_entry_s))),
      &std::free);
  if (!entry) return kOutOfMemory;
  bool requestFailed = false;
  return WalkPages(log, &requestFailed, [&](const Reply& reply) {
    return WalkPage(reply, entry.get(), [&](valid_volume_entry_s* volume) -> unsigned int {
      volume->mountPoint[0] = '\0';
      if (volume->status & VOLUME_STATUS_ZAF) {
        unsigned int rc =
            IPCZAFControlActionGetMountPoint(nullptr, volume->name, volume->mountPoint);
        if (rc != 0) {
          if (log && log->error)
            log->error("%s call to IPCZAFControlActionGetMountPoint returned rc=%d for volume %s",
                       "GetValidVolumes", static_cast<int>(rc), volume->name);
          return 0;
        }
      }
      return static_cast<unsigned int>(callback(volume, context));
    });
  });
}

unsigned int GetKMXVolumes(Logger* log, volume_list_entry_s** entries, int* count) {
  if (entries == nullptr || count == nullptr) return kInvalid;
  volume_list_entry_s* array = nullptr;
  size_t filled = 0;
  bool requestFailed = false;
  unsigned int rc = WalkPages(log, &requestFailed, [&](const Reply& reply) -> unsigned int {
    // First count the page's volumes, then grow the array and fill it.
    size_t onPage = 0;
    for (unsigned int position = 0; ScanListVolumesReply(reply.text, reply.length, &position,
                                                         nullptr, nullptr, nullptr) == 0;)
      ++onPage;
    if (onPage == 0) return 0;
    size_t total = filled + onPage;
    if (total > static_cast<size_t>(INT32_MAX)) total = static_cast<size_t>(INT32_MAX);
    auto* grown = static_cast<volume_list_entry_s*>(
        std::realloc(array, total * sizeof(volume_list_entry_s)));
    if (grown == nullptr) {
      std::free(array);
      array = nullptr;
      filled = 0;
      return kOutOfMemory;
    }
    array = grown;
    // New entries start zeroed: nothing of the heap's old contents reaches the caller.
    std::memset(array + filled, 0, (total - filled) * sizeof(volume_list_entry_s));
    // Only volumes that read whole are kept: one that doesn't ends the page here.
    for (unsigned int position = 0;
         filled < total && ScanListVolumesReply(reply.text, reply.length, &position,
                                                array[filled].name, &array[filled].status,
                                                &array[filled].volumeNumber) == 0;)
      ++filled;
    return 0;
  });
  if (requestFailed) {
    std::free(array);
    return rc;
  }
  if (array != nullptr && filled == 0) {
    std::free(array);
    array = nullptr;
  }
  *entries = array;
  *count = static_cast<int>(filled);
  return rc;
}
