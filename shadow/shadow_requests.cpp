// The shadow volume requests to kmxserv: pair a volume with a shadow tree, remove the
// pairing, or remove only its configuration.
#include <cstring>

#include "kmx/shadow.h"
#include "kmx/tags.h"
#include "kmx/volumes.h"
#include "transport/console.h"
#include "xml/item_read.h"
#include "xml/tag_index.h"

namespace kmx::shadow {
using namespace kmx::xml;
namespace {

// The extra room a request buffer has beyond the texts it carries.
constexpr size_t kRoom = 256;

// Sizes the buffer from the texts it will carry. The second text counts twice because the create
// request writes the path both as the path and as the mount point. For example, "VOL1" and
// "/mnt/a" give 4 + 2·6 + 0 + 256 = 272 bytes.
size_t Room(const char* a, const char* b = "", const char* c = "") {
  return std::strlen(a) + 2 * std::strlen(b) + std::strlen(c) + kRoom;
}

// <kmxConsoleRequest pid="N"><shadow>\n<VERB>
void Open(RequestText& text, int verb) {
  // Writes the envelope with the caller's pid, then the "shadow" element, then opens the verb.
  // Close must later be given the same verb so that the tags match.
  text.OpenWithPid(tags[T_kmxConsoleRequest]);
  text.Add("<%s>\n", tags[T_shadow]);
  text.Add("<%s>", tags[verb]);
}

// Writes <tag>value</tag>. The value is copied into the element unchanged.
void AddChild(RequestText& text, int tag, const char* value) {
  text.Add("<%s>%s</%s>", tags[tag], value, tags[tag]);
}

// </VERB>\n</shadow></kmxConsoleRequest>, then the text (null when anything failed).
char* Close(RequestText& text, int verb, unsigned int* length) {
  // A null length makes the result null, so a caller that needs the size must pass a place for it.
  // Every builder below passes its own through.
  text.Add("</%s>", tags[verb]);
  text.Add("\n</%s></%s>", tags[T_shadow], tags[T_kmxConsoleRequest]);
  return length ? text.Release(length) : nullptr;
}

// "kmxConsoleReply" / "shadow" / verb.
unsigned int FindShadowVerb(char* reply, int length, int verb, XML_ElementInfo_s* found) {
  // Finds the reply envelope and its "shadow" element first. If that step fails, its code is
  // returned as it is and the verb is never searched for.
  XML_ElementInfo_s shadow{};
  unsigned int rc = FindVerb(reply, length, tags[T_kmxConsoleReply], tags[T_shadow], &shadow);
  return rc != 0 ? rc : Child(shadow, tags[verb], found);
}

// The volume name the reply reports back, copied only when the whole scan succeeds.
unsigned int ScanName(char* reply, int length, int verb, char* volumeName) {
  // Refused before the reply is read, because the scan has nowhere to put the name.
  if (volumeName == nullptr) return kMissing;
  XML_ElementInfo_s body{};
  // Holds the name until every step has succeeded, so the caller's buffer is left untouched on any
  // failure.
  char name[KMX_VOLUME_NAME_SIZE];
  unsigned int rc = FindShadowVerb(reply, length, verb, &body);
  // CopyText is bounded by this local buffer, not by the caller's.
  if (rc == 0) rc = CopyText(body, tags[T_volumeName], name, sizeof name);
  if (rc == 0) std::memcpy(volumeName, name, std::strlen(name) + 1);
  return rc;
}

bool NameTooLong(const char* name, Logger* log) {
  // A name fits only when its terminator lies within the first KMX_VOLUME_NAME_SIZE bytes, so its
  // length may be at most KMX_VOLUME_NAME_SIZE - 1. strnlen stops at that bound instead of
  // scanning a longer name to its end.
  if (::strnlen(name, KMX_VOLUME_NAME_SIZE) < KMX_VOLUME_NAME_SIZE) return false;
  LogError(log, nullptr, "Supported Volume name max length %d", KMX_MAX_VOLUME_NAME);
  return true;
}

// How a build failure is logged: a debug line for create and remove, an error line for the
// other two.
enum class NoMemory { Debug, Error };

// Runs one exchange with the request a builder produced. A null request is treated as an
// allocation failure: it is logged at the chosen level and returns kNoMemory without contacting
// the server. Otherwise the logger and the error buffer go into an Exchange, and Run passes the
// reply to scan, whose code becomes the result.
template <typename Scan>
unsigned int Send(Logger* log, NoMemory level, unsigned long errorTextSize, char* errorText,
                  char* request, unsigned int length, Scan&& scan) {
  // The builders also return null for null inputs, but every caller rejects those before building,
  // so a null request here only comes from the build itself failing.
  if (request == nullptr) {
    constexpr char kLine[] = "failed to allocate request buffer ENOMEM";
    // Each level is logged only when the logger has a callback for it. A missing callback leaves
    // the failure unlogged.
    if (log && level == NoMemory::Debug && log->debug) log->debug(kLine);
    if (log && level == NoMemory::Error && log->error) log->error(kLine);
    return kNoMemory;
  }
  // Only the logger and the error buffer are set here; every other field of the exchange keeps its
  // default.
  Exchange how;
  how.log = log;
  how.errorText = errorText;
  how.errorTextSize = errorTextSize;
  return Run(how, request, length, scan);
}

}  // namespace
}  // namespace kmx::shadow

