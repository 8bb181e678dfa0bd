// The reply plumbing the request families share: the item walk, bounded copies and number
// conversions of element content.
#include "xml/reply_walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "xml/guarded_text.h"

using kmxtest::GuardedText;
namespace x = kmx::xml;

namespace {

// Checks the kmx::xml reply helpers against GuardedText buffers. NextReplyItem walks the items of
// a named section and moves a caller-held offset past each item's end, while FindReplyItem and
// OffsetAfter split that into a find and a separate advance. CopyBounded, CopyCut and CopyElement
// copy into fixed buffers and either reject or truncate text that does not fit. ElementNumber and
// the Parse functions turn element content into numbers. kReply puts a versionTag before three
// parm items, with a line feed between the first two, and the last item is an empty-element tag.
constexpr char kReply[] =
    "<kmxConsoleReply><serverStatistics><versionTag>1</versionTag>"
    "<parm><name>a</name></parm>\n<parm><name>b</name></parm><parm/>"
    "</serverStatistics></kmxConsoleReply>";

TEST(ReplyWalk, VisitsEachItemThenEnds) {
  GuardedText reply(kReply);
  int offset = 0;
  std::vector<std::string> names;
  XML_ElementInfo_s info{};
  unsigned int rc;
  // Each call that returns 0 fills info with the next parm and stores in offset the position one
  // past that item's end tag. The loop stops at the first non-zero code, which is 22 once the
  // items run out.
  while ((rc = x::NextReplyItem(reply.data(), reply.length(), "serverStatistics", "parm",
                                &offset, &info)) == 0) {
    char name[8] = "-";
    // The empty <parm/> leaves info.data null, so name keeps its "-" placeholder, and that becomes
    // the third entry.
    if (info.data) x::CopyElement("name", info.data, info.dataLast, name, sizeof name);
    names.push_back(name);
    EXPECT_EQ(offset, reply.at(info.elementEnd) + 1);
  }
  EXPECT_EQ(rc, 22u);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "-"}));
}

TEST(ReplyWalk, OffsetsAndMissingBodies) {
  GuardedText reply(kReply);
  XML_ElementInfo_s info{};
  // An offset at or past the reply length gives 34, which is not the 22 returned when nothing
  // matches.
  int offset = reply.length();
  EXPECT_EQ(x::NextReplyItem(reply.data(), reply.length(), "serverStatistics", "parm", &offset,
                             &info),
            34u);
  offset = reply.length() + 10;
  EXPECT_EQ(x::NextReplyItem(reply.data(), reply.length(), "serverStatistics", "parm", &offset,
                             &info),
            34u);
  offset = 0;
  // A section name absent from the reply gives 22 and leaves offset at 0.
  EXPECT_EQ(x::NextReplyItem(reply.data(), reply.length(), "serverConfig", "parm", &offset,
                             &info),
            22u);
  EXPECT_EQ(offset, 0);
  // A zero length or a null reply also gives 22.
  EXPECT_EQ(x::NextReplyItem(reply.data(), 0, "serverStatistics", "parm", &offset, &info), 22u);
  EXPECT_EQ(x::NextReplyItem(nullptr, 5, "serverStatistics", "parm", &offset, &info), 22u);
  // Finding without moving: the caller advances once the item is taken.
  ASSERT_EQ(x::FindReplyItem(reply.data(), reply.length(), "serverStatistics", "parm", 0, &info),
            0u);
  EXPECT_EQ(x::OffsetAfter(reply.data(), info), reply.at(info.elementEnd) + 1);
}

TEST(BoundedCopy, FitsOrFails) {
  char buffer[4] = "xyz";
  // CopyBounded needs room for the terminator as well, so four bytes plus '\0' do not fit a
  // four-byte buffer. It returns 75 and leaves "xyz" untouched, while three bytes fit exactly.
  EXPECT_EQ(x::CopyBounded("abcd", 4, buffer, sizeof buffer), 75u);
  EXPECT_STREQ(buffer, "xyz");
  EXPECT_EQ(x::CopyBounded("abc", 3, buffer, sizeof buffer), 0u);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(x::CopyBounded("", 0, buffer, 1), 0u);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(x::CopyBounded("a", 1, nullptr, 8), 22u);

  // CopyCut truncates instead of failing: a four-byte buffer keeps "abc" plus '\0' and the call
  // returns the count copied. With size 0 nothing is written.
  EXPECT_EQ(x::CopyCut("abcdef", 6, buffer, sizeof buffer), 3u);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(x::CopyCut("abcdef", 6, buffer, 0), 0u);

  GuardedText text("<r><v>0123</v><e/></r>");
  GuardedText exact(std::string(5, 'q'));
  // exact holds only five bytes, so "0123" plus its terminator must fit within them. Size 4 leaves
  // no room for the '\0' and gives 75.
  EXPECT_EQ(x::CopyElement("v", text.data(), text.last(), exact.data(), 5), 0u);
  EXPECT_EQ(std::string(exact.data()), "0123");
  EXPECT_EQ(x::CopyElement("v", text.data(), text.last(), exact.data(), 4), 75u);
  // An empty-element tag and a missing element both give 22.
  EXPECT_EQ(x::CopyElement("e", text.data(), text.last(), exact.data(), 5), 22u);
  EXPECT_EQ(x::CopyElement("w", text.data(), text.last(), exact.data(), 5), 22u);
}

