// Trustee and inherited-rights requests: exact request bytes, the reply scans, the single
// exchanges and the paged trustee listing against a scripted kmxserv.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "support/daemon_test.h"
#include "support/fake_peer.h"

using kmxtest::ConsoleDaemonTest;
using kmxtest::PeerReply;

namespace {

// Runs a builder that takes the length's address last.
template <typename Build>
std::string Take(Build&& build) {
  // The length starts at -1, so a builder that returns text without setting it would make the
  // string construction fail visibly.
  int length = -1;
  char* text = build(&length);
  EXPECT_NE(text, nullptr);
  if (text == nullptr) return "<null>";
  std::string out(text, static_cast<size_t>(length));
  std::free(text);
  return out;
}

TEST(TrusteeRequests, ExactBytes) {

  // Rights are written in hex with at least 8 digits: 31 becomes 0x0000001f, while 0x123456789
  // keeps all 9 digits.
  EXPECT_EQ(Take([](int* n) { return BuildAddTrusteeRequest("DATA", ".admin.org", "/a b", 31, n); }),
            "<kmxConsoleRequest><addTrustee><volumeName>DATA</volumeName><dn>.admin.org</dn>"
            "<path>/a b</path><rights>0x0000001f</rights></addTrustee></kmxConsoleRequest>");
  EXPECT_EQ(Take([](int* n) { return BuildRemoveTrusteeRequest("DATA", "u<x>", "/", n); }),
            "<kmxConsoleRequest><removeTrustee><volumeName>DATA</volumeName><dn>u<x></dn>"
            "<path>/</path></removeTrustee></kmxConsoleRequest>");
  EXPECT_EQ(Take([](int* n) { return BuildViewTrusteewRequest("DATA", "/p", 0, n); }),
            "<kmxConsoleRequest><trusteeList><volumeName>DATA</volumeName><path>/p</path>"
            "<startIndex>0x00000000</startIndex></trusteeList></kmxConsoleRequest>");
  EXPECT_EQ(Take([](int* n) { return BuildSetInheritedRightsMaskRequest("DATA", "/p", 0x123456789ul, n); }),
            "<kmxConsoleRequest><inheritedRightsFilter><set><volumeName>DATA</volumeName>"
            "<path>/p</path><rights>0x123456789</rights></set></inheritedRightsFilter>"
            "</kmxConsoleRequest>");
  EXPECT_EQ(Take([](int* n) { return BuildGetInheritedRightsMaskRequest("DATA", "/p", n); }),
            "<kmxConsoleRequest><inheritedRightsFilter><getAllEffectiveRights><volumeName>DATA"
            "</volumeName><path>/p</path></getAllEffectiveRights></inheritedRightsFilter>"
            "</kmxConsoleRequest>");
  // A null dn or a null length pointer makes the builder return null.
  int n = 0;
  EXPECT_EQ(BuildAddTrusteeRequest("DATA", nullptr, "/", 1, &n), nullptr);
  EXPECT_EQ(BuildGetInheritedRightsMaskRequest("DATA", "/", nullptr), nullptr);
}

TEST(TrusteeRequests, LongTextsFitTheirBuffer) {
  std::string dn(10000, 'd'), path(5000, 'p');

  // ~0ul becomes 16 hex digits, and a 10000-byte dn with a 5000-byte path appear whole, so the
  // request text is sized from its inputs.
  std::string text = Take([&](int* n) { return BuildAddTrusteeRequest("V", dn.c_str(), path.c_str(), ~0ul, n); });
  EXPECT_NE(text.find("<dn>" + dn + "</dn><path>" + path + "</path>"), std::string::npos);
  EXPECT_NE(text.find("<rights>0xffffffffffffffff</rights>"), std::string::npos);
}

struct Scanned {
  unsigned int rc;
  int offset;
  unsigned long rights;
  std::string dn;
};

// ScanAll calls the scanner again and again from offset 0, at most 20 times. It keeps each call's
// result and stops at 34 or when a failure leaves the offset where the previous call left it.
std::vector<Scanned> ScanAll(std::string reply) {
  std::vector<Scanned> out;
  int offset = 0;
  for (int guard = 0; guard < 20; ++guard) {
    // dn and rights start with marker values so the results show whether a failed scan wrote
    // anything.
    char dn[KMX_TRUSTEE_DN_SIZE] = "unchanged";
    unsigned long rights = 99;
    unsigned int rc = ScanViewTrusteeReply(reply.data(), static_cast<int>(reply.size()), &offset,
                                           &rights, dn);
    out.push_back({rc, offset, rights, dn});
    if (rc == 34 || (rc != 0 && out.size() > 1 && out[out.size() - 2].offset == offset)) break;
  }
  return out;
}

// One trustee entry: an outer <rights> element holding an inner <rights> value and a <dn>.
std::string Trustee(const std::string& rights, const std::string& dn) {
  return "<rights><rights>" + rights + "</rights><dn>" + dn + "</dn></rights>";
}

TEST(TrusteeRequests, ScanTakesEachTrusteeAndPassesOverBrokenOnes) {
  // The reply holds a good entry, one without inner rights, one with an octal value, one with a
  // 4096-byte name, one with an empty name and a trailing start index.
  std::string reply = "<kmxConsoleReply><trusteeList>" + Trustee("0x1f", ".a.org") +
                      "<rights><dn>.nor.org</dn></rights>" + Trustee("010", ".b.org") +
                      "<rights><rights>3</rights><dn>" + std::string(4096, 'x') + "</dn></rights>" +
                      Trustee("7", "") + "<startIndex>4</startIndex></trusteeList></kmxConsoleReply>";
  auto s = ScanAll(reply);
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s[0].rc, 0u);
  EXPECT_EQ(s[0].rights, 0x1fu);
  EXPECT_EQ(s[0].dn, ".a.org");
  EXPECT_EQ(s[1].rc, 22u);  // no inner rights: passed over
  EXPECT_GT(s[1].offset, s[0].offset);
  EXPECT_EQ(s[1].dn, "unchanged");
  EXPECT_EQ(s[2].rc, 0u);
  EXPECT_EQ(s[2].rights, 8u);  // octal by its leading 0
  EXPECT_EQ(s[2].dn, ".b.org");
  EXPECT_EQ(s[3].rc, 22u);  // a name of 4096 bytes is not cut
  EXPECT_EQ(s[3].dn, "unchanged");
  EXPECT_EQ(s[4].rc, 0u);
  EXPECT_EQ(s[4].dn, "");
  EXPECT_EQ(s[5].rc, 22u);  // no further trustee: the offset stays
  EXPECT_EQ(s[5].offset, s[4].offset);

