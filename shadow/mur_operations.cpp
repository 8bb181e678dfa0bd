// Shadow file operations: the walk over a primary or shadow tree, its four per-file actions
// (list either side, move to either side through the resource shift), the report lines, the
// progress file and the status buffer spare.
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/result_codes.h"
#include "kmx/shadow_files.h"
#include "kmx/transport.h"
#include "kmx/volumes.h"
#include "standins/kmxutil/kmxutil.h"

// Holds the status text of the latest step, rewritten by every Spare and Report call; it keeps
// only the last message.
char spare[KMX_MUR_TEXT_SIZE];
// Set by Move to the shift's result when a move fails; nothing here clears it.
int globalResultsCode;

namespace kmx::mur {
namespace {

using namespace kmx::codes;

constexpr char kWalk[] = "PerformMurOperationOnFiles";
constexpr unsigned int kNotMountedOrInvalid = 1017;
constexpr unsigned int kNoShadow = 1002;
constexpr unsigned int kBadOperation = 1016;
constexpr int kNotUnderRoot = 71;  // EPROTO: the path is not below the expected root
// The limit Limit gives a key that is off. An on limit is capped at kLimitMost, so it can never
// equal this value.
constexpr uint32_t kKeyOff = 0xFFFFFFFFu;
constexpr uint32_t kLimitMost = 0xFFFFFFFEu;
// Byte positions in the progress file where Progress writes the moved-file count and the moved
// kilobytes, as decimal text over whatever bytes are already there.
constexpr long kMovedFilesOffset = 14;
constexpr long kMovedKilobytesOffset = 48;

// Puts a status text into spare (cut to fit, always terminated).
void Spare(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Spare(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(spare, sizeof spare, format, args);
  va_end(args);
}

// Puts a text into spare and writes it whole to the report stream, when there is one.
void Report(FILE* report, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The argument list is copied because one va_list can't be consumed twice: spare gets the text cut
// to fit, and the report stream gets it whole.
void Report(FILE* report, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  std::vsnprintf(spare, sizeof spare, format, args);
  if (report != nullptr) std::vfprintf(report, format, again);
  va_end(again);
  va_end(args);
}

// Rounds up to whole kilobytes; a size of 0 or below counts as 0. For example, 1 byte gives 1,
// 1024 gives 1, and 1025 gives 2.
uint64_t Kilobytes(const struct stat* status) {
  uint64_t size = status->st_size > 0 ? static_cast<uint64_t>(status->st_size) : 0;
  return (size + 1023) / 1024;
}

// For example, on with 5000000000 gives 0xFFFFFFFE, on with 30 gives 30, and off gives kKeyOff
// whatever the value.
uint32_t Limit(bool on, uint64_t value) {
  return on ? static_cast<uint32_t>(std::min<uint64_t>(value, kLimitMost)) : kKeyOff;
}

// The moved totals at their places in the progress file, under an exclusive lock.
void Progress(FILE* file, const kmx_mur_op_stats_s* stats) {
  if (file == nullptr) return;
  int fd = ::fileno(file);
  ::flock(fd, LOCK_EX);
  // Both counts go to fixed positions under the lock. The flush before unlocking puts the bytes in
  // the file while the lock is still held.
  std::fseek(file, kMovedFilesOffset, SEEK_SET);
  std::fprintf(file, "%lu", static_cast<unsigned long>(stats->movedFiles));
  std::fseek(file, kMovedKilobytesOffset, SEEK_SET);
  std::fprintf(file, "%lu", static_cast<unsigned long>(stats->movedKilobytes));
  std::fflush(file);
  ::flock(fd, LOCK_UN);
}

// Reports the file relative to root and adds its rounded-up kilobytes to the used total.
int List(kmx_mur_op_info_s* info, kmx_mur_op_stats_s* stats, struct stat* status,
         char* fullPath, FILE* report, char* root) {
  char* relative = MakeRelativePath(root, fullPath);
  // A path that doesn't start with root is neither reported nor counted.
  if (relative == nullptr) return kNotUnderRoot;
  Report(report, "\t%s:%s\n", info->volumeName, relative);
  stats->usedKilobytes += Kilobytes(status);
  return 0;
}

// Shifts one file through IPCShiftResource. The callers pass direction 1 with the shadow root and
// direction 0 with the primary root. On failure, the line and globalResultsCode get the shift's
// result and no counter changes.
int Move(kmx_mur_op_info_s* info, kmx_mur_op_stats_s* stats, struct dirent* entry,
         struct stat* status, char* fullPath, FILE* progress, FILE* report, char* root,
         int direction, const char* mark) {
  char* relative = MakeRelativePath(root, fullPath);
  if (relative == nullptr) return kNotUnderRoot;
  char directory[KMX_MUR_PATH_SIZE];
  // The relative path without the file name. For example, "/a/b.txt" with "b.txt" gives "/a/".
  RemoveFileName(relative, entry->d_name, directory, sizeof directory);
  char errorText[1024] = "";
  unsigned int location = 0;
  int rc = static_cast<int>(IPCShiftResource(info->volumeName, relative, direction, nullptr,
                                             sizeof errorText, errorText, &location));
  if (rc != 0) {
    Report(report, "[FAILED] path:\"%s\" filename:\"%s\" rc=%d\n", directory, entry->d_name, rc);
    globalResultsCode = rc;
    return rc;
  }
  Report(report, "%s path:\"%s\" filename:\"%s\" filesize:\"%ld\"\n", mark, directory,
         entry->d_name, static_cast<long>(status->st_size));
  uint64_t kilobytes = Kilobytes(status);
  stats->usedKilobytes += kilobytes;
  stats->movedKilobytes += kilobytes;
  stats->movedFiles += 1;
  // Written after each moved file, so the progress file follows the walk.
  Progress(progress, stats);
  return 0;
}

// The four actions differ only in root, direction and mark; a move to primary walks the shadow
// tree and one to secondary walks the primary tree.
int ListPrimaryVolFiles(kmx_mur_op_info_s* info, kmx_mur_op_stats_s* stats, struct dirent*,
                        struct stat* status, char* fullPath, FILE*, FILE* report) {
  return List(info, stats, status, fullPath, report, info->primaryRoot);
}

int ListSecondaryVolFiles(kmx_mur_op_info_s* info, kmx_mur_op_stats_s* stats, struct dirent*,
                          struct stat* status, char* fullPath, FILE*, FILE* report) {
  return List(info, stats, status, fullPath, report, info->shadowRoot);
}

int MoveFilesToPrimaryVol(kmx_mur_op_info_s* info, kmx_mur_op_stats_s* stats,
                          struct dirent* entry, struct stat* status, char* fullPath,
                          FILE* progress, FILE* report) {
  return Move(info, stats, entry, status, fullPath, progress, report, info->shadowRoot, 1,
              "[S==>P]");
}

int MoveFilesToSecondaryVol(kmx_mur_op_info_s* info, kmx_mur_op_stats_s* stats,
                            struct dirent* entry, struct stat* status, char* fullPath,
                            FILE* progress, FILE* report) {
  return Move(info, stats, entry, status, fullPath, progress, report, info->primaryRoot, 0,
              "[P==>S]");
}

// One row per operation code: the syslog and header formats, each taking the volume name, which
// tree is walked, and whether the totals line says moved or used space.
struct Operation {
  int code;
  const char* syslogLine;
  const char* header;
  bool walksShadow;
  bool moves;
  MurOperationAction action;
};

constexpr Operation kOperations[] = {
    {KMX_MUR_LIST_PRIMARY, "kmxlib: Perform MUR List Primary on Volume %s",
     "*** List primary files for Volume %s:\n", false, false, ListPrimaryVolFiles},
    {KMX_MUR_LIST_SECONDARY, "kmxlib: Perform MUR List Secondary on Volume %s",
     "*** List secondary files for Volume %s:\n", true, false, ListSecondaryVolFiles},
    {KMX_MUR_MOVE_TO_PRIMARY, "kmxlib: Perform MUR Move To Primary on Volume %s",
     "*** Move matching secondary files to primary state for Volume %s:\n", true, true,
     MoveFilesToPrimaryVol},
    {KMX_MUR_MOVE_TO_SECONDARY, "kmxlib: Perform MUR Move To Secondary on Volume %s",
     "*** Move matching primary files to secondary state for Volume %s:\n", false, true,
     MoveFilesToSecondaryVol},
};

struct FreeBlock {
  void operator()(void* block) const { std::free(block); }
};
// The volume record the roots of the last call point into.
std::unique_ptr<volume_information_version_2_, FreeBlock> g_volume;

// A directory of the walk: its stream and the path length it was entered at.
struct Level {
  DIR* dir;
  size_t length;
};

// The canonical form of root (root itself when it can't be resolved), without a final "/".
std::string CanonicalRoot(const char* root) {
  char resolved[PATH_MAX];
  std::string out = ::realpath(root, resolved) != nullptr ? resolved : root;
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace
}  // namespace kmx::mur

using namespace kmx;
using namespace kmx::mur;

// A pure byte-prefix test on the root's length. For example, root "/vol" and "/vol/a/b" give a
// pointer to "/a/b" inside fullPath. A root as long as the buffer or longer gives null.
char* MakeRelativePath(char* root, char* fullPath) {
  if (root == nullptr || fullPath == nullptr) return nullptr;
  char copy[KMX_MUR_PATH_SIZE];
  size_t length = ::strnlen(root, sizeof copy);
  if (length >= sizeof copy) return nullptr;
  std::memcpy(copy, root, length + 1);
  return std::strncmp(fullPath, copy, length) == 0 ? fullPath + length : nullptr;
}

// Cuts as many bytes as fileName has from the end of relativePath without comparing them.
// directory is left empty when the name is longer than the path or the rest won't fit with its
// terminator.
void RemoveFileName(char* relativePath, char* fileName, char* directory, int directorySize) {
  if (directory == nullptr || directorySize <= 0) return;
  directory[0] = '\0';
  if (relativePath == nullptr || fileName == nullptr) return;
  size_t path = std::strlen(relativePath);
  size_t name = std::strlen(fileName);
  if (name > path) return;
  size_t keep = path - name;
  if (keep + 1 > static_cast<size_t>(directorySize)) return;
  std::memcpy(directory, relativePath, keep);
  directory[keep] = '\0';
}

// Depth-first walk with an explicit stack of open directory streams over one shared path buffer.
// Every non-directory counts in totalFiles. It is then matched against the name pattern and the
// scan filter, and on a match handed to action. Action failures only go to syslog and the walk
// goes on. The result is nonzero only when root can't be opened. The fourth parameter is not used.
unsigned int PerformMurOperationOnFiles(kmx_mur_op_info_s* info, kmx_mur_op_stats_s* stats,
                                        char* root, char*, FILE* progressFile,
                                        FILE* reportStream, MurOperationAction action) {
  if (info == nullptr || stats == nullptr || root == nullptr || action == nullptr)
    return kInvalid;
  // One access block per filter key, all set from the same current time, plus one size block, for
  // ApplyMultiKeyScanFilter.
  alignas(8) unsigned char keyBlocks[3][KMXUTIL_INVENTORY_BLOCK_SIZE];
  alignas(8) unsigned char sizeBlock[KMXUTIL_INVENTORY_BLOCK_SIZE];
  time_t now = std::time(nullptr);
  for (auto& block : keyBlocks) InitializeInventroyAccessData(now, block);
  InitializeInventorySizeData(sizeBlock);
  uint32_t limits[3];
  // Bit key of filterFlags switches key key on, and every on key uses timeLimit. For example,
  // flags 0b101 give keys 0 and 2 the time limit and key 1 kKeyOff.
  for (int key = 0; key < 3; ++key)
    limits[key] = Limit((info->filterFlags & (1ull << key)) != 0, info->timeLimit);
  // A size limit of 0 means the size key is off.
  uint32_t sizeLimit = Limit(info->sizeLimit != 0, info->sizeLimit);

  size_t rootLength = ::strnlen(root, KMX_MUR_PATH_SIZE);
  // errno is set by hand so the too-long case reports ENAMETOOLONG like an opendir failure.
  DIR* top = rootLength < KMX_MUR_PATH_SIZE ? ::opendir(root) : (errno = ENAMETOOLONG, nullptr);
  if (top == nullptr) {
    int e = errno;
    Spare("%s: opendir(%s) rc=%d\n", kWalk, root, e);
    return static_cast<unsigned int>(e);
  }
  char path[KMX_MUR_PATH_SIZE] = "";
  // For "/" or an empty root, path starts empty, so children become "/name" rather than "//name",
  // and canonicalRoot is empty too.
  bool slashRoot = std::strcmp(root, "/") == 0 || root[0] == '\0';
  if (!slashRoot) std::memcpy(path, root, rootLength + 1);
  size_t base = std::strlen(path);
  // A directory is entered when its canonical path is the root's canonical path plus the
  // part below the root: neither a link nor a detour.
  std::string canonicalRoot = slashRoot ? "" : CanonicalRoot(root);

  std::vector<Level> stack{{top, base}};
  // Separates a root that fails on its first read, reported with errno, from the normal end of a
  // directory.
  bool rootSawEntry = false;
  while (!stack.empty()) {
    // level is used only before any push_back, which can move the vector's elements.
    Level& level = stack.back();
    Spare("%s: readir again\n", kWalk);
    // Cleared so that a null entry with errno still 0 means the end of the directory.
    errno = 0;
    dirent* entry = ::readdir(level.dir);
    if (entry == nullptr) {
      int e = errno;
      if (stack.size() == 1 && !rootSawEntry)
        Spare("%s: readdir rc=%d\n", kWalk, e);
      else
        Spare("%s: readdir NULL\n", kWalk);
      // Restores the parent's path before its stream is closed and the walk returns to the parent.
      path[level.length] = '\0';
      ::closedir(level.dir);
      stack.pop_back();
      continue;
    }
    if (stack.size() == 1) rootSawEntry = true;
    const char* name = entry->d_name;
    // "." and ".." are skipped, but at the top they still count as seen entries.
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    size_t nameLength = std::strlen(name);
    path[level.length] = '\0';
    if (level.length + 1 + nameLength >= sizeof path) {
      Spare("%s: stat rc=%d\n", kWalk, ENAMETOOLONG);
      continue;
    }
    path[level.length] = '/';
    std::memcpy(path + level.length + 1, name, nameLength + 1);
    size_t length = level.length + 1 + nameLength;

    struct stat status {};
    // stat follows links, so a link to a file is handled as that file.
    if (::stat(path, &status) != 0) {
      Spare("%s: stat rc=%d\n", kWalk, errno);
      continue;
    }
    if (S_ISDIR(status.st_mode)) {
      char resolved[PATH_MAX];
      // A directory whose resolved path differs from the canonical root plus its part below the
      // root is not entered. When realpath fails, the check is passed over.
      if (::realpath(path, resolved) != nullptr &&
          canonicalRoot + std::string(path + base) != resolved)
        continue;
      // The root counts as one stack level; deeper directories are not entered.
      if (stack.size() > static_cast<size_t>(KMX_MUR_MAX_DEPTH)) continue;
      // Only this exact path is passed over, which a walk from "/" produces.
      if (std::strcmp(path, "/media") == 0) continue;
      DIR* sub = ::opendir(path);
      if (sub == nullptr) continue;
      stack.push_back({sub, length});
      continue;
    }
    Spare("%s: found %s for wildmatch\n", kWalk, name);
    stats->totalFiles += 1;
    // A nonzero result from WildMatchUTF8 means no match.
    if (WildMatchUTF8(info->namePattern, name) != 0) continue;
    Spare("%s: check filter for %s\n", kWalk, name);
    if (ApplyMultiKeyScanFilter(limits[0], keyBlocks[0], limits[1], keyBlocks[1], limits[2],
                                keyBlocks[2], sizeLimit, sizeBlock, info->filterMode,
                                &status) != 0)
      continue;
    Spare("%s: matched filter for %s\n", kWalk, name);
    stats->matchingFiles += 1;
    // path holds the full path of this file.
    int rc = action(info, stats, entry, &status, path, progressFile, reportStream);
    if (rc != 0)
      ::syslog(LOG_INFO, "kmxlib: File \"%s\" failed shadow operation rc=%d", name, rc);
  }
  return 0;
}

// Checks the input and defaults an empty pattern to "*". It opens the server library, looks up the
// volume (version 2), sets both roots, finds the operation, resets three counters, walks and
// writes the totals line.
unsigned int KmxlibMurOperationOnFiles(FILE* progressFile, FILE* reportStream,
                                       kmx_mur_op_info_s* info, kmx_mur_op_stats_s* stats) {
  if (info == nullptr || stats == nullptr) return kInvalid;
  // Both names must end within their arrays.
  if (::strnlen(info->volumeName, sizeof info->volumeName) == sizeof info->volumeName ||
      ::strnlen(info->namePattern, sizeof info->namePattern) == sizeof info->namePattern)
    return kInvalid;
  if (info->namePattern[0] == '\0') std::strcpy(info->namePattern, "*");

  // The library opened here is not closed in this function.
  unsigned int rc = OpenIPCServLib(KMXSERV_SOCKET_NAME);
  if (rc != 0) return rc;
  char name[sizeof info->volumeName];
  std::memcpy(name, info->volumeName, sizeof name);
  auto* record = static_cast<volume_information_version_2_*>(GetVolumeInformation(name, 2));
  if (record == nullptr) {
    ::syslog(LOG_INFO, "kmxlib: Volume %s is not mounted or an invalid name specified",
             info->volumeName);
    return kNotMountedOrInvalid;
  }
  // The roots are set before the shadow check, so they point into g_volume even when kNoShadow is
  // returned.
  g_volume.reset(record);
  info->primaryRoot = record->mountPoint;
  info->shadowRoot = record->shadow;
  if (record->shadow == nullptr || record->shadow[0] == '\0') {
    ::syslog(LOG_INFO, "kmxlib: Volume %s does not have a shadow defined", info->volumeName);
    return kNoShadow;
  }

  const Operation* operation = nullptr;
  for (const auto& candidate : kOperations)
    if (candidate.code == info->operationCode) operation = &candidate;
  if (operation == nullptr) {
    ::syslog(LOG_INFO, "kmxlib: Invalid shadow operation %d has been provided for the volume %s",
             info->operationCode, info->volumeName);
    return kBadOperation;
  }
  ::syslog(LOG_INFO, operation->syslogLine, info->volumeName);
  Report(reportStream, operation->header, info->volumeName);
  // movedFiles and movedKilobytes are not reset, so moves add to whatever the caller's record
  // holds.
  stats->matchingFiles = 0;
  stats->totalFiles = 0;
  stats->usedKilobytes = 0;
  // The walk receives other but does not use it.
  char* root = operation->walksShadow ? info->shadowRoot : info->primaryRoot;
  char* other = operation->walksShadow ? info->primaryRoot : info->shadowRoot;
  rc = PerformMurOperationOnFiles(info, stats, root, other, progressFile, reportStream,
                                  operation->action);
  // A failed walk (root not opened) returns without the totals line.
  if (rc != 0) return rc;
  Report(reportStream,
         operation->moves
             ? "*** Total Files: %lld  Total Files Matching: %lld Total Space Moved: %lldk\n"
             : "*** Total Files: %lld  Total Files Matching: %lld Total Used Space: %lldk\n",
         static_cast<long long>(stats->totalFiles), static_cast<long long>(stats->matchingFiles),
         static_cast<long long>(stats->usedKilobytes));
  return 0;
}
