// Mounting and dismounting volumes: every volume, or the ones named in a free-form text.
#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "kmx/tags.h"
#include "kmx/volumes.h"
#include "transport/console.h"
#include "xml/item_read.h"
#include "xml/reply_walk.h"
#include "xml/tag_index.h"

namespace kmx::vol {
using namespace kmx::xml;
namespace {

// Longest volume name a list request carries.
constexpr size_t kMaxListName = 16;

// The characters that separate the names of a list text.
constexpr char kSeparators[] = "`-~^*+[]{}\\|;:'\",./?<>\t ";

bool IsSeparator(char c) { return c != '\0' && std::strchr(kSeparators, c) != nullptr; }

// The next word of the text at *cursor, terminated in place; the separators before and
// after it become NUL bytes. Null at the end of the text.
char* NextWord(char** cursor) {
  char* p = *cursor;
  while (IsSeparator(*p)) *p++ = '\0';
  if (*p == '\0') {
    *cursor = p;
    return nullptr;
  }
  char* word = p;
  while (*p != '\0' && !IsSeparator(*p)) ++p;
  if (*p != '\0') *p++ = '\0';
  *cursor = p;
  return word;
}

bool IsVolumeWord(const char* word) {
  return ::strcasecmp(word, "VOLUME") == 0 || ::strcasecmp(word, "VOLUMES") == 0;
}

// The decimal number behind "=", or -1 when no digits follow.
int VolumeNumber(const char* text) {
  char* end = nullptr;
  long number = std::strtol(text, &end, 10);
  if (end == text) return -1;
  if (number > INT_MAX) return INT_MAX;
  if (number < INT_MIN) return INT_MIN;
  return static_cast<int>(number);
}

char* BuildAll(int verb, unsigned int* length) {
  if (length == nullptr) return nullptr;
  RequestText text(256);
  text.OpenWithPid(tags[T_kmxConsoleRequest]);
  text.Add("<%s/></%s>", tags[verb], tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

// One "volume" element per name of the text; for mounting each with its volume number.
char* BuildList(char* names, unsigned int* length, bool mount) {
  if (names == nullptr || length == nullptr) return nullptr;
  const char* verb = tags[mount ? T_mountVolumes : T_dismountVolumes];
  RequestText text(1024, 1024);
  text.OpenWithPid(tags[T_kmxConsoleRequest]);
  text.Add("<%s>\n", verb);
  char* cursor = names;
  while (char* word = NextWord(&cursor)) {
    if (IsVolumeWord(word)) continue;
    int number = -1;
    if (mount) {
      if (char* equals = std::strchr(word, '=')) {
        *equals = '\0';
        number = VolumeNumber(equals + 1);
      }
    }
    if (::strnlen(word, kMaxListName + 1) > kMaxListName) return nullptr;
    text.Add("<%s><%s>%s</%s>", tags[T_volume], tags[T_name], word, tags[T_name]);
    if (mount) text.Add("<%s>%d</%s>", tags[T_volumeNumber], number, tags[T_volumeNumber]);
    text.Add("</%s>", tags[T_volume]);
  }
  text.Add("\n</%s></%s>", verb, tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

// What one scanner reads from a "volume" element besides the name.
struct Outcome {
  unsigned int* status = nullptr;  // "status", required when asked for
  int* failureCode = nullptr;      // optional; 0 when absent
  int failureTag = 0;
  bool nameOnlyWhenAsked = false;  // else "name" must be there even when name is null
};

unsigned int ScanVolume(char* reply, int length, unsigned int* position, int verb, char* name,
                        const Outcome& outcome) {
  if (position == nullptr) return kMissing;
  if (outcome.failureCode) *outcome.failureCode = 0;
  XML_ElementInfo_s volume{};
  unsigned int rc = NextItem(reply, length, *position, tags[verb], tags[T_volume], &volume);
  if (rc != 0) return rc;
  bool wantsName = name != nullptr || !outcome.nameOnlyWhenAsked;
  const char* names[] = {wantsName ? tags[T_name] : nullptr,
                         outcome.status ? tags[T_status] : nullptr,
                         outcome.failureCode ? tags[outcome.failureTag] : nullptr};
  XML_ElementInfo_s found[std::size(names)];
  ReadItem(volume, names, std::size(names), found);
  if (name) {
    rc = CopyFound(found[0], name, KMX_MOUNT_NAME_SIZE);
  } else if (wantsName && !Found(found[0])) {
    rc = kMissing;
  }
  if (rc != 0) return rc;
  if (outcome.status) {
    rc = ContentNumber(found[1], outcome.status, 0) == 0 ? 0 : kMissing;
    if (rc != 0) return rc;
  }
  if (outcome.failureCode) {
    int32_t code = 0;
    if (ContentNumber(found[2], &code) == 0) *outcome.failureCode = code;
  }
  *position = After(reply, volume);
  return 0;
}

// Mounting or dismounting the named volumes; the first reply volume's failure code. The
// reply is read without the error check: an error reply has no volume, which gives 22.
unsigned int FirstVolumeResult(char* names, bool mount) {
  if (names == nullptr) return kMissing;
  unsigned int length = 0;
  char* request = BuildList(names, &length, mount);
  if (request == nullptr) return kNoMemory;
  Exchange how;
  how.checkError = false;
  return Run(how, request, length, [&](const Reply& reply) {
    char name[KMX_MOUNT_NAME_SIZE];
    unsigned int position = 0;
    unsigned int status = 0;
    int code = 0;
    unsigned int rc =
        mount ? ScanVolumeMountListReply(reply.text, reply.length, &position, name, &status, &code)
              : ScanVolumeDismountListReply(reply.text, reply.length, &position, name, &code);
    return rc != 0 ? rc : static_cast<unsigned int>(code);
  });
}

}  // namespace
}  // namespace kmx::vol

using namespace kmx;
using namespace kmx::vol;
using namespace kmx::xml;

char* BuildVolumeMountAllRequest(void*, unsigned int* length) {
  return BuildAll(T_mountAll, length);
}

char* BuildVolumeDismountAllRequest(void*, unsigned int* length) {
  return BuildAll(T_dismountAll, length);
}

char* BuildVolumeMountListRequest(char* names, unsigned int* length) {
  return BuildList(names, length, true);
}

char* BuildVolumeDismountListRequest(char* names, unsigned int* length) {
  return BuildList(names, length, false);
}

unsigned int ScanVolumeMountAllReply(char* reply, int replyLength, unsigned int* position,
                                     char* name) {
  return ScanVolume(reply, replyLength, position, T_mountAll, name, Outcome{});
}

unsigned int ScanVolumeMountListReply(char* reply, int replyLength, unsigned int* position,
                                      char* name, unsigned int* status, int* mountFailureCode) {
  return ScanVolume(reply, replyLength, position, T_mountVolumes, name,
                    Outcome{status, mountFailureCode, T_mountFailureCode, true});
}

unsigned int ScanVolumeDismountAllReply(char* reply, int replyLength, unsigned int* position,
                                        char* name) {
  return ScanVolume(reply, replyLength, position, T_dismountAll, name, Outcome{});
}

unsigned int ScanVolumeDismountListReply(char* reply, int replyLength, unsigned int* position,
                                         char* name, int* dismountFailureCode) {
  return ScanVolume(reply, replyLength, position, T_dismountVolumes, name,
                    Outcome{nullptr, dismountFailureCode, T_dismountFailureCode});
}

unsigned int MountKMXVolume(char* names) { return FirstVolumeResult(names, true); }

unsigned int DismountKMXVolume(char* names) { return FirstVolumeResult(names, false); }