  std::string text = Trustee("1", "x");
  int offset = static_cast<int>(text.size());
  unsigned long rights = 0;
  char dn[KMX_TRUSTEE_DN_SIZE];
  // Starting at the end of the text gives 34, but a length of 0 with offset 0 gives 22.
  EXPECT_EQ(ScanViewTrusteeReply(text.data(), offset, &offset, &rights, dn), 34u);
  offset = 0;
  EXPECT_EQ(ScanViewTrusteeReply(text.data(), 0, &offset, &rights, dn), 22u);
}

TEST(TrusteeRequests, MaskScan) {
  std::string reply = "<kmxConsoleReply><inheritedRightsFilter><rights>0x1fb</rights>"
                      "</inheritedRightsFilter></kmxConsoleReply>";
  int offset = 0;
  unsigned long mask = 0;
  // The mask is read from the <rights> inside the filter. Without it the scan returns 22 and
  // leaves the mask unchanged.
  EXPECT_EQ(ScanGetInheritedRightsMaskReply(reply.data(), static_cast<int>(reply.size()), &offset,
                                            &mask),
            0u);
  EXPECT_EQ(mask, 0x1fbu);
  std::string empty = "<inheritedRightsFilter><dn>x</dn></inheritedRightsFilter>";
  offset = 0;
  mask = 5;
  EXPECT_EQ(ScanGetInheritedRightsMaskReply(empty.data(), static_cast<int>(empty.size()), &offset,
                                            &mask),
            22u);
  EXPECT_EQ(mask, 5u);
}

class TrusteeExchange : public ConsoleDaemonTest {};

const char kOkReply[] = "<kmxConsoleReply><result value=\"0\"/></kmxConsoleReply>";

