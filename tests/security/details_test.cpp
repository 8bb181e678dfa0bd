// The security details report: its requests, the scan into the record tree at all four
// levels (flags filtered by the report's own settings, counts, missing and overlong
// elements) and the release of whole and partial trees.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "support/daemon_test.h"
#include "support/fake_peer.h"

using kmxtest::PeerReply;

namespace {

// Tests the security details report: building its requests, scanning a reply into the
// KmxSecDetails_s tree of settings, resources, volumes and paths, the level walks that advance an
// offset, and the free functions for whole and partial trees. Config, Report, Resources and
// FullReport compose replies, and Without and Replaced alter one element to reach each failure.
// Volume and path flags are filtered by the encryption and enforceMFA settings of the last report
// scanned, which stay in effect for later standalone volume and path scans. The exchange tests
// send through the fake peer and check the request, the logger's lines and the filled record.
std::string Element(const std::string& tag, const std::string& value) {
  return "<" + tag + ">" + value + "</" + tag + ">";
}

// Only encryption and enforceMFA vary; cipher strength and both grace times are fixed at 2, 24 and
// 48.
std::string Config(const std::string& encryption, const std::string& mfa) {
  return "<serverConfig>" + Element("encryption", encryption) + Element("enforceMFA", mfa) +
         Element("cipherStrength", "2") + Element("encGraceTime", "24") +
         Element("MFAGraceTime", "48") + "</serverConfig>";
}

std::string Report(const std::string& body) {
  return "<kmxConsoleReply><securityDetails>" + body + "</securityDetails></kmxConsoleReply>";
}

// Two resources; the first with two volumes, the first volume with two paths.
std::string Resources(const std::string& volumeFlag = "16383") {
  // SHARE1 reports 12287, its VOL1 the given flag (16383 = 0x3fff by default) and VOL1's paths
  // 12288 (0x3000) and 4097 (0x1001). VOL2 has no numberOfEntries and SHARE2 no volumeCount, so
  // both have zero children.
  return "<resource><name>SHARE1</name><enforcedFlag>12287</enforcedFlag>"
         "<volumeCount>2</volumeCount>"
         "<volumeInformation><volumeName>VOL1</volumeName><volumeID>7</volumeID>"
         "<enforcedFlag>" +
         volumeFlag +
         "</enforcedFlag><numberOfEntries>2</numberOfEntries>"
         "<pathInfo><path>/a</path><enforcedFlag>12288</enforcedFlag></pathInfo>\n"
         "<pathInfo><path>/b/c</path><enforcedFlag>4097</enforcedFlag></pathInfo>"
         "</volumeInformation>\n"
         "<volumeInformation><volumeName>VOL2</volumeName><volumeID>8</volumeID>"
         "<enforcedFlag>8192</enforcedFlag></volumeInformation>"
         "</resource>\n"
         "<resource><name>SHARE2</name><enforcedFlag>-1</enforcedFlag></resource>";
}

std::string FullReport(const std::string& encryption = "3", const std::string& mfa = "1") {
  return Report("<resourceCount>2</resourceCount><totalDataSize>1234</totalDataSize>\n" +
                Config(encryption, mfa) + "\n" + Resources());
}

// Scans a copy of reply into a new zeroed record; the caller frees it.
unsigned int Scan(const std::string& reply, KmxSecDetails_s** details) {
  *details = static_cast<KmxSecDetails_s*>(std::calloc(1, sizeof(KmxSecDetails_s)));
  // No terminator is appended, so the scanner works only from the length passed.
  std::vector<char> text(reply.begin(), reply.end());
  return ScanSecurityDetailsReply(text.data(), static_cast<int>(text.size()), *details);
}

// Removes the first occurrence of piece and fails the test if it is absent, so an edit cannot
// silently leave a case unchanged.
std::string Without(std::string text, const std::string& piece) {
  size_t at = text.find(piece);
  EXPECT_NE(at, std::string::npos) << piece;
  if (at != std::string::npos) text.erase(at, piece.size());
  return text;
}

// Replaces the first occurrence of from; an absent one fails the test like Without.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(SecurityDetailsScan, WholeTree) {
  KmxSecDetails_s* d = nullptr;
  ASSERT_EQ(Scan(FullReport(), &d), 0u);
  EXPECT_EQ(d->encryption, 3u);
  EXPECT_EQ(d->enforceMFA, 1u);
  EXPECT_EQ(d->cipherStrength, 2u);
  EXPECT_STREQ(d->encGraceTime, "24");
  EXPECT_STREQ(d->MFAGraceTime, "48");
  EXPECT_EQ(d->totalDataSize, 1234u);
  ASSERT_EQ(d->resourceCount, 2);
  ASSERT_NE(d->resources, nullptr);

