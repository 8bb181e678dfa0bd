// Long contents are matched with whole-text searches once the walk is far enough in; the
// outcome must be the one of the byte-wise walk. Each text is tried short (walked byte by
// byte) and with a long run of child elements pushed in after the start tag.
#include <gtest/gtest.h>

#include <string>

#include "kmxclient.h"
#include "xml/guarded_text.h"

using kmxtest::GuardedText;

namespace {

struct Outcome {
  unsigned int rc;
  std::string content;  // "<null>" when none
  long endFromBack;     // elementEnd as an offset from the text's last byte
};

Outcome Scan(const std::string& bytes, const char* name) {
  GuardedText text(bytes);
  XML_ElementInfo_s info{};
  unsigned int rc = XML_GetTagElement(name, text.data(), text.last(), &info);
  Outcome out{rc, "<null>", -1};
  if (rc == 0 && info.data) out.content.assign(info.data, info.dataLength);
  if (rc == 0) out.endFromBack = text.last() - info.elementEnd;
  return out;
}

TEST(ScannerLongContent, AgreesWithTheByteWiseWalk) {
  const char* texts[] = {
      "<a>x</a>",
      "<a>x</a><a>y</a>",
      "<a><a>x</a>y</a>tail",
      "<a><a><a>1</a></a>2</a>",
      "<a><a/>x</a>",
      "<a><a k=\"1\"/>x</a>",
      "<a><a\nk=\"1\">x</a>y</a>",
      "<a>x</a >y</a>",
      "<a>x</ab></a>",
      "<a><ab>1</ab></a>",
      "<a><![CDATA[x</a>y]]></a>",
      "<a><![CDATA[x<y]]>z</a>",
      "<a><b><![CDATA[</a>]]></b></a>",
      "<a><![CDATA[unterminated</a>",
      "<a><!-- </a> --></a>",
      "<a>no end",
      "<a><a>one end only</a>",
      "<a>x</a",
  };
  std::string filler;
  while (filler.size() < 3000) filler += "<f>zz</f><g k=\"v\">w</g>\n";
  for (const char* t : texts) {
    std::string shortText = t;
    std::string longText = shortText;
    longText.insert(3, filler);  // right after "<a>"
    Outcome s = Scan(shortText, "a");
    Outcome l = Scan(longText, "a");
    SCOPED_TRACE(t);
    EXPECT_EQ(l.rc, s.rc);
    if (s.content == "<null>")
      EXPECT_EQ(l.content, s.content);
    else
      EXPECT_EQ(l.content, filler + s.content);
    EXPECT_EQ(l.endFromBack, s.endFromBack);
  }
}

}  // namespace
