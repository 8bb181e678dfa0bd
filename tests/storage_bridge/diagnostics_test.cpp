// Storage bridge diagnostics: the request texts and their scan, and both reply walks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kmxclient.h"

namespace {

// The length is taken by reference because the build and the length argument are evaluated in no
// set order; reading it inside Take waits until the build has written it. A null text gives
// "<null>".
std::string Take(char* text, const unsigned int& length) {  // length read after the build
  std::string out = text ? std::string(text, length) : "<null>";
  std::free(text);
  return out;
}

std::string Opening() {
  // The envelope element appears twice, nested, with the pid only on the outer one, followed by a
  // newline.
  return "<kmx2zafDiagnosticRequest pid=\"" + std::to_string(::getpid()) +
         "\"><kmx2zafDiagnosticRequest>\n";
}
const std::string kClosing = "\n</kmx2zafDiagnosticRequest></kmx2zafDiagnosticRequest>";

TEST(DiagRequest, TextsAreExact) {
  unsigned int length = 0;
  // With reset 0 there is no resetAll element.
  EXPECT_EQ(Take(BuildKMX2ZAFDiagRequest(&length, 3, 0), length),
            Opening() + "<level>3</level>" + kClosing);
  // The level is printed signed, and any non-zero reset, here 7, is written as
  // <resetAll>1</resetAll>.
  EXPECT_EQ(Take(BuildKMX2ZAFDiagRequest(&length, -2, 7), length),
            Opening() + "<level>-2</level><resetAll>1</resetAll>" + kClosing);
  // Words are split on spaces, tabs and newlines and numbered from parm0. Each closes with </parm>
  // and a newline. A null text gives no parms element, blank text gives an empty one, and words
  // after the tenth are dropped.
  struct Case {
    const char* parameters;
    std::string parms;
  } cases[] = {
      {nullptr, ""},
      {"", "<parms></parms>"},
      {" \t\n ", "<parms></parms>"},
      {"  one\ttwo\n", "<parms><parm0>one</parm>\n<parm1>two</parm>\n</parms>"},
      {"a b c d e f g h i j k l",
       "<parms><parm0>a</parm>\n<parm1>b</parm>\n<parm2>c</parm>\n<parm3>d</parm>\n"
       "<parm4>e</parm>\n<parm5>f</parm>\n<parm6>g</parm>\n<parm7>h</parm>\n<parm8>i</parm>\n"
       "<parm9>j</parm>\n</parms>"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.parameters ? c.parameters : "null");
    EXPECT_EQ(Take(BuildKMX2ZAFDiagRequestEx(&length, 4, 1, c.parameters), length),
              Opening() + "<level>4</level><resetAll>1</resetAll>" + c.parms + kClosing);
  }
}

TEST(DiagRequest, LongWordsAreRefusedNeverCut) {
  unsigned int length = 0;
  // substr(0, 18) keeps "a " through "i ", nine words, so the 255-byte word becomes the tenth.
  std::string ten = "a b c d e f g h i j ";
  std::string fits = ten.substr(0, 18) + std::string(255, 'w');  // ten words, the last 255 bytes
  std::string text = Take(BuildKMX2ZAFDiagRequestEx(&length, 1, 0, fits.c_str()), length);
  // The 255-byte tenth word comes through whole.
  EXPECT_NE(text.find("<parm9>" + std::string(255, 'w') + "</parm>"), std::string::npos);
  std::string over = "a " + std::string(256, 'w');
  // A single 256-byte word makes the whole build return null rather than a cut word.
  EXPECT_EQ(BuildKMX2ZAFDiagRequestEx(&length, 1, 0, over.c_str()), nullptr);
  // Ten words of the longest size fit the request buffer.
  std::string longest;
  // Twelve 255-byte words, lettered a to l, each followed by a space.
  for (int i = 0; i < 12; ++i) longest += std::string(255, static_cast<char>('a' + i)) + " ";
  text = Take(BuildKMX2ZAFDiagRequestEx(&length, 1, 1, longest.c_str()), length);
  EXPECT_NE(text.find("<parm9>" + std::string(255, 'j') + "</parm>"), std::string::npos);
  // The eleventh word, k, is dropped, like any word after the tenth.
  EXPECT_EQ(text.find(std::string(255, 'k')), std::string::npos);
}

TEST(DiagRequest, ScanReadsLevelAndReset) {
  unsigned int length = 0;
  std::string plain = Take(BuildKMX2ZAFDiagRequest(&length, 3, 0), length);
  std::string typed = Take(BuildKMX2ZAFDiagRequestEx(&length, 12, 1, "x y"), length);
  // reset starts at 9 so that a scan writing 0 can be told apart from one that writes nothing.
  unsigned int level = 0, reset = 9;
  EXPECT_EQ(ScanKMX2ZAFDiagRequest(plain.data(), static_cast<int>(plain.size()), &level, &reset),
            0u);
  EXPECT_EQ(level, 3u);
  EXPECT_EQ(reset, 0u);
  EXPECT_EQ(ScanKMX2ZAFDiagRequestEx(typed.data(), static_cast<int>(typed.size()), &level,
                                     &reset), 0u);
  EXPECT_EQ(level, 12u);
  EXPECT_EQ(reset, 1u);
  // A null reset pointer is accepted.
  EXPECT_EQ(ScanKMX2ZAFDiagRequest(plain.data(), static_cast<int>(plain.size()), &level,
                                   nullptr), 0u);

  // Each text lacks the envelope, the level, or a level value, and each gives 22 while still
  // setting reset to 0.
  struct Case {
    const char* what;
    std::string text;
  } failures[] = {
      {"empty", ""},
      {"no envelope", "<other><level>1</level></other>"},
      {"no level", "<kmx2zafDiagnosticRequest><resetAll>1</resetAll></kmx2zafDiagnosticRequest>"},
      {"empty level", "<kmx2zafDiagnosticRequest><level/></kmx2zafDiagnosticRequest>"},
  };
  for (auto& c : failures) {
    SCOPED_TRACE(c.what);
    reset = 9;
    EXPECT_EQ(ScanKMX2ZAFDiagRequest(c.text.data(), static_cast<int>(c.text.size()), &level,
                                     &reset), 22u);
    EXPECT_EQ(reset, 0u);
  }
}

TEST(DiagReply, NamedValuesToTheEnd) {
  // Leading whitespace, and whitespace between elements, is accepted.
  std::string reply = "\n <kmx2zafDiagnosticReply> <level><kmx2zafValue value=\"12\">reads"
                      "</kmx2zafValue>\n<kmx2zafValue value=\"-1\">writes</kmx2zafValue>"
                      "</level></kmx2zafDiagnosticReply>";
  int length = static_cast<int>(reply.size());
  // Both entry points, the Ex form with mode 1, go through the same values in the same way.
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    unsigned int position = 0, value = 0;
    char name[KMX2ZAF_DIAG_NAME_SIZE];
    std::vector<std::pair<std::string, unsigned int>> seen;
    unsigned int rc;
    for (;;) {
      unsigned int before = position;
      rc = mode == 0 ? ScanKMX2ZAFDiagReply(reply.data(), length, &position, name, &value)
                     : ScanKMX2ZAFDiagReplyEx(reply.data(), length, &position, 1, name, &value);
      if (rc != 0) break;
      // The position grows with every value read, so the loop cannot spin in place.
      EXPECT_GT(position, before);
      seen.emplace_back(name, value);
    }
    EXPECT_EQ(rc, 22u);  // no further value
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("reads"), 12u));
    // "-1" is read into the unsigned value as 0xFFFFFFFF.
    EXPECT_EQ(seen[1], std::make_pair(std::string("writes"), 0xFFFFFFFFu));
    position = static_cast<unsigned int>(length);
    // A position already at the end of the text gives 34, unlike the 22 for no further value.
    EXPECT_EQ(ScanKMX2ZAFDiagReply(reply.data(), length, &position, name, &value), 34u);
  }
}

