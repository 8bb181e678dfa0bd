// Changes to the server's volume table: create, remove, modify attributes, purge, flush, the
// read-only switch and volume table control.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kmx/tags.h"
#include "kmx/volumes.h"
#include "kmx/xml.h"
#include "transport/console.h"
#include "xml/item_read.h"
#include "xml/tag_index.h"

namespace kmx::vol {
using namespace kmx::xml;
namespace {

// Elements of the volume table control request.
constexpr char kVTCRequest[] = "VTCRequest";
// These two element names are written as literals, not taken from tags[], so the VTC builder
// passes them straight to Add and Close.
constexpr char kControlFlags[] = "controlFlags";

// The extra room a request buffer has beyond the name (and path) it carries.
constexpr size_t kRoom = 256;

// <kmxConsoleRequest pid="N"><VERB>\n
void Open(RequestText& text, int verb) {
  text.OpenWithPid(tags[T_kmxConsoleRequest]);
  // The newline after the verb's opening tag pairs with the one Close writes before the closing
  // tag.
  text.Add("<%s>\n", tags[verb]);
}

// \n</VERB></kmxConsoleRequest>, then the text (null when anything failed).
char* Close(RequestText& text, const char* verb, unsigned int* length) {
  // The verb arrives as text rather than a tag index so the VTC request can close with its literal
  // element name.
  text.Add("\n</%s></%s>", verb, tags[T_kmxConsoleRequest]);
  // With a null length nothing is released and the builder returns null instead of the request
  // text.
  return length ? text.Release(length) : nullptr;
}

void AddVolumeName(RequestText& text, const char* name) {
  // The name goes in verbatim between the two volumeName tags.
  text.Add("<%s>%s</%s>", tags[T_volumeName], name, tags[T_volumeName]);
}

// The volume name a reply reports back: "kmxConsoleReply" > verb > "volumeName", copied
// into name (size bytes). The verb element is handed out for a further look.
unsigned int ScanReplyName(char* reply, int length, int verb, char* name, size_t size,
                           XML_ElementInfo_s* body = nullptr,
                           XML_ElementInfo_s* nameElement = nullptr) {
  XML_ElementInfo_s found{}, volumeName{};
  // Each step runs only when the previous one returned 0, so the first nonzero code is the one
  // that comes back.
  unsigned int rc = FindVerb(reply, length, tags[T_kmxConsoleReply], tags[verb], &found);
  if (rc == 0) rc = Child(found, tags[T_volumeName], &volumeName);
  if (rc == 0) rc = CopyFound(volumeName, name, size);
  // Both out elements are written even after a failure; an element the search never reached stays
  // zero-initialised, so callers use them only when the result is 0.
  if (body) *body = found;
  if (nameElement) *nameElement = volumeName;
  return rc;
}

// The room the caller's name buffer has: the names accepted here, or the caller's own
// longer name that it already holds.
size_t NameRoom(const char* name) { return std::max(KMX_VOLUME_NAME_SIZE, std::strlen(name) + 1); }

bool NameTooLong(const char* name, Logger* log) {
  // A name is too long when no terminator lies within the first KMX_VOLUME_NAME_SIZE bytes; if
  // that size were 16, a 15-character name passes and a 16-character one is refused.
  if (::strnlen(name, KMX_VOLUME_NAME_SIZE) < KMX_VOLUME_NAME_SIZE) return false;
  // The message reports KMX_MAX_VOLUME_NAME, a separate constant from the size the check uses.
  LogError(log, nullptr, "Supported Volume name max length %d", KMX_MAX_VOLUME_NAME);
  return true;
}

// Sends a create, remove or modify request, logging as those families do, and scans the
// reply with `scan`.
template <typename Scan>
unsigned int Change(Logger* log, unsigned long errorTextSize, char* errorText, char* request,
                    unsigned int length, Scan&& scan) {
  // A null request is always reported as out of memory, whatever made the builder fail; the public
  // callers check their own null arguments first.
  if (request == nullptr) {
    // Logged only when a logger with a debug hook is given.
    if (log && log->debug) log->debug("failed to allocate request buffer ENOMEM");
    return kNoMemory;
  }
  // The exchange carries the caller's logger and error-text buffer to Run, whose result Change
  // returns.
  Exchange how;
  how.log = log;
  how.errorText = errorText;
  how.errorTextSize = errorTextSize;
  return Run(how, request, length, scan);
}

}  // namespace
}  // namespace kmx::vol

