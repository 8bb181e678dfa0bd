// The article service against a scripted peer on a name of the caller's: request texts,
// the list exchanges and their entries, the information block and log rotation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "support/fake_peer.h"
#include "support/recording_logger.h"

using kmxtest::FakePeer;
using kmxtest::PeerReply;

namespace {

// Each test gets its own FakePeer on this path through the fixture.
constexpr char kSocket[] = "/tmp/.article-service";

// length is taken by reference because the order in which call arguments are evaluated is
// unspecified. A copy could be read before the build fills it. A null text becomes "<null>", and
// the text is freed either way.
std::string Take(char* text, const int& length) {  // length read after the build
  std::string out = text ? std::string(text, static_cast<size_t>(length)) : "<null>";
  std::free(text);
  return out;
}

TEST(ArticleRequests, TextsAreExact) {
  int length = 0;
  // 4294967295 checks that ids are printed as unsigned decimal.
  unsigned ids[] = {7, 4294967295u};
  unsigned attributes[] = {0x10, 0};
  EXPECT_EQ(Take(BuildCSIEnumerateRequest(0, &length), length),
            "<CSI_Request><CSI_enumeration><idInfo><startIndex>0</startIndex></idInfo>"
            "</CSI_enumeration></CSI_Request>");
  EXPECT_EQ(Take(BuildCSIEditArticlesRequest(2, ids, attributes, &length), length),
            "<CSI_Request><CSI_modify><idInfo><id>7</id><attributeInfo>16</attributeInfo>"
            "</idInfo><idInfo><id>4294967295</id><attributeInfo>0</attributeInfo></idInfo>"
            "</CSI_modify></CSI_Request>");
  EXPECT_EQ(Take(BuildCSIGetArticlesRequest(2, ids, &length), length),
            "<CSI_Request><CSI_get><idInfo><id>7</id></idInfo><idInfo><id>4294967295</id>"
            "</idInfo></CSI_get></CSI_Request>");
  EXPECT_EQ(Take(BuildCSIGetArticlesRequest(0, nullptr, &length), length),
            "<CSI_Request><CSI_get></CSI_get></CSI_Request>");
  EXPECT_EQ(Take(BuildCSIGetInfoRequest(1, &length), length),
            "<CSI_Request><CSI_info><standardInfo><diagLevel>1</diagLevel></standardInfo>"
            "</CSI_info></CSI_Request>");
  std::string rotate = Take(BuildCSILogRotateRequest(&length), length);
  EXPECT_EQ(rotate, "<CSI_Request><CSI_rotate></CSI_rotate></CSI_Request>");
  EXPECT_EQ(rotate.size(), 52u);
  // An edit with ids but no attributes is refused with null.
  EXPECT_EQ(BuildCSIEditArticlesRequest(1, ids, nullptr, &length), nullptr);
}

TEST(ArticleRequests, EditAndGetTextsGrowWithTheCount) {
  // 5000 ten-digit ids and attributes make a text far larger than any small fixed buffer, so the
  // builders must grow with the count rather than cut.
  std::vector<unsigned> ids(5000, 4000000000u), attributes(5000, 4000000001u);
  int length = 0;
  std::string edit = Take(BuildCSIEditArticlesRequest(5000, ids.data(), attributes.data(),
                                                      &length), length);
  std::string one = "<idInfo><id>4000000000</id><attributeInfo>4000000001</attributeInfo></idInfo>";
  EXPECT_EQ(edit.size(), std::string("<CSI_Request><CSI_modify></CSI_modify></CSI_Request>").size() +
                             5000 * one.size());
  // 27 is the length of </CSI_modify></CSI_Request>, so this is the last entry, just before the
  // closing tags.
  EXPECT_EQ(edit.substr(edit.size() - one.size() - 27, one.size()), one);
  std::string get = Take(BuildCSIGetArticlesRequest(5000, ids.data(), &length), length);
  // 46 is the length of the empty get request, <CSI_Request><CSI_get></CSI_get></CSI_Request>.
  EXPECT_EQ(get.size(), 46 + 5000 * std::string("<idInfo><id>4000000000</id></idInfo>").size());
}

struct Article {
  std::string name;
  unsigned id, attributes, count;
};

struct Collector {
  std::vector<Article> seen;
  int stopAt = 0;  // the call that returns stopWith
  int stopWith = 0;
  // stopAt counts calls from 1. Because seen has at least one entry after the push, a stopAt of 0
  // never stops the walk. A null name is recorded as "<null>".
  static int Callback(char* name, unsigned id, unsigned attributes, unsigned count, void* ctx) {
    auto* self = static_cast<Collector*>(ctx);
    self->seen.push_back({name ? name : "<null>", id, attributes, count});
    return static_cast<int>(self->seen.size()) == self->stopAt ? self->stopWith : 0;
  }
};

std::string Entry(const std::string& name, const std::string& id, const std::string& attributes,
                  const std::string& startIndex, const std::string& count) {
  return "<idInfo><name>" + name + "</name><id>" + id + "</id><attributeInfo>" + attributes +
         "</attributeInfo><startIndex>" + startIndex + "</startIndex><count>" + count +
         "</count></idInfo>";
}

std::string Reply(const std::string& body, const std::string& entries) {
  // The leading space and newline check that white space before and inside the reply is skipped.
  return " <CSI_Reply>\n <" + body + ">" + entries + "</" + body + "></CSI_Reply>";
}

class ArticleService : public testing::Test {
 protected:
  // A peer that failed to listen ends the test before any exchange.
  void SetUp() override { ASSERT_TRUE(peer.Listening()); }
  FakePeer peer{kSocket};
  kmxtest::RecordingLogger log;
  Collector got;
};

TEST_F(ArticleService, EnumerationIsOneRequestAndDeliversEveryEntry) {
  // The numbers come in three notations: 0x10 gives 16, 017 gives 15 and 0x20 gives 32. Entry
  // numbers are therefore read with the base taken from their prefix.
  std::string reply = Reply("CSI_enumeration", Entry("alpha", "0x10", "017", "5", "3") +
                                                   Entry("beta", "2", "0", "9", "0x20"));
  peer.Push(PeerReply::Ok(reply));
  EXPECT_EQ(EnumerateCSIArticles(kSocket, &Collector::Callback, log.get(), &got), 0u);
  ASSERT_EQ(peer.Count(), 1u);  // start indexes 5 and 9 ask for nothing further
  EXPECT_EQ(peer.Last().code, 0x7777DDDDu);
  EXPECT_EQ(peer.Last().body,
            "<CSI_Request><CSI_enumeration><idInfo><startIndex>0</startIndex></idInfo>"
            "</CSI_enumeration></CSI_Request>");
  ASSERT_EQ(got.seen.size(), 2u);
  EXPECT_EQ(got.seen[0].name, "alpha");
  EXPECT_EQ(got.seen[0].id, 16u);
  EXPECT_EQ(got.seen[0].attributes, 15u);
  EXPECT_EQ(got.seen[0].count, 3u);
  EXPECT_EQ(got.seen[1].name, "beta");
  EXPECT_EQ(got.seen[1].count, 32u);
  // Both the request and the reply are dumped to the logger, in that order.
  EXPECT_EQ(log.Of("dump"), (std::vector<std::string>{peer.Last().body, reply}));
}

TEST_F(ArticleService, ListExchangeOutcomes) {
  std::string three = Entry("a", "1", "1", "0", "1") + Entry("b", "2", "2", "0", "2") +
                      Entry("c", "3", "3", "0", "3");
  // A nonzero return from the callback ends the walk and becomes the result. A result element's
  // value is returned before any entry is delivered. An empty or missing body gives 22. A name of
  // 4096 bytes gives 75 and is not delivered, while a name of 4095 bytes fits.
  struct Case {
    const char* what;
    std::string reply;
    int stopAt;
    unsigned int rc;
    size_t calls;
  } cases[] = {
      {"callback stops at the second", Reply("CSI_get", three), 2, 5, 2},
      {"no entries", Reply("CSI_get", ""), 0, 22, 0},
      {"no body", "<CSI_Reply></CSI_Reply>", 0, 22, 0},
      {"error result", "<CSI_Reply><result value=\"1234\"><description>no</description>"
                       "</result><CSI_get>" + three + "</CSI_get></CSI_Reply>", 0, 1234, 0},
      // An entry that can't be read is skipped; the rest arrive and its code is the result.
      {"entry without id",
       Reply("CSI_get", Entry("a", "1", "1", "0", "1") +
                            "<idInfo><name>x</name><attributeInfo>1</attributeInfo><count>1"
                            "</count></idInfo>" + Entry("c", "3", "3", "0", "3")),
       0, 22, 2},
      {"name of 4096 bytes",
       Reply("CSI_get", Entry(std::string(4096, 'n'), "1", "1", "0", "1") +
                            Entry("c", "3", "3", "0", "3")),
       0, 75, 1},
      {"name of 4095 bytes", Reply("CSI_get", Entry(std::string(4095, 'n'), "1", "1", "0", "1")),
       0, 0, 1},
      {"stop wins over an unreadable entry",
       Reply("CSI_get", Entry("a", "1", "1", "0", "1") + "<idInfo></idInfo>" +
                            Entry("c", "3", "3", "0", "3")),
       2, 5, 2},
  };
  unsigned ids[] = {1, 2, 3};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    peer.Push(PeerReply::Ok(c.reply));
    Collector collector;
    collector.stopAt = c.stopAt;
    collector.stopWith = 5;
    // Each call makes exactly one exchange with the peer, whatever its outcome.
    size_t before = peer.Count();
    // A null logger is passed, so the walk must run without one.
    EXPECT_EQ(GetCSIArticles(kSocket, &Collector::Callback, nullptr, &collector, 3, ids), c.rc);
    EXPECT_EQ(collector.seen.size(), c.calls);
    EXPECT_EQ(peer.Count(), before + 1);
  }
  EXPECT_EQ(peer.Last().body,
            "<CSI_Request><CSI_get><idInfo><id>1</id></idInfo><idInfo><id>2</id></idInfo>"
            "<idInfo><id>3</id></idInfo></CSI_get></CSI_Request>");
}

