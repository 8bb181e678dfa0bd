/*
 * Implements the Logger callbacks as free functions that append to the live recorder's lines. The
 * constructor fills every slot of its Logger record and makes itself the live recorder; the
 * destructor detaches it only while it is still live. Formatted calls become "kind:text" or
 * "kind:context: text", while the two dump calls store raw bytes after "dump:" or "hex:".
 * Operations that don't log are stubs returning zero, and Of filters the lines by kind prefix.
 */
#include "support/recording_logger.h"

#include <cstdarg>
#include <cstdio>

namespace kmxtest {
namespace {

// The operations have no context argument: one recorder is live at a time.
RecordingLogger* g_live = nullptr;
// Null when no recorder is live; each writer then drops its line.
std::vector<std::string>* Lines() { return g_live ? &g_live->lines : nullptr; }

void Record(const char* kind, const char* context, const char* format, va_list args) {
  auto* lines = Lines();
  if (!lines) return;
  // Output longer than 8191 characters is truncated by vsnprintf.
  char text[8192];
  std::vsnprintf(text, sizeof text, format, args);
  std::string line = std::string(kind) + ":";
  // Record("error", "net", "rc=%d", 5) gives "error:net: rc=5"; without a context, "error:rc=5".
  if (context) line += std::string(context) + ": ";
  lines->push_back(line + text);
}

// Each use defines a plain writer and an "In" variant taking a context; the attribute covers
// variants no slot uses.
#define KMX_LINE(fn, kind)                             \
  void fn(const char* format, ...) {                   \
    va_list a;                                         \
    va_start(a, format);                               \
    Record(kind, nullptr, format, a);                  \
    va_end(a);                                         \
  }                                                    \
  [[maybe_unused]] void fn##In(const char* context, const char* format, ...) { \
    va_list a;                                         \
    va_start(a, format);                               \
    Record(kind, context, format, a);                  \
    va_end(a);                                         \
  }
// syslogAndFile shares Always below, so both record as "always".
KMX_LINE(Debug, "debug")
KMX_LINE(Info, "info")
KMX_LINE(Warning, "warning")
KMX_LINE(Error, "error")
KMX_LINE(Dump, "dumpf")
KMX_LINE(Always, "always")
#undef KMX_LINE

void DumpText(const void* text, unsigned int length) {
  if (auto* lines = Lines())
    lines->push_back("dump:" + std::string(static_cast<const char*>(text), length));
}
void DumpHex(const unsigned char* bytes, unsigned int length) {
  if (auto* lines = Lines())
    lines->push_back("hex:" + std::string(reinterpret_cast<const char*>(bytes), length));
}
void SetLevel(int) {}
void NoArgs() {}
int OpenFile(char*) { return 0; }
int Flush() { return 0; }
int64_t Size() { return 0; }
int SetMode(int) { return 0; }
int Extra() { return 0; }

}  // namespace

RecordingLogger::RecordingLogger() {
  record_.level = 6;
  record_.debug = Debug;
  record_.debugIn = DebugIn;
  record_.info = Info;
  record_.infoIn = InfoIn;
  record_.warning = Warning;
  record_.warningIn = WarningIn;
  record_.error = Error;
  record_.errorIn = ErrorIn;
  record_.setLevel = SetLevel;
  record_.raiseLevel = NoArgs;
  record_.lowerLevel = NoArgs;
  record_.openFile = OpenFile;
  record_.closeFile = NoArgs;
  record_.flush = Flush;
  record_.getStreamSize = Size;
  record_.deinit = NoArgs;
  record_.dump = Dump;
  record_.dumpText = DumpText;
  record_.dumpHex = DumpHex;
  record_.writeAlways = Always;
  record_.syslogAndFile = Always;
  record_.setMode = SetMode;
  record_.extra = Extra;
  // The newest recorder wins; an earlier one still alive gets no more lines.
  g_live = this;
}

RecordingLogger::~RecordingLogger() {
  // The check keeps an older recorder's destruction from detaching a newer live one.
  if (g_live == this) g_live = nullptr;
}

std::vector<std::string> RecordingLogger::Of(const std::string& kind) const {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind(kind + ":", 0) == 0) out.push_back(l.substr(kind.size() + 1));
  return out;
}

}  // namespace kmxtest