using namespace kmx;
using namespace kmx::vol;
using namespace kmx::xml;

// ---- create

char* BuildCreateVolumeRequest(char* name, char* path, unsigned int* length, int attributes,
                               int volumeNumber) {
  // Both strings are required; the buffer size below needs their lengths.
  if (name == nullptr || path == nullptr) return nullptr;
  // Sized for name and path, plus kRoom for the tags and the two numbers.
  RequestText text(std::strlen(name) + std::strlen(path) + kRoom);
  Open(text, T_createVolume);
  AddVolumeName(text, name);
  // An attributes value of 0 leaves the element out altogether.
  if (attributes != 0) text.Add("<%s>%d</%s>", tags[T_attributes], attributes, tags[T_attributes]);
  // -1 leaves the number out; IPCCreateVolume's unsigned 0xFFFFFFFF cast to int arrives here as
  // -1, so passing it means no volumeNumber element.
  if (volumeNumber != -1)
    text.Add("<%s>%d</%s>", tags[T_volumeNumber], volumeNumber, tags[T_volumeNumber]);
  text.Add("<%s>%s</%s>", tags[T_mountPoint], path, tags[T_mountPoint]);
  return Close(text, tags[T_createVolume], length);
}

unsigned int ScanCreateVolumeReply(char* reply, int replyLength, char* name) {
  // The reply's name is copied into name, which must hold KMX_VOLUME_NAME_SIZE bytes.
  return ScanReplyName(reply, replyLength, T_createVolume, name, KMX_VOLUME_NAME_SIZE);
}

unsigned int IPCCreateVolume(char* name, char* path, Logger* log, unsigned long errorTextSize,
                             char* errorText, unsigned int attributes, unsigned int volumeNumber) {
  if (name == nullptr || path == nullptr) return kMissing;
  // The length check runs before anything is built or sent, so an over-long name costs no
  // exchange.
  if (NameTooLong(name, log)) return KMX_ERR_VOLUME_NAME_LENGTH;
  unsigned int length = 0;
  char* request = BuildCreateVolumeRequest(name, path, &length, static_cast<int>(attributes),
                                           static_cast<int>(volumeNumber));
  // On success the scan overwrites name with the volume name the reply reports, up to
  // KMX_VOLUME_NAME_SIZE bytes.
  return Change(log, errorTextSize, errorText, request, length, [&](const Reply& reply) {
    return ScanReplyName(reply.text, reply.length, T_createVolume, name, KMX_VOLUME_NAME_SIZE);
  });
}

unsigned int ScanCreateVolumeRequest(char* request, int requestLength, char* name, char** path) {
  // Only path is checked here; name is written without a null check.
  if (path == nullptr) return kMissing;
  XML_ElementInfo_s verb{}, mountPoint{};
  unsigned int rc =
      FindVerb(request, requestLength, tags[T_kmxConsoleRequest], tags[T_createVolume], &verb);
  // The name is copied before the mount point is looked up, so a request missing the mount point
  // still leaves name filled.
  if (rc == 0) rc = CopyText(verb, tags[T_volumeName], name, KMX_VOLUME_NAME_SIZE);
  if (rc == 0) rc = Child(verb, tags[T_mountPoint], &mountPoint);
  if (rc != 0) return rc;
  // One byte more than the element's text, for the terminator CopyFound writes.
  size_t size = static_cast<size_t>(mountPoint.dataLength) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy == nullptr) return kNoMemory;
  rc = CopyFound(mountPoint, copy, size);
  // On a failed copy the block is freed and *path is left untouched.
  if (rc != 0) {
    std::free(copy);
    return rc;
  }
  *path = copy;
  return 0;
}

// ---- remove

char* BuildRemoveVolumeRequestEx(char* name, int options, unsigned int* length) {
  if (name == nullptr) return nullptr;
  RequestText text(std::strlen(name) + kRoom);
  Open(text, T_removeVolume);
  AddVolumeName(text, name);
  // An options value of 0 is omitted, so BuildRemoveVolumeRequest produces the same text as Ex
  // with 0.
  if (options != 0) text.Add("<%s>%d</%s>", tags[T_options], options, tags[T_options]);
  return Close(text, tags[T_removeVolume], length);
}

