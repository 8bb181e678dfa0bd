// Volume and shadow-volume lines read by index, and the shadow root check.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "config_test_util.h"

namespace {

using kmxtest::ConfFolder;
using kmxtest::Exists;
using kmxtest::WriteFile;

// Keeps one call's return code, both strings and the flags as copies, so each case compares plain
// values after the char buffers are gone.
struct Volume {
  unsigned int rc;
  std::string name, path;
  unsigned int flags;
};

// The buffers start as "none" and the flags as 0xFFFF, so a test can see which outputs the reader
// wrote. With wantPath false a null path pointer is passed, and the path field then always reads
// "none".
Volume ReadVolume(const std::string& conf, unsigned int index, bool wantPath = true) {
  char name[KMX_CONF_WORD_SIZE] = "none";
  char path[KMX_CONF_WORD_SIZE] = "none";
  unsigned int flags = 0xFFFF;
  unsigned int rc =
      ReadVolumeConfigFileByIndex(conf.c_str(), index, name, wantPath ? path : nullptr, &flags);
  // Building the strings needs both arrays NUL-terminated, either by the reader or by their
  // starting text.
  return {rc, name, path, flags};
}

using VolumeLines = ConfFolder;

// Index 0 must land on VOL1. So the key line, the commented and semicolon lines, SHADOW_VOLUME,
// the two-word VOLUME and VOLUMES are all passed over. VOL1's lowercase keyword and VOL3's leading
// spaces still count.
TEST_F(VolumeLines, IndexCountsOnlyVolumeLinesOfThreeWordsOrMore) {
  ASSERT_TRUE(WriteFile(conf,
                        "KEY value\n"
                        "# VOLUME HIDDEN /h\n"
                        "SHADOW_VOLUME SH1 /s1\n"
                        "VOLUME TWOWORDS\n"
                        "volume VOL1 /vol/one\n"
                        "VOLUME VOL2 \"/vol/two with spaces\" Enable_Archive_Bit "
                        "inherit_posix_permissions\n"
                        "  VOLUME VOL3 /vol/three inherit_posix_permissions\n"
                        "VOLUME VOL4 /vol/four ENABLE_ARCHIVE_BIT Inherit_POSIX_Permissions\n"
                        "VOLUME VOL5 /vol/five\n"
                        "  ;VOLUME X /x\n"
                        "VOLUMES NOT /counted\n"));
  // Inherit_POSIX_Permissions alone gives 0x2000 (VOL3), and with Enable_Archive_Bit it gives
  // 0x3000 (VOL2, VOL4), so the archive word adds 0x1000. Both option words match in any letter
  // case. VOL2's quoted path comes back without its quotes and with its spaces.
  struct Case {
    const char* name;
    const char* path;
    unsigned int flags;
  } cases[] = {
      {"VOL1", "/vol/one", 0},
      {"VOL2", "/vol/two with spaces", 0x3000},
      {"VOL3", "/vol/three", 0x2000},
      {"VOL4", "/vol/four", 0x3000},
      {"VOL5", "/vol/five", 0},  // no flags left over from the line before
  };
  // The index goes up by one per case, so VOL5 is read at index 4, right after VOL4's two flags.
  unsigned int index = 0;
  for (const auto& c : cases) {
    Volume v = ReadVolume(conf, index++);
    EXPECT_EQ(v.rc, 0u) << c.name;
    EXPECT_EQ(v.name, c.name);
    EXPECT_EQ(v.path, c.path) << c.name;
    EXPECT_EQ(v.flags, c.flags) << c.name;
  }
  // Index 5 is past VOL5, the last counted line. The reader returns 61 and zeroes the flags, but
  // leaves the name buffer as it was.
  Volume end = ReadVolume(conf, index);
  EXPECT_EQ(end.rc, 61u);
  EXPECT_EQ(end.flags, 0u);
  EXPECT_EQ(end.name, "none");

  // Without a path buffer the option words are still read.
  Volume bare = ReadVolume(conf, 3, false);
  // Index 3 is VOL4, whose flags come back as 0x3000 even though no path is copied.
  EXPECT_EQ(bare.rc, 0u);
  EXPECT_EQ(bare.flags, 0x3000u);

  // A null flags pointer is accepted as well; only the name is written.
  char name[KMX_CONF_WORD_SIZE];
  EXPECT_EQ(ReadVolumeConfigFileByIndex(conf.c_str(), 0, name, nullptr, nullptr), 0u);
  EXPECT_STREQ(name, "VOL1");
}

// The three appenders write two, three and four words after the key. Their lines read back in the
// order they were appended.
TEST_F(VolumeLines, LinesWrittenByTheAppendersReadBack) {
  ASSERT_EQ(WriteConfigFileValue2(conf.c_str(), "VOLUME", "DATA", "/srv/my data"), 0u);
  ASSERT_EQ(WriteConfigFileValue3(conf.c_str(), "VOLUME", "HOME", "/srv/home",
                                  "Inherit_POSIX_Permissions"),
            0u);
  ASSERT_EQ(WriteConfigFileValue4(conf.c_str(), "VOLUME", "ARCH", "/srv/a b",
                                  "Enable_Archive_Bit", "Inherit_POSIX_Permissions"),
            0u);
  Volume v = ReadVolume(conf, 0);
  EXPECT_EQ(v.path, "/srv/my data");
  EXPECT_EQ(v.flags, 0u);
  v = ReadVolume(conf, 1);
  EXPECT_EQ(v.path, "/srv/home");
  EXPECT_EQ(v.flags, 0x2000u);
  v = ReadVolume(conf, 2);
  EXPECT_EQ(v.path, "/srv/a b");
  EXPECT_EQ(v.flags, 0x3000u);

  // The name is given as "home" yet removes the HOME line. ARCH moves up to index 1 and index 2 is
  // then past the end.
  ASSERT_EQ(DeleteConfigFileValue(conf.c_str(), "VOLUME", "home"), 0u);
  v = ReadVolume(conf, 1);
  EXPECT_EQ(v.name, "ARCH");
  EXPECT_EQ(ReadVolume(conf, 2).rc, 61u);
}

// An absent file in an existing folder reads like the end of the list (61), and the file exists
// afterwards. An absent folder gives 2, and a null name buffer gives 22.
TEST_F(VolumeLines, MissingFileFolderAndName) {
  EXPECT_EQ(ReadVolume(conf, 0).rc, 61u);
  EXPECT_TRUE(Exists(conf));
  EXPECT_EQ(ReadVolume(dir + "/none/x.conf", 0).rc, 2u);
  EXPECT_EQ(ReadVolumeConfigFileByIndex(conf.c_str(), 0, nullptr, nullptr, nullptr), 22u);
}

TEST_F(VolumeLines, LongestPathsStayInTheirBuffers) {
  // A quoted path filling the whole 511-character piece, and a 500-character bare name.
  std::string quoted = "VOLUME Q \"" + std::string(499, 'p') + "\"";
  // A 500-character name takes the first word; the path that follows must still come back as "/x",
  // not cut or run together with the name.
  std::string bare = "VOLUME " + std::string(500, 'n') + " /x";
  ASSERT_TRUE(WriteFile(conf, quoted + "\n" + bare + "\n"));
  Volume v = ReadVolume(conf, 0);
  EXPECT_EQ(v.path, std::string(499, 'p'));
  v = ReadVolume(conf, 1);
  EXPECT_EQ(v.name, std::string(500, 'n'));
  EXPECT_EQ(v.path, "/x");
}

// word4 and word5 hold the fourth and fifth words of a shadow line.
struct Shadow {
  unsigned int rc;
  std::string name, path, word4, word5;
};

// word4 and word5 start as "keep4" and "keep5", so a test can tell which of them the parser
// overwrote.
Shadow ReadShadow(const std::string& conf, unsigned int index, bool wantPath = true) {
  char name[KMX_CONF_WORD_SIZE] = "none";
  char path[KMX_CONF_WORD_SIZE] = "none";
  char word4[KMX_CONF_WORD_SIZE] = "keep4";
  char word5[KMX_CONF_WORD_SIZE] = "keep5";
  unsigned int rc = ParseShadowVolumeConfigFileByIndex(conf.c_str(), index, name,
                                                       wantPath ? path : nullptr, word4, word5);
  return {rc, name, path, word4, word5};
}

using ShadowLines = ConfFolder;

// The VOLUME line, the commented line and the two-word SHORT line are not counted, so SH1 is index
// 0. SH2's sixth word w6 is never returned.
TEST_F(ShadowLines, IndexPathAndFurtherWords) {
  ASSERT_TRUE(WriteFile(conf,
                        "VOLUME VOL1 /vol/one\n"
                        "# SHADOW_VOLUME HIDDEN /h\n"
                        "SHADOW_VOLUME SH1 /s1\n"
                        "SHADOW_VOLUME SHORT\n"
                        "shadow_volume SH2 \"/s two\" w4 w5 w6\n"
                        "SHADOW_VOLUME SH3 /s3 only4\n"));
  struct Case {
    const char* name;
    const char* path;
    const char* word4;
    const char* word5;
  } cases[] = {
      {"SH1", "/s1", "keep4", "keep5"},  // absent words leave the buffers alone
      {"SH2", "/s two", "w4", "w5"},
      {"SH3", "/s3", "only4", "keep5"},
  };
  unsigned int index = 0;
  for (const auto& c : cases) {
    Shadow s = ReadShadow(conf, index++);
    EXPECT_EQ(s.rc, 0u) << c.name;
    EXPECT_EQ(s.name, c.name);
    EXPECT_EQ(s.path, c.path) << c.name;
    EXPECT_EQ(s.word4, c.word4) << c.name;
    EXPECT_EQ(s.word5, c.word5) << c.name;
  }
  // Index 3 is past SH3, the last counted line, and gives 61.
  EXPECT_EQ(ReadShadow(conf, index).rc, 61u);

  // With a null path buffer the name and the fourth word are still read from index 2.
  Shadow s = ReadShadow(conf, 2, false);
  EXPECT_EQ(s.name, "SH3");
  EXPECT_EQ(s.word4, "only4");
}

// As with volume lines: an absent folder gives 2, and null for every buffer gives 22.
TEST_F(ShadowLines, MissingFolderAndName) {
  EXPECT_EQ(ReadShadow(dir + "/none/x.conf", 0).rc, 2u);
  EXPECT_EQ(
      ParseShadowVolumeConfigFileByIndex(conf.c_str(), 0, nullptr, nullptr, nullptr, nullptr),
      22u);
}

// A folder gives 0 and a regular file gives 22 as a returned value. A missing path gives -1 with
// errno set instead. errno is cleared first so the ENOENT can only come from this call.
TEST_F(ShadowLines, ShadowRootMustBeAFolder) {
  EXPECT_EQ(verify_shadow_root(dir.c_str()), 0);
  ASSERT_TRUE(WriteFile(conf, ""));
  EXPECT_EQ(verify_shadow_root(conf.c_str()), 22);
  errno = 0;
  EXPECT_EQ(verify_shadow_root((dir + "/missing").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
