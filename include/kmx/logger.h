// The process-wide Logger: a record of state and operation pointers. Callers outside the
// library call through the record, so its layout and the order of its operations are fixed.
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

struct Logger {
  int level;
  int64_t maxFileSize;
  int64_t fileSize;
  int initMarker;
  int mode;
  int flags;
  int truncateCount;
  int syslogActive;
  int fileOpen;
  FILE* stream;
  // The 23 operations, in slot order.
  void (*debug)(const char* format, ...);
  void (*debugIn)(const char* context, const char* format, ...);
  void (*info)(const char* format, ...);
  void (*infoIn)(const char* context, const char* format, ...);
  void (*warning)(const char* format, ...);
  void (*warningIn)(const char* context, const char* format, ...);
  void (*error)(const char* format, ...);
  void (*errorIn)(const char* context, const char* format, ...);
  void (*setLevel)(int level);
  void (*raiseLevel)(void);
  void (*lowerLevel)(void);
  int (*openFile)(char* name);
  void (*closeFile)(void);
  int (*flush)(void);
  int64_t (*getStreamSize)(void);
  void (*deinit)(void);
  void (*dump)(const char* format, ...);
  void (*dumpText)(const void* text, unsigned int length);
  void (*dumpHex)(const unsigned char* bytes, unsigned int length);
  void (*writeAlways)(const char* format, ...);
  void (*syslogAndFile)(const char* format, ...);
  int (*setMode)(int mode);
  int (*extra)(void);
  char* fileName;  // heap buffer of 271 bytes
  char* logName;   // heap buffer of 255 bytes
};

static_assert(offsetof(Logger, level) == 0);
static_assert(offsetof(Logger, maxFileSize) == 8);
static_assert(offsetof(Logger, fileSize) == 16);
static_assert(offsetof(Logger, initMarker) == 24);
static_assert(offsetof(Logger, fileOpen) == 44);
static_assert(offsetof(Logger, stream) == 48);
static_assert(offsetof(Logger, debug) == 56);
static_assert(offsetof(Logger, extra) == 56 + 22 * sizeof(void*));
static_assert(offsetof(Logger, fileName) == 56 + 23 * sizeof(void*));
static_assert(sizeof(Logger) == 56 + 25 * sizeof(void*));
