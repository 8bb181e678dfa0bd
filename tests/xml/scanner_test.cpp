// The in-place element scanner: element search and end matching, CDATA unwrapping in place,
// attributes, tag searches, numbers, and staying within [start, last].
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "xml/guarded_text.h"

using kmxtest::GuardedText;

namespace {

// Exercises the scanner functions from kmxclient.h on GuardedText buffers. Each text ends at the
// inclusive last(), and reading past it faults. XML_GetTagElement finds an element by name and
// fills XML_ElementInfo_s with nameEnd, the content span, dataLength and elementEnd, unwrapping
// CDATA of the element's own level in place. The attribute lookups then reread the start tag
// recorded in that info. Content renders the span, or "<null>" when data is null for an
// empty-element tag. Further groups cover child walks, exact tag searches in both directions,
// whitespace and prefix-based number parsing.
std::string Content(const XML_ElementInfo_s& info) {
  return info.data ? std::string(info.data, info.dataLength) : std::string("<null>");
}

// ---- Element search.

struct ElementCase {
  const char* text;
  const char* name;
  // Expected return code; when it is non-zero the remaining fields are not checked.
  unsigned int rc;
  const char* content;  // "<null>" for an empty-element tag
  long elementEnd;      // offset of elementEnd, -1 to skip
};

TEST(ScannerElement, FindsElementsAndTheirContent) {
  // The name must end where the tag does: "<ab>" never matches "a". Nested elements of the same
  // name are counted, so the outer end tag is chosen. "</a >" and "</ab>" are not end tags for a.
  // An unterminated start tag or a missing end tag gives 2.
  const ElementCase cases[] = {
      {"<a>x</a>", "a", 0, "x", 7},
      {"<a/>", "a", 0, "<null>", 3},
      {"<a x=\"1\"/>", "a", 0, "<null>", 9},
      {"<a></a>", "a", 0, "", 6},
      {"<ab>1</ab><a>2</a>", "a", 0, "2", 17},
      {"<ab>1</ab>", "a", 2, nullptr, -1},
      {"<a x=\"1\">v</a>", "a", 0, "v", 13},
      {"<a\n>v</a>", "a", 0, "v", 8},
      {"<r><b>1</b><a>2</a></r>", "a", 0, "2", 18},
      {"<a><a>x</a>y</a>", "a", 0, "<a>x</a>y", 15},
      {"<a>x</a >y</a>", "a", 0, "x</a >y", 13},
      {"<a>x</a >", "a", 2, nullptr, -1},
      {"<a>x</ab></a>", "a", 0, "x</ab>", 12},
      {"<a>x", "a", 2, nullptr, -1},
      {"<a", "a", 2, nullptr, -1},
      {"<a>", "a", 2, nullptr, -1},
      {"<a>x</a", "a", 2, nullptr, -1},
      {"no tags", "a", 2, nullptr, -1},
      // A '>' inside an attribute value ends the start tag: quotes are not considered.
      {"<a t=\">\">v</a>", "a", 0, "\">v", 13},
      // Empty-element tags and markup without end tags open nothing inside the content.
      {"<a><a/>x</a>", "a", 0, "<a/>x", 11},
      {"<a><a k=\"1\"/>x</a>", "a", 0, "<a k=\"1\"/>x", 17},
      {"<a><!-- c --><?p?>x</a>", "a", 0, "<!-- c --><?p?>x", 22},
  };
  for (const auto& c : cases) {
    GuardedText text(c.text);
    XML_ElementInfo_s info{};
    unsigned int rc = XML_GetTagElement(c.name, text.data(), text.last(), &info);
    ASSERT_EQ(rc, c.rc) << c.text;
    if (rc != 0) continue;
    EXPECT_EQ(Content(info), c.content) << c.text;
    const size_t n = std::strlen(c.name);
    // nameEnd points just past the name, so the n+1 bytes before it are '<' followed by the name.
    EXPECT_EQ(std::string(info.nameEnd - n - 1, n + 1), std::string("<") + c.name) << c.text;
    if (c.elementEnd >= 0) {
      EXPECT_EQ(text.at(info.elementEnd), c.elementEnd) << c.text;
    }
    // dataLast is inclusive, so dataLength equals dataLast - data + 1. An element with no content
    // body has both pointers null.
    if (info.data) {
      EXPECT_EQ(info.dataLast - info.data + 1, static_cast<long>(info.dataLength));
    } else {
      EXPECT_EQ(info.dataLast, nullptr);
    }
  }
}

// Empty content is not null. data sits on the end tag's '<' and dataLast one byte earlier, so the
// span formula gives 0.
TEST(ScannerElement, EmptyContentPointsAtTheEndTag) {
  GuardedText text("<a></a>");
  XML_ElementInfo_s info{};
  ASSERT_EQ(XML_GetTagElement("a", text.data(), text.last(), &info), 0u);
  EXPECT_EQ(text.at(info.data), 3);      // the '<' of "</a>"
  EXPECT_EQ(text.at(info.dataLast), 2);  // the start tag's '>'
  EXPECT_EQ(info.dataLength, 0u);
}

TEST(ScannerElement, SearchStartsAtStartAndStopsAtLast) {
  GuardedText text("<a>1</a><a>2</a><a>3</a>");
  XML_ElementInfo_s info{};
  // Starting at offset 1 skips past the first '<', so the first match is the second element.
  ASSERT_EQ(XML_GetTagElement("a", text.data() + 1, text.last(), &info), 0u);
  EXPECT_EQ(Content(info), "2");
  // The third element is cut by last: its end tag lies outside the range.
  EXPECT_EQ(XML_GetTagElement("a", text.data() + 16, text.last() - 1, &info), 2u);
}

TEST(ScannerElement, EndOfElementFromAStartTag) {
  GuardedText text("<x k=\"1\">c<x>d</x></x>");
  XML_ElementInfo_s info{};
  // The call starts just after the name, at the space following "<x". The inner <x> is counted, so
  // the outer </x> ends the element. With last one short of the final '>', no end tag fits and the
  // call returns 2.
  ASSERT_EQ(XML_FindEndOfElement("x", 1, text.data() + 2, text.last(), &info), 0u);
  EXPECT_EQ(Content(info), "c<x>d</x>");
  EXPECT_EQ(info.elementEnd, text.last());
  EXPECT_EQ(XML_FindEndOfElement("x", 1, text.data() + 2, text.last() - 1, &info), 2u);
}

// ---- CDATA, unwrapped in place.

TEST(ScannerCdata, UnwrapsSectionsAtTheElementsOwnLevelInPlace) {
  // The opener "<![CDATA[" occupies bytes 3 to 11, "x<y" occupies 12 to 14, and "]]>" occupies 15
  // to 17. After unwrapping, the three content bytes sit at 3 to 5 and dataLength counts only
  // those three.
  GuardedText text("<a><![CDATA[x<y]]></a>");
  XML_ElementInfo_s info{};
  ASSERT_EQ(XML_GetTagElement("a", text.data(), text.last(), &info), 0u);
  EXPECT_EQ(Content(info), "x<y");
  EXPECT_EQ(info.dataLength, 3u);
  EXPECT_EQ(text.at(info.data), 3);
  // The content moved down over the markers; the bytes up to the end tag keep their old
  // values and the end tag stays where it was.
  EXPECT_EQ(text.str(), "<a>x<yCDATA[x<y]]></a>");
  EXPECT_EQ(text.at(info.elementEnd), 21);
}

TEST(ScannerCdata, MixedTextAndSeveralSections) {
  // The "</a>" inside the first section is content, not an end tag, and the empty section adds
  // nothing, so p, "</a>", q and r join into "p</a>qr".
  GuardedText text("<a>p<![CDATA[</a>]]>q<![CDATA[]]>r</a>");
  XML_ElementInfo_s info{};
  ASSERT_EQ(XML_GetTagElement("a", text.data(), text.last(), &info), 0u);
  EXPECT_EQ(Content(info), "p</a>qr");
  // Because the end tag does not move, elementEnd is still the final '>'.
  EXPECT_EQ(text.at(info.elementEnd), text.length() - 1);
}

TEST(ScannerCdata, LeavesSectionsInsideChildrenAlone) {
  // Only sections directly in a's content are unwrapped. The section inside <b> stays as written,
  // and its "</a>" is not taken as a's end tag.
  const std::string original = "<a><b><![CDATA[</a>]]></b>t</a>";
  GuardedText text(original);
  XML_ElementInfo_s info{};
  ASSERT_EQ(XML_GetTagElement("a", text.data(), text.last(), &info), 0u);
  EXPECT_EQ(Content(info), "<b><![CDATA[</a>]]></b>t");
  EXPECT_EQ(text.str(), original);
  // Scanning the child itself unwraps it.
  ASSERT_EQ(XML_GetTagElement("b", text.data(), text.last(), &info), 0u);
  EXPECT_EQ(Content(info), "</a>");
}

TEST(ScannerCdata, SectionAfterAnEmptyChildIsStillUnwrapped) {
  // An empty-element child opens no level, so the section after it counts as a's own and is
  // unwrapped.
  GuardedText text("<a><b x=\"1\"/><![CDATA[q]]></a>");
  XML_ElementInfo_s info{};
  ASSERT_EQ(XML_GetTagElement("a", text.data(), text.last(), &info), 0u);
  EXPECT_EQ(Content(info), "<b x=\"1\"/>q");
}

TEST(ScannerCdata, AFailedSearchLeavesTheTextUnchanged) {
  // None of these texts closes a, so each search returns 2. It must leave no partial unwrapping
  // behind in the buffer.
  for (const char* original : {"<a><![CDATA[x]]>", "<a><![CDATA[x</a>", "<a>y<![CDATA[x</a"}) {
    GuardedText text(original);
    XML_ElementInfo_s info{};
    EXPECT_EQ(XML_GetTagElement("a", text.data(), text.last(), &info), 2u) << original;
    EXPECT_EQ(text.str(), original);
  }
}

TEST(ScannerCdata, HelperRoutines) {
  GuardedText text("<![CDATA[ab]]>z");
  char* p = text.data();
  // The result is the last byte of the nine-byte opener, index 8, and there is a match only when
  // the opener starts at the given pointer.
  EXPECT_EQ(XML_findStartCDATA(p, text.last()), p + 8);
  EXPECT_EQ(XML_findStartCDATA(p, p + 7), nullptr);  // the opener must lie within the text
  EXPECT_EQ(XML_findStartCDATA(p + 1, text.last()), nullptr);
  // Given the first ']' at 11, the call returns the closing '>' at 13. It returns null when last
  // cuts off the "]]>".
  EXPECT_EQ(XML_findEndCDATA(p + 11, text.last()), p + 13);
  EXPECT_EQ(XML_findEndCDATA(p + 11, p + 12), nullptr);
  // p moves to the byte after the whole section, which is 'z' at 14.
  XML_skipCDATA(&p, text.last());
  EXPECT_EQ(text.at(p), 14);
  // An unterminated section is not skipped.
  GuardedText open("<![CDATA[ab]]");
  p = open.data();
  XML_skipCDATA(&p, open.last());
  EXPECT_EQ(p, open.data());
}

// ---- Whitespace.

TEST(ScannerWhitespace, SkipAndTokenEnd) {
  // Six whitespace bytes come before "ab": space, tab, CR, LF, VT and FF.
  GuardedText text(" \t\r\n\v\fab c");
  char* p = text.data();
  EXPECT_TRUE(XML_isWhiteSpace(p));
  EXPECT_FALSE(XML_isWhiteSpace(text.data() + 6));
  XML_skipWhiteSpace(&p, text.last());
  EXPECT_EQ(text.at(p), 6);
  // p is left on the token's last byte, 'b' at 7, not one past it. Starting at last, p stays at
  // last.
  XML_findEndOfNonWhiteSpace(&p, text.last());
  EXPECT_EQ(text.at(p), 7);
  p = text.last();
  XML_findEndOfNonWhiteSpace(&p, text.last());
  EXPECT_EQ(p, text.last());

  GuardedText blank("   ");
  p = blank.data();
  XML_skipWhiteSpace(&p, blank.last());
  // Skipping an all-blank range leaves p one past last, so callers must compare p with last before
  // reading.
  EXPECT_EQ(p, blank.last() + 1);
  // A byte with the high bit set does not count as whitespace.
  const char high = static_cast<char>(0xA0);
  EXPECT_FALSE(XML_isWhiteSpace(&high));
}

// ---- Walking children.

TEST(ScannerNextTag, WalksChildrenOneByOne) {
  // Before each XML_GetNextTag call the loop skips the whitespace between children, then resumes
  // one past the child's elementEnd. name and length report the child's tag name.
  GuardedText text("<t><name>n1</name>\n <rights k=\"v\"/>\n<x>1<y/>2</x></t>");
  XML_ElementInfo_s outer{};
  ASSERT_EQ(XML_GetTagElement("t", text.data(), text.last(), &outer), 0u);
  std::vector<std::string> seen;
  char* p = outer.data;
  for (;;) {
    XML_skipWhiteSpace(&p, outer.dataLast);
    XML_ElementInfo_s info{};
    char* name = nullptr;
    unsigned int length = 0;
    if (XML_GetNextTag(p, outer.dataLast, &info, &name, &length) != 0) break;
    seen.push_back(std::string(name, length) + "=" + Content(info));
    p = info.elementEnd + 1;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"name=n1", "rights=<null>", "x=1<y/>2"}));
}

