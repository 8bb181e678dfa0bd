// Key lines: reading with its size protocol, appending with the quoted third word, deleting
// by key prefix and value, and the server-name line of /etc/opt/tarvex/kmxserv.conf.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "config_test_util.h"

namespace {

using kmxtest::ConfFolder;
using kmxtest::Exists;
using kmxtest::ModeOf;
using kmxtest::ReadFile;
using kmxtest::WriteFile;

// Reads key with a buffer of size bytes; the buffer starts as "untouched".
struct Read {
  unsigned int rc;
  std::string value;
  // size goes both ways: it holds the buffer size going in. After a too-small buffer it holds the
  // size needed, terminator included.
  int size;
};
Read ReadKey(const std::string& path, const char* key, int size = 64,
             const char* defaultValue = nullptr) {
  // The buffer is larger than any size the tests pass, so the library never writes past it.
  char buffer[600];
  std::strcpy(buffer, "untouched");
  int valueSize = size;
  unsigned int rc = ReadConfigFileValue(path.c_str(), key, buffer, &valueSize, defaultValue);
  return {rc, buffer, valueSize};
}

using Reading = ConfFolder;

TEST_F(Reading, KeyLinesFollowTheFileSyntax) {
  // "FILLER " is 7 characters plus 504 gives 511, so " TAIL tailvalue" starts just after the first
  // 511 characters of the line.
  std::string longLine = "FILLER " + std::string(504, 'a');  // exactly 511 characters
  ASSERT_TRUE(WriteFile(conf,
                        "# comment line\n"
                        "KEYA valueA extra words\n"
                        "keyb lower\n"
                        "  ;KEYC hidden\n"
                        "KEYC\n"
                        "\tDUP   first\n"
                        "DUP second\n"
                        "   #KEYD commented\n"
                        "KEYD visible\n" +
                            longLine + " TAIL tailvalue\n" +
                            "LAST\tnoNewline"));
  // 61 means no line gave the key a value; the buffer keeps its start text. Blanks and tabs before
  // a key are skipped. A line whose first non-blank character is # or ; is a comment. Keys match
  // with case, and the value is the second word only.
  struct Case {
    const char* key;
    unsigned int rc;
    const char* value;
  } cases[] = {
      {"KEYA", 0, "valueA"},      // further words ignored
      {"KEYB", 61, "untouched"},  // case counts
      {"keyb", 0, "lower"},
      {"KEYC", 61, "untouched"},  // commented, then a key without a value
      {"DUP", 0, "first"},        // the first line wins
      {"KEYD", 0, "visible"},
      {"#KEYD", 61, "untouched"},   // a comment is never matched
      {"valueA", 61, "untouched"},  // only first words are keys
      {"TAIL", 0, "tailvalue"},     // the rest of a long line reads as a line of its own
      {"LAST", 0, "noNewline"},
  };
  for (const auto& c : cases) {
    Read r = ReadKey(conf, c.key);
    EXPECT_EQ(r.rc, c.rc) << c.key;
    EXPECT_EQ(r.value, c.value) << c.key;
    // A read that succeeds or finds nothing leaves the size as it was given.
    EXPECT_EQ(r.size, 64) << c.key;
  }
}

// "sixsix" needs 7 bytes with its terminator. A size of 6 gives 90, sets size to 7 and leaves the
// buffer alone, while 7 succeeds. A size of 0 also reports 7.
TEST_F(Reading, TooSmallBufferReportsTheSizeNeededAndIsLeftAlone) {
  ASSERT_TRUE(WriteFile(conf, "KEY sixsix\n"));
  Read r = ReadKey(conf, "KEY", 6);
  EXPECT_EQ(r.rc, 90u);
  EXPECT_EQ(r.size, 7);
  EXPECT_EQ(r.value, "untouched");

  r = ReadKey(conf, "KEY", 7);
  EXPECT_EQ(r.rc, 0u);
  EXPECT_EQ(r.value, "sixsix");

  r = ReadKey(conf, "KEY", 0);
  EXPECT_EQ(r.rc, 90u);
  EXPECT_EQ(r.size, 7);
}

// A default stands in for a missing key and returns 0, as a found value would. It follows the same
// size rule: "much-too-long" is 13 characters and needs 14, so a size of 4 gives 90 and sets size
// to 14.
TEST_F(Reading, DefaultIsHandedBackLikeAFoundValue) {
  ASSERT_TRUE(WriteFile(conf, "OTHER x\n"));
  Read r = ReadKey(conf, "KEY", 64, "fallback");
  EXPECT_EQ(r.rc, 0u);
  EXPECT_EQ(r.value, "fallback");

  // A default longer than the buffer is not copied past its end.
  char buffer[8] = "keep";
  char guard[8] = "guard";
  int size = 4;
  EXPECT_EQ(ReadConfigFileValue(conf.c_str(), "KEY", buffer, &size, "much-too-long"), 90u);
  EXPECT_EQ(size, 14);
  EXPECT_STREQ(buffer, "keep");
  EXPECT_STREQ(guard, "guard");

  // A size of 14 holds the default exactly, terminator included.
  size = 14;
  char big[14];
  EXPECT_EQ(ReadConfigFileValue(conf.c_str(), "KEY", big, &size, "much-too-long"), 0u);
  EXPECT_STREQ(big, "much-too-long");
}

// Reading a missing file in an existing folder creates it empty and then returns 61 for the key. A
// missing folder gives 2 and no folder is made. A null key gives 22 even with a default.
TEST_F(Reading, MissingFileIsCreatedEmptyAndMissingFolderFails) {
  EXPECT_EQ(ReadKey(conf, "KEY").rc, 61u);
  EXPECT_TRUE(Exists(conf));
  EXPECT_EQ(ReadFile(conf), "");

  EXPECT_EQ(ReadKey(dir + "/no/such/file", "KEY").rc, 2u);
  EXPECT_FALSE(Exists(dir + "/no"));

  int size = 8;
  char buffer[8];
  EXPECT_EQ(ReadConfigFileValue(conf.c_str(), nullptr, buffer, &size, "x"), 22u);
}

// Unlike the reader, this check never creates the file. It sets the flag to 0 and returns 2 when
// the file is missing, and sets the flag to 1 and returns 0 once the file exists.
TEST_F(Reading, ConfigFileExistsDoesNotCreate) {
  int exists = 7;
  EXPECT_EQ(ConfigFileExists(conf.c_str(), &exists), 2u);
  EXPECT_EQ(exists, 0);
  EXPECT_FALSE(Exists(conf));

  ASSERT_TRUE(WriteFile(conf, "KEY v\n"));
  EXPECT_EQ(ConfigFileExists(conf.c_str(), &exists), 0u);
  EXPECT_EQ(exists, 1);
}

using Appending = ConfFolder;

// Each writer appends one line after what is already there, with single spaces between the words.
// The file is created 0600 to show that appending leaves it 0644.
TEST_F(Appending, WritesOneLineOfTwoToFiveWordsQuotingAThirdWordWithSpaces) {
  ASSERT_TRUE(WriteFile(conf, "FIRST line\n", 0600));
  EXPECT_EQ(WriteConfigFileValue(conf.c_str(), "KEY", "value"), 0u);
  EXPECT_EQ(WriteConfigFileValue2(conf.c_str(), "VOLUME", "VOL1", "/vol/one"), 0u);
  EXPECT_EQ(WriteConfigFileValue2(conf.c_str(), "VOLUME", "VOL2", "/vol/with space"), 0u);
  EXPECT_EQ(WriteConfigFileValue3(conf.c_str(), "VOLUME", "VOL3", "/a b", "Enable_Archive_Bit"),
            0u);
  EXPECT_EQ(WriteConfigFileValue4(conf.c_str(), "SHADOW_VOLUME", "VOL4", "/s", "w4", "w5"), 0u);
  EXPECT_EQ(ReadFile(conf),
            "FIRST line\n"
            "KEY value\n"
            "VOLUME VOL1 /vol/one\n"
            "VOLUME VOL2 \"/vol/with space\"\n"
            "VOLUME VOL3 \"/a b\" Enable_Archive_Bit\n"
            "SHADOW_VOLUME VOL4 /s w4 w5\n");
  EXPECT_EQ(ModeOf(conf), 0644);
}

// When the last line has no line feed, one is added first, so LOG_LEVEL still reads as 3 instead
// of running into VOLUME.
TEST_F(Appending, LastLineWithoutLineFeedIsNotJoinedToTheNewLine) {
  ASSERT_TRUE(WriteFile(conf, "LOG_LEVEL 3"));
  EXPECT_EQ(WriteConfigFileValue2(conf.c_str(), "VOLUME", "VOL1", "/vol/one"), 0u);
  EXPECT_EQ(ReadFile(conf), "LOG_LEVEL 3\nVOLUME VOL1 /vol/one\n");
  EXPECT_EQ(ReadKey(conf, "LOG_LEVEL").value, "3");
}

// The opening quote counts toward the limit. The quote plus the first 510 characters make 511, and
// no closing quote is written.
TEST_F(Appending, QuotedThirdWordIsCutTo511Characters) {
  std::string word3 = "a b" + std::string(600, 'c');
  EXPECT_EQ(WriteConfigFileValue2(conf.c_str(), "K", "W", word3.c_str()), 0u);
  std::string expected = "K W " + ("\"" + word3).substr(0, 511) + "\n";
  EXPECT_EQ(ReadFile(conf), expected);
}

// Any null word gives 22 before the file is opened, so the file is never created. A missing folder
// gives 2.
TEST_F(Appending, NullWordsAndMissingFolder) {
  EXPECT_EQ(WriteConfigFileValue(conf.c_str(), nullptr, "v"), 22u);
  EXPECT_EQ(WriteConfigFileValue(conf.c_str(), "K", nullptr), 22u);
  EXPECT_EQ(WriteConfigFileValue2(conf.c_str(), "K", "v", nullptr), 22u);
  EXPECT_EQ(WriteConfigFileValue4(conf.c_str(), "K", "v", "w", nullptr, "x"), 22u);
  EXPECT_FALSE(Exists(conf));
  EXPECT_EQ(WriteConfigFileValue((dir + "/none/x.conf").c_str(), "K", "v"), 2u);
}

// A line feed in any word, the key included, gives 22 and nothing is written, so each call adds at
// most one line.
TEST_F(Appending, WordWithALineFeedCannotAddFurtherLines) {
  const char* evil = "x\nKMX FILE SERVER NAME injected";
  EXPECT_EQ(WriteConfigFileValue(conf.c_str(), evil, "v"), 22u);
  EXPECT_EQ(WriteConfigFileValue(conf.c_str(), "K", evil), 22u);
  EXPECT_EQ(WriteConfigFileValue2(conf.c_str(), "K", "v", evil), 22u);
  EXPECT_EQ(WriteConfigFileValue3(conf.c_str(), "K", "v", "w", evil), 22u);
  EXPECT_EQ(WriteConfigFileValue4(conf.c_str(), "K", "v", "w", "x", evil), 22u);
  EXPECT_FALSE(Exists(conf));
}

using Deleting = ConfFolder;

// Lines for key VOLUME and value VOL1 that differ in case, word length, spacing, comment marks and
// the final line feed.
constexpr const char* kVolumes =
    "VOLUME VOL1 /a\n"
    "volume vol1x /b\n"
    "VOLUME vol1 /c\n"
    "VOLUMES VOL1 /d\n"
    "  VOLUME   VOL1\n"
    "# VOLUME VOL1 /e\n"
    "; volume\n"
    "VOLUME VOL /f\n"
    "\n"
    "KEY VOL1\n"
    "VOLUME\tVOL1";

// With a value, a line goes when its first word is the key and its second word is the value, both
// compared without case. So "vol1x", "VOLUMES", "VOL" and the comments stay. The 700-character
// line survives whole, the rewritten file ends with a line feed and has mode 0644, and no
// temporary file is left.
TEST_F(Deleting, ValueMustBeTheWholeNextWordInAnyCase) {
  std::string longLine = "OTHER " + std::string(700, 'x') + "\n";
  ASSERT_TRUE(WriteFile(conf, longLine + kVolumes, 0600));
  EXPECT_EQ(DeleteConfigFileValue(conf.c_str(), "VOLUME", "VOL1"), 0u);
  EXPECT_EQ(ReadFile(conf), longLine +
                                "volume vol1x /b\n"
                                "VOLUMES VOL1 /d\n"
                                "# VOLUME VOL1 /e\n"
                                "; volume\n"
                                "VOLUME VOL /f\n"
                                "\n"
                                "KEY VOL1\n");
  EXPECT_EQ(ModeOf(conf), 0644);
  EXPECT_FALSE(Exists(conf + ".tmp"));
}

// Without a value, the key matches any line whose first non-blank text begins with it, in any
// case, so "VOLUMES" goes as well. Lines starting with # or ; stay, even "; volume".
TEST_F(Deleting, WithoutValueEveryLineBeginningWithTheKeyGoes) {
  ASSERT_TRUE(WriteFile(conf, kVolumes));
  EXPECT_EQ(DeleteConfigFileValue(conf.c_str(), "volume", nullptr), 0u);
  EXPECT_EQ(ReadFile(conf),
            "# VOLUME VOL1 /e\n"
            "; volume\n"
            "\n"
            "KEY VOL1\n");
}

// An empty key would begin every line, so it is refused with 22, with or without a value, and the
// file stays byte for byte.
TEST_F(Deleting, EmptyKeyDropsNothing) {
  ASSERT_TRUE(WriteFile(conf, kVolumes));
  EXPECT_EQ(DeleteConfigFileValue(conf.c_str(), "", nullptr), 22u);
  EXPECT_EQ(DeleteConfigFileValue(conf.c_str(), "", "VOLUME"), 22u);
  EXPECT_EQ(ReadFile(conf), kVolumes);
}

// A missing folder gives 2 and a null key gives 22.
TEST_F(Deleting, FailuresLeaveNoTemporaryFile) {
  EXPECT_EQ(DeleteConfigFileValue((dir + "/none/x.conf").c_str(), "K", nullptr), 2u);
  EXPECT_EQ(DeleteConfigFileValue(conf.c_str(), nullptr, nullptr), 22u);
  // The file is a folder: it can't be opened, the temporary file is removed.
  ASSERT_EQ(::mkdir(conf.c_str(), 0755), 0);
  // The temporary file created next to the path must be removed when the original cannot be
  // opened.
  EXPECT_EQ(DeleteConfigFileValue(conf.c_str(), "K", nullptr), 2u);
  EXPECT_FALSE(Exists(conf + ".tmp"));
}

// A stale temporary file is replaced, not added to, so its line does not reach the result.
TEST_F(Deleting, LeftoverTemporaryFileIsNotCarriedIntoTheFile) {
  ASSERT_TRUE(WriteFile(conf, "KEY a\nKEEP b\n"));
  ASSERT_TRUE(WriteFile(conf + ".tmp", "STALE leftover of an interrupted edit\n"));
  EXPECT_EQ(DeleteConfigFileValue(conf.c_str(), "KEY", "a"), 0u);
  EXPECT_EQ(ReadFile(conf), "KEEP b\n");
  EXPECT_FALSE(Exists(conf + ".tmp"));
}

// A watcher thread keeps checking the path while 300 append and delete pairs run. The delete
// renames its rewritten copy over the file, so the path must never be seen missing. Each added KEY
// line is deleted again, so the content ends as it began.
TEST_F(Deleting, TheFileIsNeverMissingWhileEdited) {
  ASSERT_TRUE(WriteFile(conf, "KEEP b\n"));
  std::atomic<bool> stop{false};
  std::atomic<int> missing{0};
  std::thread watcher([&] {
    // stop and missing are atomic because one thread writes each while the other reads it.
    while (!stop) {
      if (!Exists(conf)) ++missing;
    }
  });
  for (int i = 0; i < 300; ++i) {
    WriteConfigFileValue(conf.c_str(), "KEY", "v");
    DeleteConfigFileValue(conf.c_str(), "KEY", nullptr);
  }
  stop = true;
  watcher.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(ReadFile(conf), "KEEP b\n");
}

TEST_F(Deleting, AFailedReplacementKeepsTheFile) {
  // A file bound onto "<conf>.tmp" can't be renamed: the edit must fail with the file intact.
  std::string elsewhere = dir + "/elsewhere";
  ASSERT_TRUE(WriteFile(conf, "KEY a\nKEEP b\n"));
  ASSERT_TRUE(WriteFile(elsewhere, ""));
  ASSERT_TRUE(WriteFile(conf + ".tmp", ""));
  if (::mount(elsewhere.c_str(), (conf + ".tmp").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "bind mount refused: " << std::strerror(errno);
  // The rename fails, so the call returns 0xFFFFFFFF and the file keeps both lines.
  EXPECT_EQ(DeleteConfigFileValue(conf.c_str(), "KEY", "a"), 0xFFFFFFFFu);
  ::umount((conf + ".tmp").c_str());
  EXPECT_EQ(ReadFile(conf), "KEY a\nKEEP b\n");
}

// A full file system: a file of whole pages leaves no room for a further byte.
class FullDisk : public ConfFolder {
 protected:
  // A 64 KiB tmpfs holds the file. The test is skipped when the mount is refused.
  void SetUp() override {
    ConfFolder::SetUp();
    disk = dir + "/disk";
    ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
      GTEST_SKIP() << "tmpfs mount refused: " << std::strerror(errno);
    mounted = true;
    conf = disk + "/kmxserv.conf";
    long page = ::sysconf(_SC_PAGESIZE);
    // Six bytes of "KEY a\n", page minus 7 x's and a line feed make exactly one page. With
    // 4096-byte pages that is 6 + 4089 + 1 = 4096, so any new byte needs a fresh page.
    content = "KEY a\n" + std::string(static_cast<size_t>(page) - 7, 'x') + "\n";
    ASSERT_TRUE(WriteFile(conf, content));
    // Fill the rest of the file system.
    int fd = ::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    std::string block(static_cast<size_t>(page), 'f');
    // Writing whole pages until write returns 0 or fails uses up the free space.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  void TearDown() override {
    // Unmounting only when the mount succeeded; a skipped SetUp leaves nothing to undo.
    if (mounted) ::umount(disk.c_str());
  }

  std::string disk;
  std::string content;
  bool mounted = false;
};

TEST_F(FullDisk, DeleteThatCannotWriteLeavesTheFileWhole) {
  // Writing the rewritten copy fails for lack of space. The call gives 0xFFFFFFFF, the original
  // stays whole and the temporary file is removed.
  EXPECT_EQ(DeleteConfigFileValue(conf.c_str(), "KEY", nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(ReadFile(conf), content);
  EXPECT_FALSE(Exists(conf + ".tmp"));
}

TEST_F(FullDisk, AppendThatCannotWriteReportsIt) {
  // The file is first set to 0600 to show that the append still leaves it 0644 when the write
  // itself fails.
  ASSERT_EQ(::chmod(conf.c_str(), 0600), 0);
  EXPECT_EQ(WriteConfigFileValue(conf.c_str(), "NEW", "line"), 0xFFFFFFFFu);
  EXPECT_EQ(ModeOf(conf), 0644);
}

// The server-name line lives in the server's own file.
class ServerName : public testing::Test {
 protected:
  void SetUp() override {
    // The server-name calls work on the fixed server file, so the tests need this folder. The file
    // is removed so each test starts without it.
    if (!Exists("/etc/opt/tarvex")) GTEST_SKIP() << "no private /etc/opt/tarvex";
    ::unlink(KMXSERV_CONF_FILE);
  }
  // Passes a null path and reads the server's own file.
  Read Name(int size = 64) {
    char buffer[64];
    std::strcpy(buffer, "untouched");
    int valueSize = size;
    unsigned int rc = ReadConfigFileServerNameValue(nullptr, buffer, &valueSize);
    return {rc, buffer, valueSize};
  }
};

// The key is the four words KMX FILE SERVER NAME, matched without case after leading blanks. The
// commented line, "NAMES" and the three-word line don't match. The first match wins with its next
// word as the value. A size of 5 for "first" gives 90 and reports 6.
TEST_F(ServerName, ReadsTheFirstNameLineInAnyCase) {
  ASSERT_TRUE(WriteFile(KMXSERV_CONF_FILE,
                        "# KMX FILE SERVER NAME commented\n"
                        "KMX FILE SERVER NAMES other\n"
                        "KMX FILE SERVER\n"
                        "  kmx File server NAME first extra\n"
                        "KMX FILE SERVER NAME second\n"));
  Read r = Name();
  EXPECT_EQ(r.rc, 0u);
  EXPECT_EQ(r.value, "first");

  r = Name(5);
  EXPECT_EQ(r.rc, 90u);
  EXPECT_EQ(r.size, 6);
  EXPECT_EQ(r.value, "untouched");
}

// The four words alone count as a match with an empty value, so the later line with a name is
// never read.
TEST_F(ServerName, FourKeyWordsAloneGiveAnEmptyName) {
  ASSERT_TRUE(WriteFile(KMXSERV_CONF_FILE, "KMX FILE SERVER NAME\nKMX FILE SERVER NAME late\n"));
  Read r = Name();
  EXPECT_EQ(r.rc, 0u);
  EXPECT_EQ(r.value, "");
}

// With no file, the read creates it and returns 61.
TEST_F(ServerName, MissingLineAndMissingFile) {
  EXPECT_EQ(Name().rc, 61u);
  EXPECT_TRUE(Exists(KMXSERV_CONF_FILE));
}

// Every line whose first four words are the key goes, in any case and with any blanks or tabs
// between the words. Comments, the run-together "KMXFILESERVERNAME" and the shorter "KMX FILE"
// stay. The file ends 0644, and reading afterwards finds no name.
TEST_F(ServerName, DeleteDropsEveryNameLineAndKeepsTheRest) {
  ASSERT_TRUE(WriteFile(KMXSERV_CONF_FILE,
                        "KMX FILE SERVER NAME a\n"
                        "# KMX FILE SERVER NAME kept\n"
                        "  kmx  file\tserver name b\n"
                        "KEY v\n"
                        "KMXFILESERVERNAME c\n"
                        "KMX FILE other\n",
                        0600));
  EXPECT_EQ(DeleteConfigFileServerNameValue(), 0u);
  EXPECT_EQ(ReadFile(KMXSERV_CONF_FILE),
            "# KMX FILE SERVER NAME kept\n"
            "KEY v\n"
            "KMX FILE other\n");
  EXPECT_EQ(ModeOf(KMXSERV_CONF_FILE), 0644);
  EXPECT_EQ(Name().rc, 61u);
}

}  // namespace
