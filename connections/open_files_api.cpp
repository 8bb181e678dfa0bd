// The management API for open files: a page of the files open on a set of volumes, closing
// files named "VOLUME:path", and the files one connection holds open on every volume.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "kmx/connection_api.h"
#include "kmx/connections.h"
#include "kmx/volume_list.h"
#include "kmx/volumes.h"
#include "base/result_codes.h"
#include "transport/console.h"
#include "xml/item_read.h"
#include "xml/reply_walk.h"

namespace kmx {
namespace {

using kmx::codes::kInvalid;
using kmx::codes::kOutOfMemory;

constexpr size_t kVolumeNameField = sizeof(kmx_volume_open_files_s::volumeName);
constexpr size_t kUserNameMax = 513;
constexpr size_t kPathField = sizeof(kmx_close_file_status_s::path);
constexpr unsigned int kCloseVolumeVersion = 5;
constexpr unsigned int kMountPointVersion = 6;

// A volume name fits the records' 32-byte fields with its terminator.
bool FitsVolumeField(const char* name) { return ::strnlen(name, kVolumeNameField) < kVolumeNameField; }

void FreeNodes(kmx_conn_open_files_s* node) {
  while (node) {
    kmx_conn_open_files_s* next = node->next;
    if (node->files) {
      for (int i = 0; i < node->fileCount; ++i) std::free(node->files[i]);
      std::free(node->files);
    }
    std::free(node);
    node = next;
  }
}

void FreeVolumes(kmx_volume_open_files_s* volumes, size_t count) {
  if (volumes == nullptr) return;
  for (size_t i = 0; i < count; ++i) FreeNodes(volumes[i].connections);
  std::free(volumes);
}

// Files to pass over before a page starts: pageSize x (pageNum - 1), saturating, so that a far
// page is empty instead of wrapping round to early files.
uint32_t SkipBefore(unsigned int pageNum, int pageSize) {
  uint64_t skip = static_cast<uint64_t>(pageSize) * (static_cast<uint64_t>(pageNum) - 1);
  return skip > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(skip);
}

// The name behind a packed name.
const char* NextName(const char* name) { return name + std::strlen(name) + 1; }

// One file to close: its volume and its path inside the volume, split from a copy of the
// caller's "VOLUME:path" text (leading colons skipped; the path is everything behind the
// volume's colon). The status when it can't be closed, else 0 with the full path in joined.
uint32_t ClosePath(const char* text, char* joined, size_t joinedSize) {
  while (*text == ':') ++text;
  const char* colon = std::strchr(text, ':');
  size_t volumeLength = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
  if (volumeLength == 0) return KMXLIB_NO_VOLUME_INFORMATION;
  if (colon == nullptr || colon[1] == '\0') return KMXLIB_NO_PATH;
  std::string volume(text, volumeLength);
  std::unique_ptr<volume_information_version_5_, decltype(&std::free)> info(
      static_cast<volume_information_version_5_*>(
          GetVolumeInformation(volume.data(), kCloseVolumeVersion)),
      &std::free);
  if (!info || info->mountPoint == nullptr) return KMXLIB_NO_VOLUME_INFORMATION;
  int n = std::snprintf(joined, joinedSize, "%s/%s", info->mountPoint, colon + 1);
  // A path that doesn't fit is not cut: the cut would name another file.
  if (n < 0 || static_cast<size_t>(n) >= joinedSize) return kInvalid;
  return 0;
}

}  // namespace
}  // namespace kmx

using namespace kmx;

