// Storage control requests to the bridge: each one is sent on "/tmp/.kmx2zaf" with the
// control request code, and its reply is checked and walked as the table below says.
#include "kmx/storage_bridge.h"
#include "storage_bridge/control_text.h"
#include "transport/console.h"
#include "base/result_codes.h"

namespace kmx::zaf {
namespace {

using namespace kmx::codes;
constexpr char kSendFailed[] = "%s: IPCServRequestEx() rc=%d";

// The bridge's channel. `who` names the function in the log lines.
Exchange Bridge(Logger* log, const char* who) {
  Exchange how;
  how.log = log;
  how.socketName = KMX2ZAF_SOCKET_NAME;
  how.code = IPC_REQ_ZAF_CONTROL;
  how.who = who;
  how.sendFailed = kSendFailed;
  return how;
}

// Filter commands whose reply is neither dumped nor checked: only the transport's result.
Exchange FilterCommand(Logger* log, const char* who, const char* sendFailed) {
  Exchange how = Bridge(log, who);
  how.sendFailed = sendFailed;
  how.dumpReply = false;
  how.checkError = false;
  return how;
}

unsigned int SendFilterWord(Logger* log, const char* who, const char* word) {
  int length = 0;
  char* request = BuildControlFilter(&length, word);
  return Run(FilterCommand(log, who, nullptr), request, static_cast<unsigned long>(length));
}

}  // namespace
}  // namespace kmx::zaf

using namespace kmx;
using namespace kmx::zaf;

unsigned int IPCZAFControlList(ZAFControlListFunc callback, void* context, Logger* log,
                               int which) {
  if (which == 0) which = ZAF_LIST_BOTH;
  int length = 0;
  char* request = BuildControlList(&length, which);
  // The walk makes the error check itself: its failures have their own log lines.
  Exchange how = Bridge(log, "IPCZAFControlList");
  how.checkError = false;
  return Run(how, request, static_cast<unsigned long>(length), [&](const Reply& reply) {
    return WalkControlList(reply.text, reply.length, which, callback, context, log);
  });
}

unsigned int IPCZAFControlAction(Logger* log, int action, char* volumeName) {
  if ((action & (ZAF_ACTION_REMOVE | ZAF_ACTION_CREATE)) == 0 || volumeName == nullptr)
    return kInvalid;
  int length = 0;
  char* request = BuildControlAction(&length, action, volumeName);
  return Run(Bridge(log, "IPCZAFControlAction"), request, static_cast<unsigned long>(length));
}

unsigned int IPCZAFControlActionGetMountPoint(Logger* log, char* volumeName, char* mountPoint) {
  if (mountPoint == nullptr) return kInvalid;
  mountPoint[0] = '\0';
  if (volumeName == nullptr) return kInvalid;
  int length = 0;
  char* request = BuildControlActionGetMountPoint(&length, volumeName);
  return Run(Bridge(log, "IPCZAFControlActionGetMountPoint"), request,
             static_cast<unsigned long>(length), [&](const Reply& reply) {
               return ScanMountPoint(reply.text, reply.length, mountPoint);
             });
}

unsigned int IPCZAFControlFilterReset(Logger* log) {
  return SendFilterWord(log, "IPCZAFControlFilterReset", kReset);
}

unsigned int IPCZAFControlFilterOff(Logger* log) {
  return SendFilterWord(log, "IPCZAFControlFilterOff", kOff);
}

unsigned int IPCZAFControlFilterList(ZAFControlFilterFunc callback, void* context, Logger* log) {
  int length = 0;
  char* request = BuildControlFilter(&length, kList);
  Exchange how = Bridge(log, "IPCZAFControlFilterList");
  how.checkFailed = "%s: CheckForError() rc=%d";
  return Run(how, request, static_cast<unsigned long>(length), [&](const Reply& reply) {
    return WalkFilterList(reply.text, reply.length, callback, context, log);
  });
}

unsigned int IPCZAFControlFilterSet(Logger* log, const char* name, int value) {
  if (name == nullptr) return kInvalid;
  int length = 0;
  char* request = BuildControlFilterSet(&length, const_cast<char*>(name), value);
  return Run(FilterCommand(log, "IPCZAFControlFilterSet", kSendFailed), request,
             static_cast<unsigned long>(length));
}
