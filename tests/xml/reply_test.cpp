// Reply checks and value extraction: CheckForError, the envelope lookup, single values by
// element, and the positional tag scans.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "xml/guarded_text.h"

using kmxtest::GuardedText;

namespace {

// ---- CheckForError.

struct ErrorCase {
  const char* reply;
  unsigned int rc;
  // Expected error text; an empty string means the check wrote only a terminator.
  const char* errorText;
};

TEST(CheckForError, ResultAndWriteResultReplies) {
  // Read from the cases: the return is the decimal prefix of the result value ('12ab' gives 12,
  // 'x' gives 0, '-702' wraps to unsigned); the text is the value, then a space and the
  // description when one is closed; a value of 0 gives no text; an unclosed quote gives 0; a
  // writeResult with content gives 95 and the error text, an empty-element writeResult gives 0.
  const ErrorCase cases[] = {
      {"<kmxConsoleReply><x><result value=\"0\"></result></x></kmxConsoleReply>", 0, ""},
      {"<r><result value=\"0\"><description>fine</description></result></r>", 0, ""},
      {"<r><result value=\"1011\"><description>abc</description></result></r>", 1011,
       "1011 abc"},
      {"<r><result value=\"5\"></result></r>", 5, "5"},
      {"<r><result value=\"x\"></result></r>", 0, "x"},
      {"<r><result value=\"\"></result></r>", 0, ""},
      {"<r><result value=\"-702\"><description>bad</description></result></r>",
       static_cast<unsigned int>(-702), "-702 bad"},
      {"<r><result value=\"12ab\"/><description>d</description></r>", 12, "12ab d"},
      {"<r><result value=\"7\"><description>cut", 7, "7"},
      {"<r><result value=\"7></r>", 0, ""},
      {"<r><value>1</value></r>", 0, ""},
      {"<r><writeResult><error>abc</error></writeResult></r>", 95, "abc"},
      {"<r><writeResult/></r>", 0, ""},
      {"<r><writeResult></writeResult></r>", 95, ""},
      // A result tag is never matched at the very start of the text...
      {"<result value=\"3\"><description>d</description>", 0, ""},
      // ...but quotes in the first tag don't hide a later one.
      {"<kmxConsoleReply v=\"1\"><result value=\"3\"/></kmxConsoleReply>", 3, "3"},
      {"<?xml version=\"1.0\"?><kmxConsoleReply><result value=\"4\"/></kmxConsoleReply>", 4,
       "4"},
      {"<r><d>say \"hi\"</d><result value=\"6\"/></r>", 6, "6"},
  };
  for (const auto& c : cases) {
    GuardedText reply(c.reply);
    char errorText[528];
    // Prefilling with 'z' lets STREQ prove a terminator was written, even for the empty text.
    std::memset(errorText, 'z', sizeof errorText);
    EXPECT_EQ(CheckForError(reply.size(), reply.data(), errorText), c.rc) << c.reply;
    EXPECT_STREQ(errorText, c.errorText) << c.reply;
    // A null error text is allowed and doesn't change the return.
    EXPECT_EQ(CheckForError(reply.size(), reply.data(), nullptr), c.rc) << c.reply;
  }
}

TEST(CheckForError, EmptyOrMissingReply) {
  char errorText[528] = "old";
  // No reply at all returns 0 and still clears the error text.
  EXPECT_EQ(CheckForError(0, nullptr, errorText), 0u);
  EXPECT_STREQ(errorText, "");
  char reply[] = "<result value=\"9\">";
  // With a size of 0 the reply bytes are ignored, even though they hold a result tag.
  EXPECT_EQ(CheckForError(0, reply, nullptr), 0u);
}

// A broken daemon sends a result value and a description far longer than the check's own
// scratch: each is cut at 263 bytes, and the error text never needs more than 528 bytes.
TEST(CheckForError, LongValueAndDescriptionAreCut) {
  // A 1000-digit value is too big for any unsigned int, so it saturates to all bits set.
  const std::string value = "12" + std::string(998, '9');
  const std::string description(1000, 'd');
  GuardedText reply("<r><result value=\"" + value + "\"><description>" + description +
                    "</description></result></r>");
  GuardedText errorText(std::string(528, 'z'));
  unsigned int rc = CheckForError(reply.size(), reply.data(), errorText.data());
  EXPECT_EQ(rc, static_cast<unsigned int>(-1)) << "an out-of-range decimal saturates";
  // Each part is cut at 263 bytes, so 263 + 1 + 263 = 527 characters plus the terminator fill the
  // guarded 528-byte buffer exactly.
  EXPECT_EQ(std::string(errorText.data()), value.substr(0, 263) + " " + description.substr(0, 263));
  EXPECT_EQ(std::strlen(errorText.data()), 527u);

  GuardedText written("<r><writeResult><error>" + description + "</error></writeResult></r>");
  GuardedText errorText2(std::string(528, 'z'));
  EXPECT_EQ(CheckForError(written.size(), written.data(), errorText2.data()), 95u);
  // The writeResult error text is cut at the same 263 bytes.
  EXPECT_EQ(std::string(errorText2.data()), description.substr(0, 263));
}

// ---- Envelope and values by element.

TEST(GetReplyBody, FindsTheVerbInsideTheEnvelope) {
  // Whitespace before the envelope is allowed.
  GuardedText reply(
      " \n<kmxConsoleReply>\n <listVolumes><volume>v</volume></listVolumes></kmxConsoleReply>");
  char* body = nullptr;
  ASSERT_EQ(GetReplyBody(reply.data(), reply.length(), "listVolumes", &body), 0u);
  // body points just past the verb's start tag, at its first child.
  EXPECT_EQ(std::string(body, 8), "<volume>");
}

TEST(GetReplyBody, MissingPiecesGive22) {
  // Each reply lacks something: another envelope, another verb, an empty-element verb or envelope,
  // an unclosed envelope, or no text.
  const char* replies[] = {
      "<other><listVolumes>x</listVolumes></other>",
      "<kmxConsoleReply><serverConfig>x</serverConfig></kmxConsoleReply>",
      "<kmxConsoleReply><listVolumes/></kmxConsoleReply>",
      "<kmxConsoleReply/>",
      "<kmxConsoleReply><listVolumes>x</listVolumes>",
      "",
  };
  for (const char* r : replies) {
    GuardedText reply(r);
    // body starts non-null, so the expectation below shows that a failure clears it.
    char* body = reply.data();
    EXPECT_EQ(GetReplyBody(reply.data(), reply.length(), "listVolumes", &body), 22u) << r;
    EXPECT_EQ(body, nullptr) << r;
  }
}

struct IntCase {
  const char* text;
  unsigned int rc;
  int value;
};

TEST(GetIntValue, SignedDecimalOfTheFirstElement) {
  // The first matching element wins; leading blanks are skipped, reading stops at the first
  // non-digit, '010' is decimal 10, '0x10' reads as 0 and 4294967295 wraps to -1; empty content
  // gives 0 with success, while an empty or missing element gives 22 and leaves the value at 99.
  const IntCase cases[] = {
      {"<n>12</n><n>13</n>", 0, 12},   {"<n> -3</n>", 0, -3},      {"<n>7x</n>", 0, 7},
      {"<n>x</n>", 0, 0},              {"<n>010</n>", 0, 10},      {"<n>0x10</n>", 0, 0},
      {"<n>4294967295</n>", 0, -1},    {"<n></n>", 0, 0},          {"<n/>", 22, 99},
      {"<n k=\"1\"/>", 22, 99},       {"<m>1</m>", 22, 99},       {"", 22, 99},
  };
  for (const auto& c : cases) {
    GuardedText text(c.text);
    int value = 99;
    EXPECT_EQ(GetIntValue("n", text.data(), text.length(), &value), c.rc) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(GetIntValue, WithinTheContentOfAnElement) {
  // Only the content of the given element is searched: 'p' holds no n, so the n after it in the
  // text is not found, and a zeroed info gives 22.
  GuardedText text("<o><n>5</n></o><p>x</p><n>6</n>");
  XML_ElementInfo_s outer{};
  ASSERT_EQ(XML_GetTagElement("o", text.data(), text.last(), &outer), 0u);
  int value = 0;
  ASSERT_EQ(GetIntValue("n", &outer, &value), 0u);
  EXPECT_EQ(value, 5);
  XML_ElementInfo_s other{};
  ASSERT_EQ(XML_GetTagElement("p", text.data(), text.last(), &other), 0u);
  EXPECT_EQ(GetIntValue("n", &other, &value), 22u);
  XML_ElementInfo_s empty{};
  EXPECT_EQ(GetIntValue("n", &empty, &value), 22u);
}

TEST(CopyString, CopiesWhenContentAndTerminatorFit) {
  GuardedText text("<r><name>0123456789</name><e/><z></z></r>");
  char buffer[16];
  std::memset(buffer, 'q', sizeof buffer);
  // Ten content bytes need 11 with the terminator; with 10 the call returns 75 and the buffer
  // keeps its first 'q'.
  EXPECT_EQ(CopyString("name", text.data(), text.length(), 10, buffer), 75u);
  EXPECT_EQ(buffer[0], 'q') << "nothing is copied when it doesn't fit";
  EXPECT_EQ(CopyString("name", text.data(), text.length(), 11, buffer), 0u);
  EXPECT_STREQ(buffer, "0123456789");
  // An empty content fits in one byte, as just the terminator.
  EXPECT_EQ(CopyString("z", text.data(), text.length(), 1, buffer), 0u);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(CopyString("missing", text.data(), text.length(), 16, buffer), 22u);
  EXPECT_EQ(CopyString("e", text.data(), text.length(), 16, buffer), 22u);
  // A size of zero or below is treated as too small, with 75, not as a missing argument.
  EXPECT_EQ(CopyString("name", text.data(), text.length(), 0, buffer), 75u);
  EXPECT_EQ(CopyString("name", text.data(), text.length(), -5, buffer), 75u);
}

TEST(CopyString, NeverWritesPastTheBuffer) {
  GuardedText text("<name>0123456789</name>");
  // The 11-byte buffer ends at a guarded page, so a terminator written one byte late would fault.
  GuardedText buffer(std::string(11, 'q'));
  EXPECT_EQ(CopyString("name", text.data(), text.length(), 11, buffer.data()), 0u);
  EXPECT_EQ(std::string(buffer.data()), "0123456789");
}

TEST(GetBooleanValue, FirstThreeLettersDecide) {
  struct {
    const char* text;
    unsigned int rc;
    int value;
  } cases[] = {
      {"<b>NLI</b>", 0, 1},  {"<b>nli only</b>", 0, 1}, {"<b>ALL</b>", 0, 2},
      {"<b>Allow</b>", 0, 2}, {"<b>No</b>", 0, 0},       {"<b>Al</b>", 0, 0},
      {"<b></b>", 0, 0},      {"<b/>", 22, 7},           {"<c>NLI</c>", 22, 7},
  };
  // The first three letters, in either case, decide: 'nli' gives 1, 'all' gives 2, anything else
  // 0, and 'Al' with two letters gives 0; a missing or empty element gives 22 and the value stays
  // 7.
  for (const auto& c : cases) {
    GuardedText text(c.text);
    int value = 7;
    EXPECT_EQ(GetBooleanValue("b", text.data(), text.last(), &value), c.rc) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(CheckForStartingIndexValue, ValueOrMinusOne) {
  GuardedText page("<kmxConsoleReply><startIndex>40</startIndex></kmxConsoleReply>");
  int value = 0;
  EXPECT_EQ(CheckForStartingIndexValue(page.data(), page.length(), &value), 0u);
  EXPECT_EQ(value, 40);
  GuardedText last("<kmxConsoleReply><listVolumes/></kmxConsoleReply>");
  // Without a startIndex it returns 22 and, unlike GetIntValue, sets the value to -1.
  EXPECT_EQ(CheckForStartingIndexValue(last.data(), last.length(), &value), 22u);
  EXPECT_EQ(value, -1);
}

// ---- Positional scans.

TEST(FindNextToken, MatchesTheWholeTagText) {
  GuardedText text("<description lang=\"x\"></description><description>t</description>");
  char scratch[64] = "old";
  int position = 0;
  // The tag text must equal the name whole, so '<description lang=...>' is passed over; position
  // becomes the index of the matched tag's '>' (48) and scratch holds the tag text.
  ASSERT_EQ(FindNextToken("description", &position, text.length(), text.data(), scratch), 1);
  EXPECT_EQ(position, 48);
  EXPECT_STREQ(scratch, "description");
  // No later match: 0 is returned and position stays at 48.
  EXPECT_EQ(FindNextToken("description", &position, text.length(), text.data(), scratch), 0);
  EXPECT_EQ(position, 48);
  position = 0;
  // A leading '/' finds the end tag, whose '>' is at 35.
  EXPECT_EQ(FindNextToken("/description", &position, text.length(), text.data(), scratch), 1);
  EXPECT_EQ(position, 35);
  GuardedText open("<a><name");
  position = 0;
  // A tag with no '>' before the text ends is not matched.
  EXPECT_EQ(FindNextToken("name", &position, open.length(), open.data(), nullptr), 0);
}

TEST(FindNextTokenValue, ContentUpToTheNextTag) {
  GuardedText text("<n>1</n><n></n><n>  x &amp; y </n><n>abc");
  std::vector<std::string> values;
  std::vector<int> positions;
  char value[64];
  int position = 0;
  // Each match leaves position on the '<' that ends its content, e.g. 4 after '<n>1'; content is
  // copied raw, blanks and '&amp;' kept.
  while (FindNextTokenValue("n", &position, text.length(), text.data(), value)) {
    values.push_back(value);
    positions.push_back(position);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"1", "", "  x &amp; y "}));
  EXPECT_EQ(positions, (std::vector<int>{4, 11, 30}));
  // The last '<n>abc' has no '<' after it, so the call fails, clears the value and leaves position
  // at 30.
  EXPECT_STREQ(value, "");
  EXPECT_EQ(position, 30);
}

TEST(FindNextTokenValuePtr, PointsIntoTheTextAndMayRunToTheEnd) {
  GuardedText text("<n>ab</n><n>tail");
  unsigned int position = 0;
  unsigned int length = 99;
  char* p = FindNextTokenValuePtr("n", &position, text.length(), text.data(), nullptr, &length);
  // The pointer points into the text, at the content after '<n>'; length is 2 and position the
  // index just after it.
  ASSERT_EQ(p, text.data() + 3);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(position, 5u);
  p = FindNextTokenValuePtr("n", &position, text.length(), text.data(), nullptr, &length);
  // With no tag after it, the content runs to the end of the text: 'tail' from 12, and position
  // equals the length.
  ASSERT_EQ(p, text.data() + 12);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(position, static_cast<unsigned int>(text.length()));
  EXPECT_EQ(FindNextTokenValuePtr("n", &position, text.length(), text.data(), nullptr, &length),
            nullptr);
  // At the end nothing is found, null comes back and length is set to 0.
  EXPECT_EQ(length, 0u);
}

TEST(FindNextTokenBetween, StopsAtTheStopTag) {
  GuardedText text("<list><item><stop><item>");
  char tag[] = "item";
  char stop[] = "stop";
  unsigned int position = 0;
  ASSERT_EQ(FindNextTokenBetween(tag, stop, &position, text.length(), text.data(), nullptr), 1);
  EXPECT_EQ(position, 11u);
  // The next tag after 11 is the stop tag, so the search returns 0 with position unchanged; a
  // search started past it, at 18, finds the second item.
  EXPECT_EQ(FindNextTokenBetween(tag, stop, &position, text.length(), text.data(), nullptr), 0);
  EXPECT_EQ(position, 11u);
  position = 18;
  EXPECT_EQ(FindNextTokenBetween(tag, stop, &position, text.length(), text.data(), nullptr), 1);
}

TEST(FindResultValue, AttributeOrContentByPrefix) {
  GuardedText text("<r><result value=\"3\">text</result></r>");
  char value[64];
  int position = 99;
  // Mode 1 copies the quoted attribute value and leaves position on its closing quote (19); an
  // incoming position of 99, past the 38-byte text, still finds it.
  ASSERT_EQ(FindResultValue("result value=", 1, &position, text.length(), text.data(), value), 1);
  EXPECT_STREQ(value, "3");
  EXPECT_EQ(position, 19);
  // Mode 2 copies the element content up to the next '<', at 25.
  ASSERT_EQ(FindResultValue("result value=", 2, &position, text.length(), text.data(), value), 1);
  EXPECT_STREQ(value, "text");
  EXPECT_EQ(position, 25);
  // The prefix must match byte for byte: a double space finds nothing and clears the value.
  EXPECT_EQ(FindResultValue("result  value=", 1, &position, text.length(), text.data(), value), 0);
  EXPECT_STREQ(value, "");
  GuardedText unclosed("<r><result value=\"3");
  // An attribute value without its closing quote gives 0.
  EXPECT_EQ(
      FindResultValue("result value=", 1, &position, unclosed.length(), unclosed.data(), value),
      0);
}

// ---- Bounds: every function on every prefix of a reply, at the very end of a page, with
// value buffers sized to the text length + 1.

TEST(ReplyBounds, NoFunctionReadsPastTheReply) {
  const std::string full =
      "<kmxConsoleReply><listVolumes><result value=\"22\"><description>d</description></result>"
      "<writeResult><error>e</error></writeResult><startIndex>4</startIndex>"
      "<volume><name>n</name><b>All</b></volume></listVolumes></kmxConsoleReply>";
  // Every prefix, from empty to full, ends at a guarded page, so any read past it faults; results
  // are ignored and the test passes by not crashing, while n + 1 bytes of buffer hold any content
  // of the text.
  for (size_t n = 0; n <= full.size(); ++n) {
    GuardedText text(full.substr(0, n));
    std::vector<char> buffer(n + 1);
    char errorText[528];
    CheckForError(text.size(), text.data(), errorText);
    char* body = nullptr;
    GetReplyBody(text.data(), text.length(), "listVolumes", &body);
    int value = 0;
    GetIntValue("startIndex", text.data(), text.length(), &value);
    CheckForStartingIndexValue(text.data(), text.length(), &value);
    CopyString("name", text.data(), text.length(), static_cast<int>(buffer.size()), buffer.data());
    GetBooleanValue("b", text.data(), text.last(), &value);
    int position = 0;
    FindNextToken("volume", &position, text.length(), text.data(), buffer.data());
    position = 0;
    FindNextTokenValue("description", &position, text.length(), text.data(), buffer.data());
    unsigned int upos = 0, length = 0;
    FindNextTokenValuePtr("name", &upos, text.length(), text.data(), buffer.data(), &length);
    upos = 0;
    char tag[] = "name";
    char stop[] = "b";
    FindNextTokenBetween(tag, stop, &upos, text.length(), text.data(), buffer.data());
    // position is passed as FindNextTokenValue left it, so these two scans start from different
    // places as the prefix grows.
    FindResultValue("result value=", 1, &position, text.length(), text.data(), buffer.data());
    FindResultValue("result value=", 2, &position, text.length(), text.data(), buffer.data());
  }
}

}  // namespace
