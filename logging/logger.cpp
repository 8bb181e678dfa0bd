// The process-wide Logger: level lines, dumps, file and syslog output, output modes.
#include <errno.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "kmx/logger.h"

namespace {

// Every operation reaches the one process-wide instance through this, so the functions below
// change that instance's fields even when they are called through the pointers of a copy of it.
Logger& Log() { return _my_local_instance; }

// Level marks of the line prefixes.
constexpr char kMarkError = '!';
constexpr char kMarkWarning = 'W';
constexpr char kMarkInfo = 'i';
constexpr char kMarkDebug = 'D';
constexpr char kMarkDump = '*';
// Lines from writeAlways and syslogAndFile carry kMarkAlways, Logger_errormessage lines carry
// kMarkLibrary, and all three dump forms carry kMarkDump.
constexpr char kMarkAlways = '-';
constexpr char kMarkLibrary = 'L';

// syslogAndFile formats into a buffer of this size; longer messages are cut.
constexpr size_t kSyslogAndFileSize = 2048;

// Null formats and texts become "", so vsyslog, vfprintf and fputs are never handed a null
// pointer.
const char* OrEmpty(const char* text) { return text ? text : ""; }

// True only while syslog is off and a stream is open; the reset mode of SetMode uses it so that it
// never truncates anything while syslog is active.
bool FileMode() { return !Log().syslogActive && Log().stream != nullptr; }

// The line prefix "[<mark> %F %T] " with the current local time, and its length.
struct Prefix {
  char text[64];
  size_t length;
  explicit Prefix(char mark) {
    // The stamp starts empty, so when localtime_r or strftime fails the prefix still comes out as
    // "[D ] ".
    char stamp[40] = "";
    time_t now = ::time(nullptr);
    struct tm local;
    if (!::localtime_r(&now, &local) || ::strftime(stamp, sizeof stamp, "%F %T", &local) == 0)
      stamp[0] = '\0';
    // With mark 'D' and a 19-character stamp this gives "[", "D", " ", the stamp and "] ", which
    // is 24 bytes.
    int n = std::snprintf(text, sizeof text, "[%c %s] ", mark, stamp);
    // snprintf reports the length it wanted, not what it wrote, so the length is clamped to sizeof
    // text - 1 and never counts bytes that were cut; a negative result counts as 0.
    length = n < 0 ? 0 : (static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n)
                                                                 : sizeof text - 1);
  }
};

