// The output buffer's room rule and additions, and the reserved-character pair.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kmxclient.h"

namespace {

// A buffer of `size` bytes filled with 'x' before use, so that writes beyond the text show.
class OutputBuffer {
 public:
  // XML_OutputInit hands back both the byte buffer and its control block; the memset runs after
  // it, so every byte starts as 'x' and any other byte was written by an addition.
  explicit OutputBuffer(int size) {
    EXPECT_EQ(XML_OutputInit(size, &buffer, &out), 0u);
    std::memset(buffer, 'x', static_cast<size_t>(size));
    size_ = size;
  }
  // Both pointers Init returned are released with std::free, which does nothing for a null pointer
  // left by a failed Init.
  ~OutputBuffer() {
    std::free(buffer);
    std::free(out);
  }
  // Only the bytes the additions wrote, from the buffer start up to out->current, without the
  // terminator after them.
  std::string Text() const { return std::string(buffer, static_cast<size_t>(out->current - buffer)); }
  // Every byte of the buffer, so the terminator and each byte still 'x' can be checked.
  std::string Raw() const { return std::string(buffer, static_cast<size_t>(size_)); }
  char* buffer = nullptr;
  XML_Output_s* out = nullptr;

 private:
  int size_ = 0;
};

TEST(XmlOutput, InitRefusesMissingArgumentsAndEmptySizes) {
  char* buffer = nullptr;
  XML_Output_s* out = nullptr;
  // Each of a null buffer pointer, a null control pointer, a zero size and a negative size is
  // refused with 22, and both outputs stay null.
  EXPECT_EQ(XML_OutputInit(16, nullptr, &out), 22u);
  EXPECT_EQ(XML_OutputInit(16, &buffer, nullptr), 22u);
  EXPECT_EQ(XML_OutputInit(0, &buffer, &out), 22u);
  EXPECT_EQ(XML_OutputInit(-5, &buffer, &out), 22u);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(out, nullptr);

  // After a good Init of 16 bytes, start and current are byte 0 and last is byte 15, the final
  // byte rather than one past it.
  OutputBuffer b(16);
  EXPECT_EQ(b.out->start, b.buffer);
  EXPECT_EQ(b.out->current, b.buffer);
  EXPECT_EQ(b.out->last, b.buffer + 15);
  EXPECT_EQ(b.out->size, 16);
}

TEST(XmlOutput, RoomRuleKeepsTheLastByteAndTheTerminator) {
  OutputBuffer b(16);
  // With 16 bytes, 14 more fit and 15 don't: an addition of n bytes needs n + 2 of room, one for
  // the terminator and one because the last byte stays spare.
  EXPECT_EQ(XML_OutputCheck(b.out, 14), 0u);
  EXPECT_EQ(XML_OutputCheck(b.out, 15), 1u);
  EXPECT_EQ(XML_OutputCheck(nullptr, 0), 1u);
  // Fifteen bytes fail with 34 and, as Raw shows, leave every byte as it was.
  EXPECT_EQ(XML_AddResultData(b.out, "123456789012345"), 34u);
  EXPECT_EQ(b.Raw(), std::string(16, 'x'));  // nothing written by a failed addition
  EXPECT_EQ(XML_AddResultData(b.out, "12345678901234"), 0u);
  // Fourteen bytes fit: the terminator lands at byte 14 and byte 15 keeps its 'x'.
  EXPECT_EQ(b.Raw(), std::string("12345678901234") + '\0' + 'x');
  // Full: one more byte no longer fits, the last byte is never written.
  EXPECT_EQ(XML_AddResultData(b.out, "a"), 34u);
  EXPECT_EQ(XML_OutputCheck(b.out, 1), 1u);
  // An empty addition needs no room and succeeds even on a full buffer.
  EXPECT_EQ(XML_AddResultData(b.out, ""), 0u);
  EXPECT_EQ(b.buffer[15], 'x');

  // Reset returns 0 even for a null output; it moves current back to byte 0, where the next
  // addition overwrites the old text.
  EXPECT_EQ(XML_OutputReset(b.out), 0u);
  EXPECT_EQ(XML_OutputReset(nullptr), 0u);
  EXPECT_EQ(b.out->current, b.buffer);
  EXPECT_EQ(XML_AddResultData(b.out, "ab"), 0u);
  EXPECT_EQ(b.Text(), "ab");
}

TEST(XmlOutput, AdditionsWriteTheirExactBytes) {
  OutputBuffer b(512);
  // The tag for an attribute writes only '<' and the name, so the attributes after it stay inside
  // the start tag.
  EXPECT_EQ(XML_AddResultTagForAttribute(b.out, "item"), 0u);
  // Traced flags: (1,1,0) closes the element with '/>', (1,0,1) ends the start tag with '>' and a
  // newline, and (0,0,0) writes only ' open=""'.
  EXPECT_EQ(XML_AddAttribute(b.out, "id", "7", 1, 1, 0), 0u);
  EXPECT_EQ(XML_AddResultTagForAttribute(b.out, "a"), 0u);
  EXPECT_EQ(XML_AddAttribute(b.out, "k", "v", 1, 0, 1), 0u);
  EXPECT_EQ(XML_AddAttribute(b.out, "open", "", 0, 0, 0), 0u);
  EXPECT_EQ(XML_AddResultTag(b.out, "list", 0, 0), 0u);
  EXPECT_EQ(XML_AddResultTag(b.out, "list", 1, 1), 0u);
  // A null value gives the empty element '<name/>', while an empty string still gives a start and
  // end tag pair; the last flag adds a newline.
  EXPECT_EQ(XML_AddResultElement(b.out, "name", "DATA", 0), 0u);
  EXPECT_EQ(XML_AddResultElement(b.out, "name", nullptr, 1), 0u);
  EXPECT_EQ(XML_AddResultElement(b.out, "e", "", 0), 0u);
  // The CDATA form keeps 'a<b' unescaped; a null value again gives an empty element.
  EXPECT_EQ(XML_AddResultCDataElement(b.out, "c", "a<b", 1), 0u);
  EXPECT_EQ(XML_AddResultCDataElement(b.out, "c", nullptr, 0), 0u);
  EXPECT_EQ(b.Text(),
            "<item id=\"7\"/><a k=\"v\">\n open=\"\"<list></list>\n<name>DATA</name><name/>\n"
            "<e></e><c><![CDATA[a<b]]></c>\n<c/>");
  EXPECT_EQ(b.buffer[b.Text().size()], '\0');
}

// Each addition needs exactly its bytes: it fits in a buffer of n + 2 and not in n + 1.
TEST(XmlOutput, EachAdditionNeedsItsByteCount) {
  // n is the exact count the addition writes, e.g. for the element: the name twice (6), the value
  // (2), '<>' and '</>' (5) and the newline (1), 14 in all.
  struct Case {
    const char* what;
    size_t n;
    unsigned int (*add)(XML_Output_s*);
  } cases[] = {
      {"data", 3, [](XML_Output_s* o) { return XML_AddResultData(o, "abc"); }},
      {"tag for attribute", 4, [](XML_Output_s* o) { return XML_AddResultTagForAttribute(o, "abc"); }},
      {"attribute", 3 + 2 + 4 + 3,
       [](XML_Output_s* o) { return XML_AddAttribute(o, "abc", "de", 1, 1, 1); }},
      {"attribute plain", 3 + 2 + 4, [](XML_Output_s* o) { return XML_AddAttribute(o, "abc", "de", 0, 0, 0); }},
      {"end tag", 3 + 2 + 1 + 1, [](XML_Output_s* o) { return XML_AddResultTag(o, "abc", 1, 1); }},
      {"element", 2 * 3 + 2 + 5 + 1, [](XML_Output_s* o) { return XML_AddResultElement(o, "abc", "de", 1); }},
      {"empty element", 3 + 3, [](XML_Output_s* o) { return XML_AddResultElement(o, "abc", nullptr, 0); }},
      {"cdata", 2 * 3 + 2 + 17, [](XML_Output_s* o) { return XML_AddResultCDataElement(o, "abc", "de", 0); }},
      {"empty cdata", 3 + 3 + 1, [](XML_Output_s* o) { return XML_AddResultCDataElement(o, "abc", nullptr, 1); }},
  };
  // Each addition writes exactly n bytes into n + 2, and fails with 34 in n + 1 without touching
  // any byte, not even a terminator.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OutputBuffer fits(static_cast<int>(c.n + 2));
    EXPECT_EQ(c.add(fits.out), 0u);
    EXPECT_EQ(fits.Text().size(), c.n);
    OutputBuffer tight(static_cast<int>(c.n + 1));
    EXPECT_EQ(c.add(tight.out), 34u);
    EXPECT_EQ(tight.Raw(), std::string(c.n + 1, 'x'));
  }
}