TEST_F(TrusteeExchange, SingleRequestsSendTheirText) {
  // Every request in this test gets the success reply, so the checks only look at what was sent.
  peer.SetDefault(PeerReply::Ok(kOkReply));
  char errorText[KMX_TRUSTEE_ERROR_TEXT_SIZE];
  // A 15-character volume name is accepted and sent in full.
  EXPECT_EQ(IPCAddTrustee(log.get(), "ABCDEFGHIJKLMNO", ".u", "/d", 1, errorText), 0u);
  EXPECT_EQ(peer.Last().code, IPC_REQ_CONSOLE);
  EXPECT_NE(peer.Last().body.find("<volumeName>ABCDEFGHIJKLMNO</volumeName>"), std::string::npos);
  EXPECT_EQ(IPCRemoveTrustee(nullptr, "V", ".u", "/d", nullptr), 0u);
  EXPECT_NE(peer.Last().body.find("<removeTrustee>"), std::string::npos);
  EXPECT_EQ(IPCModifyIRM(nullptr, "V", "/d", 0x1fb, nullptr), 0u);
  EXPECT_NE(peer.Last().body.find("<rights>0x000001fb</rights>"), std::string::npos);
  EXPECT_EQ(peer.Count(), 3u);
  // Request and reply dumped.
  auto dumps = log.Of("dump");
  ASSERT_GE(dumps.size(), 2u);

  log.Reset();
  // A 16-character name is rejected with 0xFFFFFD42 before anything is sent: the peer still counts
  // 3 requests, and a single error line is logged.
  EXPECT_EQ(IPCAddTrustee(log.get(), "ABCDEFGHIJKLMNOP", ".u", "/d", 1, errorText), 0xFFFFFD42u);
  EXPECT_EQ(IPCModifyIRM(nullptr, "ABCDEFGHIJKLMNOP", "/d", 1, errorText), 0xFFFFFD42u);
  EXPECT_EQ(peer.Count(), 3u);
  EXPECT_EQ(log.Of("error"), std::vector<std::string>{"Supported Volume name max length 15"});
  // A null dn gives 22.
  EXPECT_EQ(IPCAddTrustee(nullptr, "V", nullptr, "/d", 1, nullptr), 22u);
}

TEST_F(TrusteeExchange, DaemonErrorAndTransportFailure) {
  peer.Push(PeerReply::Ok("<kmxConsoleReply><result value=\"1011\"><description>no volume"
                          "</description></result></kmxConsoleReply>"));
  char errorText[KMX_TRUSTEE_ERROR_TEXT_SIZE] = "x";
  EXPECT_EQ(IPCRemoveTrustee(nullptr, "V", ".u", "/", errorText), 1011u);
  // The error text is the daemon's result value and its description, joined by a space.
  EXPECT_EQ(std::string(errorText), "1011 no volume");
  peer.Push(PeerReply::Status(5));
  unsigned long mask = 0;
  // A status from the transport becomes the return code and is logged as "IPCServRequest rc=5".
  EXPECT_EQ(IPCViewIRM(log.get(), "V", "/", &mask, errorText), 5u);
  EXPECT_EQ(log.Of("error"), std::vector<std::string>{"IPCServRequest rc=5"});
}

TEST_F(TrusteeExchange, ViewIrmReadsTheMask) {
  peer.Push(PeerReply::Ok("<kmxConsoleReply><inheritedRightsFilter><rights>0x43</rights>"
                          "</inheritedRightsFilter></kmxConsoleReply>"));
  peer.Push(PeerReply::Ok("<kmxConsoleReply><inheritedRightsFilter></inheritedRightsFilter>"
                          "</kmxConsoleReply>"));
  unsigned long mask = 0;
  EXPECT_EQ(IPCViewIRM(nullptr, "V", "/x", &mask, nullptr), 0u);
  EXPECT_EQ(mask, 0x43u);
  // A filter reply without <rights> makes IPCViewIRM return 22.
  EXPECT_EQ(IPCViewIRM(nullptr, "V", "/x", &mask, nullptr), 22u);
  EXPECT_EQ(peer.Requests()[0].body,
            "<kmxConsoleRequest><inheritedRightsFilter><getAllEffectiveRights><volumeName>V"
            "</volumeName><path>/x</path></getAllEffectiveRights></inheritedRightsFilter>"
            "</kmxConsoleRequest>");
}

// Seen collects one line per callback. stopAt is the 1-based call at which Record returns result
// instead of 0.
struct Seen {
  std::vector<std::string> lines;
  int stopAt = 0;
  int result = 0;
};