TEST(ScannerNextTag, NoStartTag) {
  // Plain text, an end tag, an unterminated start tag and empty text each give 2.
  for (const char* s : {"plain", "</a>", "<abc", ""}) {
    GuardedText text(s);
    XML_ElementInfo_s info{};
    char* name = nullptr;
    unsigned int length = 0;
    EXPECT_EQ(XML_GetNextTag(text.data(), text.last(), &info, &name, &length), 2u) << s;
  }
}

TEST(ScannerGetdata, ContentOrNull) {
  // XML_getdata takes a byte length instead of a last pointer. It returns null and sets length to
  // 0 for empty-element tags and for absent names.
  GuardedText text("<r><a>12</a><e/><f k=\"1\"/></r>");
  unsigned int length = 99;
  char* data = XML_getdata(text.data(), text.length(), "a", &length);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, length), "12");
  for (const char* name : {"e", "f", "missing"}) {
    length = 99;
    EXPECT_EQ(XML_getdata(text.data(), text.length(), name, &length), nullptr) << name;
    EXPECT_EQ(length, 0u);
  }
}

// ---- Attributes.

struct AttributeCase {
  const char* text;
  const char* attr;
  unsigned int rc;
  const char* value;
};

TEST(ScannerAttribute, LooksUpDoubleQuotedValues) {
  // Only double-quoted values are found, and whitespace around '=' is allowed. An unclosed quote
  // fails, and entities come back undecoded. Names must match whole: "userid" does not match "id".
  // A bare flag, a single-quoted value and "id=" text inside another value are all passed over.
  const AttributeCase cases[] = {
      {"<e v=\"12\">x</e>", "v", 0, "12"},
      {"<e v = \"12\">x</e>", "v", 0, "12"},
      {"<e\tv=\n\"12\"/>", "v", 0, "12"},
      {"<e v='12'>x</e>", "v", 2, nullptr},
      {"<e v=\"\">x</e>", "v", 0, ""},
      {"<e a=\"1\" b=\"2\" c=\"3\"/>", "c", 0, "3"},
      {"<e v=\"12>x</e>", "v", 2, nullptr},
      {"<e w=\"12\">x</e>", "v", 2, nullptr},
      {"<e>v=\"1\"</e>", "v", 2, nullptr},
      {"<e v=\"a&amp;b\">x</e>", "v", 0, "a&amp;b"},
      // Names are taken whole, and values of other attributes are passed over.
      {"<e userid=\"1\" id=\"2\">x</e>", "id", 0, "2"},
      {"<e title=\"a id=x\" id=\"2\"/>", "id", 0, "2"},
      {"<e t='q \" id=\"9\"' id=\"2\"/>", "id", 0, "2"},
      {"<e flag id=\"3\">x</e>", "id", 0, "3"},
  };
  for (const auto& c : cases) {
    GuardedText text(c.text);
    XML_ElementInfo_s info{};
    ASSERT_EQ(XML_GetTagElement("e", text.data(), text.last(), &info), 0u) << c.text;
    ASSERT_EQ(XML_GetTagAttribute(c.attr, &info), c.rc) << c.text;
    if (c.rc != 0) continue;
    EXPECT_EQ(std::string(info.attrValue, info.attrValueLength), c.value) << c.text;
    // attrValueLast is inclusive, like dataLast.
    EXPECT_EQ(info.attrValueLast - info.attrValue + 1, static_cast<long>(info.attrValueLength));
  }
}