int ConstructOpenFilesListCallback(ConnOpenFileInfo* entry, void* context) {
  auto* page = static_cast<kmx_open_files_page_s*>(context);
  if (entry == nullptr || page == nullptr || entry->openFilesCount < 0 || page->current == nullptr)
    return kInvalid;
  kmx_volume_open_files_s* volume = page->current;
  const uint32_t count = static_cast<uint32_t>(entry->openFilesCount);
  volume->connectionCount += 1;
  volume->openFilesCount += count;
  if (page->skip >= count) {
    page->skip -= count;
    return 0;
  }
  if (page->delivered >= page->pageSize) return 0;
  if (entry->openFiles == nullptr || ::strnlen(entry->userName, sizeof entry->userName) > kUserNameMax)
    return kInvalid;

  auto* node = static_cast<kmx_conn_open_files_s*>(std::calloc(1, sizeof(kmx_conn_open_files_s)));
  if (node == nullptr) return kOutOfMemory;
  node->stationNumber = entry->stationNumber;
  std::memcpy(node->userName, entry->userName, std::strlen(entry->userName) + 1);
  kmx_conn_open_files_s** tail = &volume->connections;
  while (*tail) tail = &(*tail)->next;
  *tail = node;

  // Pass over the files before the page, then take what the page has room for.
  const char* name = entry->openFiles;
  uint32_t files = count;
  for (; page->skip > 0; --page->skip, --files) name = NextName(name);
  uint32_t room = page->pageSize - page->delivered;
  if (files > room) files = room;
  node->files = static_cast<char**>(std::calloc(files, sizeof(char*)));
  if (node->files == nullptr) return kOutOfMemory;
  // fileCount counts the names copied, so that a failure leaves exactly what exists.
  for (uint32_t i = 0; i < files; ++i, name = NextName(name)) {
    size_t length = std::strlen(name);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return kOutOfMemory;
    std::memcpy(copy, name, length + 1);
    node->files[i] = copy;
    node->fileCount = static_cast<int32_t>(i + 1);
    page->delivered += 1;
  }
  return 0;
}

unsigned int KmxlibListVolumesOpenFiles(int volumeCount, char** volumeNames, unsigned int pageNum,
                                        int pageSize, kmx_volumes_open_files_s** result) {
  if (result) *result = nullptr;
  if (volumeCount < 1 || volumeNames == nullptr || result == nullptr || pageSize < 1 ||
      pageSize > KMXLIB_MAX_PAGE_SIZE || pageNum == 0)
    return kInvalid;
  // The names go into 32-byte fields: a longer one is refused before anything is asked.
  int names = 0;
  for (; names < volumeCount && volumeNames[names] != nullptr; ++names)
    if (!FitsVolumeField(volumeNames[names])) return kInvalid;

  auto* out = static_cast<kmx_volumes_open_files_s*>(std::calloc(1, sizeof(kmx_volumes_open_files_s)));
  if (out == nullptr) return kOutOfMemory;
  auto* volumes = static_cast<kmx_volume_open_files_s*>(
      std::calloc(static_cast<size_t>(volumeCount), sizeof(kmx_volume_open_files_s)));
  if (volumes == nullptr) {
    std::free(out);
    return kOutOfMemory;
  }
  kmx_open_files_page_s page{};
  page.pageNum = pageNum;
  page.pageSize = static_cast<uint32_t>(pageSize);
  page.skip = SkipBefore(pageNum, pageSize);

  KmxservSocket socket;
  uint32_t kept = 0;
  for (int i = 0; i < names; ++i) {
    kmx_volume_open_files_s* entry = &volumes[kept];
    FreeNodes(entry->connections);
    *entry = kmx_volume_open_files_s{};
    page.current = entry;
    unsigned int rc = GetVolumeOpenFiles(volumeNames[i], ConstructOpenFilesListCallback, nullptr,
                                         &page);
    if (rc != 0) {
      FreeVolumes(volumes, kept + 1);  // the entry not yet kept too
      std::free(out);
      return rc;
    }
    out->totalOpenFiles += entry->openFilesCount;
    if (page.delivered == 0) continue;  // the page hasn't started: the entry is used again
    xml::CopyCut(volumeNames[i], std::strlen(volumeNames[i]), entry->volumeName,
                 sizeof entry->volumeName);
    ++kept;
    if (page.delivered >= page.pageSize) break;
  }
  if (kept < static_cast<uint32_t>(volumeCount)) FreeNodes(volumes[kept].connections);
  out->volumeCount = kept;
  out->volumes = volumes;
  *result = out;
  return 0;
}

void KmxlibFreeVolumesOpenFilesDetails(kmx_volumes_open_files_s* result) {
  if (result == nullptr) return;
  FreeVolumes(result->volumes, result->volumeCount);
  std::free(result);
}