int Record(void* context, const char* volumeName, const char* path, const char* dn,
           unsigned long rights) {
  auto* seen = static_cast<Seen*>(context);
  seen->lines.push_back(std::string(volumeName) + " " + path + " " + dn + " " +
                        std::to_string(rights));
  return static_cast<int>(seen->lines.size()) == seen->stopAt ? seen->result : 0;
}

// A negative startIndex leaves the tag out, which marks the page as the last one.
std::string Page(const std::string& trustees, int startIndex = -1) {
  std::string text = "<kmxConsoleReply><trusteeList>" + trustees;
  if (startIndex >= 0) text += "<startIndex>" + std::to_string(startIndex) + "</startIndex>";
  return text + "</trusteeList></kmxConsoleReply>";
}

std::string StartIndexOf(const std::string& request) {
  auto at = request.find("<startIndex>");
  // 12 is the length of "<startIndex>"; the result is the text between the opening and closing
  // tags.
  return request.substr(at + 12, request.find("</startIndex>") - at - 12);
}

// Three pages: one with a trustee that can't be read between two, one without trustees that
// names a further page, and a last one without a start index.
std::vector<PeerReply> PageReplies() {
  return {PeerReply::Ok(Page(Trustee("1", ".a") + "<rights><dn>.b</dn></rights>", 2)),
          PeerReply::Ok(Page("", 10)),
          PeerReply::Ok(Page(Trustee("3", ".c") + Trustee("4", ".d")))};
}

TEST_F(TrusteeExchange, ListingWalksEveryPage) {
  peer.Push(PageReplies());
  Seen seen;
  // The trustee that can't be read is skipped, the empty page that names index 10 still leads to a
  // third request, and each start index is sent as 8 hex digits.
  EXPECT_EQ(IPCViewTrustees(nullptr, "DATA", "/d", nullptr, &seen, Record), 0u);
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"DATA /d .a 1", "DATA /d .c 3", "DATA /d .d 4"}));
  auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(StartIndexOf(requests[0].body), "0x00000000");
  EXPECT_EQ(StartIndexOf(requests[1].body), "0x00000002");
  EXPECT_EQ(StartIndexOf(requests[2].body), "0x0000000a");
}

TEST_F(TrusteeExchange, CallbackResultEndsTheListing) {
  peer.Push(PageReplies());
  // The second callback returns 5, so the listing stops there and returns 5; .d is never reported.
  Seen seen{{}, 2, 5};
  EXPECT_EQ(IPCViewTrustees(nullptr, "DATA", "/d", nullptr, &seen, Record), 5u);
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"DATA /d .a 1", "DATA /d .c 3"}));
}

TEST_F(TrusteeExchange, ListingFailures) {
  Seen seen;
  // A start index that doesn't move on ends with 71 after the page's trustees.
  peer.Push(PeerReply::Ok(Page(Trustee("1", ".a"), 3)));
  peer.Push(PeerReply::Ok(Page(Trustee("2", ".b"), 3)));
  EXPECT_EQ(IPCViewTrustees(nullptr, "V", "/", nullptr, &seen, Record), 71u);
  EXPECT_EQ(seen.lines.size(), 2u);
  peer.Clear();
  // The first page names index 0, the start already requested, so the listing ends with 71 after a
  // single request.
  peer.Push(PeerReply::Ok(Page("", 0)));
  EXPECT_EQ(IPCViewTrustees(nullptr, "V", "/", nullptr, &seen, Record), 71u);
  EXPECT_EQ(peer.Count(), 1u);
  // The daemon's error ends the listing with its result; transport failures pass through.
  peer.Push(PeerReply::Ok("<kmxConsoleReply><result value=\"3\"/></kmxConsoleReply>"));
  // A result value in the reply ends the listing with that value; a transport status is returned
  // and logged.
  EXPECT_EQ(IPCViewTrustees(nullptr, "V", "/", nullptr, &seen, Record), 3u);
  peer.Push(PeerReply::Status(9));
  EXPECT_EQ(IPCViewTrustees(log.get(), "V", "/", nullptr, &seen, Record), 9u);
  EXPECT_EQ(log.Of("error"), std::vector<std::string>{"IPCServRequest rc=9"});
  // A null callback is rejected with 22.
  EXPECT_EQ(IPCViewTrustees(nullptr, "V", "/", nullptr, &seen, nullptr), 22u);
}

}  // namespace
