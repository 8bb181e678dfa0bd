// Cluster volumes and virtual servers: the cluster volume list a cluster script passes,
// the mount, bind/unbind and virtual-server list requests, and their replies.
#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kmx/cluster.h"
#include "kmx/tags.h"
#include "transport/console.h"
#include "xml/item_read.h"
#include "xml/reply_walk.h"
#include "xml/tag_index.h"
#include "xml/text_bounds.h"
#include "base/result_codes.h"

namespace kmx::cluster {
namespace {

using namespace kmx::codes;
using namespace kmx::xml;

// Characters a volume name may not start with.
constexpr char kBadFirst[] = "`-~^*+=[]{}\\|;:'\",./?<>\t ";

// The option keywords behind a comma.
constexpr char kPathKey[] = "PATH=";
// Each keyword follows a comma and is matched ignoring case.
constexpr char kShadowVolumeKey[] = "SHADOWVOLUME=";
constexpr char kShadowPathKey[] = "SHADOWPATH=";

constexpr size_t kMountRequestSize = 8192;
constexpr size_t kBindRequestSize = 1024;
constexpr size_t kListRequestSize = 256;

// A value ends at the end of the text, a quote, a comma or '='; '@' and spaces do not end it.
bool EndsValue(char c) { return c == '\0' || c == '"' || c == ',' || c == '='; }

// Case-insensitive comparison of the first n bytes.
bool Keyword(const char* p, const char* word, size_t n) { return ::strncasecmp(p, word, n) == 0; }

// One value behind an option introducer, quoted or not, into destination. Null when it is
// too long or its quote isn't closed.
char* Value(char* p, char* destination) {
  // A value that opens with a quote must close with one. PATH="/x" copies /x and steps past the
  // closing quote, while an unquoted value stops before the comma after it.
  bool quoted = *p == '"';
  if (quoted) ++p;
  p = copytoken(p, destination);
  if (!EndsValue(*p)) return nullptr;  // longer than the field
  if (quoted) {
    if (*p != '"') return nullptr;
    ++p;
  }
  return p;
}

// The volume number behind "=": base by prefix, within signed 32 bits. Null when there is no
// number or it doesn't fit.
char* Number(char* p, int* number) {
  // Checking for a digit or sign first stops strtoll from skipping leading whitespace. Base 0
  // reads a 0x prefix as hex and a leading 0 as octal, so "=010" gives 8.
  if (!(*p >= '0' && *p <= '9') && *p != '-' && *p != '+') return nullptr;
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(p, &end, 0);
  if (end == p || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return nullptr;
  *number = static_cast<int>(value);
  return end;
}

// Length of a field, capped at CLUSTER_VOLUME_PATH_SIZE.
size_t Length(const char* text) { return ::strnlen(text, CLUSTER_VOLUME_PATH_SIZE); }

}  // namespace
}  // namespace kmx::cluster

using namespace kmx;
using namespace kmx::cluster;
using namespace kmx::xml;

// Copies up to CLUSTER_VOLUME_PATH_SIZE - 1 bytes, stopping at the same characters as EndsValue,
// and returns where it stopped; destination needs CLUSTER_VOLUME_PATH_SIZE bytes.
char* copytoken(char* source, char* destination) {
  if (source == nullptr || destination == nullptr) return source;
  size_t n = 0;
  while (!EndsValue(source[n]) && n < CLUSTER_VOLUME_PATH_SIZE - 1) {
    destination[n] = source[n];
    ++n;
  }
  destination[n] = '\0';
  return source + n;
}

// Parses one entry of the form NAME[=NUMBER[options]] and returns where the next entry starts, or
// null for a malformed entry. The outputs are reset first, so an entry without a number leaves
// volumeNumber at -1.
char* clusterVolumeParse(char* spec, char* name, int* volumeNumber, char* path, int* length,
                         int* shadowKind, char* shadow) {
  if (!name || !volumeNumber || !path || !length || !shadowKind || !shadow) return nullptr;
  name[0] = '\0';
  path[0] = '\0';
  shadow[0] = '\0';
  *volumeNumber = -1;
  *length = 0;
  *shadowKind = CLUSTER_SHADOW_VOLUME;
  if (spec == nullptr) return nullptr;
  char* p = spec;
  if (*p == '\0') return p;  // no further entry

  // The name: up to the end, a comma or "=".
  if (std::strchr(kBadFirst, *p) != nullptr) return nullptr;
  size_t n = 0;
  while (p[n] != '\0' && p[n] != ',' && p[n] != '=') {
    // Whitespace in the name, or a name of CLUSTER_VOLUME_NAME_SIZE bytes or more, rejects the
    // entry.
    if (IsSpace(p[n]) || n >= CLUSTER_VOLUME_NAME_SIZE - 1) return nullptr;
    ++n;
  }
  std::memcpy(name, p, n);
  name[n] = '\0';
  p += n;

  // Options are read only after a number.
  if (*p == '=') {
    p = Number(p + 1, volumeNumber);
    if (p == nullptr) return nullptr;
    // Options, each behind "@" or a comma.
    while (*p == '@' || *p == ',') {
      // '@' brings in a path with no keyword. A later path or shadow option replaces the earlier
      // value, and the last shadow keyword sets the kind.
      if (*p == '@') {
        p = Value(p + 1, path);
      } else if (Keyword(p + 1, kPathKey, sizeof kPathKey - 1)) {
        p = Value(p + sizeof kPathKey, path);
      } else if (Keyword(p + 1, kShadowVolumeKey, sizeof kShadowVolumeKey - 1)) {
        p = Value(p + sizeof kShadowVolumeKey, shadow);
        *shadowKind = CLUSTER_SHADOW_VOLUME;
      } else if (Keyword(p + 1, kShadowPathKey, sizeof kShadowPathKey - 1)) {
        p = Value(p + sizeof kShadowPathKey, shadow);
        *shadowKind = CLUSTER_SHADOW_PATH;
      } else {
        return nullptr;
      }
      if (p == nullptr) return nullptr;
    }
    while (IsSpace(*p)) ++p;
  }

  // The end of the entry: the end of the text, or a separating comma.
  if (*p == ',') {
    ++p;
    while (IsSpace(*p)) ++p;
  } else if (*p != '\0') {
    return nullptr;
  }
  *length = static_cast<int>(n + Length(path) + Length(shadow));
  return p;
}

// Builds one <volume> for each spec entry inside a cluster resource request, and any malformed
// entry fails the whole request; options, when given, is repeated in every volume.
char* BuildMountClusterVolumeRequestEx(char* spec, unsigned int* length, const char* options) {
  if (spec == nullptr || length == nullptr) return nullptr;
  RequestText text(kMountRequestSize, kMountRequestSize);
  text.OpenWithPid(tags[T_kmxConsoleRequest]);
  text.Add("<%s>\n", tags[T_clusterResource]);
  char name[CLUSTER_VOLUME_NAME_SIZE];
  char path[CLUSTER_VOLUME_PATH_SIZE];
  char shadow[CLUSTER_VOLUME_PATH_SIZE];
  char* p = spec;
  // Stops when the spec is used up or RequestText reports a failure.
  while (*p != '\0' && text.Ok()) {
    int number = -1, entryLength = 0, kind = 0;
    p = clusterVolumeParse(p, name, &number, path, &entryLength, &kind, shadow);
    if (p == nullptr) return nullptr;
    if (entryLength == 0) break;
    // The version tells the form: 0 without a shadow, 2 for a shadow volume, 3 for a shadow path.
    int version = shadow[0] == '\0' ? 0 : kind == CLUSTER_SHADOW_PATH ? 3 : 2;
    text.Add("<%s><%s>%d</%s>", tags[T_volume], tags[T_versionTag], version, tags[T_versionTag]);
    text.Add("<%s>%s</%s>", tags[T_volumeName], name, tags[T_volumeName]);
    if (number != -1)
      text.Add("<%s>%d</%s>", tags[T_volumeNumber], number, tags[T_volumeNumber]);
    if (shadow[0] != '\0') text.Add("<%s>%s</%s>", tags[T_shadow], shadow, tags[T_shadow]);
    if (path[0] != '\0') text.Add("<%s>%s</%s>", tags[T_mountPoint], path, tags[T_mountPoint]);
    if (options) text.Add("<%s>%s</%s>", tags[T_options], options, tags[T_options]);
    text.Add("</%s>", tags[T_volume]);
  }
  text.Add("\n</%s></%s>", tags[T_clusterResource], tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

unsigned int ScanMountClusterVolumeReply(char* reply, int replyLength, unsigned int* position,
                                         char* name, unsigned int* volumeNumber,
                                         unsigned int* mountFailureCode) {
  // Reads the next <volume> item from *position. position moves on only after the name and number
  // have been read, so a bad item leaves it in place.
  if (position == nullptr) return kInvalid;
  XML_ElementInfo_s volume{};
  unsigned int rc =
      NextItem(reply, replyLength, *position, tags[T_clusterResource], tags[T_volume], &volume);
  if (rc != 0) return rc;
  enum { kName, kNumber, kFailure, kCount };
  // Static, so the tag names are fetched only at the first call.
  static const char* const kNames[kCount] = {tags[T_volumeName], tags[T_volumeNumber],
                                             tags[T_mountFailureCode]};
  XML_ElementInfo_s found[kCount] = {};
  ReadItem(volume, kNames, kCount, found);
  int32_t number = 0;
  if (!Found(found[kName]) || ContentNumber(found[kNumber], &number, 10) != 0) return kInvalid;
  *position = After(reply, volume);
  if (name) {
    rc = CopyContent(found[kName], name, CLUSTER_REPLY_NAME_SIZE);
    if (rc != 0) return rc;
  }
  if (volumeNumber) *volumeNumber = static_cast<unsigned int>(number);
  if (mountFailureCode) {
    int32_t code = 0;
    // A missing or unreadable failure code reads as 0.
    if (Found(found[kFailure]) && ContentNumber(found[kFailure], &code, 10) == 0)
      *mountFailureCode = static_cast<unsigned int>(code);
    else
      *mountFailureCode = 0;
  }
  return 0;
}

char* BuildBindUnBindRequest(unsigned int* length, int bindFlag, const char* serverName,
                             const char* networkAddress) {
  if (length == nullptr || serverName == nullptr || networkAddress == nullptr) return nullptr;
  RequestText text(kBindRequestSize);
  text.OpenWithPid(tags[T_kmxConsoleRequest]);
  text.Add("<%s>\n", tags[T_clusterResource]);
  text.Add("<%s>%s</%s>", tags[T_kmxServerName], serverName, tags[T_kmxServerName]);
  text.Add("<%s>%s</%s>", tags[T_networkAddress], networkAddress, tags[T_networkAddress]);
  text.Add("<%s>%d</%s>", tags[T_bindFlag], bindFlag, tags[T_bindFlag]);
  text.Add("\n</%s></%s>", tags[T_clusterResource], tags[T_kmxConsoleRequest]);
  return text.Release(length);
}

// Returns FindVerb's code for the cluster resource element of the console reply; the element it
// finds is not used.
unsigned int ScanBindUnBindReply(char* reply, int replyLength) {
  XML_ElementInfo_s found{};
  return FindVerb(reply, replyLength, tags[T_kmxConsoleReply], tags[T_clusterResource], &found);
}

// Builds a console request that holds only an empty list-virtual-servers element.
char* BuildListVirtualServerRequest(unsigned int* length) {
  if (length == nullptr) return nullptr;
  RequestText text(kListRequestSize);
  text.OpenWithPid(tags[T_kmxConsoleRequest]);
  text.Add("<%s/></%s>", tags[T_listvirtualservers], tags[T_kmxConsoleRequest]);
  return text.Release(length);
}