// The target has 8 spare 'x' bytes past the given size; the return and the size stored back must
// agree, stay within the size, and nothing may follow them.
std::string Encode(const std::string& source, unsigned int size, unsigned int* stored = nullptr) {
  std::string target(size + 8, 'x');
  unsigned int targetSize = size;
  unsigned int n = EncodeXMLReservedCharacters(source.data(), static_cast<unsigned int>(source.size()),
                                               target.data(), &targetSize);
  EXPECT_EQ(n, targetSize);
  EXPECT_LE(n, size);
  EXPECT_EQ(target.substr(n), std::string(size + 8 - n, 'x'));  // nothing behind the count
  if (stored) *stored = targetSize;
  return target.substr(0, n);
}

TEST(XmlReserved, EncodingWritesEntitiesWithinTheTarget) {
  EXPECT_EQ(Encode("a<b", 16), "a&lt;b");
  // The cases fit a rule that another source byte is taken only while the count so far plus six,
  // the length of '&quot;', stays within the size: at 5 even 'a' is refused, and at 8 writing
  // stops after 'abc' because 3 + 6 > 8.
  EXPECT_EQ(Encode("a<b", 5), "");
  EXPECT_EQ(Encode("\"&'<>x", 64), "&quot;&amp;&apos;&lt;&gt;x");
  EXPECT_EQ(Encode(std::string(10, '&'), 20), "&amp;&amp;&amp;");
  EXPECT_EQ(Encode("abcdefghij", 8), "abc");  // cut at a byte boundary, no error
  EXPECT_EQ(Encode(std::string(30, '"'), 6), "&quot;");
  EXPECT_EQ(Encode("", 16), "");
  // A length that is negative as a signed number writes nothing.
  char target[16];
  unsigned int size = sizeof target;
  EXPECT_EQ(EncodeXMLReservedCharacters("abc", 0x80000000u, target, &size), 0u);
  EXPECT_EQ(size, 0u);
}