  const KmxSecResourceDetails_s& share1 = d->resources[0];
  EXPECT_STREQ(share1.name, "SHARE1");
  EXPECT_EQ(share1.enforcedFlag, 12287);  // every bit kept
  ASSERT_EQ(share1.volumeCount, 2);
  const KmxSecVolDetails_s& vol1 = share1.volumes[0];
  EXPECT_STREQ(vol1.volumeName, "VOL1");
  EXPECT_EQ(vol1.volumeID, 7);
  EXPECT_EQ(vol1.enforcedFlag, 0x2000u);  // encryption 3 keeps its bit, MFA 1 drops its own
  ASSERT_EQ(vol1.numberOfEntries, 2);
  EXPECT_STREQ(vol1.paths[0].path, "/a");
  // Path /a reports 0x3000, and with encryption 3 and MFA 1 only 0x2000 survives; /b/c's 0x1001
  // has neither kept bit and becomes 0.
  EXPECT_EQ(vol1.paths[0].enforcedFlag, 0x2000u);
  EXPECT_STREQ(vol1.paths[1].path, "/b/c");
  EXPECT_EQ(vol1.paths[1].enforcedFlag, 0u);
  const KmxSecVolDetails_s& vol2 = share1.volumes[1];
  EXPECT_STREQ(vol2.volumeName, "VOL2");
  EXPECT_EQ(vol2.volumeID, 8);
  EXPECT_EQ(vol2.enforcedFlag, 0x2000u);
  EXPECT_EQ(vol2.numberOfEntries, 0);
  // A volume without numberOfEntries gets no path array.
  EXPECT_EQ(vol2.paths, nullptr);

  EXPECT_STREQ(d->resources[1].name, "SHARE2");
  // Resource flags are not filtered, so -1 is kept as is.
  EXPECT_EQ(d->resources[1].enforcedFlag, -1);
  EXPECT_EQ(d->resources[1].volumeCount, 0);
  EXPECT_EQ(d->resources[1].volumes, nullptr);
  KmxlibFreeSecurityDetails(d);
}

// In this table volumes and paths keep 0x2000 when encryption is 1 or 3 and 0x1000 when enforceMFA
// is 0 or 2, and drop every other bit. For example 3/1 gives 0x2000 and 0/1 gives 0.
TEST(SecurityDetailsScan, FlagsFilteredByTheReportsSettings) {
  const struct {
    const char* encryption;
    const char* mfa;
    uint32_t kept;  // of a reported 0x3fff
  } cases[] = {
      {"0", "0", 0x1000}, {"1", "0", 0x3000}, {"3", "1", 0x2000}, {"2", "2", 0x1000},
      {"1", "3", 0x2000}, {"0", "1", 0},      {"4", "4", 0},      {"3", "2", 0x3000},
  };
  for (const auto& c : cases) {
    KmxSecDetails_s* d = nullptr;
    std::string reply = Report("<resourceCount>1</resourceCount>" + Config(c.encryption, c.mfa) +
                               Replaced(Resources(), "12288", "16383"));
    ASSERT_EQ(Scan(reply, &d), 0u);
    const KmxSecResourceDetails_s& r = d->resources[0];
    EXPECT_EQ(r.enforcedFlag, 12287) << c.encryption << "/" << c.mfa;
    EXPECT_EQ(r.volumes[0].enforcedFlag, c.kept) << c.encryption << "/" << c.mfa;
    EXPECT_EQ(r.volumes[0].paths[0].enforcedFlag, c.kept) << c.encryption << "/" << c.mfa;
    KmxlibFreeSecurityDetails(d);
  }
}