TEST(DiagReply, ValueFailures) {
  char name[KMX2ZAF_DIAG_NAME_SIZE];
  unsigned int value = 0;
  auto scan = [&](std::string text, unsigned int* position) {
    return ScanKMX2ZAFDiagReply(text.data(), static_cast<int>(text.size()), position, name,
                                &value);
  };
  unsigned int position = 0;
  EXPECT_EQ(scan("", &position), 22u);
  EXPECT_EQ(scan("<kmx2zafDiagnosticReply></kmx2zafDiagnosticReply>", &position), 22u);
  EXPECT_EQ(scan("<kmx2zafDiagnosticReply><level></level></kmx2zafDiagnosticReply>", &position),
            22u);
  // Without a value attribute the element is not counted as a value.
  EXPECT_EQ(scan("<kmx2zafDiagnosticReply><level><kmx2zafValue>n</kmx2zafValue></level>"
                 "</kmx2zafDiagnosticReply>", &position), 22u);  // no value attribute

  // A name of 256 bytes doesn't fit: 75, and the walk goes on behind it.
  std::string reply = "<kmx2zafDiagnosticReply><level><kmx2zafValue value=\"1\">" +
                      std::string(256, 'n') + "</kmx2zafValue><kmx2zafValue value=\"2\">" +
                      std::string(255, 'm') + "</kmx2zafValue></level></kmx2zafDiagnosticReply>";
  position = 0;
  // The 256-byte name gives 75, yet the position moves past it, so the next call reads the
  // following value.
  EXPECT_EQ(scan(reply, &position), 75u);
  EXPECT_GT(position, 0u);
  EXPECT_EQ(scan(reply, &position), 0u);
  // 255 bytes fit in a name buffer of KMX2ZAF_DIAG_NAME_SIZE.
  EXPECT_EQ(std::string(name), std::string(255, 'm'));
  EXPECT_EQ(value, 2u);
  // After the last value, the Ex form called with mode 0 reports 22.
  EXPECT_EQ(ScanKMX2ZAFDiagReplyEx(reply.data(), static_cast<int>(reply.size()), &position, 0,
                                   name, &value), 22u);
}