TEST(ScannerAttribute, PathValueMayHoldQuotes) {
  // Unlike XML_GetTagAttribute, the value may contain '"'. In the first case it runs to the quote
  // just before the start tag's '>', and the space before "/>" is not part of the value.
  const AttributeCase cases[] = {
      {"<e path=\"/v/a\"b.txt\">x</e>", "path", 0, "/v/a\"b.txt"},
      {"<e n=\"1\" path=\"/x\"/>", "path", 0, "/x"},
      {"<e path=\"/x\" />", "path", 0, "/x"},
      {"<e path=\"\">x</e>", "path", 0, ""},
      {"<e path=\">x</e>", "path", 2, nullptr},
      {"<e path='/x'>x</e>", "path", 2, nullptr},
  };
  for (const auto& c : cases) {
    GuardedText text(c.text);
    XML_ElementInfo_s info{};
    ASSERT_EQ(XML_GetTagElement("e", text.data(), text.last(), &info), 0u) << c.text;
    ASSERT_EQ(XML_GetTagPathAttribute(c.attr, &info), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(std::string(info.attrValue, info.attrValueLength), c.value) << c.text;
    }
  }
}

TEST(ScannerAttribute, OnlyTheAttributeFieldsChange) {
  GuardedText text("<e v=\"1\">x</e>");
  XML_ElementInfo_s info{};
  ASSERT_EQ(XML_GetTagElement("e", text.data(), text.last(), &info), 0u);
  // Attribute lookup writes only the attrValue fields, so the element fields stay valid for
  // further lookups on the same info.
  XML_ElementInfo_s before = info;
  ASSERT_EQ(XML_GetTagAttribute("v", &info), 0u);
  EXPECT_EQ(info.nameEnd, before.nameEnd);
  EXPECT_EQ(info.elementEnd, before.elementEnd);
  EXPECT_EQ(info.data, before.data);
  EXPECT_EQ(info.dataLength, before.dataLength);
}