// A report holding only serverConfig is scanned and freed first; the volume and path scans that
// follow still use its settings.
TEST(SecurityDetailsScan, VolumeAndPathScansUseTheLastReportsSettings) {
  std::string piece =
      " <volumeInformation><volumeName>V</volumeName><volumeID>1</volumeID>"
      "<enforcedFlag>16383</enforcedFlag></volumeInformation>"
      "<pathInfo><path>/p</path><enforcedFlag>12288</enforcedFlag></pathInfo>";
  const struct {
    const char* encryption;
    const char* mfa;
    uint32_t kept;
  } cases[] = {{"1", "1", 0x2000}, {"0", "0", 0x1000}};
  for (const auto& c : cases) {
    KmxSecDetails_s* d = nullptr;
    ASSERT_EQ(Scan(Report(Config(c.encryption, c.mfa)), &d), 0u);
    KmxlibFreeSecurityDetails(d);
    std::vector<char> text(piece.begin(), piece.end());
    // Offset 1 steps over the piece's leading blank; after the volume and then the path are
    // scanned it sits at the end of the text.
    int offset = 1;
    KmxSecVolDetails_s volume{};
    ASSERT_EQ(ScanSecurityVolDetailsReply(text.data(), static_cast<int>(text.size()), &offset,
                                          &volume),
              0u);
    EXPECT_EQ(volume.enforcedFlag, c.kept);
    KmxSecPathDetails_s path{};
    ASSERT_EQ(ScanSecurityPathDetailsReply(text.data(), static_cast<int>(text.size()), &offset,
                                           &path),
              0u);
    // The path reported only 0x3000, so it keeps just the kept bits within that.
    EXPECT_EQ(path.enforcedFlag, c.kept & 0x3000);
    EXPECT_EQ(offset, static_cast<int>(text.size()));
    // The path text is heap memory the caller releases.
    std::free(path.path);
  }
}

// A missing, zero or empty resourceCount means no resources are read even though resource elements
// follow, and a missing totalDataSize reads as 0.
TEST(SecurityDetailsScan, NoResourceCountNoResources) {
  for (const std::string count : {"", "<resourceCount>0</resourceCount>", "<resourceCount/>"}) {
    KmxSecDetails_s* d = nullptr;
    EXPECT_EQ(Scan(Report(count + Config("1", "1") + Resources()), &d), 0u) << count;
    EXPECT_EQ(d->resourceCount, 0);
    EXPECT_EQ(d->resources, nullptr);
    EXPECT_EQ(d->totalDataSize, 0u);
    EXPECT_EQ(d->encryption, 1u);
    KmxlibFreeSecurityDetails(d);
  }
  // Grace times are optional.
  KmxSecDetails_s* d = nullptr;
  std::string reply = Without(Without(Report(Config("1", "0")), "<encGraceTime>24</encGraceTime>"),
                              "<MFAGraceTime>48</MFAGraceTime>");
  // Absent grace times and an empty MFAGraceTime element both come back as empty strings.
  EXPECT_EQ(Scan(Replaced(reply, "<serverConfig>", "<serverConfig><MFAGraceTime/>"), &d), 0u);
  EXPECT_STREQ(d->encGraceTime, "");
  EXPECT_STREQ(d->MFAGraceTime, "");
  KmxlibFreeSecurityDetails(d);
}