unsigned int KmxlibCloseOpenFiles(char** paths, unsigned int count,
                                  kmx_close_file_status_s** result) {
  if (count == 0 || paths == nullptr || result == nullptr) return kInvalid;
  if (count > KMXLIB_MAX_CLOSE_PATHS) return KMXLIB_TOO_MANY_PATHS;
  *result = nullptr;
  auto* entries =
      static_cast<kmx_close_file_status_s*>(std::calloc(count, sizeof(kmx_close_file_status_s)));
  if (entries == nullptr) return kOutOfMemory;
  // Entries behind a null path are not closed: empty path, status 22 (not 0, "closed").
  for (unsigned int i = 0; i < count; ++i) entries[i].status = kInvalid;

  KmxservSocket socket;
  std::unique_ptr<char[]> joined(new (std::nothrow) char[kPathField]);
  for (unsigned int i = 0; i < count && paths[i] != nullptr; ++i) {
    kmx_close_file_status_s& entry = entries[i];
    xml::CopyCut(paths[i], ::strnlen(paths[i], kPathField), entry.path, sizeof entry.path);
    if (!joined) {
      entry.status = kOutOfMemory;
      continue;
    }
    entry.status = ClosePath(paths[i], joined.get(), kPathField);
    if (entry.status == 0) entry.status = CloseFileRequest(joined.get(), nullptr);
  }
  *result = entries;
  return 0;
}

int ConstructConnOpenFilesListCallback(ConnOpenFileInfo* entry, char* volumeName,
                                                void* listHead) {
  auto** head = static_cast<kmx_conn_vol_open_files_s**>(listHead);
  if (entry == nullptr || volumeName == nullptr || head == nullptr ||
      !FitsVolumeField(volumeName))
    return kInvalid;
  auto* node =
      static_cast<kmx_conn_vol_open_files_s*>(std::calloc(1, sizeof(kmx_conn_vol_open_files_s)));
  if (node == nullptr) return kOutOfMemory;
  std::unique_ptr<volume_information_version_6_, decltype(&std::free)> info(
      static_cast<volume_information_version_6_*>(GetVolumeInformation(volumeName, kMountPointVersion)),
      &std::free);
  // A mount point too long for the node leaves it empty, as when the information is missing.
  if (info && info->mountPoint)
    xml::CopyField(node->mountPoint, sizeof node->mountPoint, info->mountPoint);
  std::memcpy(node->volumeName, volumeName, std::strlen(volumeName) + 1);
  node->stationNumber = entry->stationNumber;
  node->openFilesCount = entry->openFilesCount;
  node->openFiles = entry->openFiles;  // taken over: the walker no longer frees it
  entry->openFiles = nullptr;
  kmx_conn_vol_open_files_s** tail = head;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  return 0;
}

void KmxlibFreeConnOpenFilesList(kmx_conn_vol_open_files_s* list) {
  while (list) {
    kmx_conn_vol_open_files_s* next = list->next;
    std::free(list->openFiles);
    std::free(list);
    list = next;
  }
}

unsigned int KmxlibListConnOpenFiles(int station, long, long, kmx_conn_vol_open_files_s** list) {
  if (list == nullptr || station < 1) return kInvalid;
  *list = nullptr;
  KmxservSocket socket;
  if (socket.Result() != 0) return socket.Result();
  volume_list_entry_s* volumes = nullptr;
  int count = 0;
  unsigned int rc = GetKMXVolumes(nullptr, &volumes, &count);
  std::unique_ptr<volume_list_entry_s, decltype(&std::free)> owned(volumes, &std::free);
  if (rc != 0) return rc;
  if (volumes == nullptr || count < 1) return KMXLIB_NO_VOLUME;
  kmx_conn_vol_open_files_s* head = nullptr;
  for (int i = 0; i < count; ++i) {
    rc = GetConnVolumeOpenFiles(station, volumes[i].name, ConstructConnOpenFilesListCallback,
                                nullptr, &head);
    if (rc != 0) {
      KmxlibFreeConnOpenFilesList(head);
      return rc;
    }
  }
  *list = head;
  return 0;
}