TEST_F(ArticleService, EditDeliversIdAndAttributesOnly) {
  // Edit replies carry no name or count, so the callback gets a null name and a count of 0. 0x8
  // reads as 8.
  peer.Push(PeerReply::Ok(Reply("CSI_modify",
                                "<idInfo><id>4</id><attributeInfo>0x8</attributeInfo></idInfo>"
                                "<idInfo><id>5</id><attributeInfo>9</attributeInfo></idInfo>")));
  unsigned ids[] = {4, 5};
  unsigned attributes[] = {8, 9};
  EXPECT_EQ(EditCSIArticles(kSocket, &Collector::Callback, nullptr, &got, 2, ids, attributes), 0u);
  ASSERT_EQ(got.seen.size(), 2u);
  EXPECT_EQ(got.seen[0].name, "<null>");
  EXPECT_EQ(got.seen[0].id, 4u);
  EXPECT_EQ(got.seen[0].attributes, 8u);
  EXPECT_EQ(got.seen[0].count, 0u);
  EXPECT_EQ(got.seen[1].id, 5u);
}

TEST_F(ArticleService, TransportFailureIsLoggedAndReturned) {
  // Nothing listens at this path. The transport's code, 111, is returned as is and logged once as
  // an error.
  EXPECT_EQ(EnumerateCSIArticles("/tmp/.nobody-here", &Collector::Callback, log.get(), &got),
            111u);
  EXPECT_EQ(log.Of("error"), std::vector<std::string>{"IPCServRequest rc=111"});
  EXPECT_TRUE(got.seen.empty());
}