// Each case breaks one required element at the envelope, config, resource, volume or path level,
// or raises a count past the elements present. Each scan returns 22 and the partly filled tree
// must still free.
TEST(SecurityDetailsScan, MissingElementAtEachLevelFailsAndTheTreeStillFrees) {
  const std::string full = FullReport();
  const std::string cases[] = {
      Replaced(full, "securityDetails>", "securityDetail>"),
      Without(full, Config("3", "1")),
      Replaced(full, "<serverConfig>", "<serverConfig/><x>"),
      Without(full, "<encryption>3</encryption>"),
      Without(full, "<enforceMFA>1</enforceMFA>"),
      Without(full, "<cipherStrength>2</cipherStrength>"),
      Replaced(full, "<resourceCount>2", "<resourceCount>3"),  // a third resource is missing
      Without(full, "<name>SHARE2</name>"),
      Without(full, "<enforcedFlag>-1</enforcedFlag>"),
      Replaced(full, "<volumeCount>2", "<volumeCount>3"),
      Without(full, "<volumeName>VOL2</volumeName>"),
      Replaced(full, "<volumeName>VOL2</volumeName>", "<volumeName/>"),
      Without(full, "<volumeID>7</volumeID>"),
      Without(full, "<enforcedFlag>8192</enforcedFlag>"),
      Replaced(full, "<numberOfEntries>2", "<numberOfEntries>3"),
      Without(full, "<path>/b/c</path>"),
      Replaced(full, "<path>/b/c</path>", "<path/>"),
      Without(full, "<enforcedFlag>4097</enforcedFlag>"),
  };
  for (const auto& reply : cases) {
    KmxSecDetails_s* d = nullptr;
    EXPECT_EQ(Scan(reply, &d), 22u) << reply;
    KmxlibFreeSecurityDetails(d);
  }
}

// Each name and grace time field holds at most the given length: 255 for names and grace times, 63
// for volume names; one more character gives 22.
TEST(SecurityDetailsScan, TextsLongerThanTheirFieldAreRefused) {
  const struct {
    std::string from;
    std::string element;
    size_t fits;  // longest text the field holds
  } cases[] = {
      {"<name>SHARE1</name>", "name", 255},
      {"<volumeName>VOL1</volumeName>", "volumeName", 63},
      {"<encGraceTime>24</encGraceTime>", "encGraceTime", 255},
      {"<MFAGraceTime>48</MFAGraceTime>", "MFAGraceTime", 255},
  };
  for (const auto& c : cases) {
    KmxSecDetails_s* d = nullptr;
    std::string text(c.fits, 'n');
    ASSERT_EQ(Scan(Replaced(FullReport(), c.from, Element(c.element, text)), &d), 0u) << c.element;
    KmxlibFreeSecurityDetails(d);
    EXPECT_EQ(Scan(Replaced(FullReport(), c.from, Element(c.element, text + "n")), &d), 22u)
        << c.element;
    KmxlibFreeSecurityDetails(d);
  }
  // A long path gets an allocation of its own.
  KmxSecDetails_s* d = nullptr;
  // A 5000-character path is accepted because paths are allocated to fit rather than held in a
  // fixed field.
  std::string path(5000, 'p');
  ASSERT_EQ(Scan(Replaced(FullReport(), "<path>/a</path>", Element("path", path)), &d), 0u);
  EXPECT_EQ(d->resources[0].volumes[0].paths[0].path, path);
  KmxlibFreeSecurityDetails(d);
}

// Negative counts and counts larger than the reply could hold give 22 before any array is
// allocated.
TEST(SecurityDetailsScan, CountsBeyondTheReplyAreRefusedBeforeAllocating) {
  const struct {
    std::string from, to;
  } cases[] = {
      {"<resourceCount>2", "<resourceCount>-1"},
      {"<resourceCount>2", "<resourceCount>2000000000"},
      {"<resourceCount>2", "<resourceCount>4294967295"},
      {"<volumeCount>2", "<volumeCount>-5"},
      {"<volumeCount>2", "<volumeCount>100000"},
      {"<numberOfEntries>2", "<numberOfEntries>-1"},
      {"<numberOfEntries>2", "<numberOfEntries>1000000"},
  };
  for (const auto& c : cases) {
    KmxSecDetails_s* d = nullptr;
    EXPECT_EQ(Scan(Replaced(FullReport(), c.from, c.to), &d), 22u) << c.to;
    KmxlibFreeSecurityDetails(d);
  }
  // The refused count stays beside a null array.
  KmxSecDetails_s* d = nullptr;
  EXPECT_EQ(Scan(Replaced(FullReport(), "<resourceCount>2", "<resourceCount>-1"), &d), 22u);
  // The refused count stays in the record beside a null array, so the free functions must go by
  // the pointer, not the count.
  EXPECT_EQ(d->resourceCount, -1);
  EXPECT_EQ(d->resources, nullptr);
  KmxlibFreeSecurityDetails(d);
  EXPECT_EQ(Scan(Replaced(FullReport(), "<numberOfEntries>2", "<numberOfEntries>99999"), &d), 22u);
  EXPECT_EQ(d->resources[0].volumes[0].numberOfEntries, 99999);
  EXPECT_EQ(d->resources[0].volumes[0].paths, nullptr);
  KmxlibFreeSecurityDetails(d);
}