// Bytes the formatted message will take.
size_t FormattedLength(const char* format, va_list args) {
  va_list copy;
  // vsnprintf uses up a va_list, so it measures a copy and the caller can still hand args to
  // vfprintf afterwards.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

// Counts the decimal digits, with 0 counted as one digit; for example 160 gives 3.
size_t Digits(unsigned long long value) {
  size_t n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

// Stores a freshly opened stream as the log file: permission bits 0, fileOpen, fileSize.
void AdoptStream(FILE* stream) {
  Logger& log = Log();
  ::fchmod(::fileno(stream), 0);
  log.stream = stream;
  log.fileOpen = 1;
  log.fileSize = 0;
  // A stream opened in "a+" mode reads from the start, so it seeks to the end to measure what the
  // file already holds; a failed seek or an empty file leaves fileSize at 0.
  if (::fseeko(stream, 0, SEEK_END) == 0) {
    off_t end = ::ftello(stream);
    if (end > 0) log.fileSize = end;
  }
}

// The log file is full: it becomes "<name>.1" (replacing an older backup) and the log goes
// on in a fresh file. When it can't be renamed it is emptied instead, so it stays bounded.
void StartFreshFile() {
  Logger& log = Log();
  // Holds the name cut to LOGGER_FILE_NAME_SIZE - 1 characters, plus ".1" and the terminator.
  char backup[LOGGER_FILE_NAME_SIZE + 2];
  std::snprintf(backup, sizeof backup, "%.*s.1", static_cast<int>(LOGGER_FILE_NAME_SIZE - 1),
                log.fileName);
  std::fclose(log.stream);
  log.stream = nullptr;
  log.fileOpen = 0;
  // The stream is closed before the rename, and rename replaces any existing "<name>.1".
  bool moved = std::rename(log.fileName, backup) == 0;
  // When the rename failed, the name still refers to the full file, which is why it is emptied
  // below.
  FILE* fresh = OpenFileStream(log.fileName, 0);
  // When the reopen fails the log is left without a stream, and every later write is dropped until
  // a file is opened again.
  if (!fresh) return;
  if (!moved) TruncateFileStream(fresh);
  AdoptStream(fresh);
}

// Makes room for a block of `size` bytes in the log file, starting a fresh file when the
// block would take the file past maxFileSize. True when the block may be written.
bool MakeRoom(unsigned long long size) {
  Logger& log = Log();
  if (!log.stream) return false;
  // No limit or no stored name means no rotation, so any block may be written.
  if (log.maxFileSize <= 0 || !log.fileName || log.fileName[0] == '\0') return true;
  std::fflush(log.stream);
  struct stat st;
  // Flushing first lets fstat see the buffered bytes; an empty file never rotates, so a single
  // block larger than maxFileSize still goes into it.
  if (::fstat(::fileno(log.stream), &st) != 0 || st.st_size <= 0) return true;
  unsigned long long current = static_cast<unsigned long long>(st.st_size);
  // With maxFileSize 1000 and a file of 950 bytes, a 50-byte block fits exactly (1000), while a
  // 60-byte block (1010) starts a fresh file.
  if (current + size <= static_cast<unsigned long long>(log.maxFileSize)) return true;
  StartFreshFile();
  // False only when the fresh file could not be opened.
  return log.stream != nullptr;
}

// A line "<prefix>[<context>: ]<message>\n" in file mode, the message alone at debug
// priority in syslog mode.
void WriteLine(char mark, const char* context, const char* format, va_list args) {
  Logger& log = Log();
  format = OrEmpty(format);
  // In syslog mode the mark, time and context are dropped, and every level goes out at LOG_DEBUG.
  if (log.syslogActive) {
    ::vsyslog(LOG_DEBUG, format, args);
    return;
  }
  if (!log.stream) return;
  Prefix prefix(mark);
  // The 2 counts the ": " written after the context.
  size_t contextLength = context ? std::strlen(context) + 2 : 0;
  // With a 24-byte prefix, context "net" (3 + 2), a 10-byte message and the newline, the block is
  // 40 bytes.
  if (!MakeRoom(prefix.length + contextLength + FormattedLength(format, args) + 1)) return;
  std::fputs(prefix.text, log.stream);
  if (context) {
    std::fputs(context, log.stream);
    std::fputs(": ", log.stream);
  }
  std::vfprintf(log.stream, format, args);
  std::fputc('\n', log.stream);
  std::fflush(log.stream);
}

void LevelLine(int lineLevel, char mark, const char* context, const char* format,
               va_list args) {
  // A line goes out only when the current level is at least the line's own level.
  if (Log().level < lineLevel) return;
  WriteLine(mark, context, format, args);
}

// ---- slots 1 to 8: level lines ----
#define KMX_LEVEL_LINE(name, lineLevel, mark)                  \
  void name(const char* format, ...) {                         \
    va_list args;                                              \
    va_start(args, format);                                    \
    LevelLine(lineLevel, mark, nullptr, format, args);         \
    va_end(args);                                              \
  }                                                            \
  void name##In(const char* context, const char* format, ...) { \
    va_list args;                                              \
    va_start(args, format);                                    \
    LevelLine(lineLevel, mark, context ? context : "(null)", format, args); \
    va_end(args);                                              \
  }
// Each use defines name and nameIn; nameIn writes "(null)" for a null context, so the line still
// shows a context field.
KMX_LEVEL_LINE(Debug, LOG_LEVEL_DEBUG, kMarkDebug)
KMX_LEVEL_LINE(Info, LOG_LEVEL_INFO, kMarkInfo)
KMX_LEVEL_LINE(Warning, LOG_LEVEL_WARNING, kMarkWarning)
KMX_LEVEL_LINE(Error, LOG_LEVEL_ERROR, kMarkError)
#undef KMX_LEVEL_LINE

// ---- slots 9 to 11: the level ----
void SetLevel(int level) { Log().level = level; }

void RaiseLevel() {
  // Clamped at LOG_LEVEL_EVERYTHING, so calls made at the bound change nothing.
  if (Log().level < LOG_LEVEL_EVERYTHING) ++Log().level;
}

void LowerLevel() {
  // Clamped at LOG_LEVEL_NOTHING in the same way.
  if (Log().level > LOG_LEVEL_NOTHING) --Log().level;
}

// ---- slots 12 to 16: the file ----
int OpenFile(char* name) {
  Logger& log = Log();
  // The name buffer is allocated by Logger_init and freed by Deinit; outside that span every open
  // is refused with 12.
  if (!log.fileName) {
    std::fputs("*f_output_filename == NULL\n", stderr);
    return 12;
  }
  // A null name reopens the stored name, and gives 22 when none is stored.
  if (!name) {
    if (log.fileName[0] == '\0') {
      std::fputs("filename == NULL\n", stderr);
      return 22;
    }
    name = log.fileName;
  }
  // The name is kept for reopening and rotating the file: one that does not fit is refused
  // rather than cut (a cut name would later open a different file).
  size_t length = ::strnlen(name, LOGGER_FILE_NAME_SIZE);
  // A name of LOGGER_FILE_NAME_SIZE characters or more leaves no room for the terminator.
  if (length >= LOGGER_FILE_NAME_SIZE) {
    std::fputs("filename too long\n", stderr);
    return 22;
  }
  // The name is copied first because it may be log.fileName itself, which is overwritten below.
  char path[LOGGER_FILE_NAME_SIZE];
  std::memcpy(path, name, length);
  path[length] = '\0';

  // The new stream is opened before the old one is closed, so a failure leaves the current file
  // and its name in place.
  FILE* stream = OpenFileStream(path, static_cast<long>(log.maxFileSize));
  if (!stream) {
    std::fprintf(stderr, "f_open(%s) == NULL\n", path);
    return 2;
  }
  if (log.stream) std::fclose(log.stream);  // a file left open by the caller
  log.stream = nullptr;
  AdoptStream(stream);
  std::memcpy(log.fileName, path, length + 1);
  // logName is the path up to its first dot, capped at LOGGER_LOG_NAME_SIZE - 1 bytes:
  // "server.log" gives "server", and "./run.log" gives "" because the dot is at position 0.
  if (log.logName) {
    size_t cut = std::min(length, LOGGER_LOG_NAME_SIZE - 1);
    const char* dot = static_cast<const char*>(std::memchr(path, '.', cut));
    if (dot) cut = static_cast<size_t>(dot - path);
    std::memcpy(log.logName, path, cut);
    log.logName[cut] = '\0';
  }
  return 0;
}

void CloseFile() {
  Logger& log = Log();
  if (log.stream) {
    std::fflush(log.stream);
    std::fclose(log.stream);
  }
  // Can be called with no file open; it then only resets the fields.
  log.stream = nullptr;
  log.fileOpen = 0;
}

// Returns 0 with no stream, otherwise what fflush returns (EOF when it fails).
int Flush() { return Log().stream ? std::fflush(Log().stream) : 0; }

int64_t GetStreamSize() {
  FILE* stream = Log().stream;
  if (!stream) return 0;
  std::fflush(stream);
  // A failed seek and an empty file both give 0, so 0 alone does not tell them apart.
  if (::fseeko(stream, 0, SEEK_END) != 0) return 0;
  off_t end = ::ftello(stream);
  return end < 0 ? 0 : static_cast<int64_t>(end);
}

void Deinit() {
  Logger& log = Log();
  // The name buffers are freed after the close; OpenFile then returns 12 until Logger_init runs
  // again.
  CloseFile();
  std::free(log.fileName);
  log.fileName = nullptr;
  std::free(log.logName);
  log.logName = nullptr;
  if (log.syslogActive) ::closelog();
  log.syslogActive = 0;
  // A zero marker lets the next Logger_init set everything up afresh.
  log.initMarker = 0;
}

// ---- slots 17 to 19: dumps ----
void Dump(const char* format, ...) {
  Logger& log = Log();
  // All three dump forms are written only at LOG_LEVEL_DUMP or above.
  if (log.level < LOG_LEVEL_DUMP) return;
  format = OrEmpty(format);
  va_list args;
  va_start(args, format);
  // Syslog gets the formatted text without the <dump> wrapper.
  if (log.syslogActive) {
    ::vsyslog(LOG_DEBUG, format, args);
  } else if (log.stream) {
    static const char kOpen[] = "<dump>\n";
    static const char kClose[] = "\n</dump>\n";
    Prefix prefix(kMarkDump);
    // The size counts the prefix, "<dump>\n", the message and "\n</dump>\n"; the sizeof - 1 terms
    // leave out each terminator.
    if (MakeRoom(prefix.length + sizeof kOpen - 1 + FormattedLength(format, args) +
                 sizeof kClose - 1)) {
      std::fputs(prefix.text, log.stream);
      std::fputs(kOpen, log.stream);
      std::vfprintf(log.stream, format, args);
      std::fputs(kClose, log.stream);
      std::fflush(log.stream);
    }
  }
  va_end(args);
}

void DumpText(const void* text, unsigned int length) {
  Logger& log = Log();
  if (log.level < LOG_LEVEL_DUMP) return;
  // A null text is treated as an empty one.
  if (!text) length = 0;
  if (log.syslogActive) {
    // The text need not end in a terminator, so a terminated copy is made, and "%s" keeps any '%'
    // in it from being read as a format.
    size_t size = static_cast<size_t>(length) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (!copy) return;
    if (length) std::memcpy(copy, text, length);
    copy[length] = '\0';
    ::syslog(LOG_DEBUG, "%s", copy);
    std::free(copy);
    return;
  }
  if (!log.stream) return;
  static const char kClose[] = "\n</ldump>\n";
  Prefix prefix(kMarkDump);
  char open[48];
  // The len attribute is the number of raw bytes that follow, which may include zero bytes.
  int openLength = std::snprintf(open, sizeof open, "<ldump len=\"%u\">\n", length);
  if (!MakeRoom(prefix.length + static_cast<size_t>(openLength) + length + sizeof kClose - 1))
    return;
  std::fputs(prefix.text, log.stream);
  std::fputs(open, log.stream);
  if (length) std::fwrite(text, 1, length, log.stream);
  std::fputs(kClose, log.stream);
  std::fflush(log.stream);
}

// Bytes of a hex dump's rows: "[%08u]  " labels at 0, 16, 32, ... and "%02x " per byte.
unsigned long long HexRowsLength(unsigned int length) {
  // Each byte prints as "%02x ", 3 bytes; the labels are counted below.
  unsigned long long total = 3ull * length;
  // DumpHex prints a label at offset 0 and another after every 16th byte, which gives labels at
  // each multiple of 16 up to length.
  for (unsigned long long offset = 0; offset <= length; offset += 16) {
    size_t digits = Digits(offset);
    // A label is max(8, digits) plus "[" and "]  "; every label except the first is preceded by
    // "\n". For length 20: 60 bytes of hex, plus 12 and 13 for the labels at 0 and 16, is 85.
    total += (digits < 8 ? 8 : digits) + 4 + (offset ? 1 : 0);  // "[", "]  ", "\n"
  }
  return total;
}

void DumpHex(const unsigned char* bytes, unsigned int length) {
  Logger& log = Log();
  // Hex dumps have no syslog form: in syslog mode, or for null or empty input, nothing is written.
  if (log.level < LOG_LEVEL_DUMP || log.syslogActive || !log.stream || !bytes || !length)
    return;
  static const char kClose[] = "\n</bdump>\n";
  Prefix prefix(kMarkDump);
  char open[48];
  // The leading "\n" puts the dump on the line after the prefix.
  int openLength = std::snprintf(open, sizeof open, "\n<bdump len=\"%u\">\n", length);
  if (!MakeRoom(prefix.length + static_cast<size_t>(openLength) + HexRowsLength(length) +
                sizeof kClose - 1))
    return;
  std::fputs(prefix.text, log.stream);
  std::fputs(open, log.stream);
  std::fprintf(log.stream, "[%08u]  ", 0u);
  for (unsigned int i = 0; i < length; ++i) {
    std::fprintf(log.stream, "%02x ", bytes[i]);
    if ((i + 1) % 16 == 0) std::fprintf(log.stream, "\n[%08u]  ", i + 1);
  }
  std::fputs(kClose, log.stream);
  std::fflush(log.stream);
}

// ---- slots 20 to 23 ----
void WriteAlways(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Writes at any level; there is no level check on this path.
  Logger_writeAlways(format, args);
  va_end(args);
}

void SyslogAndFile(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Logger_SyslogAndFile(format, args);
  va_end(args);
}

// Reopens the stored file name after syslog or a closed file; a failure leaves no stream.
void ReopenFile() {
  Logger& log = Log();
  // Any stream still open is closed first, so the file is never held twice.
  CloseFile();
  if (!log.fileName || log.fileName[0] == '\0') return;
  FILE* stream = OpenFileStream(log.fileName, static_cast<long>(log.maxFileSize));
  if (stream) AdoptStream(stream);
}

int SetMode(int mode) {
  Logger& log = Log();
  switch (mode) {
    // These modes are accepted and change nothing, not even the stored mode.
    case LOG_MODE_BACKUP:
    case LOG_MODE_TRUNCATE:
    case 6:
    case 7:
      break;
    case LOG_MODE_SYSLOG: {
      // openlog keeps the pointer: the name must outlive the call.
      static char ident[LOGGER_FILE_NAME_SIZE];
      CloseFile();
      // The ident is "[<logName>]", with logName capped at LOGGER_LOG_NAME_SIZE - 1 characters.
      std::snprintf(ident, sizeof ident, "[%.*s]", static_cast<int>(LOGGER_LOG_NAME_SIZE - 1),
                    OrEmpty(log.logName));
      ::openlog(ident, LOG_PID, LOG_USER);
      log.syslogActive = 1;
      log.mode = LOG_MODE_SYSLOG;
      break;
    }
    case LOG_MODE_FLAG_OFF:
      // These two modes touch only bit 0 of flags.
      log.flags &= ~1;
      break;
    case LOG_MODE_FLAG_ON:
      log.flags |= 1;
      break;
    case LOG_MODE_RESET:
      // Truncates only in file mode; fileSize and truncateCount change only when the truncation
      // succeeds.
      if (FileMode() && TruncateFileStream(log.stream) == 0) {
        log.fileSize = 0;
        ++log.truncateCount;
      }
      break;
    default:  // 0, 9 and above: back to the log file
      // When the reopen fails, the mode is still stored and lines are dropped until a file opens.
      log.mode = mode;
      if (log.syslogActive) {
        ::closelog();
        log.syslogActive = 0;
      }
      ReopenFile();
      break;
  }
  // Every mode returns 0, unknown values included.
  return 0;
}

int Extra() { return 0; }

// Being constexpr lets the instances be constinit; every data field starts at zero and only the
// function pointers are set.
constexpr Logger Operations() {
  Logger log{};
  log.debug = Debug;
  log.debugIn = DebugIn;
  log.info = Info;
  log.infoIn = InfoIn;
  log.warning = Warning;
  log.warningIn = WarningIn;
  log.error = Error;
  log.errorIn = ErrorIn;
  log.setLevel = SetLevel;
  log.raiseLevel = RaiseLevel;
  log.lowerLevel = LowerLevel;
  log.openFile = OpenFile;
  log.closeFile = CloseFile;
  log.flush = Flush;
  log.getStreamSize = GetStreamSize;
  log.deinit = Deinit;
  log.dump = Dump;
  log.dumpText = DumpText;
  log.dumpHex = DumpHex;
  log.writeAlways = WriteAlways;
  log.syslogAndFile = SyslogAndFile;
  log.setMode = SetMode;
  log.extra = Extra;
  return log;
}

// ---- the Logger that does nothing ----
void NoLine(const char*, ...) {}
void NoContextLine(const char*, const char*, ...) {}
void NoLevel(int) {}
void Nothing() {}
int NoFile(char*) { return -1; }
int NoFlush() { return 0; }
int64_t NoSize() { return 0; }
void NoText(const void*, unsigned int) {}
void NoBytes(const unsigned char*, unsigned int) {}
int NoMode(int) { return -1; }
int NoExtra() { return -1; }

// The file, mode and extra operations return -1, so a caller can tell that nothing happened; every
// other operation does nothing.
constexpr Logger DummyOperations() {
  Logger log{};
  log.debug = NoLine;
  log.debugIn = NoContextLine;
  log.info = NoLine;
  log.infoIn = NoContextLine;
  log.warning = NoLine;
  log.warningIn = NoContextLine;
  log.error = NoLine;
  log.errorIn = NoContextLine;
  log.setLevel = NoLevel;
  log.raiseLevel = Nothing;
  log.lowerLevel = Nothing;
  log.openFile = NoFile;
  log.closeFile = Nothing;
  log.flush = NoFlush;
  log.getStreamSize = NoSize;
  log.deinit = Nothing;
  log.dump = NoLine;
  log.dumpText = NoText;
  log.dumpHex = NoBytes;
  log.writeAlways = NoLine;
  log.syslogAndFile = NoLine;
  log.setMode = NoMode;
  log.extra = NoExtra;
  return log;
}

}  // namespace

