// The management API for security against a scripted kmxserv: the state query and the
// command of each call in order, the state gates, the outcome of a volume command, the
// value checks, and the details report as a new tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "security/texts.h"
#include "support/fake_peer.h"

using kmxtest::PeerReply;
using sectest::Command;
using sectest::Opt;
using sectest::SecurityReply;
using sectest::StateReply;

namespace {

// Every gated call first sends one of these two state queries, and the reply's state decides
// whether its command follows.
const std::string kEncryptionQuery = Command("Get-Enforce-ENCRYPT", Opt("securityOpt", "Get-Enforce"));
const std::string kMfaQuery = Command("Get-Enforce-MFA", Opt("securityOpt", "Get-Enforce"));

std::string Outcome(const std::string& text) {
  return SecurityReply("<securityReply>" + text + "</securityReply>");
}

// The management calls set and clear the library socket name themselves.
class SecurityApi : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer.Listening()); }
  void TearDown() override { CloseIPCServLib(); }
  kmxtest::FakePeer peer{KMXSERV_SOCKET_NAME};

  // Returns the request bodies in arrival order, so a test compares the whole sequence of calls.
  std::vector<std::string> Bodies() const {
    std::vector<std::string> out;
    for (const auto& r : peer.Requests()) out.push_back(r.body);
    return out;
  }
};

// encryption picks the query and the "/e" or "/m" option, and action is "/a" or "/r".
struct VolumeCall {
  const char* name;
  unsigned int (*call)(char*);
  bool encryption;
  const char* action;
};
const VolumeCall kVolumeCalls[] = {
    {"EnforceEnc", KmxlibEnforceEncToVolume, true, "/a"},
    {"DisableEnc", KmxlibDisableEncToVolume, true, "/r"},
    {"EnforceMFA", KmxlibEnforceMFAToVolume, false, "/a"},
    {"DisableMFA", KmxlibDisableMFAToVolume, false, "/r"},
};

// Encryption calls stop with 1014 at state 0 and with 1004 at states 2 and 3; MFA calls stop with
// 1005 at states 1 and 2; the remaining states send the command.
TEST_F(SecurityApi, VolumeCommandsAfterTheStateGate) {
  const struct {
    unsigned int state;
    unsigned int encryption;  // result of the encryption calls; 0: the command is sent
    unsigned int mfa;
  } states[] = {
      {0, 1014, 0}, {1, 0, 1005}, {2, 1004, 1005}, {3, 1004, 0}, {4, 0, 0},
  };
  char volume[] = "DATA";
  for (const auto& call : kVolumeCalls) {
    for (const auto& s : states) {
      peer.Clear();
      peer.Push({PeerReply::Ok(StateReply(s.state)), PeerReply::Ok(Outcome("done*ok!1"))});
      unsigned int stopped = call.encryption ? s.encryption : s.mfa;
      // A command that was sent meets the "done*ok!1" reply, which maps to 1006, just as "x*!1"
      // does in VolumeCommandOutcome.
      EXPECT_EQ(call.call(volume), stopped ? stopped : 1006u) << call.name << " " << s.state;
      std::vector<std::string> expected = {call.encryption ? kEncryptionQuery : kMfaQuery};
      if (!stopped)
        expected.push_back(Command("enforce", std::vector<std::string>{
                                                  "volume", "Yes", call.encryption ? "/e" : "/m",
                                                  call.action, "DATA"}));
      EXPECT_EQ(Bodies(), expected) << call.name << " " << s.state;
    }
  }
}

// The number after "!" decides the result whatever text precedes it: -1 gives 22, 0 gives 1008, 1
// gives 1006, 2 gives 1007, and 7 or no "*!" at all gives 0; state 0 always passes the MFA gate.
TEST_F(SecurityApi, VolumeCommandOutcome) {
  const struct {
    std::string reply;
    unsigned int rc;
  } cases[] = {
      {Outcome("x*!-1"), 22},
      {Outcome("x*!0"), 1008},
      {Outcome("x*!1"), 1006},
      {Outcome("done*ok!2"), 1007},
      {Outcome("done"), 0},
      {Outcome("*!7"), 0},
      {Outcome(""), 1008},  // an empty text leaves the outcome at its start, 0
      // The reply's result code is a value here: a non-zero one ends the call with 0.
      {SecurityReply("<result value=\"3\"/><securityReply>*!1</securityReply>"), 0},
      {"", 0},
      {SecurityReply("<result value=\"0\"/>"), 22},
      {"<kmxConsoleReply><other/></kmxConsoleReply>", 2},
  };
  char volume[] = "DATA";
  for (const auto& c : cases) {
    peer.Push({PeerReply::Ok(StateReply(0)), PeerReply::Ok(c.reply)});
    EXPECT_EQ(KmxlibEnforceMFAToVolume(volume), c.rc) << c.reply;
  }
}