TEST(Numbers, ConversionsOfElementContent) {
  GuardedText text(
      "<r><d> -42x</d><h>0x1f</h><o>010</o><big>99999999999999999999</big>"
      "<neg>-99999999999999999999</neg><u>4294967295</u><m>-1</m><f>1.5e1</f><e/></r>");
  char* s = text.data();
  char* l = text.last();
  int32_t i32 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  double d = 0;
  // The leading blank is skipped and decimal parsing stops at the trailing 'x', giving -42.
  EXPECT_EQ(x::ElementNumber("d", s, l, &i32), 0u);
  EXPECT_EQ(i32, -42);
  EXPECT_EQ(x::ElementNumber("h", s, l, &i32), 0u);
  EXPECT_EQ(i32, 0) << "decimal stops at the x";
  // Base 0 takes the base from the prefix, so "0x1f" reads as 31. Explicit base 16 accepts the
  // same prefix.
  EXPECT_EQ(x::ElementNumber("h", s, l, &u32, 0), 0u);
  EXPECT_EQ(u32, 31u);
  EXPECT_EQ(x::ElementNumber("h", s, l, &u32, 16), 0u);
  EXPECT_EQ(u32, 31u);
  // With base 0 a leading 0 means octal, so "010" is 8.
  EXPECT_EQ(x::ElementNumber("o", s, l, &i64, 0), 0u);
  EXPECT_EQ(i64, 8);
  // Out-of-range values saturate at the 64-bit limits and still return 0.
  EXPECT_EQ(x::ElementNumber("big", s, l, &i64), 0u);
  EXPECT_EQ(i64, INT64_MAX);
  EXPECT_EQ(x::ElementNumber("neg", s, l, &i64), 0u);
  EXPECT_EQ(i64, INT64_MIN);
  EXPECT_EQ(x::ElementNumber("big", s, l, &u64), 0u);
  EXPECT_EQ(u64, UINT64_MAX);
  // The 32-bit and unsigned targets wrap instead: 4294967295 lands in int32_t as -1, and "-1"
  // fills every bit of uint32_t and uint64_t.
  EXPECT_EQ(x::ElementNumber("u", s, l, &i32), 0u);
  EXPECT_EQ(i32, -1);
  EXPECT_EQ(x::ElementNumber("m", s, l, &u32), 0u);
  EXPECT_EQ(u32, 0xFFFFFFFFu);
  EXPECT_EQ(x::ElementNumber("m", s, l, &u64), 0u);
  EXPECT_EQ(u64, UINT64_MAX);
  EXPECT_EQ(x::ElementNumber("f", s, l, &d), 0u);
  EXPECT_DOUBLE_EQ(d, 15.0);
  // Presetting 5 shows that failed lookups leave the target as it was.
  i32 = 5;
  EXPECT_EQ(x::ElementNumber("e", s, l, &i32), 22u);
  EXPECT_EQ(x::ElementNumber("missing", s, l, &i32), 22u);
  EXPECT_EQ(i32, 5);
}

TEST(Numbers, NeverReadPastLast) {
  GuardedText digits("12345");
  // The end pointer is inclusive, so data()+1 covers "12". An end before the start yields 0.
  EXPECT_EQ(x::ParseSigned(digits.data(), digits.data() + 1), 12);
  EXPECT_EQ(x::ParseUnsigned(digits.data(), digits.last()), 12345u);
  EXPECT_EQ(x::ParseSigned(digits.data(), digits.data() - 1), 0);
  GuardedText hexPrefix("0x");
  // A bare "0x" or a lone '-' has no digits and gives 0, and only the bytes up to last are read.
  EXPECT_EQ(x::ParseUnsigned(hexPrefix.data(), hexPrefix.last(), 0), 0u);
  GuardedText sign("-");
  EXPECT_EQ(x::ParseSigned(sign.data(), sign.last()), 0);
  GuardedText real("2.25");
  EXPECT_DOUBLE_EQ(x::ParseDouble(real.data(), real.last()), 2.25);
}

}  // namespace