// ---- Tag searches.

TEST(ScannerForwardFind, ExactStartTagOutsideCdata) {
  // The <v> inside CDATA is skipped, and "<v x=...>" and "<v >" are not exact matches, so found is
  // the '>' of the final "<v>". With last one byte short, that tag is not found.
  GuardedText text("<v x=\"1\"><![CDATA[<v>]]><v ><v>");
  char* found = nullptr;
  ASSERT_EQ(XML_ForwardFindTag("v", 1, text.data(), text.last(), &found), 0u);
  EXPECT_EQ(found, text.last());
  EXPECT_EQ(XML_ForwardFindTag("v", 1, text.data(), text.last() - 1, &found), 2u);
  // An unterminated section is not skipped, so the <v> after its opener is found, and found points
  // at its '>' at index 11.
  GuardedText unterminated("<![CDATA[<v>");
  ASSERT_EQ(XML_ForwardFindTag("v", 1, unterminated.data(), unterminated.last(), &found), 0u);
  EXPECT_EQ(unterminated.at(found), 11);
}

TEST(ScannerBackwardFind, ExactEndTagWithinTheRange) {
  // The search goes backward for an exact "</v>" and returns its '<'. From last it skips "</v >"
  // and finds index 11; from index 10 it finds index 0.
  GuardedText text("</v>x</v >y</v>z");
  char* found = nullptr;
  ASSERT_EQ(XML_BackwardFindEndTag("v", text.last(), text.data(), &found), 0u);
  EXPECT_EQ(text.at(found), 11);
  ASSERT_EQ(XML_BackwardFindEndTag("v", text.data() + 10, text.data(), &found), 0u);
  EXPECT_EQ(text.at(found), 0);
  // The tag must lie wholly after limit.
  EXPECT_EQ(XML_BackwardFindEndTag("v", text.data() + 10, text.data() + 1, &found), 2u);
  // The whole tag must fit between limit and the start pointer: from index 3 the tag at 0 to 3 is
  // found, but from index 2 it is not.
  EXPECT_EQ(XML_BackwardFindEndTag("v", text.data() + 3, text.data(), &found), 0u);
  EXPECT_EQ(XML_BackwardFindEndTag("v", text.data() + 2, text.data(), &found), 2u);
}

