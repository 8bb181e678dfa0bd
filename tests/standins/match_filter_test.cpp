// libkmxutil's name patterns and inventory filter, as tables.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>

#include "kmxutil.h"

namespace {

TEST(WildMatch, Table) {
  const struct {
    const char* pattern;
    const char* name;
    int result;
  } cases[] = {
      {"*", "anything.txt", 0},       {"*", "", 0},
      {"", "", 0},                    {"", "a", 1},
      {"*.txt", "a.txt", 0},          {"*.txt", "a.txt.bak", 1},
      {"*.TXT", "a.txt", 1},          {"?", "a", 0},
      {"?", "", 1},                   {"?", "ab", 1},
      {"?", "\xc3\xa9", 0},           {"??", "\xc3\xa9", 1},  // one character of two bytes
      {"?", "\xe2\x82\xac", 0},       {"?", "\xf0\x9f\x98\x80", 0},
      {"?", "\xff", 0},               {"??", "\xc3", 1},  // a malformed byte is one character
      {"??", "\xc3z", 0},             {"a*b*c", "aXbYc", 0},
      {"a*b*c", "aXbY", 1},           {"*a", "bbba", 0},
      {"*ab", "aab", 0},              {"[abc]x", "bx", 0},
      {"[abc]x", "dx", 1},            {"[a-c]", "b", 0},
      {"[!a-c]", "b", 1},             {"[^a-c]", "d", 0},
      {"[]]", "]", 0},                {"[!]]", "a", 0},
      {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", 0},  // a range by code point
      {"[a-z]", "\xc3\xa9", 1},       {"[", "[", 0},  // an unclosed class is literal
      {"[ab", "[ab", 0},              {"\\*", "*", 0},
      {"\\*", "a", 1},                {"\\?x", "?x", 0},
      {"[\\]]", "]", 0},              {"a\\", "a\\", 0},
      {".*", ".hidden", 0},           {"*", ".hidden", 0},  // no rule for a leading dot
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WildMatchUTF8(c.pattern, c.name), c.result) << c.pattern << " / " << c.name;
  // A null pattern or a null name is never a match.
  EXPECT_EQ(WildMatchUTF8(nullptr, "a"), 1);
  EXPECT_EQ(WildMatchUTF8("a", nullptr), 1);
}

// Many stars over a long name: a backtracking matcher would not come back from this one.
TEST(WildMatch, ManyStarsOverALongName) {
  // The name is 20000 a's and the pattern is 200 copies of "*a" then "b". With no b in the name
  // the result is 1. Swapping the final b for '*' makes it match. Both must finish in ordinary
  // test time.
  std::string name(20000, 'a');
  std::string pattern;
  for (int i = 0; i < 200; ++i) pattern += "*a";
  pattern += "b";
  EXPECT_EQ(WildMatchUTF8(pattern.c_str(), name.c_str()), 1);
  EXPECT_EQ(WildMatchUTF8((pattern.substr(0, pattern.size() - 1) + "*").c_str(), name.c_str()), 0);
}

class ScanFilter : public testing::Test {
 protected:
  void SetUp() override {
    // Each access block is stamped with now, and ages count back from this stamp rather than from
    // the clock.
    for (auto& block : keys) InitializeInventroyAccessData(now, block);
    InitializeInventorySizeData(size);
  }
  // A fixed time keeps the whole-day arithmetic exact.
  static constexpr time_t now = 1700000000;
  static constexpr time_t day = 86400;
  unsigned char keys[3][KMXUTIL_INVENTORY_BLOCK_SIZE];
  unsigned char size[KMXUTIL_INVENTORY_BLOCK_SIZE];

  // Pairs k1, k2 and k3 with keys[0], keys[1] and keys[2], and sizeLimit with the size block.
  int Apply(uint32_t k1, uint32_t k2, uint32_t k3, uint32_t sizeLimit, uint32_t mode,
            const struct stat& st) {
    return ApplyMultiKeyScanFilter(k1, keys[0], k2, keys[1], k3, keys[2], sizeLimit, size, mode,
                                   &st);
  }
};

// The cases show a key passes when the whole-day age reaches it. k1 is checked against the access
// time (10 passes, 11 fails), k2 against modification (3 passes, 4 fails) and k3 against change (0
// passes, 1 fails). Size passes when the rounded-up kilobytes reach the limit. Mode 0 needs every
// key that is on, and mode 1 needs any one.
TEST_F(ScanFilter, Table) {
  const uint32_t off = KMXUTIL_FILTER_KEY_OFF;
  struct stat st {};
  st.st_atim.tv_sec = now - 10 * day;     // accessed 10 days ago
  st.st_mtim.tv_sec = now - 3 * day;      // modified 3 days ago
  st.st_ctim.tv_sec = now - day + 1;      // changed less than a day ago
  st.st_size = 1025;                      // 2 kilobytes, rounded up
  const struct {
    uint32_t k1, k2, k3, size, mode;
    int result;
  } cases[] = {
      {off, off, off, off, 0, 0},  // no key on: pass
      {off, off, off, off, 1, 0},
      {10, off, off, off, 0, 0},   {11, off, off, off, 0, 1},
      {off, 3, off, off, 0, 0},    {off, 4, off, off, 0, 1},
      {off, off, 0, off, 0, 0},    {off, off, 1, off, 0, 1},
      {off, off, off, 2, 0, 0},    {off, off, off, 3, 0, 1},
      {off, off, off, 0, 0, 0},
      {10, 3, off, 2, 0, 0},       {10, 4, off, 2, 0, 1},  // all must pass
      {10, 4, off, 3, 1, 0},       {11, 4, 1, 3, 1, 1},    // one suffices
      {0xFFFFFFFE, off, off, off, 0, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Apply(c.k1, c.k2, c.k3, c.size, c.mode, st), c.result)
        << c.k1 << " " << c.k2 << " " << c.k3 << " " << c.size << " mode " << c.mode;
  // 1024 bytes is exactly 1 kilobyte, so a limit of 1 passes and 2 fails. Zero bytes passes only a
  // limit of 0.
  st.st_size = 1024;
  EXPECT_EQ(Apply(off, off, off, 1, 0, st), 0);
  EXPECT_EQ(Apply(off, off, off, 2, 0, st), 1);
  st.st_size = 0;
  EXPECT_EQ(Apply(off, off, off, 0, 0, st), 0);
  EXPECT_EQ(Apply(off, off, off, 1, 0, st), 1);
  // With null blocks and a null stat the call returns 1, even though every key is off, unlike the
  // passing all-off cases.
  EXPECT_EQ(ApplyMultiKeyScanFilter(off, nullptr, off, nullptr, off, nullptr, off, nullptr, 0,
                                    nullptr),
            1);
}

// The later block is stamped five days after now and the access time is now, so the age is 5 days
// and key 5 passes. Against the fixture block stamped now the age is 0, so the same key fails.
TEST_F(ScanFilter, BlocksKeepTheirTime) {
  // The age counts back from the block's time, not from the clock.
  unsigned char later[KMXUTIL_INVENTORY_BLOCK_SIZE];
  InitializeInventroyAccessData(now + 5 * day, later);
  struct stat st {};
  st.st_atim.tv_sec = now;
  EXPECT_EQ(ApplyMultiKeyScanFilter(5, later, KMXUTIL_FILTER_KEY_OFF, nullptr,
                                    KMXUTIL_FILTER_KEY_OFF, nullptr, KMXUTIL_FILTER_KEY_OFF,
                                    nullptr, 0, &st),
            0);
  EXPECT_EQ(ApplyMultiKeyScanFilter(5, keys[0], KMXUTIL_FILTER_KEY_OFF, nullptr,
                                    KMXUTIL_FILTER_KEY_OFF, nullptr, KMXUTIL_FILTER_KEY_OFF,
                                    nullptr, 0, &st),
            1);
}

}  // namespace
