// The management calls over the SET command: read every parameter and the two log levels into
// one record, or set one parameter.
#include <cstring>
#include <vector>

#include "base/result_codes.h"
#include "kmx/server.h"
#include "kmx/set_params.h"
#include "kmx/transport.h"
#include "transport/console.h"

namespace {

using namespace kmx;
using namespace kmx::codes;

constexpr unsigned int kValueTooLong = 261;

// The library socket name for the length of one call.
class ServerSession {
 public:
  ServerSession() : rc_(OpenIPCServLib(KMXSERV_SOCKET_NAME)) {}
  ~ServerSession() { CloseIPCServLib(); }
  ServerSession(const ServerSession&) = delete;
  ServerSession& operator=(const ServerSession&) = delete;
  unsigned int Result() const { return rc_; }

 private:
  unsigned int rc_;
};

// Stores every listed parameter with a value. Entries too long for the buffers (75) are
// stepped over; the first other failure is the end of the list.
void ReadParameters(const Reply& reply, int offset, kmx_server_config_info_t* info) {
  std::vector<char> name(KMX_SET_TEXT_SIZE), value(KMX_SET_TEXT_SIZE);
  for (;;) {
    name[0] = value[0] = '\0';
    unsigned int rc =
        ScanSetCommandReply(reply.text, reply.length, &offset, name.data(), value.data());
    if (rc == kTooLong) continue;
    if (rc != 0) return;
    if (value[0] != '\0') KmxlibCopyServerConfInfo(info, name.data(), value.data());
  }
}

// The storage bridge's log level, then the console tool's.
unsigned int ReadLogLevels(kmx_server_config_info_t* info) {
  int length = 0;
  char get[] = "get";
  char* request = BuildLoggerLevelRequest(&length, get, "kmx2zaf.log");
  if (request == nullptr) return kOutOfMemory;
  unsigned int rc = Run(Exchange{}, request, static_cast<unsigned long>(length),
                        [&](const Reply& reply) {
                          return ScanLoggerLevelReply(reply.text, reply.length,
                                                      info->kmx2zaf_log_level);
                        });
  if (rc != 0) return rc;
  return static_cast<unsigned int>(GetKmxconLoglevel(info->kmxcon_log_level));
}

}  // namespace

unsigned int KmxlibGetServerConfig(kmx_server_config_info_t* info) {
  if (info == nullptr) return kInvalid;
  ServerSession session;
  if (session.Result() != 0) return session.Result();
  int length = 0;
  char* request = BuildSetCommandRequest(&length, 1, 1, nullptr, nullptr);
  if (request == nullptr) return kOutOfMemory;
  unsigned int rc = Run(Exchange{}, request, static_cast<unsigned long>(length),
                        [&](const Reply& reply) {
                          int offset = 0;
                          unsigned int positioned = ScanSetCommandReply(reply.text, reply.length,
                                                                &offset, nullptr, nullptr);
                          if (positioned == 0) ReadParameters(reply, offset, info);
                          return positioned;
                        });
  if (rc != 0) return rc;
  return ReadLogLevels(info);
}

unsigned int KmxlibSetServerConfig(kmx_set_conf_number_t number, char* value) {
  if (value == nullptr) return kInvalid;
  if (::strnlen(value, KMX_SET_VALUE_MAX + 1) > KMX_SET_VALUE_MAX) return kValueTooLong;
  // Only the parameters themselves: not the start marker, the end or anything beyond.
  if (number <= KMX_CONF_START || number >= KMX_CONF_END) return kInvalid;
  const char* name = KmxlibConfGetConfStr(number);
  if (name == nullptr) return kInvalid;
  ServerSession session;
  if (session.Result() != 0) return session.Result();
  int length = 0;
  char* request = BuildSetCommandRequest(&length, 1, 1, const_cast<char*>(name), value);
  if (request == nullptr) return kOutOfMemory;
  return Run(Exchange{}, request, static_cast<unsigned long>(length), [](const Reply& reply) {
    int offset = 0;
    return ScanSetCommandReply(reply.text, reply.length, &offset, nullptr, nullptr);
  });
}
