// Request transport: the 12-byte frame, one connection per request, the library socket name.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "kmx/export.h"

// Frame magic, first field of every request and reply header.
constexpr unsigned int FRAME_MAGIC = 0xFEDCBA98u;

// Request codes (second field of the request header).
constexpr unsigned int IPC_REQ_CONSOLE = 0xDEADBEEFu;          // XML console request, kmxserv
constexpr unsigned int IPC_REQ_TRUSTEE_INFO = 0xBEEFFEEDu;     // trustee record, kmxserv
constexpr unsigned int IPC_REQ_RPC_TRANSACTION = 0xBED22DEBu;  // RPC record, kmxserv
constexpr unsigned int IPC_REQ_ZAF_SHADOW_INFO = 0xFADEBAD0u;  // shadow query, kmx2zaf
constexpr unsigned int IPC_REQ_ZAF_CONTROL = 0xFADE2BADu;      // storage control, kmx2zaf
constexpr unsigned int IPC_REQ_CSI = 0x7777DDDDu;              // article service

// The daemons' abstract socket names.
#define KMXSERV_SOCKET_NAME "/tmp/.kmxserv"
#define KMX2ZAF_SOCKET_NAME "/tmp/.kmx2zaf"

// Longest socket name the abstract address holds.
constexpr unsigned int IPC_MAX_SOCKET_NAME = 106;

// Request header as sent: three host-order 32-bit fields.
struct IPCRequestHeader {
  uint32_t magic;
  uint32_t code;
  uint32_t length;
};
static_assert(sizeof(IPCRequestHeader) == 12);
static_assert(offsetof(IPCRequestHeader, code) == 4 && offsetof(IPCRequestHeader, length) == 8);

// Reply header as received.
struct IPCReplyHeader {
  uint32_t magic;
  uint32_t length;
  uint32_t status;
};
static_assert(sizeof(IPCReplyHeader) == 12);
static_assert(offsetof(IPCReplyHeader, length) == 4 && offsetof(IPCReplyHeader, status) == 8);

// One connection to a daemon. The descriptor is -1 while none is open; the destructor
// closes it.
class IPCClient {
 public:
  int sock = -1;

  IPCClient() = default;
  ~IPCClient() {
    if (sock >= 0) ::close(sock);
  }
  IPCClient(const IPCClient&) = delete;
  IPCClient& operator=(const IPCClient&) = delete;

  // Connects to the abstract name (the library socket name when name is null).
  // 0, or the errno of socket/connect.
  KMX_API unsigned int Open(const char* name);
  // As Open, with a receive timeout of timeoutMs milliseconds set before connecting.
  KMX_API unsigned int OpenWRecvTO(const char* name, int timeoutMs);
  // Sends the 12-byte request header (length cut to 32 bits). 0 or 107.
  KMX_API unsigned int SendHeader(unsigned int code, unsigned long length);
  // Sends every byte, continuing short transfers. 0, or 107 when a send fails.
  KMX_API unsigned int Send(unsigned long length, const char* bytes);
  // Receives the reply header and body. On success *body is a malloc'd buffer of *length
  // bytes (null for length 0). 107 when the header or the body does not arrive whole,
  // 53 for a wrong magic, 12 when the buffer can't be allocated; no body then.
  KMX_API unsigned int ReceiveReply(unsigned int* status, unsigned long* length, char** body);
};

extern "C" {

// Requests in flight (atomic), requests started, requests failed.
KMX_API extern int ipcClientActiveCounter;
KMX_API extern int ipc_client_rpcs;
KMX_API extern int ipc_client_errors;

// One request on the library socket name. On success *reply is malloc'd (null for an
// empty reply), the caller frees it. A non-zero reply status is the result (reply null).
KMX_API unsigned int IPCServRequest(unsigned int code, unsigned long length, const char* request,
                                    unsigned long* replyLength, char** reply);
// As IPCServRequest, on the given name (the library socket name when null).
KMX_API unsigned int IPCServRequestEx(const char* socketName, unsigned int code,
                                      unsigned long length, const char* request,
                                      unsigned long* replyLength, char** reply);
// As IPCServRequestEx with a receive timeout; with a non-zero status the body stays in *reply.
KMX_API unsigned int IPCServRequestExWRecvTO(const char* socketName, unsigned int code,
                                             unsigned long length, const char* request,
                                             unsigned long* replyLength, char** reply,
                                             int timeoutMs);
// One request on the library socket name whose body is two pieces under one header; with a
// non-zero status the body stays in *reply.
KMX_API unsigned int IPCServFragRequest(unsigned int code, unsigned long length1,
                                        const char* piece1, unsigned long length2,
                                        const char* piece2, unsigned long* replyLength,
                                        char** reply);

// Sets the library socket name (a copy). 22 for a null or empty name, 12 without memory.
KMX_API unsigned int OpenIPCServLib(const char* name);
// Waits until no request is in flight, then clears the library socket name.
KMX_API void CloseIPCServLib(void);

}  // extern "C"
