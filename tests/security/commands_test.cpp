// Security commands: the command text byte for byte, the exchange that hands back the reply
// and the daemon's result code, the enforcement state queries and the "enforce" outcome.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "support/daemon_test.h"
#include "support/fake_peer.h"
#include "security/texts.h"

using kmxtest::PeerReply;
using sectest::Command;
using sectest::Opt;

namespace {

// Tests the security command builder, the daemon exchange built on it, the enforcement state query
// and the scanner for the "enforce" reply. Build wraps BuildSecRequest: it copies the caller-freed
// text by its returned length into a string, or gives "<null>" on refusal, and expected requests
// come from sectest::Command and Opt. AllFive is the run of option elements expected when all five
// options go out. The exchange tests run against ConsoleDaemonTest's fake peer: each pushes the
// peer's answer before the call, then checks what the peer received through Count and Last.
std::string AllFive() {
  return Opt("securityOpt", "o1") + Opt("securityOpt2", "o2") + Opt("securityOpt3", "o3") +
         Opt("securityOpt4", "o4") + Opt("securityOpt5", "o5");
}

// The options vector is taken by value and always holds five entries, one per securityOpt slot;
// the returned text is heap memory released here with std::free, and copying by length keeps the
// check byte for byte.
std::string Build(const char* command, std::vector<const char*> options) {
  int length = -1;
  // options.data() gives const char**, so it is cast to the char** the builder takes; length is
  // only read when text is not null.
  char* text = BuildSecRequest(command, const_cast<char**>(options.data()), &length);
  if (text == nullptr) return "<null>";
  std::string out(text, static_cast<size_t>(length));
  std::free(text);
  return out;
}

const std::vector<const char*> kFive = {"o1", "o2", "o3", "o4", "o5"};

// A command takes all five options when it begins, ignoring case, with "enforce" or with "encrypt
// " including the blank. Anything else, such as "encrypt" alone, " enforce" or "Get-Enforce-MFA",
// sends only the first option, and null options are dropped.
TEST(SecurityCommand, OptionsByCommand) {
  const struct {
    const char* command;
    std::vector<const char*> options;
    std::string sent;  // the option elements
  } cases[] = {
      {"Enforce-MFA ", kFive, AllFive()},
      {"eNFORCE-mfa x", kFive, AllFive()},
      {"encrypt ", kFive, AllFive()},
      {"ENCRYPT enable", kFive, AllFive()},
      {"enforce", kFive, AllFive()},
      {"EnForcement", kFive, AllFive()},
      // Without the blank the prefixes don't match; other commands send the first option only.
      {"encrypt", kFive, Opt("securityOpt", "o1")},
      {"Enforce-MFA", kFive, AllFive()},  // still begins with "enforce"
      {"cipher-strength ", kFive, Opt("securityOpt", "o1")},
      {"Get-Enforce-MFA", kFive, Opt("securityOpt", "o1")},
      {" enforce", kFive, Opt("securityOpt", "o1")},
      // Options that are not given are left out.
      {"enforce", {"o1", nullptr, "o3", nullptr, "o5"},
       Opt("securityOpt", "o1") + Opt("securityOpt3", "o3") + Opt("securityOpt5", "o5")},
      {"enforce", {nullptr, "o2", nullptr, nullptr, nullptr}, Opt("securityOpt2", "o2")},
      {"cipher-strength ", {nullptr, "o2", "o3", "o4", "o5"}, ""},
  };
  // The command itself appears verbatim in the expected request, leading blank and case included.
  for (const auto& c : cases)
    EXPECT_EQ(Build(c.command, c.options), Command(c.command, c.sent)) << c.command;
}

// Null command or null options are refused before anything is built.
TEST(SecurityCommand, NullCommandOrOptionsBuildNothing) {
  // length starts at 7, so the 0 read afterwards was written by the refusals.
  int length = 7;
  EXPECT_EQ(BuildSecRequest(nullptr, const_cast<char**>(kFive.data()), &length), nullptr);
  EXPECT_EQ(BuildSecRequest("enforce", nullptr, &length), nullptr);
  EXPECT_EQ(length, 0);
}

// fixed is the request's length before its closing piece when the command is empty and no options
// are given.
TEST(SecurityCommand, EveryPieceKeepsHundredBytesOfTheBuffer) {
  // Before the last piece the text must leave 100 of the 4096 bytes: at 3996 it goes on.
  const size_t fixed = Command("", "").size() - std::strlen("\n</security></kmxConsoleRequest>");
  // With a name of 3996 - fixed bytes the text before the closing piece is exactly 3996 bytes,
  // leaving 4096 - 3996 = 100; one more byte leaves 99 and the build is refused.
  std::string name(3996 - fixed, 'x');
  std::string text = Build(name.c_str(), {nullptr, nullptr, nullptr, nullptr, nullptr});
  EXPECT_EQ(text, Command(name, ""));
  EXPECT_LT(text.size(), 4096u);
  name += 'x';
  EXPECT_EQ(Build(name.c_str(), {nullptr, nullptr, nullptr, nullptr, nullptr}), "<null>");
  // A piece that would run past the buffer is refused as a whole.
  std::string huge(5000, 'y');
  // A 5000-byte option is refused whether it is the first piece or follows one already written.
  EXPECT_EQ(Build("enforce", {huge.c_str(), nullptr, nullptr, nullptr, nullptr}), "<null>");
  EXPECT_EQ(Build("enforce", {"a", huge.c_str(), nullptr, nullptr, nullptr}), "<null>");
}

// Fixture with a fake peer daemon that answers each request from the replies pushed into it.
class SecurityExchange : public kmxtest::ConsoleDaemonTest {};

TEST_F(SecurityExchange, HandsBackReplyAndDaemonResult) {
  const std::string reply =
      "<kmxConsoleReply><security><result value=\"3\"><description>" + std::string(600, 'd') +
      "</description></result></security></kmxConsoleReply>";
  peer.Push(PeerReply::Ok(reply));
  // Aggregate initialisation leaves the other four options null, so only securityOpt is sent.
  char* options[5] = {const_cast<char*>("Yes")};
  unsigned int check = 0;
  unsigned int length = 0;
  char* text = nullptr;
  // Eight spare bytes are filled with '#' so a write past KMX_SEC_ERROR_TEXT_SIZE would show.
  char errorText[KMX_SEC_ERROR_TEXT_SIZE + 8];
  std::memset(errorText, '#', sizeof errorText);
  ASSERT_EQ(IPCSecurity("enforce", options, &check, &length, &text, errorText), 0u);
  EXPECT_EQ(check, 3u);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length), reply);
  std::free(text);
  // The error text is the result code, a blank and the description, cut to KMX_SEC_ERROR_TEXT_SIZE
  // - 1 characters and terminated; the 600-byte description makes the cut certain.
  EXPECT_EQ(std::strlen(errorText), static_cast<size_t>(KMX_SEC_ERROR_TEXT_SIZE - 1));
  EXPECT_EQ(std::string(errorText, 6), "3 dddd");
  EXPECT_EQ(errorText[KMX_SEC_ERROR_TEXT_SIZE], '#');
  ASSERT_EQ(peer.Count(), 1u);
  EXPECT_EQ(peer.Last().code, 0xDEADBEEFu);
  EXPECT_EQ(peer.Last().body, Command("enforce", Opt("securityOpt", "Yes")));

  // Without a reply pointer the reply is released here.
  peer.Push(PeerReply::Ok("<kmxConsoleReply/>"));
  // check starts at 9 to show a reply with no result element sets it to 0.
  check = 9;
  // Length, reply and error text pointers may all be null.
  EXPECT_EQ(IPCSecurity("x", options, &check, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(check, 0u);
}

TEST_F(SecurityExchange, RefusalsAndTransportFailures) {
  char* options[5] = {};
  unsigned int check = 5;
  char* text = nullptr;
  // Null command or options return 22, and a 4000-byte command returns 12 because its request
  // cannot fit; none of these reach the peer.
  EXPECT_EQ(IPCSecurity(nullptr, options, &check, nullptr, &text, nullptr), 22u);
  EXPECT_EQ(IPCSecurity("enforce", nullptr, &check, nullptr, &text, nullptr), 22u);
  std::string tooLong(4000, 'c');
  EXPECT_EQ(IPCSecurity(tooLong.c_str(), options, &check, nullptr, &text, nullptr), 12u);
  EXPECT_EQ(peer.Count(), 0u);

  peer.Push(PeerReply::Misbehave(PeerReply::Kind::CloseNoReply));
  // A peer that closes without answering gives 107, and a non-zero peer status such as 1011 is
  // returned as is; in both cases no reply text is handed back.
  EXPECT_EQ(IPCSecurity("enforce", options, &check, nullptr, &text, nullptr), 107u);
  EXPECT_EQ(text, nullptr);
  peer.Push(PeerReply::Status(1011, "<kmxConsoleReply/>"));
  EXPECT_EQ(IPCSecurity("enforce", options, &check, nullptr, &text, nullptr), 1011u);
  EXPECT_EQ(text, nullptr);
}

// which 1 asks with "Get-Enforce-ENCRYPT" and which 0 with "Get-Enforce-MFA", both carrying the
// option "Get-Enforce", and the reply's result value becomes the state.
TEST_F(SecurityExchange, EnforcementStateIsTheResultCode) {
  const struct {
    int which;
    const char* command;
  } cases[] = {{1, "Get-Enforce-ENCRYPT"}, {0, "Get-Enforce-MFA"}};
  for (const auto& c : cases) {
    peer.Push(PeerReply::Ok(
        "<kmxConsoleReply><security><result value=\"2\"/></security></kmxConsoleReply>"));
    unsigned int state = 77;
    EXPECT_EQ(GetKMXServerSecurityStatus(c.which, &state), 0u);
    EXPECT_EQ(state, 2u);
    EXPECT_EQ(peer.Last().body, Command(c.command, Opt("securityOpt", "Get-Enforce")));
  }
  peer.Push(PeerReply::Ok("<kmxConsoleReply><security/></kmxConsoleReply>"));
  // A null state pointer still sends the request, as the count of 3 shows.
  EXPECT_EQ(GetKMXServerSecurityStatus(1, nullptr), 0u);
  EXPECT_EQ(peer.Count(), 3u);

  unsigned int state = 77;
  // A which other than 0 or 1, such as 2 or -1, returns 22 with nothing sent, and zeroes state
  // when it is given.
  EXPECT_EQ(GetKMXServerSecurityStatus(2, &state), 22u);
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(GetKMXServerSecurityStatus(-1, nullptr), 22u);
  EXPECT_EQ(peer.Count(), 3u);

  // Nothing answered: no state.
  state = 77;
  peer.Push(PeerReply::Misbehave(PeerReply::Kind::CloseNoReply));
  // A transport failure returns its code and still zeroes state.
  EXPECT_EQ(GetKMXServerSecurityStatus(0, &state), 107u);
  EXPECT_EQ(state, 0u);
}

std::string EnforceReply(const std::string& security) { return sectest::SecurityReply(security); }

// The scanner finds the first '*' in the securityReply text, then the first '!' after it, and
// reads a signed number there. For "x!3*y!12 z" the '!' before the '*' is skipped and reading
// stops at the blank, giving 12; no '*', no '!' after it or no digits give -2.
TEST(SecurityEnforceOutcome, FromTheReplyText) {
  const struct {
    std::string reply;
    unsigned int rc;
    int result;  // starts at 99
  } cases[] = {
      {EnforceReply("<securityReply>done*ok!2</securityReply>"), 0, 2},
      {EnforceReply("<securityReply>done</securityReply>"), 0, -2},
      {EnforceReply("<securityReply>*!</securityReply>"), 0, -2},
      {EnforceReply("<securityReply>*!x</securityReply>"), 0, -2},
      {EnforceReply("<securityReply>*</securityReply>"), 0, -2},
      {EnforceReply("<securityReply>!1*</securityReply>"), 0, -2},
      {EnforceReply("<securityReply>*!-1</securityReply>"), 0, -1},
      {EnforceReply("<securityReply>*!+1</securityReply>"), 0, 1},
      {EnforceReply("<securityReply>a*b!0c!7</securityReply>"), 0, 0},
      {EnforceReply("<securityReply>x!3*y!12 z</securityReply>"), 0, 12},
      {EnforceReply("<securityReply><![CDATA[*!1]]></securityReply>"), 0, 1},
      {"  \n" + EnforceReply("<other/><securityReply>*!2</securityReply>"), 0, 2},
      // An empty text leaves the result alone; an empty-element tag is a missing one.
      {EnforceReply("<securityReply></securityReply>"), 0, 99},
      {EnforceReply("<securityReply/>"), 22, 99},
      {EnforceReply("<result value=\"0\"/>"), 22, 99},
      {"<kmxConsoleReply><security/></kmxConsoleReply>", 22, 99},
      // No envelope or no "security": the element scanner's "not found".
      {"<kmxConsoleReply><securityReply>*!1</securityReply></kmxConsoleReply>", 2, 99},
      {"<securityReply>*!1</securityReply>", 2, 99},
      {"", 2, 99},
  };
  for (const auto& c : cases) {
    std::vector<char> text(c.reply.begin(), c.reply.end());
    text.push_back('\0');  // not part of the reply; keeps an empty one a real pointer
    int result = 99;
    // The length excludes the appended terminator.
    EXPECT_EQ(ScanSecurityEnforceReply(text.data(), static_cast<int>(c.reply.size()), &result),
              c.rc)
        << c.reply;
    EXPECT_EQ(result, c.result) << c.reply;
  }
  // Null text is refused with 22 even when result is null too.
  EXPECT_EQ(ScanSecurityEnforceReply(nullptr, 5, nullptr), 22u);
}

}  // namespace