// ---- Numbers.

struct NumberCase {
  const char* text;
  unsigned int rc;
  unsigned long long value;
  long next;  // offset of *next
};

TEST(ScannerNumber, ParsesOneTokenWithBaseByPrefix) {
  const std::string digits80(80, '1');
  const std::string digits79(79, '0');
  // Leading whitespace is skipped and a 0x or 0 prefix picks the base. The value stops at the
  // first non-digit, while next goes to the end of the token, such as 6 for "12</a>". Overflow
  // saturates at ~0ULL, and "-5" wraps to its two's-complement bits. A blank or empty text gives
  // 22. An 80-character token gives 2, while 79 characters still parse.
  const NumberCase cases[] = {
      {"  0x1F ", 0, 31, 6},
      {"42", 0, 42, 2},
      {"010", 0, 8, 3},
      {"0X10 9", 0, 16, 4},
      {"-5", 0, static_cast<unsigned long long>(-5LL), 2},
      {"+7\n", 0, 7, 2},
      {"12</a>", 0, 12, 6},
      {"abc", 0, 0, 3},
      {"99999999999999999999999", 0, ~0ULL, 23},
      {"   ", 22, 0, -1},
      {"", 22, 0, -1},
      {digits80.c_str(), 2, 0, -1},
      {digits79.c_str(), 0, 0, 79},
  };
  for (const auto& c : cases) {
    GuardedText text(c.text);
    unsigned long long value = 123;
    char* next = nullptr;
    ASSERT_EQ(XML_UTF8ToQUAD(text.data(), text.last(), &value, &next), c.rc) << c.text;
    if (c.rc != 0) continue;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(text.at(next), c.next) << c.text;
  }
}

