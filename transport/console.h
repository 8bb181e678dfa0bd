// The request exchange that every request family shares: build the text, dump it, send it,
// dump the reply, check it for an error result, scan it, release both buffers.
// A family describes its departures (socket, log words, no error check) in an Exchange and
// passes its scan as a callable; the plumbing lives here once.
#pragma once

#include <cstdarg>
#include <cstdlib>
#include <memory>

#include "kmx/logger.h"
#include "kmx/transport.h"

namespace kmx {

// A request text in a malloc'd buffer of fixed or growing capacity. Every Add either fits
// whole or marks the text failed (a fixed buffer that is full, or memory that ran out);
// Release then hands out null. Nothing is ever written past the buffer.
class RequestText {
 public:
  explicit RequestText(size_t capacity, size_t growStep = 0);
  ~RequestText() { std::free(text_); }
  RequestText(const RequestText&) = delete;
  RequestText& operator=(const RequestText&) = delete;

  bool Add(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Opens an envelope with the caller's process id: <root pid="N">.
  bool OpenWithPid(const char* root);
  // Makes room for `more` bytes beyond the text (growing buffers only); false when it can't.
  bool Reserve(size_t more);
  bool Ok() const { return text_ != nullptr; }
  size_t Length() const { return length_; }
  // The text and its length (without a terminating zero); null when anything failed.
  char* Release(unsigned int* length);
  char* Release(int* length);

 private:
  void Fail();
  char* text_ = nullptr;
  size_t capacity_ = 0;
  size_t length_ = 0;
  size_t growStep_ = 0;
};

// How one request travels and how its failures are told.
struct Exchange {
  Logger* log = nullptr;
  const char* socketName = nullptr;  // null: the library socket name (IPCServRequest)
  unsigned int code = IPC_REQ_CONSOLE;
  // The function named by the log formats below that start with "%s".
  const char* who = nullptr;
  // Logged with Logger.error on a transport failure, with `who` first when it is set.
  const char* sendFailed = "IPCServRequest rc=%d";
  // Logged with Logger.error when the error check fails (null: not logged).
  const char* checkFailed = nullptr;
  bool dumpRequest = true;  // false: only the reply is dumped
  bool dumpReply = true;
  bool checkError = true;
  // Receives the daemon's error text (may be null), cut to errorTextSize bytes with its
  // terminating zero; 0 stands for the 256-byte buffers the management functions pass.
  char* errorText = nullptr;
  size_t errorTextSize = 0;
};

// Room for the longest error text the check produces: value, space, description.
constexpr size_t kErrorTextMax = 528;
constexpr size_t kDefaultErrorTextSize = 256;

// A received reply: the bytes and their length, not zero-terminated.
struct Reply {
  char* text;
  int length;
};

// The error check of a reply: CheckForError's result. errorText (may be null) receives the
// daemon's error text cut to errorTextSize bytes with its terminating zero (0: 256 bytes).
unsigned int CheckReply(char* text, unsigned long length, char* errorText, size_t errorTextSize);

// Sends `request` (released here, also when null: then 12) and, on success, releases the
// reply after `scan`. Returns the transport result, the error check's result, or scan's.
unsigned int SendRequest(const Exchange& how, char* request, unsigned long length,
                         Reply* reply);

template <typename Scan>
unsigned int Run(const Exchange& how, char* request, unsigned long length, Scan&& scan) {
  Reply reply{};
  unsigned int rc = SendRequest(how, request, length, &reply);
  if (rc != 0) return rc;
  std::unique_ptr<char, decltype(&std::free)> owned(reply.text, &std::free);
  return scan(reply);
}

// The exchange without a scan: the transport's or the error check's result.
inline unsigned int Run(const Exchange& how, char* request, unsigned long length) {
  return Run(how, request, length, [](const Reply&) { return 0u; });
}

// The management functions' hold on the library socket name: kmxserv's name for the length of
// the call, cleared again however the call ends. Result() is OpenIPCServLib's, for the calls
// that stop when the name can't be set.
class KmxservSocket {
 public:
  KmxservSocket() : rc_(OpenIPCServLib(KMXSERV_SOCKET_NAME)) {}
  ~KmxservSocket() { CloseIPCServLib(); }
  KmxservSocket(const KmxservSocket&) = delete;
  KmxservSocket& operator=(const KmxservSocket&) = delete;
  unsigned int Result() const { return rc_; }

 private:
  unsigned int rc_;
};

// Logs through `log` when it is set; a format starting with "%s" gets `who` first.
void LogError(Logger* log, const char* who, const char* format, int rc);

}  // namespace kmx