TEST(SecurityDetailsScan, CountsOfAllLevelsTogetherStayWithinTheReply) {
  // Twenty resources that each claim the same twenty volumes after them: every count alone
  // fits the reply, but the tree would hold far more records than the reply has elements.
  auto report = [](int resources, int volumes) {
    std::string body = "<resourceCount>" + std::to_string(resources) + "</resourceCount>" +
                       Config("1", "0");
    for (int i = 0; i < resources; ++i)
      body += "<resource><name>R</name><enforcedFlag>0</enforcedFlag><volumeCount>" +
              std::to_string(volumes) + "</volumeCount></resource>";
    for (int i = 0; i < volumes; ++i)
      body += "<volumeInformation><volumeName>V</volumeName><volumeID>1</volumeID>"
              "<enforcedFlag>0</enforcedFlag></volumeInformation>";
    return Report(body);
  };
  KmxSecDetails_s* d = nullptr;
  // Two resources of 20 volumes each, 40 records, are accepted.
  ASSERT_EQ(Scan(report(2, 20), &d), 0u);
  EXPECT_EQ(d->resources[1].volumeCount, 20);
  KmxlibFreeSecurityDetails(d);
  const std::string shared = report(20, 20);
  // Each count of 20 is below the reply's length divided by 11, so the refusal of 20 × 20 = 400
  // volume records must come from the combined total.
  ASSERT_LT(20u, shared.size() / 11);
  EXPECT_EQ(Scan(shared, &d), 22u);
  KmxlibFreeSecurityDetails(d);
}

// The free functions skip null arrays whatever count sits beside them, and accept null records.
TEST(SecurityDetailsFree, NullArraysAreSkippedWhateverTheCount) {
  KmxSecVolDetails_s volume{};
  volume.numberOfEntries = 1000;
  KmxlibFreeSecurityVolDetails(&volume);
  KmxSecResourceDetails_s resource{};
  resource.volumeCount = 1000;
  KmxlibFreeSecurityResDetails(&resource);
  // calloc leaves resources null beside the count of 1000.
  auto* d = static_cast<KmxSecDetails_s*>(std::calloc(1, sizeof(KmxSecDetails_s)));
  d->resourceCount = 1000;
  KmxlibFreeSecurityDetails(d);
  KmxlibFreeSecurityDetails(nullptr);
  KmxlibFreeSecurityResDetails(nullptr);
  KmxlibFreeSecurityVolDetails(nullptr);

  // Parts of a tree: the arrays go, the records stay.
  ASSERT_EQ(Scan(FullReport(), &d), 0u);
  // Freeing a volume or resource releases its array and nulls the pointer but keeps the record, so
  // the whole tree can still be freed afterwards.
  KmxlibFreeSecurityVolDetails(&d->resources[0].volumes[0]);
  EXPECT_EQ(d->resources[0].volumes[0].paths, nullptr);
  KmxlibFreeSecurityResDetails(&d->resources[0]);
  EXPECT_EQ(d->resources[0].volumes, nullptr);
  KmxlibFreeSecurityDetails(d);
}