// Usable before Logger_init: the operations are there, the level is 0 and no file is open.
constinit Logger _my_local_instance = Operations();
// None of its operations touch _my_local_instance.
constinit Logger _dummy_logger_instance = DummyOperations();

Logger* Logger_getInstance() { return &_my_local_instance; }

Logger* Logger_init(const char* fileName, int level) {
  Logger& log = Log();
  // A second call returns the instance unchanged and ignores its arguments.
  if (log.initMarker != 0) return &log;
  // Every field is reset, which also clears any level set before init.
  log = Operations();
  log.initMarker = LOGGER_INIT_MARKER;
  log.flags = 2;
  log.level = level;
  log.logName = static_cast<char*>(std::calloc(LOGGER_LOG_NAME_SIZE, 1));
  // Failing to get logName is not fatal; OpenFile then skips filling it in, and the syslog ident
  // uses "".
  if (!log.logName) std::fputs("logname == NULL", stderr);
  log.maxFileSize = LOGGER_DEFAULT_MAX_FILE_SIZE;
  log.fileSize = 0;
  log.fileName = static_cast<char*>(std::calloc(LOGGER_FILE_NAME_SIZE, 1));
  // Without the name buffer no file can be opened, now or later (OpenFile returns 12).
  if (!log.fileName) {
    std::fputs("f_output_filename == NULL", stderr);
    return &log;
  }
  // The result is ignored: a failed open is reported on stderr and leaves the log without a file.
  if (fileName) OpenFile(const_cast<char*>(fileName));
  return &log;
}