TEST_F(SecurityApi, VolumeCommandFailures) {
  // A null volume is refused with 22 before any query is sent.
  for (const auto& call : kVolumeCalls) EXPECT_EQ(call.call(nullptr), 22u) << call.name;
  EXPECT_EQ(peer.Count(), 0u);

  // A state query nobody answered is no state "off": its failure is the result, and no
  // command follows.
  char volume[] = "DATA";
  for (const auto& call : kVolumeCalls) {
    peer.Clear();
    peer.Push(PeerReply::Misbehave(PeerReply::Kind::CloseNoReply));
    EXPECT_EQ(call.call(volume), 107u) << call.name;
    EXPECT_EQ(peer.Count(), 1u) << call.name;
  }
  // State 1 passes the encryption gate, and losing the connection on the command itself also gives
  // 107.
  peer.Push({PeerReply::Ok(StateReply(1)), PeerReply::Misbehave(PeerReply::Kind::CloseNoReply)});
  EXPECT_EQ(KmxlibEnforceEncToVolume(volume), 107u);
  // A name too long for the command buffer: nothing is sent after the query.
  peer.Clear();
  std::string longName(4000, 'v');
  peer.Push(PeerReply::Ok(StateReply(1)));
  // The 4000-character name ends the call with 12 after the query, so exactly one request is seen.
  EXPECT_EQ(KmxlibEnforceEncToVolume(longName.data()), 12u);
  EXPECT_EQ(peer.Count(), 1u);
}

// The MFA gate holds only for "Yes": "No" is sent even at state 2; for encryption, only "enforce"
// is stopped at states 2 and 3. The options carry the value, Yes or No, then the grace period or
// Yes/No, and the command names end in a space.
TEST_F(SecurityApi, ServerSettingsValuesAndStates) {
  using Options = std::vector<std::string>;
  const struct {
    unsigned int (*call)(char*, unsigned int);
    const char* value;
    unsigned int grace;
    unsigned int state;
    unsigned int rc;
    std::string query;
    std::string command;  // empty: not sent
  } cases[] = {
      {KmxlibChangeKmxServerMFASetting, "No", 0, 0, 0, kMfaQuery,
       Command("Enforce-MFA ", Options{"No", "No", "No", "disable", "disable"})},
      {KmxlibChangeKmxServerMFASetting, "No", 72, 2, 0, kMfaQuery,
       Command("Enforce-MFA ", Options{"No", "No", "No", "disable", "disable"})},
      {KmxlibChangeKmxServerMFASetting, "Yes", 12, 0, 0, kMfaQuery,
       Command("Enforce-MFA ", Options{"Yes", "Yes", "12", "disable", "disable"})},
      {KmxlibChangeKmxServerMFASetting, "Yes", 12, 3, 0, kMfaQuery,
       Command("Enforce-MFA ", Options{"Yes", "Yes", "12", "disable", "disable"})},
      {KmxlibChangeKmxServerMFASetting, "Yes", 12, 1, 1005, kMfaQuery, ""},
      {KmxlibChangeKmxServerMFASetting, "Yes", 12, 2, 1005, kMfaQuery, ""},
      {KmxlibChangeKmxServerEncryptSetting, "enforce", 48, 1, 0, kEncryptionQuery,
       Command("encrypt ", Options{"enforce", "Yes", "48", "disable", "disable"})},
      {KmxlibChangeKmxServerEncryptSetting, "enforce", 48, 3, 1004, kEncryptionQuery, ""},
      {KmxlibChangeKmxServerEncryptSetting, "enforce", 48, 2, 1004, kEncryptionQuery, ""},
      {KmxlibChangeKmxServerEncryptSetting, "enable", 48, 3, 0, kEncryptionQuery,
       Command("encrypt ", Options{"enable", "Yes", "Yes", "disable", "disable"})},
      {KmxlibChangeKmxServerEncryptSetting, "disable", 0, 2, 0, kEncryptionQuery,
       Command("encrypt ", Options{"disable", "No", "No", "disable", "disable"})},
  };
  for (const auto& c : cases) {
    peer.Clear();
    // The daemon refusing the change is not looked at.
    peer.Push({PeerReply::Ok(StateReply(c.state)),
               PeerReply::Ok(SecurityReply("<result value=\"9\"/>"))});
    std::string value = c.value;
    EXPECT_EQ(c.call(value.data(), c.grace), c.rc) << c.value << " " << c.state;
    std::vector<std::string> expected = {c.query};
    if (!c.command.empty()) expected.push_back(c.command);
    EXPECT_EQ(Bodies(), expected) << c.value << " " << c.state;
  }
}