// The source length goes in as int and the target size in and out; the stored size must stay
// within the given one, with nothing written past it.
std::string Decode(const std::string& source, unsigned int size) {
  std::string target(size + 8, 'x');
  unsigned int targetSize = size;
  DecodeXMLReservedCharacters(source.data(), static_cast<int>(source.size()), target.data(),
                              &targetSize);
  EXPECT_LE(targetSize, size);
  EXPECT_EQ(target.substr(targetSize), std::string(size + 8 - targetSize, 'x'));
  return target.substr(0, targetSize);
}

TEST(XmlReserved, DecodingReplacesWholeEntitiesOnly) {
  const struct {
    const char* source;
    unsigned int size;
    const char* decoded;
  } cases[] = {
      {"&amp;lt;", 64, "&lt;"},  // one level only
      {"&foo;", 64, "&foo;"},
      {"&#38;", 64, "&#38;"},
      {"&quot;&amp;&apos;&lt;&gt;", 64, "\"&'<>"},
      {"a&lt", 64, "a&lt"},   // the ';' is missing
      {"&amp", 64, "&amp"},   // cut at the source's end
      {"a&lt;b&gt;c", 3, "a<b"},
      {"abc", 0, ""},
  };
  // Decoded bytes count against the size: at 3, 'a&lt;b&gt;c' stops at 'a<b'; unknown and numeric
  // entities stay as they are.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(Decode(c.source, c.size), c.decoded);
  }
  // The entity must lie within the given length, not just within the bytes behind it.
  const char text[] = "x&lt;";
  char target[8];
  unsigned int size = sizeof target;
  // A length of 4 ends before the ';', so '&lt' is copied as it is even though ';' follows in
  // memory.
  DecodeXMLReservedCharacters(text, 4, target, &size);
  EXPECT_EQ(std::string(target, size), "x&lt");
  size = sizeof target;
  DecodeXMLReservedCharacters(text, 0, target, &size);
  EXPECT_EQ(size, 0u);
}

}  // namespace
