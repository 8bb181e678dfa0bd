// The process-wide Logger: a record of state and operation pointers. Callers outside the
// library call through the record, so its layout and the order of its operations are fixed.
//
// Output goes to a log file (mode 0) or to syslog (mode 3). Lines carry a level mark and the
// local time ("[! 2024-01-31 13:05:59] ..."); a line of level n is written while level >= n,
// the three dumps while level >= 5. The log file is kept below maxFileSize: a write that
// would take it past the limit first renames the file to "<name>.1" (replacing an older
// backup) and goes on in a fresh file.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "kmx/export.h"

// Levels as stored in Logger::level.
enum LoggerLevel {
  LOG_LEVEL_NOTHING = 0,
  LOG_LEVEL_ERROR = 1,
  LOG_LEVEL_WARNING = 2,
  LOG_LEVEL_INFO = 3,
  LOG_LEVEL_DEBUG = 4,
  LOG_LEVEL_DUMP = 5,
  LOG_LEVEL_EVERYTHING = 6,
};

// Output modes of Logger::setMode.
enum LoggerMode {
  LOG_MODE_FILE = 0,       // (also 9 and above) reopen the log file, leave syslog
  LOG_MODE_BACKUP = 1,     // accepted, no effect
  LOG_MODE_TRUNCATE = 2,   // accepted, no effect
  LOG_MODE_SYSLOG = 3,     // close the file, send every line to syslog
  LOG_MODE_FLAG_OFF = 4,   // clear bit 0 of flags
  LOG_MODE_FLAG_ON = 5,    // set bit 0 of flags
  LOG_MODE_RESET = 8,      // truncate the open log file to 0 bytes
};

// Sizes of the two name buffers.
constexpr size_t LOGGER_FILE_NAME_SIZE = 271;
constexpr size_t LOGGER_LOG_NAME_SIZE = 255;
// Default maximum size of the log file.
constexpr int64_t LOGGER_DEFAULT_MAX_FILE_SIZE = 0x1000000;
// initMarker of an initialised instance.
constexpr int LOGGER_INIT_MARKER = 255;

struct Logger {
  int level;
  int64_t maxFileSize;
  int64_t fileSize;       // end position when the file was opened; 0 after a truncation
  int initMarker;         // 255 while initialised
  int mode;               // last mode stored by setMode
  int flags;              // 2 after init; bit 0 set by mode 5, cleared by mode 4
  int truncateCount;      // truncations made by mode 8
  int syslogActive;       // 1 while output goes to syslog
  int fileOpen;           // 1 while the log file is open
  FILE* stream;
  // The 23 operations, in slot order.
  void (*debug)(const char* format, ...);                          // 1: level 4
  void (*debugIn)(const char* context, const char* format, ...);   // 2
  void (*info)(const char* format, ...);                           // 3: level 3
  void (*infoIn)(const char* context, const char* format, ...);    // 4
  void (*warning)(const char* format, ...);                        // 5: level 2
  void (*warningIn)(const char* context, const char* format, ...); // 6
  void (*error)(const char* format, ...);                          // 7: level 1
  void (*errorIn)(const char* context, const char* format, ...);   // 8
  void (*setLevel)(int level);                                     // 9
  void (*raiseLevel)(void);                                        // 10
  void (*lowerLevel)(void);                                        // 11
  int (*openFile)(char* name);                                     // 12: 0, 12, 22 or 2
  void (*closeFile)(void);                                         // 13
  int (*flush)(void);                                              // 14
  int64_t (*getStreamSize)(void);                                  // 15
  void (*deinit)(void);                                            // 16
  void (*dump)(const char* format, ...);                           // 17: "<dump>"
  void (*dumpText)(const void* text, unsigned int length);         // 18: "<ldump len=..>"
  void (*dumpHex)(const unsigned char* bytes, unsigned int length);  // 19: "<bdump len=..>"
  void (*writeAlways)(const char* format, ...);                    // 20: any level
  void (*syslogAndFile)(const char* format, ...);                  // 21: syslog and file
  int (*setMode)(int mode);                                        // 22: always 0
  int (*extra)(void);                                              // 23: returns 0
  char* fileName;  // heap buffer of 271 bytes
  char* logName;   // heap buffer of 255 bytes: the file name up to its first '.'
};

