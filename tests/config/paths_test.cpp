// Directory-path creation, path containment, file modes and the log-rotation control file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "config_test_util.h"

namespace {

using kmxtest::ConfFolder;
using kmxtest::Exists;
using kmxtest::ModeOf;
using kmxtest::ReadFile;
using kmxtest::WriteFile;

// Uses stat rather than lstat, so a symbolic link that leads to a folder also counts as a folder,
// and a missing path gives false.
bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Each pair counts as contained whichever side is longer, but only when the shorter path ends
// where the longer one has a slash or ends: "/vol/data" against "/vol/database" gives 0. The
// comparison is case-sensitive, as the last row shows.
TEST(PathCheck, OnePathContainsTheOther) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"/vol/data", "/vol/data", 1},      {"/vol/data", "/vol/data/sub", 1},
      {"/vol/data/sub", "/vol/data", 1},  {"/vol/data", "/vol/database", 0},
      {"/vol/database", "/vol/data", 0},  {"/vol/data", "/vol/date", 0},
      {"/Vol/data", "/vol/data", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(path_check(c.a, c.b), c.expected) << c.a << " " << c.b;
}

class MakePath : public ConfFolder {
 protected:
  void SetUp() override {
    ConfFolder::SetUp();
    // A fixed umask of 022 makes the expected modes predictable: 0750 passes through it unchanged,
    // and 0777 becomes 0755. TearDown restores the previous mask so later tests see the process
    // mask they started with.
    oldMask = ::umask(022);
  }
  void TearDown() override { ::umask(oldMask); }
  mode_t oldMask = 0;
};

TEST_F(MakePath, CreatesEveryFolderWithTheMode) {
  // The trailing slash must be accepted. Each missing folder on the way is made with the given
  // mode, as the checks on a/b and a/b/c show.
  std::string path = dir + "/a/b/c/";
  EXPECT_EQ(make_path(path.c_str(), 0750), 0);
  EXPECT_TRUE(IsFolder(dir + "/a/b/c"));
  EXPECT_EQ(ModeOf(dir + "/a/b"), 0750);
  EXPECT_EQ(ModeOf(dir + "/a/b/c"), 0750);
  EXPECT_EQ(make_path(path.c_str(), 0750), 0);  // existing folders are fine

  // With the 022 mask set above, 0777 becomes 0755.
  EXPECT_EQ(make_path((dir + "/d").c_str(), 0), 0);  // 0 means 0777 (umask applies)
  EXPECT_EQ(ModeOf(dir + "/d"), 0755);

  // MakeLinuxPath takes no mode, and under the 022 mask its folders come out 0744.
  EXPECT_EQ(MakeLinuxPath((dir + "/e/f").c_str()), 0);
  EXPECT_EQ(ModeOf(dir + "/e/f"), 0744);
  // The root folder already exists, so this succeeds without creating anything.
  EXPECT_EQ(make_path("/", 0), 0);
}

// make_path reports through errno with -1, while MakeLinuxPath returns the errno value itself. A
// regular file gives ENOTDIR when it is a middle component and EEXIST when it is the last one. An
// empty path gives ENOENT.
TEST_F(MakePath, AFileInTheWayIsReported) {
  ASSERT_TRUE(WriteFile(dir + "/file", "x"));
  // errno is cleared first, so the check proves this call set it and not an earlier one.
  errno = 0;
  EXPECT_EQ(make_path((dir + "/file/sub").c_str(), 0755), -1);
  EXPECT_EQ(errno, ENOTDIR);
  errno = 0;
  EXPECT_EQ(make_path((dir + "/file").c_str(), 0755), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(MakeLinuxPath((dir + "/file/sub").c_str()), ENOTDIR);
  EXPECT_EQ(MakeLinuxPath(""), ENOENT);
}

using LogRotate = ConfFolder;

// The first call makes the folder, writes the text with mode 0644 and links the link path to the
// file path exactly as given. On the second call both paths already exist, so neither is
// rewritten, although the text differs and the link path is now a regular file.
TEST_F(LogRotate, CreatesFolderFileAndLinkOnce) {
  std::string folder = dir + "/logrotate.d/kmx";
  std::string file = folder + "/kmxserv";
  std::string link = dir + "/kmxserv.link";
  EXPECT_EQ(SetupLogRotateControlFile(folder.c_str(), file.c_str(), link.c_str(), "rotate 5\n"),
            0);
  EXPECT_EQ(ReadFile(file), "rotate 5\n");
  EXPECT_EQ(ModeOf(file), 0644);
  char target[256] = {};
  // One byte is kept free so the zero-filled buffer stays terminated, because readlink does not
  // add a terminator.
  ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), file);

  // An existing file and link are left as they are.
  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_TRUE(WriteFile(link, "not a link"));
  EXPECT_EQ(SetupLogRotateControlFile(folder.c_str(), file.c_str(), link.c_str(), "other\n"), 0);
  EXPECT_EQ(ReadFile(file), "rotate 5\n");
  EXPECT_EQ(ReadFile(link), "not a link");
}

// Failures come back as the errno value. In the second call the file is written with "x" before
// the link step fails with ENOENT, so a failure at the link leaves the file in place.
TEST_F(LogRotate, FailuresGiveTheErrno) {
  std::string file = dir + "/f";
  // The folder argument does not hold the file: creating the file fails.
  EXPECT_EQ(SetupLogRotateControlFile(dir.c_str(), (dir + "/none/f").c_str(),
                                      (dir + "/l").c_str(), "x"),
            ENOENT);
  EXPECT_EQ(SetupLogRotateControlFile(dir.c_str(), file.c_str(), (dir + "/none/l").c_str(), "x"),
            ENOENT);
  EXPECT_EQ(ReadFile(file), "x");
}

using Permissions = ConfFolder;

// The file is created 0600 so the change to 0644 is visible. A missing path gives -1 with ENOENT
// in errno.
TEST_F(Permissions, ConfFilesGetMode0644) {
  ASSERT_TRUE(WriteFile(conf, "K v\n", 0600));
  EXPECT_EQ(changeConfFilePermission(conf.c_str()), 0);
  EXPECT_EQ(ModeOf(conf), 0644);
  errno = 0;
  EXPECT_EQ(changeConfFilePermission((dir + "/missing").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(Permissions, InitTouchesBothDaemonFilesWithoutCreatingThem) {
  // The init call works on fixed paths under this folder, so the test runs only where that folder
  // exists. In the first round only the kmxserv file exists, its mode is fixed, and the kmx2zaf
  // file is not created. In the second round both files are changed.
  if (!Exists("/etc/opt/tarvex")) GTEST_SKIP() << "no private /etc/opt/tarvex";
  ::unlink(KMX2ZAF_CONF_FILE);
  ASSERT_TRUE(WriteFile(KMXSERV_CONF_FILE, "K v\n", 0600));
  InitChangeConfFilePermission();
  EXPECT_EQ(ModeOf(KMXSERV_CONF_FILE), 0644);
  EXPECT_FALSE(Exists(KMX2ZAF_CONF_FILE));

  ASSERT_TRUE(WriteFile(KMX2ZAF_CONF_FILE, "K v\n", 0600));
  ASSERT_TRUE(WriteFile(KMXSERV_CONF_FILE, "K v\n", 0600));
  InitChangeConfFilePermission();
  EXPECT_EQ(ModeOf(KMXSERV_CONF_FILE), 0644);
  EXPECT_EQ(ModeOf(KMX2ZAF_CONF_FILE), 0644);
  ::unlink(KMX2ZAF_CONF_FILE);
}

}  // namespace