void Logger_deinit() { Deinit(); }

int Logger_flushstream() { return Flush(); }

int64_t Logger_getStreamSize() { return GetStreamSize(); }

void Logger_writeAlways(const char* format, va_list args) {
  Logger& log = Log();
  format = OrEmpty(format);
  if (log.syslogActive) {
    ::vsyslog(LOG_DEBUG, format, args);
    return;
  }
  // Lines from this path carry kMarkAlways and no context.
  WriteLine(kMarkAlways, nullptr, format, args);
}

void Logger_SyslogAndFile(const char* format, va_list args) {
  Logger& log = Log();
  char text[kSyslogAndFileSize];
  // The message is formatted once into a buffer, so syslog and the file get the same text, cut at
  // 2047 bytes.
  if (std::vsnprintf(text, sizeof text, OrEmpty(format), args) < 0) text[0] = '\0';
  ::syslog(LOG_INFO, "[Info]%s", text);
  // The file gets the line too whenever a stream is open; in syslog mode SetMode has closed it, so
  // only syslog gets it.
  if (!log.stream) return;
  Prefix prefix(kMarkAlways);
  if (!MakeRoom(prefix.length + std::strlen(text) + 1)) return;
  std::fputs(prefix.text, log.stream);
  std::fputs(text, log.stream);
  std::fputc('\n', log.stream);
  std::fflush(log.stream);
}