#define KMX_LOGGER_SLOT(n) (56 + ((n) - 1) * sizeof(void*))
static_assert(offsetof(Logger, level) == 0);
static_assert(offsetof(Logger, maxFileSize) == 8);
static_assert(offsetof(Logger, fileSize) == 16);
static_assert(offsetof(Logger, initMarker) == 24);
static_assert(offsetof(Logger, mode) == 28);
static_assert(offsetof(Logger, flags) == 32);
static_assert(offsetof(Logger, truncateCount) == 36);
static_assert(offsetof(Logger, syslogActive) == 40);
static_assert(offsetof(Logger, fileOpen) == 44);
static_assert(offsetof(Logger, stream) == 48);
static_assert(offsetof(Logger, debug) == KMX_LOGGER_SLOT(1));
static_assert(offsetof(Logger, debugIn) == KMX_LOGGER_SLOT(2));
static_assert(offsetof(Logger, info) == KMX_LOGGER_SLOT(3));
static_assert(offsetof(Logger, infoIn) == KMX_LOGGER_SLOT(4));
static_assert(offsetof(Logger, warning) == KMX_LOGGER_SLOT(5));
static_assert(offsetof(Logger, warningIn) == KMX_LOGGER_SLOT(6));
static_assert(offsetof(Logger, error) == KMX_LOGGER_SLOT(7));
static_assert(offsetof(Logger, errorIn) == KMX_LOGGER_SLOT(8));
static_assert(offsetof(Logger, setLevel) == KMX_LOGGER_SLOT(9));
static_assert(offsetof(Logger, raiseLevel) == KMX_LOGGER_SLOT(10));
static_assert(offsetof(Logger, lowerLevel) == KMX_LOGGER_SLOT(11));
static_assert(offsetof(Logger, openFile) == KMX_LOGGER_SLOT(12));
static_assert(offsetof(Logger, closeFile) == KMX_LOGGER_SLOT(13));
static_assert(offsetof(Logger, flush) == KMX_LOGGER_SLOT(14));
static_assert(offsetof(Logger, getStreamSize) == KMX_LOGGER_SLOT(15));
static_assert(offsetof(Logger, deinit) == KMX_LOGGER_SLOT(16));
static_assert(offsetof(Logger, dump) == KMX_LOGGER_SLOT(17));
static_assert(offsetof(Logger, dumpText) == KMX_LOGGER_SLOT(18));
static_assert(offsetof(Logger, dumpHex) == KMX_LOGGER_SLOT(19));
static_assert(offsetof(Logger, writeAlways) == KMX_LOGGER_SLOT(20));
static_assert(offsetof(Logger, syslogAndFile) == KMX_LOGGER_SLOT(21));
static_assert(offsetof(Logger, setMode) == KMX_LOGGER_SLOT(22));
static_assert(offsetof(Logger, extra) == KMX_LOGGER_SLOT(23));
static_assert(offsetof(Logger, fileName) == KMX_LOGGER_SLOT(24));
static_assert(offsetof(Logger, logName) == KMX_LOGGER_SLOT(25));
static_assert(sizeof(Logger) == KMX_LOGGER_SLOT(26));
#undef KMX_LOGGER_SLOT

extern "C" {
// The process-wide instance. Its operations are usable before Logger_init (they do nothing
// then: level 0, no file).
KMX_API extern Logger _my_local_instance;
// A Logger that is never null and does nothing: all fields 0; openFile, setMode and extra
// return -1, getStreamSize 0.
KMX_API extern Logger _dummy_logger_instance;
}

// The process-wide instance (&_my_local_instance).
KMX_API Logger* Logger_getInstance();
// Initialises the instance once (level, file opened when fileName is non-null) and returns
// it; a later call returns it unchanged until Logger_deinit.
KMX_API Logger* Logger_init(const char* fileName, int level);
// Flushes and closes the file, releases the names, marks the instance uninitialised.
KMX_API void Logger_deinit();
// Flushes the log stream: the fflush result, 0 without a stream.
KMX_API int Logger_flushstream();
// Size of the log file (its end position), 0 without a stream.
KMX_API int64_t Logger_getStreamSize();
// A "[- time] " line whatever the level (syslog at debug priority in syslog mode).
KMX_API void Logger_writeAlways(const char* format, va_list args);
// "[Info]<message>" to syslog at info priority in every mode (message cut at 2047 bytes),
// and a "[- time] " line to the file when one is open.
KMX_API void Logger_SyslogAndFile(const char* format, va_list args);
// "[L time] text" to the file whatever the level; the text at debug priority in syslog mode.
KMX_API void Logger_errormessage(const char* text);
// Opens path for appending and reading ("a+"); maxSize is not used. Null on failure.
KMX_API FILE* OpenFileStream(char* path, long maxSize);
// Truncates the stream's file to 0 bytes: 0, or the errno of the failing step.
KMX_API int TruncateFileStream(FILE* stream);
