// The management API for security: per-volume enforcement, the server-wide MFA, encryption
// and cipher settings, both enforcement states and the details report as a new tree. Each
// call holds the library socket name on kmxserv for its own requests; nothing is logged.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/result_codes.h"
#include "kmx/security.h"
#include "transport/console.h"

namespace kmx::sec {
namespace {

using namespace kmx::codes;

// Which state GetKMXServerSecurityStatus reads.
constexpr int kMfaState = 0;
constexpr int kEncryptionState = 1;

// Longest grace time, in hours.
constexpr unsigned int kMaxGraceTime = 72;

constexpr char kEnforce[] = "enforce";
constexpr char kEnforceMfa[] = "Enforce-MFA ";
constexpr char kEncrypt[] = "encrypt ";
constexpr char kCipherStrength[] = "cipher-strength ";

// The five options of a command; "%u" stands for the grace time.
struct Options {
  const char* option[5];
};

// One server-wide setting value: its options and, for a value the current state may refuse,
// the refusal.
struct SettingValue {
  const char* value;
  Options options;
  bool gated;
};

const SettingValue kMfaValues[] = {
    {"Yes", {{"Yes", "Yes", "%u", "disable", "disable"}}, true},
    {"No", {{"No", "No", "No", "disable", "disable"}}, false},
};

const SettingValue kEncryptionValues[] = {
    {"enforce", {{"enforce", "Yes", "%u", "disable", "disable"}}, true},
    {"enable", {{"enable", "Yes", "Yes", "disable", "disable"}}, false},
    {"disable", {{"disable", "No", "No", "disable", "disable"}}, false},
};

const char* const kStrengths[] = {"low", "medium", "high"};

// The state refuses the change: encryption state 2 or 3 (1004), MFA state 1 or 2 (1005).
unsigned int Refusal(int which, unsigned int state) {
  if (which == kEncryptionState) return state == 2 || state == 3 ? KMX_SEC_ENCRYPTION_REFUSED : 0;
  return state == 1 || state == 2 ? KMX_SEC_MFA_REFUSED : 0;
}

// Sends a command and hands back only the transport's result.
unsigned int SendCommand(const char* command, const Options& options, const char* graceTime) {
  char* texts[5];
  for (int i = 0; i < 5; ++i) {
    const char* option = options.option[i];
    texts[i] = const_cast<char*>(std::strcmp(option, "%u") == 0 ? graceTime : option);
  }
  return IPCSecurity(command, texts, nullptr, nullptr, nullptr, nullptr);
}

// The daemon's outcome of a volume enforcement command as the caller's result.
unsigned int VolumeOutcome(int outcome) {
  switch (outcome) {
    case -1:
      return kInvalid;
    case 0:
      return KMX_SEC_VOLUME_OUTCOME_0;
    case 1:
      return KMX_SEC_VOLUME_OUTCOME_1;
    case 2:
      return KMX_SEC_VOLUME_OUTCOME_2;
    default:
      return kOk;
  }
}

unsigned int VolumeEnforcement(char* volumeName, int which, const char* action) {
  if (volumeName == nullptr) return kInvalid;
  KmxservSocket socket;
  if (socket.Result() != 0) return socket.Result();
  unsigned int state = 0;
  // A state nobody answered is no state: the query's failure goes back as it is.
  unsigned int rc = GetKMXServerSecurityStatus(which, &state);
  if (rc != 0) return rc;
  if (unsigned int refused = Refusal(which, state)) return refused;
  if (which == kEncryptionState && state == 0) return KMX_SEC_SERVER_ENCRYPTION_OFF;

  char* options[5] = {const_cast<char*>("volume"), const_cast<char*>("Yes"),
                      const_cast<char*>(which == kEncryptionState ? "/e" : "/m"),
                      const_cast<char*>(action), volumeName};
  unsigned int check = 0;
  unsigned int length = 0;
  char* reply = nullptr;
  rc = IPCSecurity(kEnforce, options, &check, &length, &reply, nullptr);
  if (rc != 0) return rc;
  std::unique_ptr<char, decltype(&std::free)> owned(reply, &std::free);
  // The daemon's result code is a value here, not an error: only the outcome text counts.
  if (check != 0 || reply == nullptr || length == 0) return kOk;
  int outcome = 0;
  rc = ScanSecurityEnforceReply(reply, static_cast<int>(length), &outcome);
  if (rc != 0) return rc;
  return VolumeOutcome(outcome);
}

// A server-wide setting: the value from its table, the state gate, then the command.
template <size_t N>
unsigned int ServerSetting(const char* value, unsigned int graceTime, int which,
                           const char* command, const SettingValue (&values)[N]) {
  if (value == nullptr || graceTime > kMaxGraceTime) return kInvalid;
  const SettingValue* chosen = nullptr;
  for (const SettingValue& candidate : values)
    if (std::strcmp(value, candidate.value) == 0) chosen = &candidate;
  if (chosen == nullptr) return kInvalid;
  KmxservSocket socket;
  if (socket.Result() != 0) return socket.Result();
  unsigned int state = 0;
  unsigned int rc = GetKMXServerSecurityStatus(which, &state);
  if (rc != 0) return rc;
  if (chosen->gated)
    if (unsigned int refused = Refusal(which, state)) return refused;
  char grace[16];
  std::snprintf(grace, sizeof grace, "%u", graceTime);
  return SendCommand(command, chosen->options, grace);
}

template <typename Get>
unsigned int NewDetails(KmxSecDetails_s** details, Get get) {
  if (details == nullptr) return kInvalid;
  *details = nullptr;
  auto* tree = static_cast<KmxSecDetails_s*>(std::calloc(1, sizeof(KmxSecDetails_s)));
  if (tree == nullptr) return kOutOfMemory;
  KmxservSocket socket;
  unsigned int rc = get(tree);
  if (rc != 0) {
    KmxlibFreeSecurityDetails(tree);
    return rc;
  }
  *details = tree;
  return kOk;
}

}  // namespace
}  // namespace kmx::sec