TEST(ScannerNumber, SignedAndThirtyTwoBitForms) {
  GuardedText minus("-5");
  long long s = 0;
  // A null next pointer is accepted.
  ASSERT_EQ(XML_UTF8ToSQUAD(minus.data(), minus.last(), &s, nullptr), 0u);
  EXPECT_EQ(s, -5);
  GuardedText wide("0x1FFFFFFFF");
  unsigned int u = 0;
  // A value wider than 32 bits comes back as 0xFFFFFFFF in the unsigned int form.
  ASSERT_EQ(XML_UTF8ToUlong(wide.data(), wide.last(), &u, nullptr), 0u);
  EXPECT_EQ(u, 0xFFFFFFFFu);
  GuardedText blank(" ");
  EXPECT_EQ(XML_UTF8ToUlong(blank.data(), blank.last(), &u, nullptr), 22u);
  EXPECT_EQ(XML_UTF8ToSQUAD(blank.data(), blank.last(), &s, nullptr), 22u);
}

// ---- Bounds: every function on every prefix of a set of texts, each prefix placed at the
// very end of a readable page. Reading one byte too far faults.

TEST(ScannerBounds, NoFunctionReadsPastLast) {
  // The texts mix quoted paths, nested same-name elements, a spaced end tag, single quotes,
  // numbers and CDATA ahead of a tag, so every cut point falls somewhere different.
  const char* texts[] = {
      "<kmxConsoleReply><v a=\"1\" path=\"/x\"y\"><![CDATA[q<]]><c>1</c></v></kmxConsoleReply>",
      "<a><a><![CDATA[x]]></a>y</a >",
      "<e v = \"12\"/><e v='1'>",
      " 0x1F <a>-17</a>",
      "<![CDATA[<v>]]><v></v>",
  };
  for (const char* full : texts) {
    std::string s(full);
    // n runs from 0 through the full length, so the empty text and every prefix are covered. Each
    // name gets a fresh GuardedText because a successful search can rewrite CDATA in place.
    for (size_t n = 0; n <= s.size(); ++n) {
      for (const char* name : {"a", "v", "c", "e", "kmxConsoleReply"}) {
        GuardedText text(s.substr(0, n));
        XML_ElementInfo_s info{};
        if (XML_GetTagElement(name, text.data(), text.last(), &info) == 0) {
          XML_GetTagAttribute("a", &info);
          XML_GetTagAttribute("v", &info);
          XML_GetTagPathAttribute("path", &info);
        }
      }
      GuardedText text(s.substr(0, n));
      XML_ElementInfo_s info{};
      char* name = nullptr;
      unsigned int nameLength = 0;
      XML_GetNextTag(text.data(), text.last(), &info, &name, &nameLength);
      char* found = nullptr;
      XML_ForwardFindTag("v", 1, text.data(), text.last(), &found);
      XML_BackwardFindEndTag("a", text.last(), text.data(), &found);
      unsigned long long q = 0;
      XML_UTF8ToQUAD(text.data(), text.last(), &q, nullptr);
      char* p = text.data();
      XML_skipWhiteSpace(&p, text.last());
      XML_findEndOfNonWhiteSpace(&p, text.last());
      p = text.data();
      XML_skipCDATA(&p, text.last());
      unsigned int length = 0;
      XML_getdata(text.data(), text.length(), "c", &length);
    }
  }
}

}  // namespace
