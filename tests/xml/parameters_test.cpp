// Typed parameter entries written and read back, and rights masks as elements.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "kmxclient.h"
#include "xml/guarded_text.h"

using kmxtest::GuardedText;

namespace {

// Builds the exact text each writer must produce: name and value elements inside parm, the type as
// an attribute, and a trailing newline.
std::string Entry(const std::string& name, const std::string& type, const std::string& value) {
  return "<parm><name>" + name + "</name><value type=\"" + type + "\">" + value +
         "</value></parm>\n";
}

// Runs a writer into a buffer filled with 'x', checks its count and the terminator.
template <typename Write>
std::string Written(Write&& write) {
  // The writer returns its count; a terminator at exactly that index, with strlen agreeing, shows
  // the entry ends there and nothing else was written before it.
  char out[256];
  std::memset(out, 'x', sizeof out);
  int n = write(out);
  EXPECT_GE(n, 0);
  EXPECT_EQ(out[n], '\0');
  EXPECT_EQ(std::strlen(out), static_cast<size_t>(n));
  return out;
}

TEST(ParmEntry, EachWriterWritesItsTypeAndValue) {
  // The value 'a<b' is expected verbatim, with no entity encoding.
  EXPECT_EQ(Written([](char* o) { return XMLAddParmEntry(o, "label", "guid", "a<b"); }),
            Entry("label", "guid", "a<b"));
  EXPECT_EQ(Written([](char* o) { return XMLAddParmUINTEntry(o, "count", 4294967295u); }),
            Entry("count", "unsignedInt", "4294967295"));
  // The Ex writer takes the type name as an argument, here the time type.
  EXPECT_EQ(Written([](char* o) { return XMLAddParmUINTEntryEx(o, "up", XMLParmTypeTime, 7); }),
            Entry("up", "time", "7"));
  EXPECT_EQ(Written([](char* o) { return XMLAddParmINTEntry(o, "count", INT_MIN); }),
            Entry("count", "int", "-2147483648"));
  // Any nonzero boolean is written as 1, e.g. 7.
  EXPECT_EQ(Written([](char* o) { return XMLAddParmBooleanEntry(o, "on", 7); }),
            Entry("on", "boolean", "1"));
  EXPECT_EQ(Written([](char* o) { return XMLAddParmBooleanEntry(o, "on", 0); }),
            Entry("on", "boolean", "0"));
  EXPECT_EQ(Written([](char* o) { return XMLAddParmULONGEntry(o, "big", ULLONG_MAX); }),
            Entry("big", "unsignedLong", "18446744073709551615"));
  EXPECT_EQ(Written([](char* o) { return XMLAddParmLONGEntry(o, "low", LLONG_MIN); }),
            Entry("low", "long", "-9223372036854775808"));

  // The multi-value writer returns 0 without writing anything, and its parser returns 22.
  char untouched[8] = "keep";
  EXPECT_EQ(XMLAddParmMVEntry(untouched, "list", XMLParmTypeString, "a", "b"), 0);
  EXPECT_STREQ(untouched, "keep");
  EXPECT_EQ(XMLParseParmMVEntry(), 22u);
}

TEST(ParmEntry, TypeNamesAndTheDocumentedRoom) {
  const char* const names[] = {XMLParmTypeString, XMLParmTypeInt32,    XMLParmTypeUInt32,
                               XMLParmTypeInt64,  XMLParmTypeUInt64,   XMLParmTypeBool,
                               XMLParmTypeFloat,  XMLParmTypeGuid,     XMLParmTypeTime,
                               XMLParmTypeDiffSecs, XMLParmTypeIPV4Address};
  // The eleven type names, joined in this order, must give exactly this text.
  EXPECT_EQ(std::string(names[0]) + names[1] + names[2] + names[3] + names[4] + names[5] +
                names[6] + names[7] + names[8] + names[9] + names[10],
            "stringintunsignedIntlongunsignedLongbooleanfloatguidtimediffSecondsipv4");
  // An entry fills exactly the room the header promises.
  EXPECT_EQ(Entry("", "", "").size() + 1, static_cast<size_t>(KMX_PARM_ENTRY_FIXED));
}

struct Parsed {
  unsigned int rc;
  std::string name, type, value;
};

// The entry ends at a guarded page, so any read past its last byte faults; name, type and value
// are prefilled with 'x', so a field the parser leaves unterminated reads back as a run of 'x'
// instead of empty.
Parsed Parse(const std::string& entry, int valueSize = 64) {
  GuardedText text(entry);
  char name[KMX_PARM_NAME_SIZE], type[KMX_PARM_TYPE_SIZE];
  std::string value(static_cast<size_t>(valueSize), 'x');
  std::memset(name, 'x', sizeof name);
  std::memset(type, 'x', sizeof type);
  Parsed p;
  p.rc = XMLParseParmEntry(text.data(), text.last(), name, type, value.data(), valueSize);
  p.name = std::string(name, ::strnlen(name, sizeof name));
  p.type = std::string(type, ::strnlen(type, sizeof type));
  p.value = value.substr(0, ::strnlen(value.data(), value.size()));
  return p;
}

TEST(ParmEntry, ReadsBackWhatTheWritersWrite) {
  char out[128];
  XMLAddParmULONGEntry(out, "bytesRead", 123456789012ull);
  // The writer's output goes to the parser unchanged, so each field must come back as written.
  Parsed p = Parse(out);
  EXPECT_EQ(p.rc, 0u);
  EXPECT_EQ(p.name, "bytesRead");
  EXPECT_EQ(p.type, "unsignedLong");
  EXPECT_EQ(p.value, "123456789012");
}

TEST(ParmEntry, ReadingCases) {
  struct Case {
    const char* what;
    std::string entry;
    int valueSize;
    unsigned int rc;
    std::string name, type, value;
  };
  // 255 characters is the longest name or type that fits with its terminator; one more gives 12.
  const std::string n255(255, 'n'), t255(255, 't');
  // Per the cases: a missing value element or type attribute still succeeds with empty fields; a
  // 10-byte value needs a valueSize of 11 for its terminator, else 12 with an empty value; a
  // missing name or a zero valueSize gives 22 with no field written; an overlong type gives 12 but
  // still fills name and value; CDATA content is unwrapped.
  const Case cases[] = {
      {"no value element", "<name>a</name>", 64, 0, "a", "", ""},
      {"no type attribute", "<name>a</name><value>5</value>", 64, 0, "a", "", "5"},
      {"empty type", "<name>a</name><value type=\"\">5</value>", 64, 0, "a", "", "5"},
      {"empty-element value", "<name>a</name><value type=\"int\"/>", 64, 0, "a", "int", ""},
      {"value fills the buffer", "<name>a</name><value>0123456789</value>", 10, 12, "a", "", ""},
      {"value just fits", "<name>a</name><value>0123456789</value>", 11, 0, "a", "", "0123456789"},
      {"no name", "<value>5</value>", 64, 22, "", "", ""},
      {"no valueSize", "<name>a</name><value>5</value>", 0, 22, "", "", ""},
      {"longest name and type", "<name>" + n255 + "</name><value type=\"" + t255 + "\">v</value>",
       64, 0, n255, t255, "v"},
      {"name too long", "<name>" + n255 + "n</name><value>v</value>", 64, 12, "", "", ""},
      {"type too long", "<name>a</name><value type=\"" + t255 + "t\">v</value>", 64, 12, "a", "",
       "v"},
      {"CDATA value", "<name>a</name><value type=\"string\"><![CDATA[<x>]]></value>", 64, 0, "a",
       "string", "<x>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parsed p = Parse("<parm>" + c.entry + "</parm>", c.valueSize);
    EXPECT_EQ(p.rc, c.rc);
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.type, c.type);
    // With a valueSize of 0 the value string has no room, so there is nothing to compare.
    if (c.valueSize > 0) {
      EXPECT_EQ(p.value, c.value);
    }
  }
}

TEST(ParmEntry, StaysWithinTheEntryItIsGiven) {
  // The entry ends inside the value's content: nothing past it is read.
  GuardedText text("<name>a</name><value type=\"int\">12");
  char name[KMX_PARM_NAME_SIZE], type[KMX_PARM_TYPE_SIZE], value[8];
  EXPECT_EQ(XMLParseParmEntry(text.data(), text.last(), name, type, value, sizeof value), 0u);
  EXPECT_STREQ(name, "a");
  // With no '</value>' inside the entry, the value reads as empty rather than as the trailing
  // '12'.
  EXPECT_STREQ(value, "");
}

// ---- Rights.

std::string RightsText(int rights, unsigned int* length) {
  // Eight spare 'x' bytes past the documented room, and strnlen bounded by the array, show any
  // byte written beyond the tags.
  char out[KMX_RIGHTS_TAGS_SIZE + 8];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(XML_AddRightsTags(rights, out, length), 0u);
  return std::string(out, ::strnlen(out, sizeof out));
}

TEST(RightsTags, WritesTheTagsInTableOrder) {
  unsigned int length = 99;
  // Eight tags, in table order rather than bit order; the stored length counts their bytes without
  // the terminator: 13 + 7 + 8 + 9 + 8 + 9 + 11 + 16 = 81.
  EXPECT_EQ(RightsText(0x01FB, &length),
            "<supervisor/><read/><write/><create/><erase/><modify/><fileScan/>"
            "<accessControl/>");
  EXPECT_EQ(length, 81u);

  // All ten fit the documented room exactly, terminator included.
  GuardedText out(std::string(KMX_RIGHTS_TAGS_SIZE, 'x'));
  // A mask of -1 sets every bit: all ten tags fill the guarded buffer with the terminator on its
  // last byte, so one byte more would fault.
  EXPECT_EQ(XML_AddRightsTags(-1, out.data(), &length), 0u);
  EXPECT_EQ(length, KMX_RIGHTS_TAGS_SIZE - 1u);
  EXPECT_EQ(out.str(), std::string("<supervisor/><read/><write/><create/><erase/><modify/>"
                                   "<fileScan/><accessControl/><salvage/><secure/>") +
                           '\0');

  // Nothing known set: nothing written, not even a terminator.
  char none[4] = {'k', 'e', 'e', 'p'};
  // Bit 0x0004 and bits 0x0400 to 0x4000 name no tag, so nothing is written and the length is 0.
  EXPECT_EQ(XML_AddRightsTags(0x0004 | 0x7C00, none, &length), 0u);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(std::string(none, 4), "keep");
}

TEST(RightsTags, ReadsElementsAnywhereButOnlyWholeNames) {
  struct Case {
    const char* text;
    unsigned int rights;
  };
  // 'readOnly' and 'writer' don't match read or write; depth doesn't matter, a content form like
  // '<read></read>' counts, and with no tags the result is 0, replacing the 0xFFFFFFFF it started
  // at.
  const Case cases[] = {
      {"<rights><readOnly/><writer/></rights>", 0},
      {"<read></read>", 0x0001},
      {"<a><b><secure/></b></a><salvage>1</salvage>", 0x8200},
      {"no elements at all", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    GuardedText text(c.text);
    unsigned int rights = 0xFFFFFFFF;
    EXPECT_EQ(XML_ConvertRightsTags(text.data(), text.last(), &rights), 0u);
    EXPECT_EQ(rights, c.rights);
  }
}

TEST(RightsTags, EveryMaskRoundTripsToItsKnownBits) {
  // Every 16-bit mask is written and read back; the bits that return are the mask's known bits,
  // and an empty write happens only when none of them is set.
  for (int mask = 0; mask <= 0xFFFF; ++mask) {
    char out[KMX_RIGHTS_TAGS_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(XML_AddRightsTags(mask, out, &length), 0u);
    unsigned int rights = 0xFFFFFFFF;
    if (length == 0) {
      ASSERT_EQ(mask & KMX_RIGHTS_TAGS_MASK, 0) << mask;
      continue;
    }
    // The end pointer is the last tag byte, so the terminator is left out of the scan.
    ASSERT_EQ(XML_ConvertRightsTags(out, out + length - 1, &rights), 0u);
    ASSERT_EQ(rights, static_cast<unsigned int>(mask) & KMX_RIGHTS_TAGS_MASK) << mask;
  }
}

}  // namespace