std::string Info(const std::string& inside) {
  return "<CSI_Reply><CSI_info><standardInfo>" + inside + "</standardInfo></CSI_info></CSI_Reply>";
}

TEST_F(ArticleService, InformationBlock) {
  const std::string full = "<diagLevel>1</diagLevel><status>12</status><disable>0x1f</disable>"
                           "<nameSpace>NS</nameSpace><fileName>/var/x.log</fileName>";
  peer.Push(PeerReply::Ok(Info(full)));
  CSIStandardInfo info;
  // The 0x5a fill shows that every field is written, including the terminators of the string
  // fields.
  std::memset(&info, 0x5a, sizeof info);
  EXPECT_EQ(GetCSIInfo(kSocket, 1, log.get(), &info), 0u);
  EXPECT_EQ(peer.Last().body,
            "<CSI_Request><CSI_info><standardInfo><diagLevel>1</diagLevel></standardInfo>"
            "</CSI_info></CSI_Request>");
  EXPECT_EQ(peer.Last().code, 0x7777DDDDu);
  EXPECT_EQ(info.diagLevel, 1u);
  EXPECT_EQ(info.status, 12u);
  // 0x1f is read as hexadecimal, giving 31.
  EXPECT_EQ(info.disable, 31u);
  EXPECT_STREQ(info.nameSpace, "NS");
  EXPECT_STREQ(info.fileName, "/var/x.log");

  // Level 2 is asked for, but no answer is read for it.
  peer.Push(PeerReply::Ok(Info("<diagLevel>2</diagLevel><status>1</status><disable>0</disable>"
                               "<nameSpace>NS</nameSpace>")));
  // Even a reply whose diagLevel matches the 2 asked for gives 22. The request text still carries
  // level 2.
  EXPECT_EQ(GetCSIInfo(kSocket, 2, nullptr, &info), 22u);
  EXPECT_EQ(peer.Last().body.find("<diagLevel>2</diagLevel>") != std::string::npos, true);
}