// The values are matched exactly and case-sensitively ("yes", "Yes ", "Enable" and "MEDIUM" fail),
// grace periods above 72 are refused, and a count of zero shows the checks run before the state
// query.
TEST_F(SecurityApi, ServerSettingsRefuseValuesBeforeSending) {
  const struct {
    unsigned int (*call)(char*, unsigned int);
    const char* value;
    unsigned int grace;
  } cases[] = {
      {KmxlibChangeKmxServerMFASetting, "yes", 0},
      {KmxlibChangeKmxServerMFASetting, "No", 73},
      {KmxlibChangeKmxServerMFASetting, "Yes", 73},
      {KmxlibChangeKmxServerMFASetting, "Yes ", 0},
      {KmxlibChangeKmxServerMFASetting, nullptr, 0},
      {KmxlibChangeKmxServerEncryptSetting, "Enable", 0},
      {KmxlibChangeKmxServerEncryptSetting, "enforce", 73},
      {KmxlibChangeKmxServerEncryptSetting, "", 0},
      {KmxlibChangeKmxServerEncryptSetting, nullptr, 0},
  };
  for (const auto& c : cases) {
    std::string value = c.value ? c.value : "";
    EXPECT_EQ(c.call(c.value ? value.data() : nullptr, c.grace), 22u) << (c.value ? c.value : "null");
  }
  for (const char* value : {"MEDIUM", "strong", ""}) {
    std::string text = value;
    EXPECT_EQ(KmxlibChangeKmxServerCipherStrength(text.data()), 22u) << value;
  }
  EXPECT_EQ(KmxlibChangeKmxServerCipherStrength(nullptr), 22u);
  EXPECT_EQ(peer.Count(), 0u);
}

TEST_F(SecurityApi, ServerSettingTransportFailures) {
  char yes[] = "Yes";
  peer.Push(PeerReply::Misbehave(PeerReply::Kind::CloseNoReply));
  // An unanswered state query gives 107 and no command follows it.
  EXPECT_EQ(KmxlibChangeKmxServerMFASetting(yes, 1), 107u);
  EXPECT_EQ(peer.Count(), 1u);
  peer.Push({PeerReply::Ok(StateReply(0)), PeerReply::Status(1011)});
  // A transport status of 1011 on the command is passed back, unlike a result value inside the
  // reply.
  EXPECT_EQ(KmxlibChangeKmxServerMFASetting(yes, 1), 1011u);
  char medium[] = "medium";
  peer.Push(PeerReply::Misbehave(PeerReply::Kind::CloseNoReply));
  EXPECT_EQ(KmxlibChangeKmxServerCipherStrength(medium), 107u);
}

// Cipher strength goes out with no state query, and result value 4 in the reply still gives 0.
TEST_F(SecurityApi, CipherStrengthSendsOnlyTheStrength) {
  for (const char* strength : {"low", "medium", "high"}) {
    peer.Clear();
    peer.Push(PeerReply::Ok(SecurityReply("<result value=\"4\"/>")));
    std::string value = strength;
    EXPECT_EQ(KmxlibChangeKmxServerCipherStrength(value.data()), 0u);
    EXPECT_EQ(Bodies(), std::vector<std::string>{
                            Command("cipher-strength ", Opt("securityOpt", strength))});
  }
}

TEST_F(SecurityApi, BothStatesAreAskedWhenWanted) {
  // Both pointers mean two queries, encryption first and then MFA.
  peer.Push({PeerReply::Ok(StateReply(3)), PeerReply::Ok(StateReply(2))});
  unsigned int encryption = 9, mfa = 9;
  KmxlibGetServerSecurityConf(&encryption, &mfa);
  EXPECT_EQ(encryption, 3u);
  EXPECT_EQ(mfa, 2u);
  EXPECT_EQ(Bodies(), (std::vector<std::string>{kEncryptionQuery, kMfaQuery}));

  peer.Clear();
  peer.Push(PeerReply::Ok(StateReply(1)));
  mfa = 9;
  // A null pointer skips its own query.
  KmxlibGetServerSecurityConf(nullptr, &mfa);
  EXPECT_EQ(mfa, 1u);
  EXPECT_EQ(Bodies(), std::vector<std::string>{kMfaQuery});

  peer.Clear();
  peer.Push(PeerReply::Misbehave(PeerReply::Kind::CloseNoReply));
  encryption = 9;
  KmxlibGetServerSecurityConf(&encryption, nullptr);
  // A failed query writes 0 through the pointer.
  EXPECT_EQ(encryption, 0u);
  KmxlibGetServerSecurityConf(nullptr, nullptr);
}

