// Trustee info file import: a volume's trustee file from the storage side, sent to kmxserv
// one fixed-layout message per inherited rights mask and per trustee (a resync), timed and
// counted; the results kept per volume number for a later report.
#include <strings.h>
#include <sys/time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/result_codes.h"
#include "kmx/parameters.h"
#include "kmx/tags.h"
#include "kmx/transport.h"
#include "kmx/trustees.h"
#include "kmx/volume_list.h"
#include "kmx/volumes.h"
#include "kmx/xml.h"
#include "trustees/check_state.h"
#include "xml/item_read.h"
#include "xml/tag_index.h"
#include "xml/text_bounds.h"

extern "C" {
// One heap entry per volume number, null until CopyToStatTable fills it; FetchResyncReport reads
// it and frees an entry whose stored name no longer matches the volume at that number.
kmx_resync_stat_entry_s* statTable[KMX_RESYNC_STAT_SLOTS] = {};
}

namespace kmx::trustee {
namespace {

using namespace kmx::codes;

constexpr char kVolumeFolder[] = "/_admin/Manage_ZAF/Volume";
constexpr char kTrusteeFile[] = "TrusteeInfo.xml";
constexpr char kWho[] = "processVolumeTrusteeInfoDotXMLFile";
constexpr size_t kPathBufferSize = 1024;
constexpr size_t kFailureTextSize = 1024;
// Microseconds per second: Between borrows this much and Merge carries it.
constexpr long kMicro = 1000000;

// Upper-cases in place; the unsigned char cast keeps toupper's argument valid for bytes above 127.
void Capitalise(char* text) {
  for (; *text != '\0'; ++text) *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

struct Duration {
  long seconds;
  long micros;
};

// Borrows one second when the microsecond part goes negative, e.g. start 10.900000 and end
// 12.100000 give 2 and -800000, then 1 second and 200000 microseconds.
Duration Between(const timeval& start, const timeval& end) {
  long s = static_cast<long>(end.tv_sec - start.tv_sec);
  long u = static_cast<long>(end.tv_usec - start.tv_usec);
  if (u < 0) {
    u += kMicro;
    --s;
  }
  return {s, u};
}

timeval Now() {
  timeval t{};
  ::gettimeofday(&t, nullptr);
  return t;
}

// Keeps the larger of two durations, compared as one time.
void KeepLonger(double* seconds, double* micros, Duration d) {
  double s = static_cast<double>(d.seconds), u = static_cast<double>(d.micros);
  // Seconds decide first and microseconds only on a tie, so a new (1 s, 5 us) replaces a held (0
  // s, 999999 us).
  if (s > *seconds || (s == *seconds && u > *micros)) {
    *seconds = s;
    *micros = u;
  }
}

// Copies a text into a fixed field when it fits with its terminator.
bool Put(char* field, size_t size, const char* text, size_t length) {
  // The length must be strictly below the size so the terminator fits; a refused text leaves the
  // field as it was.
  if (length >= size) return false;
  std::memcpy(field, text, length);
  field[length] = '\0';
  return true;
}

std::string Content(const XML_ElementInfo_s& element) {
  // An empty string stands for an absent or empty element, which Walk treats as a path to skip.
  if (element.data == nullptr || element.dataLength == 0) return {};
  return std::string(element.data, element.dataLength);
}

unsigned int Rights(const XML_ElementInfo_s& element, unsigned int* rights) {
  *rights = 0;
  if (element.data == nullptr || element.dataLength == 0) return 0;
  return XML_ConvertRightsTags(element.data, element.dataLast, rights);
}

// The first element `name` in [start, last]; 2 when there is none (or no range).
unsigned int Find(const char* name, char* start, char* last, XML_ElementInfo_s* found) {
  *found = {};
  // Checks the range before searching, so an empty or inverted range reports not found instead of
  // reaching XML_GetTagElement.
  if (start == nullptr || last == nullptr || start > last) return kNotFound;
  return XML_GetTagElement(name, start, last, found);
}

// One import run.
class Import {
 public:
  // Stores the pointers as given, so the names, stats and logger must outlive the run; volumeName_
  // goes into the file path and mask records, sendName_ into trustee records.
  Import(const char* volumeName, const char* sendName, VolumeTrusteeInfoDotXMLStats_s* stats,
         Logger* log)
      : volumeName_(volumeName), sendName_(sendName), stats_(stats), log_(log) {}

  // Reads the trustee file into memory, records the read time and byte count, then hands the text
  // to Text.
  unsigned int Run();
  // The walk over a text read before (terminated at text[length]).
  unsigned int Text(char* text, size_t length);
  // The message left by the last Fail call, or an empty string when none was made.
  const char* Failure() const { return failure_; }

 private:
  unsigned int Walk(const XML_ElementInfo_s& trusteeInfo);
  void SendMasks(const XML_ElementInfo_s& file, const std::string& path);
  unsigned int SendTrustees(const XML_ElementInfo_s& file, const std::string& path);
  void TimedSend(unsigned int type, const TrusteeInfoRecord_s& record, bool whole);
  unsigned int Fail(unsigned int rc, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Counts the missing tag in the stats as well as recording the failure text.
  unsigned int Missing(unsigned int rc, const char* tag) {
    ++stats_->missingTags;
    return Fail(rc, "missing %s tag", tag);
  }
  void Debug(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const char* volumeName_;
  const char* sendName_;
  VolumeTrusteeInfoDotXMLStats_s* stats_;
  Logger* log_;
  // Filled by Fail; vsnprintf cuts longer messages to the buffer and keeps them terminated.
  char failure_[kFailureTextSize] = "";
};

// Returns rc unchanged, so each failure site can record a message and return in one statement.
unsigned int Import::Fail(unsigned int rc, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(failure_, sizeof failure_, format, args);
  va_end(args);
  return rc;
}

void Import::Debug(const char* format, ...) {
  // Without a logger or debug callback nothing is formatted.
  if (log_ == nullptr || log_->debug == nullptr) return;
  char line[8192 + 1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The formatted line goes through "%s", so percent signs inside paths or names aren't read as
  // directives again.
  log_->debug("%s", line);
}

unsigned int Import::Run() {
  char path[kPathBufferSize];
  std::snprintf(path, sizeof path, "%s/%s/%s", kVolumeFolder, volumeName_, kTrusteeFile);
  // Zeroed before the read, so a failed read reports no bytes.
  stats_->fileBytes = 0;
  const timeval start = Now();
  char* text = nullptr;
  size_t length = 0;
  ReadFailure why;
  unsigned int rc = ReadWholeFile(path, &text, &length, &why);
  if (rc != 0) {
    // The stage of the failure picks the message; any other stage is reported as an open failure
    // with the path.
    switch (why.stage) {
      case ReadFailure::kAlloc:
        return Fail(rc, "unable malloc %lu bytes", static_cast<unsigned long>(why.size));
      case ReadFailure::kGrow:
        return Fail(rc, "unable realloc %lu bytes", static_cast<unsigned long>(why.size));
      case ReadFailure::kEmpty:
        return Fail(rc, "offset == 0");
      default:
        return Fail(rc, "unable to open %s rc=%d", path, static_cast<int>(rc));
    }
  }
  // Frees the buffer on every way out of Run, including after Text returns.
  std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
  // Only the read is timed, not the walk that follows.
  const Duration read = Between(start, Now());
  stats_->readSecs = static_cast<double>(read.seconds);
  stats_->readUsecs = static_cast<double>(read.micros);
  // Counts the terminator after the text, so a 500-byte file is recorded as 501.
  stats_->fileBytes = length + 1;
  return Text(text, length);
}

unsigned int Import::Text(char* text, size_t length) {
  if (text == nullptr || length == 0) return Fail(kInvalid, "offset == 0");
  // Keeps the length within what a 32-bit signed int holds before it is narrowed for
  // CheckForError.
  if (length > 0x7FFFFFFFu) return Fail(kInvalid, "CheckForError rc=%d", static_cast<int>(kInvalid));
  if (CheckForError(static_cast<unsigned int>(length), text, nullptr) != 0)
    return Fail(kInvalid, "CheckForError rc=%d", static_cast<int>(kInvalid));
  // Searches use inclusive ranges, so last is the final byte and not one past it.
  char* last = text + length - 1;
  XML_ElementInfo_s zafReply{}, trusteeInfo{};
  // zafReply must be present for the file to be accepted, though only trusteeInfo is walked.
  if (unsigned int found = Find(tags[T_zafReply], text, last, &zafReply))
    return Missing(found, tags[T_zafReply]);
  if (unsigned int found = Find(tags[T_trusteeInfo], text, last, &trusteeInfo))
    return Missing(found, tags[T_trusteeInfo]);
  // Counts are reset only once both outer tags are found; missingTags is not reset here and keeps
  // adding up.
  stats_->fileCount = 0;
  stats_->trusteeCount = 0;
  stats_->maskCount = 0;
  return Walk(trusteeInfo);
}

unsigned int Import::Walk(const XML_ElementInfo_s& trusteeInfo) {
  // An empty trusteeInfo element is a success with no files.
  if (trusteeInfo.data == nullptr || trusteeInfo.dataLength == 0) return 0;
  char* position = trusteeInfo.data;
  char* const last = trusteeInfo.dataLast;
  for (;;) {
    // White space after the last file ends the walk.
    XML_skipWhiteSpace(&position, last);
    if (position > last) return 0;
    XML_ElementInfo_s file{};
    // Text that remains but holds no file element fails the run as a missing tag.
    if (unsigned int rc = Find(tags[T_file], position, last, &file))
      return Missing(rc, tags[T_file]);
    // An empty file element ends the walk with success, even when further files follow it.
    if (file.data == nullptr || file.dataLength == 0) return 0;
    // The next search starts just past this file's closing tag.
    position = file.elementEnd + 1;
    XML_ElementInfo_s pathElement{};
    if (unsigned int rc = Find(tags[T_path], file.data, file.dataLast, &pathElement))
      return Missing(rc, tags[T_path]);
    std::string path = Content(pathElement);
    // A file with an empty path is skipped and not counted, while a missing path tag fails the
    // whole run.
    if (path.empty()) continue;
    ++stats_->fileCount;
    // Masks go out before trustees; a mask problem never stops the walk, but a trustee failure
    // does.
    SendMasks(file, path);
    if (unsigned int rc = SendTrustees(file, path))
      return Fail(rc, "processTrustees failed rc=%d", static_cast<int>(rc));
  }
}

void Import::SendMasks(const XML_ElementInfo_s& file, const std::string& path) {
  char* position = file.data;
  XML_ElementInfo_s filter{};
  while (Find(tags[T_inheritedRightsFilter], position, file.dataLast, &filter) == 0) {
    unsigned int mask = 0;
    // A rights value that can't be converted drops this and any later masks of the file without
    // failing the run.
    if (Rights(filter, &mask) != 0) return;
    ++stats_->maskCount;
    TrusteeInfoRecord_s record{};
    record.rights = mask;
    // The && short-circuits, so when the volume name doesn't fit the path isn't copied; either
    // misfit sends nothing and counts a failed send.
    bool whole = Put(record.volumeName, sizeof record.volumeName, volumeName_,
                     std::strlen(volumeName_)) &&
                 Put(record.path, sizeof record.path, path.data(), path.size());
    Debug("%s: vn=\"%s\" path=\"%s\" rights=0x%0x volumeGUIDflag=%d",
          "sendInheritedRightsMaskToKMXServer", volumeName_, path.c_str(), mask, 0);
    TimedSend(KMX_TRUSTEE_INFO_MASK, record, whole);
    // Moves past this filter so the next search finds the following one.
    position = filter.elementEnd + 1;
  }
}

unsigned int Import::SendTrustees(const XML_ElementInfo_s& file, const std::string& path) {
  char* position = file.data;
  XML_ElementInfo_s trustee{};
  while (Find(tags[T_trustee], position, file.dataLast, &trustee) == 0) {
    // Advanced before the type check, so a skipped trustee is not found again on the next pass.
    position = trustee.elementEnd + 1;
    XML_ElementInfo_s typed = trustee;
    // The type attribute is optional; without it the trustee is handled as a regular one.
    if (XML_GetTagAttribute(tags[T_type], &typed) == 0) {
      Debug("%s: XML_GetTagAttribute", "processTrustees");
      std::string type(typed.attrValue, typed.attrValueLength);
      // Types beginning with "adID", in any case, are skipped and not counted.
      if (type.size() >= 4 && ::strncasecmp(type.c_str(), "adID", 4) == 0) {
        Debug("%s: XML_GetTagAttribute userTag=%s found", "processTrustees", type.c_str());
        continue;
      }
    }
    XML_ElementInfo_s name{}, rightsElement{};
    // A missing name or rights tag counts as missing and its code goes back to Walk, which fails
    // the run with it.
    if (unsigned int rc = Find(tags[T_name], trustee.data, trustee.dataLast, &name)) {
      ++stats_->missingTags;
      return rc;
    }
    if (unsigned int rc = Find(tags[T_rights], trustee.data, trustee.dataLast, &rightsElement)) {
      ++stats_->missingTags;
      return rc;
    }
    unsigned int rights = 0;
    if (unsigned int rc = Rights(rightsElement, &rights)) return rc;
    ++stats_->trusteeCount;
    std::string dn = Content(name);
    TrusteeInfoRecord_s record{};
    record.rights = rights;
    // Trustee records carry sendName_, which is the target volume's name when a shadow volume is
    // imported, while mask records keep volumeName_.
    bool whole = Put(record.volumeName, sizeof record.volumeName, sendName_,
                     std::strlen(sendName_)) &&
                 Put(record.dn, sizeof record.dn, dn.data(), dn.size()) &&
                 Put(record.path, sizeof record.path, path.data(), path.size());
    Debug("%s: dn=\"%s\" vn=\"%s\" path=\"%s\" rights=0x%0x volumeGUIDflag=%d",
          "sendTrusteeInformationToKMXServer", dn.c_str(), sendName_, path.c_str(), rights, 0);
    TimedSend(KMX_TRUSTEE_INFO_TRUSTEE, record, whole);
  }
  return 0;
}

// Counts and times one message. A record whose texts didn't fit whole is not sent: cut, it
// would name another trustee or path. It counts as a failed send.
void Import::TimedSend(unsigned int type, const TrusteeInfoRecord_s& record, bool whole) {
  // Every attempt is counted, including records held back as not whole.
  ++stats_->messagesSent;
  if (!whole) {
    ++stats_->sendFailures;
    return;
  }
  const timeval start = Now();
  // Only the send itself is timed, and the longest time is kept apart for masks and for trustees.
  unsigned int rc = SendToKMXServer(type, sizeof record, &record);
  const Duration took = Between(start, Now());
  if (type == KMX_TRUSTEE_INFO_MASK)
    KeepLonger(&stats_->maxMaskSecs, &stats_->maxMaskUsecs, took);
  else
    KeepLonger(&stats_->maxTrusteeSecs, &stats_->maxTrusteeUsecs, took);
  // A send that took place but failed is counted as well as timed.
  if (rc != 0) ++stats_->sendFailures;
}

// One message with the given request code; the reply body is handed out when asked for.
unsigned int SendMessage(unsigned int code, unsigned int type, unsigned int payloadLength,
                         const void* payload, unsigned long* replyLength, char** reply) {
  // A null payload is accepted only with zero length.
  if (payload == nullptr && payloadLength != 0) return kInvalid;
  const size_t size = static_cast<size_t>(payloadLength) + KMX_TRUSTEE_INFO_MESSAGE_EXTRA;
  std::unique_ptr<char, decltype(&std::free)> message(static_cast<char*>(std::malloc(size)),
                                                      &std::free);
  if (!message) return kOutOfMemory;
  TrusteeInfoMessageHead_s head{type, 1, payloadLength};
  // The message is laid out as the head, then the payload, then four zero bytes.
  std::memcpy(message.get(), &head, sizeof head);
  if (payloadLength) std::memcpy(message.get() + sizeof head, payload, payloadLength);
  std::memset(message.get() + sizeof head + payloadLength, 0, 4);
  // The reply, if any, passes to the caller through reply and must be freed there.
  return IPCServRequest(code, size, message.get(), replyLength, reply);
}

// Adds a shadow volume's run to the primary's: counts, bytes and read time add up, the
// maxima keep the longer time.
void Merge(VolumeTrusteeInfoDotXMLStats_s* into, const VolumeTrusteeInfoDotXMLStats_s& from) {
  into->fileCount += from.fileCount;
  into->missingTags += from.missingTags;
  into->trusteeCount += from.trusteeCount;
  into->maskCount += from.maskCount;
  into->messagesSent += from.messagesSent;
  into->sendFailures += from.sendFailures;
  into->fileBytes += from.fileBytes;
  // Read times add up with one carry; each part comes from Between and stays below a second, so
  // 0.700000 + 0.600000 becomes 1.300000.
  into->readSecs += from.readSecs;
  into->readUsecs += from.readUsecs;
  if (into->readUsecs >= kMicro) {
    into->readUsecs -= kMicro;
    into->readSecs += 1;
  }
  // The double maxima are cut to whole seconds and microseconds before KeepLonger compares them.
  KeepLonger(&into->maxMaskSecs, &into->maxMaskUsecs,
             {static_cast<long>(from.maxMaskSecs), static_cast<long>(from.maxMaskUsecs)});
  KeepLonger(&into->maxTrusteeSecs, &into->maxTrusteeUsecs,
             {static_cast<long>(from.maxTrusteeSecs), static_cast<long>(from.maxTrusteeUsecs)});
}

// The volume's information in the given version (free it), or null.
template <typename Record>
std::unique_ptr<Record, decltype(&std::free)> Information(const char* volumeName,
                                                          unsigned int version) {
  // Copied so the lookup gets a writable buffer and the caller's text is untouched.
  std::string name = volumeName;
  // The information is freed with std::free when the pointer goes away; a failed lookup gives a
  // null pointer.
  return {static_cast<Record*>(GetVolumeInformation(name.data(), version)), &std::free};
}

// Sets the library socket name to kmxserv's for the call and clears it afterwards.
struct KmxservSocket {
  // Opened on construction and closed on destruction, so the socket name holds for exactly the
  // enclosing scope.
  KmxservSocket() { OpenIPCServLib(KMXSERV_SOCKET_NAME); }
  ~KmxservSocket() { CloseIPCServLib(); }
};

}  // namespace

// Walks text already in memory without a logger; fileBytes and the read times are left as the
// caller set them.
unsigned int ImportTrusteeText(char* text, size_t length, const char* volumeName,
                               const char* sendName, VolumeTrusteeInfoDotXMLStats_s* stats) {
  Import import(volumeName, sendName, stats, nullptr);
  return import.Text(text, length);
}

}  // namespace kmx::trustee

using namespace kmx;
using namespace kmx::trustee;
using namespace kmx::codes;

// Upper-cases the caller's volumeName in place, so it must be writable; trustee records carry
// targetVolumeName when given, otherwise volumeName.
unsigned int processVolumeTrusteeInfoDotXMLFile(char* volumeName,
                                                VolumeTrusteeInfoDotXMLStats_s* stats,
                                                Logger* logger, const char* targetVolumeName) {
  if (volumeName == nullptr || stats == nullptr) return kInvalid;
  // Names that the message's field can't hold whole are refused before anything is read.
  if (::strnlen(volumeName, KMX_TRUSTEE_INFO_VOLUME_NAME_MAX + 1) > KMX_TRUSTEE_INFO_VOLUME_NAME_MAX)
    return kInvalid;
  if (targetVolumeName &&
      ::strnlen(targetVolumeName, KMX_TRUSTEE_INFO_VOLUME_NAME_MAX + 1) > KMX_TRUSTEE_INFO_VOLUME_NAME_MAX)
    return kInvalid;
  // Done after the length checks, so the file path and every record use the upper-case name.
  Capitalise(volumeName);
  if (logger && logger->debug)
    logger->debug("%s: resyncronize volume %s get trustee file", kWho, volumeName);
  // The file is always read from volumeName's folder; only the name written into trustee records
  // changes.
  Import import(volumeName, targetVolumeName ? targetVolumeName : volumeName, stats, logger);
  unsigned int rc = import.Run();
  if (logger) {
    if (rc == 0) {
      if (logger->info) logger->info("%s: finished trustee sync for volume %s", kWho, volumeName);
    } else if (logger->error) {
      logger->error("%s: trustee sync failed for volume %s", kWho, volumeName);
      logger->error("%s: failure reason \"%s\"", kWho, import.Failure());
    }
  }
  return rc;
}

// The reply body is discarded, so only the transport's result code is returned.
unsigned int SendToKMXServer(unsigned int type, unsigned int payloadLength, const void* payload) {
  unsigned long replyLength = 0;
  char* reply = nullptr;
  unsigned int rc =
      SendMessage(IPC_REQ_TRUSTEE_INFO, type, payloadLength, payload, &replyLength, &reply);
  std::free(reply);
  return rc;
}

unsigned int KMXServerRPCTransaction(unsigned int type, unsigned int payloadLength,
                                     const void* payload, unsigned int* replyLength,
                                     char** reply) {
  // Outputs are cleared first, so every path other than a handed-over reply leaves them null and
  // zero.
  if (replyLength) *replyLength = 0;
  if (reply) *reply = nullptr;
  unsigned long length = 0;
  char* body = nullptr;
  unsigned int rc =
      SendMessage(IPC_REQ_RPC_TRANSACTION, type, payloadLength, payload, &length, &body);
  // The body is handed out only on success, when it is non-empty, fits an unsigned int and both
  // outputs were given; otherwise it is freed here.
  if (rc == 0 && body != nullptr && length > 0 && length <= 0xFFFFFFFFul && replyLength && reply) {
    *replyLength = static_cast<unsigned int>(length);
    *reply = body;
    return 0;
  }
  std::free(body);
  return rc;
}

// Writes units that are not zero, e.g. 3665 seconds and 250000 microseconds give "1 Hour 1 Minute
// 5 Seconds 250 msecs "; with both zero the text stays empty.
void ConvertSecondsToString(char* text, long seconds, long microseconds) {
  if (text == nullptr) return;
  text[0] = '\0';
  size_t used = 0;
  auto add = [&](const char* format, long value, const char* unit) {
    // Once the buffer is full, used stays at its last byte, so later pieces are dropped and the
    // text stays terminated.
    if (used >= KMX_RESYNC_TIME_TEXT_SIZE) return;
    int n = std::snprintf(text + used, KMX_RESYNC_TIME_TEXT_SIZE - used, format, value, unit);
    if (n > 0) used += static_cast<size_t>(n);
    if (used >= KMX_RESYNC_TIME_TEXT_SIZE) used = KMX_RESYNC_TIME_TEXT_SIZE - 1;
  };
  if (seconds != 0) {
    // Days, then hours, minutes and seconds as remainders; 3665 gives {0, 1, 1, 5}.
    const long parts[] = {seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60, seconds % 60};
    const char* units[][2] = {{"Day", "Days"}, {"Hour", "Hours"}, {"Minute", "Minutes"},
                              {"Second", "Seconds"}};
    for (int i = 0; i < 4; ++i)
      if (parts[i] != 0) add("%ld %s ", parts[i], units[i][parts[i] == 1 ? 0 : 1]);
  }
  if (microseconds != 0) {
    // Splits the microseconds into milliseconds and the remaining microseconds, each written only
    // when not zero.
    if (microseconds / 1000 != 0) add("%ld %s", microseconds / 1000, "msecs ");
    if (microseconds % 1000 != 0) add("%ld %s", microseconds % 1000, "usecs");
  }
}

void ConvertTimeDiffToString(char* text, struct timeval start, struct timeval end) {
  Duration d = Between(start, end);
  ConvertSecondsToString(text, d.seconds, d.micros);
}

// Reuses the volume number's entry or allocates one; an out-of-range number or a failed calloc
// stores nothing.
void CopyToStatTable(const char* volumeName, int volumeNumber, struct timeval start,
                     struct timeval end, const VolumeTrusteeInfoDotXMLStats_s* stats) {
  if (volumeName == nullptr || stats == nullptr) return;
  if (volumeNumber < 0 || volumeNumber >= KMX_RESYNC_STAT_SLOTS) return;
  kmx_resync_stat_entry_s*& slot = statTable[volumeNumber];
  if (slot == nullptr) {
    slot = static_cast<kmx_resync_stat_entry_s*>(std::calloc(1, sizeof *slot));
    if (slot == nullptr) return;
  } else {
    // A reused entry is cleared so nothing of the previous report remains.
    std::memset(slot, 0, sizeof *slot);
  }
  // Copies at most one byte less than the field; the zeroed entry supplies the terminator.
  std::memcpy(slot->volumeName, volumeName, ::strnlen(volumeName, sizeof slot->volumeName - 1));
  slot->volumeNumber = static_cast<uint32_t>(volumeNumber);
  kmx_volume_resync_trustee_report_s& report = slot->report;
  report.fileCount = stats->fileCount;
  report.missingTags = stats->missingTags;
  report.trusteeCount = stats->trusteeCount;
  report.maskCount = stats->maskCount;
  report.messagesSent = stats->messagesSent;
  report.sendFailures = stats->sendFailures;
  report.fileBytes = stats->fileBytes;
  // Elapsed time comes from the given start and end; the other times come from the stats, cut to
  // whole seconds and microseconds.
  ConvertTimeDiffToString(report.elapsedTime, start, end);
  ConvertSecondsToString(report.readTime, static_cast<long>(stats->readSecs),
                         static_cast<long>(stats->readUsecs));
  ConvertSecondsToString(report.maxTrusteeSendTime, static_cast<long>(stats->maxTrusteeSecs),
                         static_cast<long>(stats->maxTrusteeUsecs));
  ConvertSecondsToString(report.maxMaskSendTime, static_cast<long>(stats->maxMaskSecs),
                         static_cast<long>(stats->maxMaskUsecs));
}

void CopyResyncReport(kmx_volume_resync_trustee_report_s* destination,
                      const kmx_volume_resync_trustee_report_s* source) {
  // Copying a report onto itself is a no-op.
  if (destination == nullptr || source == nullptr || destination == source) return;
  destination->fileCount = source->fileCount;
  destination->missingTags = source->missingTags;
  destination->trusteeCount = source->trusteeCount;
  destination->maskCount = source->maskCount;
  destination->messagesSent = source->messagesSent;
  destination->sendFailures = source->sendFailures;
  destination->fileBytes = source->fileBytes;
  std::memcpy(destination->elapsedTime, source->elapsedTime, sizeof source->elapsedTime);
  std::memcpy(destination->readTime, source->readTime, sizeof source->readTime);
  std::memcpy(destination->maxTrusteeSendTime, source->maxTrusteeSendTime,
              sizeof source->maxTrusteeSendTime);
  std::memcpy(destination->maxMaskSendTime, source->maxMaskSendTime,
              sizeof source->maxMaskSendTime);
}

unsigned int KmxlibGetShadowVolume(const char* volumeName, char* shadowName) {
  if (shadowName == nullptr) return kInvalid;
  // Cleared first, so every early return leaves an empty name.
  shadowName[0] = '\0';
  if (volumeName == nullptr) return kInvalid;
  auto info = Information<volume_information_version_4_>(volumeName, 4);
  if (!info) return kInvalid;
  const char* shadow = info->shadow;
  // A volume without a shadow gives success with an empty name.
  if (shadow == nullptr || shadow[0] == '\0') return 0;
  // The last "/"-separated component, final separators aside.
  size_t end = std::strlen(shadow);
  while (end > 0 && shadow[end - 1] == '/') --end;
  // For "a/b/SHD//" end stops after "SHD" and begin after "b/", giving "SHD".
  size_t begin = end;
  while (begin > 0 && shadow[begin - 1] != '/') --begin;
  // A name that doesn't fit is not copied, leaving the empty name while the call still succeeds.
  Put(shadowName, KMX_RESYNC_SHADOW_NAME_SIZE, shadow + begin, end - begin);
  return 0;
}

unsigned int KmxlibTrusteeResync(const char* volumeName) {
  if (volumeName == nullptr) return kInvalid;
  // The kmxserv socket name stays set until the function returns, covering both imports and their
  // sends.
  KmxservSocket socket;
  VolumeTrusteeInfoDotXMLStats_s stats{};
  const timeval start = Now();
  std::string name = volumeName;  // capitalised here, never in the caller's text
  auto info = Information<volume_information_version_2_>(name.c_str(), 1);
  if (!info) return kInvalid;
  const uint32_t wanted = VOLUME_STATUS_ZAF | VOLUME_STATUS_MOUNTED;
  // The volume must have both the ZAF and the mounted status bit set.
  if ((info->status & wanted) != wanted) return kInvalid;
  const int volumeNumber = info->volumeNumber;
  // A failed primary import returns at once, so no shadow is read and nothing is stored in the
  // table.
  if (unsigned int rc = processVolumeTrusteeInfoDotXMLFile(name.data(), &stats, nullptr, nullptr))
    return rc;
  char shadow[KMX_RESYNC_SHADOW_NAME_SIZE];
  if (KmxlibGetShadowVolume(name.c_str(), shadow) == 0 && shadow[0] != '\0') {
    // The shadow volume's file is read into a record of its own and added to the primary's.
    VolumeTrusteeInfoDotXMLStats_s shadowStats{};
    // The shadow's result code is ignored; its trustee records carry the primary's name, and its
    // stats are merged either way.
    processVolumeTrusteeInfoDotXMLFile(shadow, &shadowStats, nullptr, name.c_str());
    Merge(&stats, shadowStats);
  }
  // The end time is taken after the shadow import, and the report is filed under the primary's
  // name and number.
  CopyToStatTable(name.c_str(), volumeNumber, start, Now(), &stats);
  return 0;
}

unsigned int FetchResyncReport(const char* volumeName, kmx_volume_resync_trustee_report_s* report) {
  if (volumeName == nullptr || report == nullptr) return kInvalid;
  auto info = Information<volume_information_version_2_>(volumeName, 1);
  if (!info) return kInvalid;
  if ((info->status & VOLUME_STATUS_ZAF) == 0) return kInvalid;
  const int number = info->volumeNumber;
  // A number outside the table means no stored report rather than an error.
  if (number < 0 || number >= KMX_RESYNC_STAT_SLOTS) return KMX_RESYNC_NO_REPORT;
  kmx_resync_stat_entry_s*& slot = statTable[number];
  if (slot == nullptr) return KMX_RESYNC_NO_REPORT;
  // A stored name that differs, ignoring case, means the entry belongs to another volume that had
  // this number; it is freed and nothing is reported.
  if (::strcasecmp(slot->volumeName, volumeName) != 0) {
    std::free(slot);
    slot = nullptr;
    return KMX_RESYNC_NO_REPORT;
  }
  CopyResyncReport(report, &slot->report);
  return 0;
}

unsigned int KmxlibFetchResyncReport(const char* volumeName,
                                     kmx_volume_resync_trustee_report_s* report) {
  if (volumeName == nullptr || report == nullptr) return kInvalid;
  // Opens the kmxserv socket around the lookup.
  KmxservSocket socket;
  return FetchResyncReport(volumeName, report);
}