TEST(ArticleInfoScan, FieldsAndTheirFailures) {
  const std::string head = "<status>3</status><disable>010</disable>";
  // Only diagLevel, status, disable and nameSpace are required. A missing or over-long fileName is
  // left empty with result 0, while a 4096-byte nameSpace gives 75. 010 for disable is read as
  // octal, giving 8.
  struct Case {
    const char* what;
    std::string reply;
    unsigned int rc;
    const char* fileName;
  } cases[] = {
      {"without fileName", Info("<diagLevel>1</diagLevel>" + head + "<nameSpace>N</nameSpace>"),
       0, ""},
      {"fileName too long",
       Info("<diagLevel>1</diagLevel>" + head + "<nameSpace>N</nameSpace><fileName>" +
            std::string(4096, 'f') + "</fileName>"),
       0, ""},
      {"without nameSpace", Info("<diagLevel>1</diagLevel>" + head), 22, ""},
      {"nameSpace too long",
       Info("<diagLevel>1</diagLevel>" + head + "<nameSpace>" + std::string(4096, 'n') +
            "</nameSpace>"),
       75, ""},
      {"another level", Info("<diagLevel>3</diagLevel>" + head + "<nameSpace>N</nameSpace>"),
       22, ""},
      {"without status", Info("<diagLevel>1</diagLevel><disable>1</disable><nameSpace>N"
                              "</nameSpace>"), 22, ""},
      {"without standardInfo", "<CSI_Reply><CSI_info></CSI_info></CSI_Reply>", 22, ""},
      {"empty", "", 22, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    CSIStandardInfo info;
    std::memset(&info, 0x5a, sizeof info);
    std::string text = c.reply;
    EXPECT_EQ(ScanCSIGetInfoReply(text.data(), static_cast<int>(text.size()), 1, &info), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(info.disable, 8u);
      EXPECT_STREQ(info.nameSpace, "N");
      // fileName is emptied rather than left holding the fill bytes.
      EXPECT_STREQ(info.fileName, c.fileName);
    }
  }
}

TEST(ArticleEntryScan, WalkMovesPastEachEntryToTheEnd) {
  // The startIndex of -1 checks that negative values are kept. The trailing spaces lie after the
  // last entry.
  std::string text = Reply("CSI_enumeration", Entry("a", "1", "2", "-1", "4") +
                                                  "<idInfo><id>9</id></idInfo>" +
                                                  Entry("b", "5", "6", "7", "8")) + "  ";
  int length = static_cast<int>(text.size());
  int offset = 0;
  char name[CSI_NAME_SIZE];
  unsigned id = 0, attributes = 0, count = 0;
  int startIndex = 0;
  EXPECT_EQ(ScanCSIEnumerateReply(text.data(), length, &offset, name, &id, &attributes, &count,
                                  &startIndex), 0u);
  EXPECT_STREQ(name, "a");
  EXPECT_EQ(startIndex, -1);
  int first = offset;
  // offset stops just after the first entry's closing </idInfo>.
  EXPECT_EQ(text.substr(0, static_cast<size_t>(first)).substr(static_cast<size_t>(first) - 9),
            "</idInfo>");
  // An unreadable entry still moves offset past itself, so the walk can go on.
  EXPECT_EQ(ScanCSIEnumerateReply(text.data(), length, &offset, name, &id, &attributes, &count,
                                  &startIndex), 22u);  // unreadable, but passed
  EXPECT_GT(offset, first);
  EXPECT_EQ(ScanCSIEnumerateReply(text.data(), length, &offset, name, &id, &attributes, &count,
                                  &startIndex), 0u);
  EXPECT_EQ(id, 5u);
  EXPECT_EQ(startIndex, 7);
  int last = offset;
  // With no entry left, offset is not moved.
  EXPECT_EQ(ScanCSIEnumerateReply(text.data(), length, &offset, name, &id, &attributes, &count,
                                  &startIndex), 22u);  // the end: no further entry
  EXPECT_EQ(offset, last);
  offset = length;
  // An offset equal to the reply's length gives 34 rather than 22.
  EXPECT_EQ(ScanCSIEnumerateReply(text.data(), length, &offset, name, &id, &attributes, &count,
                                  &startIndex), 34u);
  char* body = nullptr;
  // Asking for a body name the reply does not have gives 22 and leaves body null.
  EXPECT_EQ(GetCSIReplyBody(text.data(), length, "CSI_get", &body), 22u);
  EXPECT_EQ(body, nullptr);
  EXPECT_EQ(GetCSIReplyBody(text.data(), length, "CSI_enumeration", &body), 0u);
  // body points at the first byte of the body's content, which is its first entry.
  EXPECT_EQ(std::string(body, 8), "<idInfo>");
}

TEST_F(ArticleService, LogRotationLooksAtNothingButTheTransport) {
  // The reply's result of 9 is ignored. Rotation returns 0 whenever the transport succeeds, and
  // the reply is not dumped.
  peer.Push(PeerReply::Ok("<CSI_Reply><result value=\"9\"></result></CSI_Reply>"));
  EXPECT_EQ(CSILogRotate(kSocket, log.get()), 0u);
  EXPECT_EQ(peer.Last().body, "<CSI_Request><CSI_rotate></CSI_rotate></CSI_Request>");
  EXPECT_EQ(log.Of("dump"), std::vector<std::string>{peer.Last().body});  // no reply dump
  log.Reset();
  // A transport status of 6 is returned as the result.
  peer.Push(PeerReply::Status(6, "<x/>"));
  EXPECT_EQ(CSILogRotate(kSocket, log.get()), 6u);
  EXPECT_EQ(CSILogRotate("/tmp/.nobody-here", log.get()), 111u);
  // Neither transport failure is logged as an error here, unlike in EnumerateCSIArticles.
  EXPECT_TRUE(log.Of("error").empty());
}

}  // namespace