char* BuildRemoveVolumeRequest(char* name, unsigned int* length) {
  return BuildRemoveVolumeRequestEx(name, 0, length);
}

unsigned int ScanRemoveVolumeReply(char* reply, int replyLength, char* name) {
  return ScanReplyName(reply, replyLength, T_removeVolume, name, KMX_VOLUME_NAME_SIZE);
}

unsigned int RemoveVolumeEx(char* name, Logger* log, int options, unsigned long errorTextSize,
                            char* errorText) {
  if (name == nullptr) return kMissing;
  // Unlike create and modify there is no length check; room lets the reply's name be copied back
  // into the caller's buffer at up to max(KMX_VOLUME_NAME_SIZE, strlen(name) + 1) bytes.
  size_t room = NameRoom(name);
  unsigned int length = 0;
  char* request = BuildRemoveVolumeRequestEx(name, options, &length);
  return Change(log, errorTextSize, errorText, request, length, [&](const Reply& reply) {
    return ScanReplyName(reply.text, reply.length, T_removeVolume, name, room);
  });
}

unsigned int RemoveVolume(char* name, Logger* log, unsigned long errorTextSize, char* errorText) {
  return RemoveVolumeEx(name, log, 0, errorTextSize, errorText);
}

// ---- modify attributes

char* BuildModifyVolumeAttributesRequest(char* name, unsigned int* length, unsigned int revoke,
                                         unsigned int grant) {
  if (name == nullptr) return nullptr;
  RequestText text(std::strlen(name) + kRoom);
  Open(text, T_modifyVolume);
  AddVolumeName(text, name);
  // Both elements are always written, even when 0, and grant comes before revoke although the
  // parameters run the other way.
  text.Add("<%s>%u</%s>", tags[T_grant], grant, tags[T_grant]);
  text.Add("<%s>%u</%s>", tags[T_revoke], revoke, tags[T_revoke]);
  return Close(text, tags[T_modifyVolume], length);
}

unsigned int ScanModifyVolumeAttributesReply(char* reply, int replyLength, char* name,
                                             unsigned int* resultGrant) {
  // Cleared first so any failure below leaves 0.
  if (resultGrant) *resultGrant = 0;
  XML_ElementInfo_s body{}, volumeName{};
  unsigned int rc = ScanReplyName(reply, replyLength, T_modifyVolume, name, KMX_VOLUME_NAME_SIZE,
                                  &body, &volumeName);
  if (rc != 0) return rc;
  // "grant" follows the volume name in the reply.
  XML_ElementInfo_s rest{};
  // The grant search starts one byte past the end of the volumeName element, so a grant before or
  // inside the name is not seen.
  rest.data = volumeName.elementEnd + 1;
  // last is the final byte of the verb element's content.
  char* last = body.data + body.dataLength - 1;
  // When the name element reaches the end of the body there is nothing left to hold grant.
  if (rest.data > last) return kMissing;
  // Inclusive length: a body ending at offset 59 with rest starting at 31 gives 29 bytes.
  rest.dataLength = static_cast<unsigned int>(last - rest.data + 1);
  int32_t grant = 0;
  rc = ReadDecimal(rest, tags[T_grant], &grant);
  // The signed value is stored as unsigned, so -1 arrives as 0xFFFFFFFF; set only on success.
  if (rc == 0 && resultGrant) *resultGrant = static_cast<unsigned int>(grant);
  return rc;
}

unsigned int IPCModifyVolume(char* name, Logger* log, unsigned long errorTextSize, char* errorText,
                             unsigned int revoke, unsigned int grant, unsigned int* resultGrant) {
  if (name == nullptr) return kMissing;
  if (NameTooLong(name, log)) return KMX_ERR_VOLUME_NAME_LENGTH;
  unsigned int length = 0;
  char* request = BuildModifyVolumeAttributesRequest(name, &length, revoke, grant);
  return Change(log, errorTextSize, errorText, request, length, [&](const Reply& reply) {
    // A successful reply overwrites name and, when given, *resultGrant.
    return ScanModifyVolumeAttributesReply(reply.text, reply.length, name, resultGrant);
  });
}

