// The persistent request client: one client with its own log for many requests.
//
// An IPCClientBase remembers one daemon's socket name, counts its own requests and failures,
// and sets up the process-wide Logger with a log file and a level (optionally the "LOG_LEVEL"
// key of a configuration file). Each Request is one connection with the 12-byte frame, as the
// one-shot calls make it; no connection stays open between requests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kmx/export.h"
#include "kmx/logger.h"

// The levels Init takes, as the Logger has them (LOG_LEVEL_NOTHING .. LOG_LEVEL_EVERYTHING).
enum LogLevels {
  IPC_LOG_NOTHING = 0,
  IPC_LOG_ERROR = 1,
  IPC_LOG_WARNING = 2,
  IPC_LOG_INFO = 3,
  IPC_LOG_DEBUG = 4,
  IPC_LOG_DUMP = 5,
  IPC_LOG_EVERYTHING = 6,
};

// Size of the socket name field: names of at most 4095 bytes are kept (longer ones are cut
// there). A name the abstract address can't hold (over 106 bytes) fails each request with
// ENAMETOOLONG.
constexpr size_t IPC_CLIENT_SOCKET_NAME_SIZE = 4096;

class IPCClientBase {
 public:
  char socketName[IPC_CLIENT_SOCKET_NAME_SIZE];  // empty until Init
  int32_t descriptor;     // -1; requests open their own connections
  int32_t initialised;    // 1 after Init, 0 after Close
  uint32_t requestCount;  // requests started (plain increments)
  uint32_t errorCount;    // requests that failed (plain increments)
  uint32_t inFlight;      // requests running now (atomic); Close waits for 0
  Logger* logger;         // the process-wide Logger once Init had a log file, else null

  KMX_API IPCClientBase();

  // Remembers the socket name (the first Init's name is kept), sets the Logger up on logFile
  // at `level` when a log file is given and no logger is set yet, and, when configFile
  // exists, applies its "LOG_LEVEL" value (default "WARNING"; an empty value is WARNING) and
  // logs the start. 0, or the configuration reader's result.
  KMX_API unsigned int Init(const char* socketName, char* configFile, char* logFile,
                            LogLevels level);

  // One request with the caller's code on the socket name. On success *reply is malloc'd
  // (null for an empty reply), the caller frees it. A non-zero reply status is the result and
  // the body stays in *reply for the caller to free. Otherwise the connect/send/receive
  // failure (the reply is null then). Failures raise errorCount and are logged.
  KMX_API unsigned int Request(unsigned int code, unsigned long length, const char* request,
                               unsigned long* replyLength, char** reply);

  // Waits for the requests in flight, forgets the socket name and closes the log file (the
  // process-wide Logger stays initialised). Nothing before Init or after an earlier Close.
  KMX_API void Close();
};

static_assert(offsetof(IPCClientBase, descriptor) == 4096);
static_assert(offsetof(IPCClientBase, initialised) == 4100);
static_assert(offsetof(IPCClientBase, requestCount) == 4104);
static_assert(offsetof(IPCClientBase, errorCount) == 4108);
static_assert(offsetof(IPCClientBase, inFlight) == 4112);
static_assert(offsetof(IPCClientBase, logger) == 4120);
static_assert(sizeof(IPCClientBase) == 4128);