TEST(DiagReply, ParameterTextsToTheEndAndAtTheCapacity) {
  std::string reply = "<kmx2zafDiagnosticReply>\n<level>\n<parms><parm>first</parm>\n<parm>" +
                      std::string(15, 'x') + "</parm><parm></parm></parms></level>"
                      "</kmx2zafDiagnosticReply>";
  int length = static_cast<int>(reply.size());
  char text[64];
  unsigned int position = 0;
  std::vector<std::string> seen;
  unsigned int rc;
  for (;;) {
    // size is the room given on the way in and the text length on the way out.
    unsigned int size = 16;  // 15 bytes and the terminator
    unsigned int before = position;
    rc = ScanKMX2ZAFDiagReplyEx(reply.data(), length, &position, 2, text, &size);
    if (rc != 0) break;
    EXPECT_GT(position, before);
    // On success size comes back as the length of the text written.
    EXPECT_EQ(size, std::strlen(text));
    seen.push_back(text);
  }
  EXPECT_EQ(rc, 22u);
  // The empty parm comes through as "".
  EXPECT_EQ(seen, (std::vector<std::string>{"first", std::string(15, 'x'), ""}));

  // One byte less room: 75, and the position stays for a second try.
  position = 0;
  unsigned int size = 16;
  ASSERT_EQ(ScanKMX2ZAFDiagReplyEx(reply.data(), length, &position, 2, text, &size), 0u);
  unsigned int at = position;
  // Fifteen bytes of room cannot hold the 15-byte text and its terminator.
  size = 15;
  // The '#' fill shows nothing is written into the buffer when the text does not fit.
  std::memset(text, '#', sizeof text);
  EXPECT_EQ(ScanKMX2ZAFDiagReplyEx(reply.data(), length, &position, 3, text, &size), 75u);
  EXPECT_EQ(position, at);
  EXPECT_EQ(text[0], '#');

  // parm elements right under level, without a parms element, are not read, so the first call
  // gives 22.
  std::string noParms = "<kmx2zafDiagnosticReply><level><parm>a</parm></level>"
                        "</kmx2zafDiagnosticReply>";
  position = 0;
  size = 16;
  EXPECT_EQ(ScanKMX2ZAFDiagReplyEx(noParms.data(), static_cast<int>(noParms.size()), &position,
                                   2, text, &size), 22u);
}

}  // namespace