// ---- purge and flush

char* BuildPurgeVolumeRequest(char* name, unsigned int* length) {
  if (name == nullptr) return nullptr;
  // A fixed 256 rather than a size derived from the name as the other builders use.
  RequestText text(256);
  Open(text, T_purgeVolume);
  AddVolumeName(text, name);
  return Close(text, tags[T_purgeVolume], length);
}

unsigned int ScanPurgeVolumeReply(char* reply, int replyLength, char* name) {
  return ScanReplyName(reply, replyLength, T_purgeVolume, name, KMX_VOLUME_NAME_SIZE);
}

char* BuildFlushVolumesRequest(unsigned int* length) {
  RequestText text(256);
  // No child at all: the verb element holds only the two newlines Open and Close write.
  Open(text, T_flushVolumes);
  return Close(text, tags[T_flushVolumes], length);
}

unsigned int ScanFlushVolumesReply(char* reply, int replyLength) {
  XML_ElementInfo_s body{};
  // Only the verb's presence is checked; its content is dropped.
  return FindVerb(reply, replyLength, tags[T_kmxConsoleReply], tags[T_flushVolumes], &body);
}

// ---- read-only switch

char* BuildMakeVolumeReadOnlyRequest(char* name, char* readOnly, char* message,
                                     unsigned int* length) {
  if (name == nullptr || readOnly == nullptr) return nullptr;
  // A case-insensitive "YES" chooses disableLogin, any other text enableLogin; the text itself is
  // also sent unchanged in the readOnly element.
  int verb = ::strcasecmp(readOnly, "YES") == 0 ? T_disableLogin : T_enableLogin;
  RequestText text(500);
  Open(text, verb);
  // Name, flag and message sit inside one volume element under the verb.
  text.Add("<%s>", tags[T_volume]);
  AddVolumeName(text, name);
  text.Add("<%s>%s</%s>", tags[T_readOnly], readOnly, tags[T_readOnly]);
  // A null message is sent as an empty element.
  text.Add("<%s>%s</%s>", tags[T_message], message ? message : "", tags[T_message]);
  text.Add("</%s>", tags[T_volume]);
  // Closing with tags[verb] keeps the end tag matched with whichever verb was chosen.
  return Close(text, tags[verb], length);
}

// ---- volume table control

char* BuildVTCRequest(int controlFlags, char* name, unsigned int* length) {
  RequestText text(4096);
  // Opened here rather than with Open because the verb is a literal, not an index into tags.
  text.OpenWithPid(tags[T_kmxConsoleRequest]);
  text.Add("<%s>\n", kVTCRequest);
  // The version element is always 1.
  text.Add("<%s>1</%s>", tags[T_versionTag], tags[T_versionTag]);
  // Without a name the request carries only the version and the flags.
  if (name) AddVolumeName(text, name);
  text.Add("<%s>%d</%s>", kControlFlags, controlFlags, kControlFlags);
  return Close(text, kVTCRequest, length);
}

unsigned int IPCVolumeTableControl(int controlFlags, char* name, unsigned int* result,
                                   char* errorText) {
  // Both outputs are cleared first so they are defined even if no reply is scanned.
  if (result) *result = 0;
  if (errorText) errorText[0] = '\0';
  unsigned int length = 0;
  char* request = BuildVTCRequest(controlFlags, name, &length);
  // No logger or error buffer is attached to this exchange.
  Exchange how;
  how.checkError = false;  // the daemon's result goes to *result, not to the caller's result
  return Run(how, request, length, [&](const Reply& reply) {
    char text[kErrorTextMax + 1] = "";
    // An empty reply counts as result 0; otherwise CheckForError's code becomes *result and its
    // text fills text.
    unsigned int rc = reply.length > 0
                          ? CheckForError(static_cast<unsigned int>(reply.length), reply.text, text)
                          : 0;
    if (result) *result = rc;
    // errorText is bounded by kDefaultErrorTextSize, so the caller's buffer must have that many
    // bytes.
    if (errorText) std::snprintf(errorText, kDefaultErrorTextSize, "%s", text);
    // The scan never fails the exchange; the daemon's answer reaches the caller only through
    // *result and errorText.
    return 0u;
  });
}