// The report holds one resource "S" with one volume "V" and one path "/x"; the volume's
// enforcedFlag, 12288, is 0x3000.
const std::string kReport =
    "<kmxConsoleReply><securityDetails><resourceCount>1</resourceCount><serverConfig>"
    "<encryption>1</encryption><enforceMFA>0</enforceMFA><cipherStrength>3</cipherStrength>"
    "</serverConfig><resource><name>S</name><enforcedFlag>5</enforcedFlag>"
    "<volumeCount>1</volumeCount><volumeInformation><volumeName>V</volumeName>"
    "<volumeID>4</volumeID><enforcedFlag>12288</enforcedFlag><numberOfEntries>1</numberOfEntries>"
    "<pathInfo><path>/x</path><enforcedFlag>8192</enforcedFlag></pathInfo>"
    "</volumeInformation></resource></securityDetails></kmxConsoleReply>";

TEST_F(SecurityApi, DetailsAsANewTree) {
  peer.Push(PeerReply::Ok(kReport));
  KmxSecDetails_s* details = nullptr;
  // With 1 the request asks for the server configuration element.
  ASSERT_EQ(KmxlibGetSecurityDetails(&details, 1), 0u);
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->cipherStrength, 3u);
  ASSERT_EQ(details->resourceCount, 1);
  EXPECT_EQ(details->resources[0].volumes[0].enforcedFlag, 0x3000u);
  EXPECT_STREQ(details->resources[0].volumes[0].paths[0].path, "/x");
  KmxlibFreeSecurityDetails(details);
  EXPECT_EQ(peer.Last().body,
            "<kmxConsoleRequest><securityDetails><serverConfig/></securityDetails>"
            "</kmxConsoleRequest>");

  char first[] = "V";
  char* names[] = {first};
  peer.Push(PeerReply::Ok(kReport));
  details = nullptr;
  // Page 0 of size 25 with one volume name builds the pageNum, size, volumeCount and volume
  // elements.
  ASSERT_EQ(KmxlibGetSharesSecurityDetails(1, names, 0, 25, &details), 0u);
  EXPECT_STREQ(details->resources[0].name, "S");
  KmxlibFreeSecurityDetails(details);
  EXPECT_EQ(peer.Last().body, sectest::Open() +
                                  "<securityDetails>\n<pageNum>0</pageNum><size>25</size>"
                                  "<volumeCount>1</volumeCount><volume><name>V</name></volume>"
                                  "\n</securityDetails></kmxConsoleRequest>");

  // The library socket name is cleared again.
  EXPECT_NE(GetKMXServerSecurityStatus(1, nullptr), 0u);
  EXPECT_EQ(peer.Count(), 2u);
}

TEST_F(SecurityApi, DetailsFailuresLeaveNoTree) {
  const struct {
    PeerReply reply;
    unsigned int rc;
  } cases[] = {
      // A partial tree (the volume's path is missing) is freed here.
      {PeerReply::Ok(kReport.substr(0, kReport.find("<pathInfo>")) +
                     "</volumeInformation></resource></securityDetails></kmxConsoleReply>"),
       22},
      {PeerReply::Ok("<kmxConsoleReply><securityDetails><result value=\"6\"/>"
                     "</securityDetails></kmxConsoleReply>"),
       6},
      {PeerReply::Misbehave(PeerReply::Kind::CloseNoReply), 107},
  };
  for (const auto& c : cases) {
    peer.Push(c.reply);
    // details starts out pointing at a real object, so reading back null proves each failure
    // resets it.
    KmxSecDetails_s untouched{};
    KmxSecDetails_s* details = &untouched;
    EXPECT_EQ(KmxlibGetSecurityDetails(&details, 0), c.rc);
    EXPECT_EQ(details, nullptr);
  }
  // A null out-pointer, or a positive count with no names, is refused with 22; only the three
  // cases above ever reach the peer.
  EXPECT_EQ(KmxlibGetSecurityDetails(nullptr, 0), 22u);
  KmxSecDetails_s* details = nullptr;
  EXPECT_EQ(KmxlibGetSharesSecurityDetails(2, nullptr, 0, 0, &details), 22u);
  EXPECT_EQ(details, nullptr);
  EXPECT_EQ(KmxlibGetSharesSecurityDetails(0, nullptr, 0, 0, nullptr), 22u);
  EXPECT_EQ(peer.Count(), 3u);
}

}  // namespace