void Logger_errormessage(const char* text) {
  Logger& log = Log();
  text = OrEmpty(text);
  if (log.syslogActive) {
    ::syslog(LOG_DEBUG, "%s", text);
    return;
  }
  if (!log.stream) return;
  // Like WriteLine in file mode, but the text is written as is rather than used as a format.
  Prefix prefix(kMarkLibrary);
  if (!MakeRoom(prefix.length + std::strlen(text) + 1)) return;
  std::fputs(prefix.text, log.stream);
  std::fputs(text, log.stream);
  std::fputc('\n', log.stream);
  std::fflush(log.stream);
}

FILE* OpenFileStream(char* path, long /*maxSize*/) {
  // In "a+" mode the file is created when missing, reads start at the beginning, and every write
  // goes to the end; maxSize is not used here.
  if (!path) return nullptr;
  return std::fopen(path, "a+e");  // not inherited by programs the process runs
}

int TruncateFileStream(FILE* stream) {
  if (!stream) return EINVAL;
  // Flushing first keeps buffered bytes from landing after the truncation; each failure returns
  // errno, and a null stream returns EINVAL.
  if (std::fflush(stream) != 0) return errno;
  if (::ftruncate(::fileno(stream), 0) != 0) return errno;
  if (::fseeko(stream, 0, SEEK_SET) != 0) return errno;
  return 0;
}