// From offset 0 the resource walk finds the first resource in the report body and leaves the
// offset just past its closing tag.
TEST(SecurityDetailsScan, LevelWalksAndTheirOffsets) {
  std::string reply = FullReport();
  std::vector<char> text(reply.begin(), reply.end());
  int length = static_cast<int>(text.size());
  int offset = 0;
  KmxSecResourceDetails_s first{}, second{}, third{};
  ASSERT_EQ(ScanSecurityResDetailsReply(text.data(), length, &offset, &first), 0u);
  EXPECT_STREQ(first.name, "SHARE1");
  EXPECT_EQ(first.volumeCount, 2);
  EXPECT_EQ(reply.substr(static_cast<size_t>(offset), 12), "\n<resource><");
  ASSERT_EQ(ScanSecurityResDetailsReply(text.data(), length, &offset, &second), 0u);
  EXPECT_STREQ(second.name, "SHARE2");
  int before = offset;
  // After the last resource the walk returns 22 and leaves the offset where it was.
  EXPECT_EQ(ScanSecurityResDetailsReply(text.data(), length, &offset, &third), 22u);
  EXPECT_EQ(offset, before);
  KmxlibFreeSecurityResDetails(&first);
  KmxlibFreeSecurityResDetails(&third);

  KmxSecVolDetails_s volume{};
  KmxSecPathDetails_s path{};
  offset = length;
  // An offset at the end of the text gives 34 at every level.
  EXPECT_EQ(ScanSecurityResDetailsReply(text.data(), length, &offset, &third), 34u);
  EXPECT_EQ(ScanSecurityVolDetailsReply(text.data(), length, &offset, &volume), 34u);
  EXPECT_EQ(ScanSecurityPathDetailsReply(text.data(), length, &offset, &path), 34u);
  offset = 0;
  // From offset 0 the volume and path walks give 22, and so do a zero length or a null text.
  EXPECT_EQ(ScanSecurityVolDetailsReply(text.data(), length, &offset, &volume), 22u);
  EXPECT_EQ(ScanSecurityPathDetailsReply(text.data(), length, &offset, &path), 22u);
  offset = 5;
  EXPECT_EQ(ScanSecurityResDetailsReply(text.data(), 0, &offset, &third), 22u);
  EXPECT_EQ(ScanSecurityVolDetailsReply(text.data(), 0, &offset, &volume), 22u);
  EXPECT_EQ(ScanSecurityPathDetailsReply(nullptr, length, &offset, &path), 22u);
  // At offset 0 the resource walk needs the report's body.
  std::string other = "<kmxConsoleReply><other><resource/></other></kmxConsoleReply>";
  std::vector<char> otherText(other.begin(), other.end());
  offset = 0;
  EXPECT_EQ(ScanSecurityResDetailsReply(otherText.data(), static_cast<int>(otherText.size()),
                                        &offset, &third),
            22u);
}

// ---- Requests and exchanges

std::string Pid() { return std::to_string(::getpid()); }

TEST(SecurityDetailsRequest, Texts) {
  int length = 0;
  // The flag 1 adds an empty serverConfig element; 0 leaves the securityDetails body empty.
  char* text = BuildSecurityDetailsRequest(&length, 1);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)),
            "<kmxConsoleRequest><securityDetails><serverConfig/></securityDetails>"
            "</kmxConsoleRequest>");
  std::free(text);
  text = BuildSecurityDetailsRequest(&length, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)),
            "<kmxConsoleRequest><securityDetails></securityDetails></kmxConsoleRequest>");
  std::free(text);

  // Names beyond the first 512 bytes grow the buffer.
  std::vector<std::string> names;
  std::vector<char*> pointers;
  std::string volumes;
  for (int i = 0; i < 20; ++i) {
    names.push_back("VOLUME_WITH_A_LONG_NAME_" + std::to_string(i));
    volumes += "<volume><name>" + names.back() + "</name></volume>";
  }
  for (auto& n : names) pointers.push_back(n.data());
  // The shares request carries this process's pid, page number, page size and volume count, then
  // one volume element per name; 20 long names run past the first 512 bytes.
  text = BuildSharesSecurityDetailsRequest(20, pointers.data(), 3, 50, &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)),
            "<kmxConsoleRequest pid=\"" + Pid() +
                "\"><securityDetails>\n<pageNum>3</pageNum><size>50</size>"
                "<volumeCount>20</volumeCount>" +
                volumes + "\n</securityDetails></kmxConsoleRequest>");
  std::free(text);
  // A count of 0 needs no names, and the page number is written as given, even -1.
  text = BuildSharesSecurityDetailsRequest(0, nullptr, -1, 0, &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)),
            "<kmxConsoleRequest pid=\"" + Pid() +
                "\"><securityDetails>\n<pageNum>-1</pageNum><size>0</size>"
                "<volumeCount>0</volumeCount>\n</securityDetails></kmxConsoleRequest>");
  std::free(text);

  // A positive count with a null name array, or a null entry among the names, builds nothing.
  EXPECT_EQ(BuildSharesSecurityDetailsRequest(1, nullptr, 0, 0, &length), nullptr);
  pointers[3] = nullptr;
  EXPECT_EQ(BuildSharesSecurityDetailsRequest(20, pointers.data(), 0, 0, &length), nullptr);
}

