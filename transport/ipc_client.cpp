// One-shot requests: one connection, the 12-byte frame header, the body, the reply.
#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kmx/transport.h"
#include "base/result_codes.h"
#include "transport/frame.h"

int ipcClientActiveCounter = 0;
int ipc_client_rpcs = 0;
int ipc_client_errors = 0;

namespace {

using namespace kmx::codes;

// The library socket name, set by OpenIPCServLib.
char* g_socketName = nullptr;

// Every socket name OpenIPCServLib was given, until CloseIPCServLib.
struct NameCopy {
  NameCopy* next;
  char* text;
};
NameCopy* g_names = nullptr;
std::mutex g_namesLock;

// Most pieces a body travels in.
constexpr int kMaxPieces = 2;

void Bump(int* counter, int delta) { __atomic_add_fetch(counter, delta, __ATOMIC_RELAXED); }

// Sends every byte of the pieces (short transfers continued). 0 or 107.
unsigned int SendAll(int fd, iovec* iov, int count) {
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return kNotConnected;
    size_t done = static_cast<size_t>(sent);
    while (count > 0 && done >= iov->iov_len) {
      done -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + done;
      iov->iov_len -= done;
    }
  }
  return 0;
}

// Receives up to `size` bytes, retrying interrupted calls; -1 on error.
ssize_t Receive(int fd, char* into, size_t size) {
  for (;;) {
    ssize_t got = ::recv(fd, into, size, 0);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

// `reuseAddress` sets SO_REUSEADDR, as IPCClient::Open promises its callers. The option has
// no effect on a Unix-domain client socket, so the one-shot calls save that system call
// (a few per cent of an exchange).
unsigned int Connect(IPCClient& client, const char* name, int timeoutMs, bool withTimeout,
                     bool reuseAddress) {
  client.sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client.sock < 0) return static_cast<unsigned int>(errno);
  if (reuseAddress) {
    int one = 1;
    ::setsockopt(client.sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  if (withTimeout) {
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    ::setsockopt(client.sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  if (!name) name = g_socketName;
  if (!name) return EINVAL;
  sockaddr_un addr;
  addr.sun_family = AF_UNIX;
  addr.sun_path[0] = '\0';
  size_t length = ::strnlen(name, IPC_MAX_SOCKET_NAME + 1);
  if (length > IPC_MAX_SOCKET_NAME) return ENAMETOOLONG;
  std::memcpy(addr.sun_path + 1, name, length);
  socklen_t addrLength = static_cast<socklen_t>(sizeof(sa_family_t) + 1 + length);
  while (::connect(client.sock, reinterpret_cast<sockaddr*>(&addr), addrLength) != 0) {
    if (errno != EINTR) return static_cast<unsigned int>(errno);
  }
  return 0;
}

struct Exchange {
  const char* name;   // null: the library socket name
  unsigned int code;
  iovec body[2];
  int pieces;
  bool withTimeout;
  int timeoutMs;
  bool keepBodyOnStatus;  // hand the body over even when the status is non-zero
};

unsigned int Run(Exchange& ex, unsigned long* replyLength, char** reply) {
  if (reply) *reply = nullptr;
  if (replyLength) *replyLength = 0;
  if (!ex.name && !g_socketName) return EINVAL;

  Bump(&ipcClientActiveCounter, 1);
  Bump(&ipc_client_rpcs, 1);

  unsigned int status = 0;
  unsigned long length = 0;
  char* body = nullptr;
  kmx::FrameRequest frame{ex.name, ex.code, ex.body, ex.pieces, ex.withTimeout, ex.timeoutMs};
  unsigned int rc = kmx::Transfer(frame, &status, &length, &body);
  if (rc == 0 && status != 0) {
    rc = status;
    if (!ex.keepBodyOnStatus) {
      std::free(body);
      body = nullptr;
    }
  }
  if (replyLength && (rc == 0 || status != 0)) *replyLength = length;
  if (reply) {
    *reply = body;
  } else {
    std::free(body);
  }
  if (rc != 0) Bump(&ipc_client_errors, 1);
  Bump(&ipcClientActiveCounter, -1);
  return rc;
}

}  // namespace

namespace kmx {

unsigned int Transfer(const FrameRequest& request, unsigned int* status, unsigned long* length,
                      char** body) {
  *status = 0;
  *length = 0;
  *body = nullptr;
  IPCClient client;
  unsigned int rc =
      Connect(client, request.name, request.timeoutMs, request.withTimeout, false);
  if (rc != 0) return rc;
  unsigned long total = 0;
  for (int i = 0; i < request.count && i < kMaxPieces; ++i) total += request.pieces[i].iov_len;
  IPCRequestHeader head{FRAME_MAGIC, request.code, static_cast<uint32_t>(total)};
  // Header and body leave in one gathered send; on the wire they are header then body.
  iovec iov[1 + kMaxPieces] = {{&head, sizeof head}};
  int count = 1;
  for (int i = 0; i < request.count && i < kMaxPieces; ++i)
    if (request.pieces[i].iov_len) iov[count++] = request.pieces[i];
  rc = SendAll(client.sock, iov, count);
  if (rc != 0) return rc;
  return client.ReceiveReply(status, length, body);
}

}  // namespace kmx

unsigned int IPCClient::Open(const char* name) { return Connect(*this, name, 0, false, true); }

unsigned int IPCClient::OpenWRecvTO(const char* name, int timeoutMs) {
  return Connect(*this, name, timeoutMs, true, true);
}

unsigned int IPCClient::SendHeader(unsigned int code, unsigned long length) {
  IPCRequestHeader head{FRAME_MAGIC, code, static_cast<uint32_t>(length)};
  return Send(sizeof head, reinterpret_cast<const char*>(&head));
}

unsigned int IPCClient::Send(unsigned long length, const char* bytes) {
  if (length == 0) return 0;
  iovec iov{const_cast<char*>(bytes), length};
  return SendAll(sock, &iov, 1);
}

unsigned int IPCClient::ReceiveReply(unsigned int* status, unsigned long* length, char** body) {
  *body = nullptr;
  // One receive takes the header and, for a small reply, the whole body: nothing follows the
  // reply on this connection, so reading ahead takes nothing that isn't ours.
  char first[16384];
  size_t have = 0;
  while (have < sizeof(IPCReplyHeader)) {
    ssize_t got = Receive(sock, first + have, sizeof first - have);
    if (got <= 0) return kNotConnected;
    have += static_cast<size_t>(got);
  }
  IPCReplyHeader head;
  std::memcpy(&head, first, sizeof head);
  if (head.magic != FRAME_MAGIC) return kBadMagic;
  *length = head.length;
  *status = head.status;
  if (head.length == 0) return 0;

  size_t want = head.length;
  char* buffer = static_cast<char*>(std::malloc(want));
  if (!buffer) return ENOMEM;
  size_t got = std::min(have - sizeof head, want);
  std::memcpy(buffer, first + sizeof head, got);
  while (got < want) {
    ssize_t n = Receive(sock, buffer + got, want - got);
    if (n <= 0) {
      // Cut short by the peer or a receive error: the caller gets the whole body or nothing.
      std::free(buffer);
      return kNotConnected;
    }
    got += static_cast<size_t>(n);
  }
  *body = buffer;
  return 0;
}

extern "C" {

unsigned int IPCServRequest(unsigned int code, unsigned long length, const char* request,
                            unsigned long* replyLength, char** reply) {
  Exchange ex{nullptr, code, {{const_cast<char*>(request), length}}, 1, false, 0, false};
  return Run(ex, replyLength, reply);
}

unsigned int IPCServRequestEx(const char* socketName, unsigned int code, unsigned long length,
                              const char* request, unsigned long* replyLength, char** reply) {
  Exchange ex{socketName, code, {{const_cast<char*>(request), length}}, 1, false, 0, false};
  return Run(ex, replyLength, reply);
}

unsigned int IPCServRequestExWRecvTO(const char* socketName, unsigned int code,
                                     unsigned long length, const char* request,
                                     unsigned long* replyLength, char** reply, int timeoutMs) {
  Exchange ex{socketName, code, {{const_cast<char*>(request), length}}, 1, true, timeoutMs, true};
  return Run(ex, replyLength, reply);
}

unsigned int IPCServFragRequest(unsigned int code, unsigned long length1, const char* piece1,
                                unsigned long length2, const char* piece2,
                                unsigned long* replyLength, char** reply) {
  Exchange ex{nullptr,
              code,
              {{const_cast<char*>(piece1), length1}, {const_cast<char*>(piece2), length2}},
              2,
              false,
              0,
              true};
  return Run(ex, replyLength, reply);
}

unsigned int OpenIPCServLib(const char* name) {
  if (!name || !*name) return EINVAL;
  std::lock_guard<std::mutex> hold(g_namesLock);
  // An earlier name stays allocated (a request on another thread may still be reading it),
  // kept on the list of names given; a name given again takes its earlier copy.
  for (NameCopy* n = g_names; n != nullptr; n = n->next) {
    if (std::strcmp(n->text, name) == 0) {
      g_socketName = n->text;
      return 0;
    }
  }
  auto* node = static_cast<NameCopy*>(std::malloc(sizeof(NameCopy)));
  char* copy = ::strdup(name);
  if (!node || !copy) {
    std::free(node);
    std::free(copy);
    return ENOMEM;
  }
  node->text = copy;
  node->next = g_names;
  g_names = node;
  g_socketName = copy;
  return 0;
}

void CloseIPCServLib(void) {
  while (__atomic_load_n(&ipcClientActiveCounter, __ATOMIC_ACQUIRE) != 0) ::usleep(100);
  std::lock_guard<std::mutex> hold(g_namesLock);
  g_socketName = nullptr;
  while (g_names != nullptr) {
    NameCopy* next = g_names->next;
    std::free(g_names->text);
    std::free(g_names);
    g_names = next;
  }
}

}  // extern "C"
