// The persistent request client: its own counters and log around the shared frame exchange.
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "kmx/config.h"
#include "kmx/ipc_client.h"
#include "kmx/logging.h"
#include "kmx/transport.h"
#include "base/result_codes.h"
#include "transport/frame.h"

namespace {

// IPCClientBase wraps kmx::Transfer. Init records the socket name, sets up an optional logger and
// applies LOG_LEVEL from a config file. Request sends one framed body, hands the reply to the
// caller or frees it, and counts requests and errors. Close waits until no Request is in flight,
// then clears the name and lets go of the logger. inFlight and the shared ipcClientActiveCounter
// change only through the atomic helpers, so Close can poll inFlight while requests finish on
// other threads.
constexpr char kLevelKey[] = "LOG_LEVEL";
constexpr char kDefaultLevel[] = "WARNING";

// These are atomic increments and decrements with acquire-release ordering, overloaded for the
// unsigned and int counters.
void Raise(uint32_t* counter) { __atomic_add_fetch(counter, 1, __ATOMIC_ACQ_REL); }
void Lower(uint32_t* counter) { __atomic_sub_fetch(counter, 1, __ATOMIC_ACQ_REL); }
void Raise(int* counter) { __atomic_add_fetch(counter, 1, __ATOMIC_ACQ_REL); }
void Lower(int* counter) { __atomic_sub_fetch(counter, 1, __ATOMIC_ACQ_REL); }

// The start time as asctime writes it, without its line feed.
void StartTime(time_t when, char* out, size_t size) {
  // out is empty on any failure, so the caller can log it either way.
  out[0] = '\0';
  tm local{};
  char text[64];
  if (!::localtime_r(&when, &local) || !::asctime_r(&local, text)) return;
  size_t n = ::strnlen(text, sizeof text - 1);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
  if (n >= size) n = size - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

IPCClientBase::IPCClientBase()
    : descriptor(-1), initialised(0), requestCount(0), errorCount(0), inFlight(0),
      logger(nullptr) {
  socketName[0] = '\0';
}

unsigned int IPCClientBase::Init(const char* name, char* configFile, char* logFile,
                                 LogLevels level) {
  time_t started = ::time(nullptr);
  // The name is taken only on the first Init after construction or Close, and later calls keep it.
  // It is cut to sizeof socketName - 1 bytes, and a null name stores an empty one.
  if (!initialised) {
    initialised = 1;
    size_t n = name ? ::strnlen(name, sizeof socketName - 1) : 0;
    std::memcpy(socketName, name ? name : "", n);
    socketName[n] = '\0';
  }
  // A logger is created only by the first Init that passes a log file.
  if (logFile && !logger) {
    logger = Logger_init(logFile, 1);
    logger->setLevel(level);
    // Logger_init may have opened the file already: close it first, so that opening it
    // again doesn't leave a second stream behind.
    logger->closeFile();
    logger->openFile(logFile);
  }
  unsigned int rc = 0;
  int exists = 0;
  // rc becomes ReadConfigFileValue's result only when the config file is confirmed to exist;
  // otherwise Init returns 0.
  if (configFile && ConfigFileExists(configFile, &exists) == 0 && exists) {
    char value[64] = "";
    int size = sizeof value;
    rc = ReadConfigFileValue(configFile, kLevelKey, value, &size, kDefaultLevel);
    if (logger) {
      // An empty value falls back to WARNING; any other text goes to ProcessLogLevel.
      if (value[0] == '\0')
        logger->setLevel(LOG_LEVEL_WARNING);
      else
        ProcessLogLevel(value);
      char when[64];
      StartTime(started, when, sizeof when);
      logger->info("... libquintara started %s", when);
      logger->info("... log level = %d", logger->level);
    }
  }
  return rc;
}

unsigned int IPCClientBase::Request(unsigned int code, unsigned long length, const char* request,
                                    unsigned long* replyLength, char** reply) {
  ++requestCount;
  Raise(&ipcClientActiveCounter);
  Raise(&inFlight);
  // The outputs are cleared first, so every failure path leaves them null and 0.
  if (reply) *reply = nullptr;
  if (replyLength) *replyLength = 0;

  iovec body{const_cast<char*>(request), length};
  kmx::FrameRequest frame{socketName, code, &body, 1};
  unsigned int status = 0;
  unsigned long received = 0;
  char* text = nullptr;
  unsigned int rc = kmx::Transfer(frame, &status, &received, &text);
  // A non-zero rc means the exchange itself failed. Otherwise status is the server's own code, and
  // a non-zero status becomes the return value even though the reply has already been passed on.
  if (rc != 0) {
    if (logger) logger->error("IPCServRequestEx open/send/received failed rc=%d", rc);
    ++errorCount;
  } else {
    if (replyLength) *replyLength = received;
    // With reply given, the caller takes ownership of a buffer that std::free releases; otherwise
    // it is freed here.
    if (reply)
      *reply = text;
    else
      std::free(text);
    if (status != 0) {
      ++errorCount;
      if (logger) logger->error("IPCServRequestEx clientErr=%d", status);
      rc = status;
    }
  }
  // The connection is closed by now, whatever the outcome. inFlight goes last: once Close
  // sees it at 0, this request has handed everything over.
  Lower(&ipcClientActiveCounter);
  Lower(&inFlight);
  return rc;
}

void IPCClientBase::Close() {
  if (!initialised) return;
  initialised = 0;
  while (__atomic_load_n(&inFlight, __ATOMIC_ACQUIRE) != 0) ::usleep(100);
  descriptor = -1;
  socketName[0] = '\0';
  if (logger) {
    // The file is closed and the pointer dropped, so a later Init with a log file creates a new
    // logger.
    logger->closeFile();
    logger = nullptr;
  }
}