class SecurityDetailsExchange : public kmxtest::ConsoleDaemonTest {};

// GetSecurityDetails logs the whole reply as a "dump:" line and scans it into the caller's record.
TEST_F(SecurityDetailsExchange, ReplyDumpedScannedOrErrorReturned) {
  peer.Push(PeerReply::Ok(FullReport()));
  KmxSecDetails_s details{};
  ASSERT_EQ(GetSecurityDetails(log.get(), &details, 1), 0u);
  EXPECT_EQ(peer.Last().body,
            "<kmxConsoleRequest><securityDetails><serverConfig/></securityDetails>"
            "</kmxConsoleRequest>");
  EXPECT_EQ(log.lines, std::vector<std::string>{"dump:" + FullReport()});
  EXPECT_EQ(details.resourceCount, 2);
  EXPECT_STREQ(details.resources[1].name, "SHARE2");
  // The record is on the stack, so each resource is freed and then its array, not the record.
  for (int i = 0; i < details.resourceCount; ++i) KmxlibFreeSecurityResDetails(&details.resources[i]);
  std::free(details.resources);

  const std::string error = Report("<result value=\"5\"><description>busy</description></result>");
  peer.Push(PeerReply::Ok(error));
  log.Reset();
  details = KmxSecDetails_s{};
  // A reply carrying a result element returns that value, 5 here, with no resources filled, but it
  // is still dumped.
  EXPECT_EQ(GetSecurityDetails(log.get(), &details, 0), 5u);
  EXPECT_EQ(log.lines, std::vector<std::string>{"dump:" + error});
  EXPECT_EQ(details.resources, nullptr);

  // Without a logger nothing is written; without serverConfig the report is refused.
  char name[] = "VOL1";
  char* names[] = {name};
  peer.Push(PeerReply::Ok(Report("<resourceCount>1</resourceCount>" + Resources())));
  // With a null logger nothing is logged; the request is still sent, but the reply lacks
  // serverConfig and gives 22.
  EXPECT_EQ(GetSharesSecurityDetails(nullptr, 1, names, 2, 10, &details), 22u);
  EXPECT_EQ(peer.Last().body, "<kmxConsoleRequest pid=\"" + Pid() +
                                  "\"><securityDetails>\n<pageNum>2</pageNum><size>10</size>"
                                  "<volumeCount>1</volumeCount><volume><name>VOL1</name>"
                                  "</volume>\n</securityDetails></kmxConsoleRequest>");
  EXPECT_EQ(peer.Count(), 3u);

  peer.Push(PeerReply::Misbehave(PeerReply::Kind::CloseNoReply));
  log.Reset();
  // A transport failure is logged as an error line with its code and returned.
  EXPECT_EQ(GetSecurityDetails(log.get(), &details, 0), 107u);
  EXPECT_EQ(log.lines, std::vector<std::string>{"error:IPCServRequest rc=107"});
}

// A null record, null name array or null name entry gives 22 before anything reaches the peer.
TEST_F(SecurityDetailsExchange, NullArgumentsAreRefusedBeforeSending) {
  KmxSecDetails_s details{};
  char* names[] = {nullptr};
  EXPECT_EQ(GetSecurityDetails(nullptr, nullptr, 1), 22u);
  EXPECT_EQ(GetSharesSecurityDetails(nullptr, 1, nullptr, 0, 0, &details), 22u);
  EXPECT_EQ(GetSharesSecurityDetails(nullptr, 1, names, 0, 0, &details), 22u);
  EXPECT_EQ(GetSharesSecurityDetails(nullptr, 0, nullptr, 0, 0, nullptr), 22u);
  EXPECT_EQ(peer.Count(), 0u);
}

}  // namespace