using namespace kmx;
using namespace kmx::sec;

unsigned int KmxlibEnforceEncToVolume(char* volumeName) {
  return VolumeEnforcement(volumeName, kEncryptionState, "/a");
}

unsigned int KmxlibDisableEncToVolume(char* volumeName) {
  return VolumeEnforcement(volumeName, kEncryptionState, "/r");
}

unsigned int KmxlibEnforceMFAToVolume(char* volumeName) {
  return VolumeEnforcement(volumeName, kMfaState, "/a");
}

unsigned int KmxlibDisableMFAToVolume(char* volumeName) {
  return VolumeEnforcement(volumeName, kMfaState, "/r");
}

unsigned int KmxlibChangeKmxServerMFASetting(char* value, unsigned int graceTime) {
  return ServerSetting(value, graceTime, kMfaState, kEnforceMfa, kMfaValues);
}

unsigned int KmxlibChangeKmxServerEncryptSetting(char* value, unsigned int graceTime) {
  return ServerSetting(value, graceTime, kEncryptionState, kEncrypt, kEncryptionValues);
}

unsigned int KmxlibChangeKmxServerCipherStrength(char* value) {
  if (value == nullptr) return kInvalid;
  bool known = false;
  for (const char* strength : kStrengths) known = known || std::strcmp(value, strength) == 0;
  if (!known) return kInvalid;
  KmxservSocket socket;
  if (socket.Result() != 0) return socket.Result();
  const Options options{{value, "No", "disable", "disable", "disable"}};
  return SendCommand(kCipherStrength, options, nullptr);
}

void KmxlibGetServerSecurityConf(unsigned int* encryptionState, unsigned int* mfaState) {
  if (encryptionState) *encryptionState = 0;
  if (mfaState) *mfaState = 0;
  if (encryptionState == nullptr && mfaState == nullptr) return;
  KmxservSocket socket;
  if (socket.Result() != 0) return;
  if (encryptionState) GetKMXServerSecurityStatus(kEncryptionState, encryptionState);
  if (mfaState) GetKMXServerSecurityStatus(kMfaState, mfaState);
}

unsigned int KmxlibGetSecurityDetails(KmxSecDetails_s** details, int withServerConfig) {
  return NewDetails(details, [&](KmxSecDetails_s* tree) {
    return GetSecurityDetails(nullptr, tree, withServerConfig);
  });
}

unsigned int KmxlibGetSharesSecurityDetails(int volumeCount, char** volumeNames, int pageNum,
                                            int size, KmxSecDetails_s** details) {
  return NewDetails(details, [&](KmxSecDetails_s* tree) {
    return GetSharesSecurityDetails(nullptr, volumeCount, volumeNames, pageNum, size, tree);
  });
}
