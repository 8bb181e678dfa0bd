// The one-connection frame exchange under every request: connect to a name, send the header
// and the body pieces in one gathered send, receive the reply. It moves no counter and logs
// nothing; the callers (the one-shot calls, the persistent client) keep their own books.
#pragma once

#include <sys/uio.h>

namespace kmx {

struct FrameRequest {
  const char* name;  // the socket name; null: the library socket name (22 when none is set)
  unsigned int code;
  const iovec* pieces;  // the body, in pieces sent back to back; empty pieces are skipped
  int count;
  bool withTimeout = false;
  int timeoutMs = 0;
};

// 0 with the reply's status in *status and its body (malloc'd, null for an empty body) in
// *body, whatever the status; or the connect/send/receive failure, with no body.
unsigned int Transfer(const FrameRequest& request, unsigned int* status, unsigned long* length,
                      char** body);

}  // namespace kmx