using namespace kmx;
using namespace kmx::shadow;
using namespace kmx::xml;

// ---- requests

char* BuildCreateShadowVolumeRequest(char* volumeName, char* path, unsigned int* length,
                                     int attributes) {
  // Null inputs are rejected before the buffer is sized, since Room calls strlen on both.
  if (volumeName == nullptr || path == nullptr) return nullptr;
  RequestText text(Room(volumeName, path));
  Open(text, T_createVolume);
  AddChild(text, T_volumeName, volumeName);
  AddChild(text, T_path, path);
  // Zero attributes leave the element out entirely. For example, attributes 5 add the attributes
  // element with the content "5" between path and mountPoint.
  if (attributes != 0) text.Add("<%s>%d</%s>", tags[T_attributes], attributes, tags[T_attributes]);
  // The mount point is the same path again, which is why Room counts the path twice.
  AddChild(text, T_mountPoint, path);
  return Close(text, T_createVolume, length);
}

// Sends only the volume name and the mount point. Room counts the mount point twice, which leaves
// extra space.
char* BuildRemoveShadowVolumeRequest(char* volumeName, char* mountPoint, unsigned int* length) {
  if (volumeName == nullptr || mountPoint == nullptr) return nullptr;
  RequestText text(Room(volumeName, mountPoint));
  Open(text, T_removeVolume);
  AddChild(text, T_volumeName, volumeName);
  AddChild(text, T_mountPoint, mountPoint);
  return Close(text, T_removeVolume, length);
}

// The shadow volume name is the third text and counts once in Room.
char* BuildRemoveShadowVolumeConfRequest(char* volumeName, char* mountPoint, char* shadowVolName,
                                         unsigned int* length) {
  if (volumeName == nullptr || mountPoint == nullptr || shadowVolName == nullptr) return nullptr;
  RequestText text(Room(volumeName, mountPoint, shadowVolName));
  Open(text, T_removeConf);
  AddChild(text, T_volumeName, volumeName);
  AddChild(text, T_mountPoint, mountPoint);
  AddChild(text, T_shadowVolName, shadowVolName);
  return Close(text, T_removeConf, length);
}

// ---- reply scans

unsigned int ScanCreateShadowVolumeReply(char* reply, int length, char* volumeName) {
  return ScanName(reply, length, T_createVolume, volumeName);
}

// The volume name, and the shadow name when the caller asks for one, reach the caller only after
// every lookup has succeeded. A null shadowVolName skips that lookup, so a reply without a shadow
// name still succeeds.
unsigned int ScanRemoveShadowVolumeReply(char* reply, int length, char* volumeName,
                                         char* shadowVolName) {
  if (volumeName == nullptr) return kMissing;
  XML_ElementInfo_s body{};
  char name[KMX_VOLUME_NAME_SIZE];
  // Starts empty so the copy below has a terminated string even when the lookup is skipped.
  char shadowName[KMX_SHADOW_VOLUME_NAME_SIZE] = "";
  unsigned int rc = FindShadowVerb(reply, length, T_removeVolume, &body);
  if (rc == 0) rc = CopyText(body, tags[T_volumeName], name, sizeof name);
  if (rc == 0 && shadowVolName != nullptr)
    rc = CopyText(body, tags[T_shadowVolName], shadowName, sizeof shadowName);
  // On any failure neither output is written.
  if (rc != 0) return rc;
  std::memcpy(volumeName, name, std::strlen(name) + 1);
  if (shadowVolName != nullptr) std::memcpy(shadowVolName, shadowName, std::strlen(shadowName) + 1);
  return 0;
}

unsigned int ScanRemoveShadowVolumeConfReply(char* reply, int length, char* volumeName) {
  return ScanName(reply, length, T_removeConf, volumeName);
}

// ---- exchanges

unsigned int IPCCreateShadowVolume(char* volumeName, char* path, Logger* logger,
                                   unsigned long errorTextSize, char* errorText, int attributes) {
  // Both texts must be present. The name is then checked for length before any buffer is built.
  if (volumeName == nullptr || path == nullptr) return kMissing;
  if (NameTooLong(volumeName, logger)) return KMX_ERR_VOLUME_NAME_LENGTH;
  unsigned int length = 0;
  char* request = BuildCreateShadowVolumeRequest(volumeName, path, &length, attributes);
  // A failed build is logged as a debug line for creation.
  return Send(logger, NoMemory::Debug, errorTextSize, errorText, request, length,
              [&](const Reply& reply) {
                // The name the reply reports is written back into the caller's volumeName buffer,
                // replacing what was sent.
                return ScanCreateShadowVolumeReply(reply.text, reply.length, volumeName);
              });
}

unsigned int IPCRemoveShadowVolume(char* volumeName, char* mountPoint, Logger* logger,
                                   unsigned long errorTextSize, char* errorText) {
  if (volumeName == nullptr || mountPoint == nullptr) return kMissing;
  if (NameTooLong(volumeName, logger)) return KMX_ERR_VOLUME_NAME_LENGTH;
  unsigned int length = 0;
  char* request = BuildRemoveShadowVolumeRequest(volumeName, mountPoint, &length);
  return Send(logger, NoMemory::Debug, errorTextSize, errorText, request, length,
              [&](const Reply& reply) {
                // Passes no shadow buffer, so the reply's shadow name is neither read nor
                // required.
                return ScanRemoveShadowVolumeReply(reply.text, reply.length, volumeName, nullptr);
              });
}

// Builds the same request as IPCRemoveShadowVolume; shadowVolName is not sent. The differences are
// that the reply's shadow name is copied into shadowVolName, and that a build failure is logged as
// an error line.
unsigned int IPCRemoveShadowVolumeV2(char* volumeName, char* mountPoint, char* shadowVolName,
                                     Logger* logger, unsigned long errorTextSize,
                                     char* errorText) {
  if (volumeName == nullptr || mountPoint == nullptr || shadowVolName == nullptr)
    return kMissing;
  if (NameTooLong(volumeName, logger)) return KMX_ERR_VOLUME_NAME_LENGTH;
  unsigned int length = 0;
  char* request = BuildRemoveShadowVolumeRequest(volumeName, mountPoint, &length);
  return Send(logger, NoMemory::Error, errorTextSize, errorText, request, length,
              [&](const Reply& reply) {
                return ScanRemoveShadowVolumeReply(reply.text, reply.length, volumeName,
                                                   shadowVolName);
              });
}

unsigned int IPCRemoveShadowVolumeConf(char* volumeName, char* mountPoint, char* shadowVolName,
                                       Logger* logger, unsigned long errorTextSize,
                                       char* errorText) {
  if (volumeName == nullptr || mountPoint == nullptr || shadowVolName == nullptr)
    return kMissing;
  if (NameTooLong(volumeName, logger)) return KMX_ERR_VOLUME_NAME_LENGTH;
  unsigned int length = 0;
  // Unlike the V2 removal, the shadow volume name is sent here, but the reply scan reads back only
  // the volume name.
  char* request =
      BuildRemoveShadowVolumeConfRequest(volumeName, mountPoint, shadowVolName, &length);
  return Send(logger, NoMemory::Error, errorTextSize, errorText, request, length,
              [&](const Reply& reply) {
                return ScanRemoveShadowVolumeConfReply(reply.text, reply.length, volumeName);
              });
}
