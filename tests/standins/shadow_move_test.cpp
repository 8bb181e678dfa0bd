// libkmxutil's shadow move on temporary trees: files go to the same place under the primary,
// nothing there is ever replaced, links are not followed, and a move between two file
// systems leaves no half-done state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kmxutil.h"
#include "support/isolation.h"

using kmxtest::ReadFile;
using kmxtest::WriteFile;

namespace {

struct Seen {
  int number;
  std::string path;
  std::string target;
  bool textsOk;  // text3 null, last 1, a directory entry given
  bool operator==(const Seen&) const = default;
};

struct Collected {
  std::vector<Seen> seen;
  int stopAt = -1;
};

int Collect(void* context, int number, dirent* entry, struct stat*, const char* path,
            const char* text2, const char* text3, int last) {
  auto* c = static_cast<Collected*>(context);
  c->seen.push_back({number, path, text2, text3 == nullptr && last == 1 && entry != nullptr});
  return static_cast<int>(c->seen.size()) == c->stopAt ? 77 : 0;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.' || (e->d_name[1] != '\0' && e->d_name[1] != '.')) out.push_back(e->d_name);
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

class ShadowMove : public testing::Test {
 protected:
  std::string shadow = kmxtest::TempDir("shadow");
  std::string primary = kmxtest::TempDir("primary");
  Collected collected;
  uint64_t remaining = 99, moved = 99;

  int Move() {
    return shadowMoveAll(&collected, 0, shadow.c_str(), primary.c_str(), Collect, &remaining,
                         &moved);
  }
};

TEST_F(ShadowMove, MovesFilesAndReportsWhatStays) {
  ASSERT_TRUE(WriteFile(shadow + "/top", "t"));
  ASSERT_TRUE(WriteFile(shadow + "/a/b/deep", "d", 0640));
  ASSERT_TRUE(WriteFile(shadow + "/a/both", "from shadow"));
  ASSERT_TRUE(WriteFile(primary + "/a/both", "primary's own"));
  ASSERT_EQ(::mkdir((shadow + "/empty").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("/etc/passwd", (shadow + "/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((shadow + "/a/fifo").c_str(), 0600), 0);

  EXPECT_EQ(Move(), 0);
  EXPECT_EQ(moved, 2u);
  EXPECT_EQ(remaining, 3u);
  std::map<std::string, Seen> byPath;
  for (auto& s : collected.seen) byPath[s.path] = s;
  EXPECT_EQ(byPath, (std::map<std::string, Seen>{
                        {shadow + "/a/both", {EEXIST, shadow + "/a/both", primary + "/a/both", true}},
                        {shadow + "/link", {0, shadow + "/link", primary + "/link", true}},
                        {shadow + "/a/fifo", {0, shadow + "/a/fifo", primary + "/a/fifo", true}}}));

  EXPECT_EQ(ReadFile(primary + "/top"), "t");
  EXPECT_EQ(ReadFile(primary + "/a/b/deep"), "d");
  struct stat st {};
  ASSERT_EQ(::stat((primary + "/a/b/deep").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(Exists(shadow + "/top"));
  EXPECT_FALSE(Exists(shadow + "/a/b/deep"));
  // Nothing is replaced; directories stay on the shadow and are made under the primary.
  EXPECT_EQ(ReadFile(primary + "/a/both"), "primary's own");
  EXPECT_EQ(ReadFile(shadow + "/a/both"), "from shadow");
  EXPECT_TRUE(Exists(shadow + "/a/b"));
  EXPECT_TRUE(Exists(primary + "/empty"));
  EXPECT_FALSE(Exists(primary + "/link"));
  EXPECT_FALSE(Exists(primary + "/a/fifo"));

  // Run again: only what was left is reported, nothing more is moved.
  collected.seen.clear();
  EXPECT_EQ(Move(), 0);
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(remaining, 3u);
}

TEST_F(ShadowMove, LinksAreNeverFollowedOnEitherSide) {
  std::string outside = kmxtest::TempDir("outside");
  ASSERT_TRUE(WriteFile(outside + "/secret", "s"));
  ASSERT_EQ(::symlink(outside.c_str(), (shadow + "/dirlink").c_str()), 0);
  // The primary has a link where the shadow has a directory: files under it stay.
  ASSERT_TRUE(WriteFile(shadow + "/sub/f", "f"));
  ASSERT_EQ(::symlink(outside.c_str(), (primary + "/sub").c_str()), 0);
  // And a file where the shadow has a directory.
  ASSERT_TRUE(WriteFile(shadow + "/plain/g", "g"));
  ASSERT_TRUE(WriteFile(primary + "/plain", "p"));

  EXPECT_EQ(Move(), 0);
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(remaining, 3u);
  std::map<std::string, int> numbers;
  for (auto& s : collected.seen) numbers[s.path] = s.number;
  EXPECT_EQ(numbers[shadow + "/dirlink"], 0);
  EXPECT_TRUE(numbers[shadow + "/sub/f"] == ENOTDIR || numbers[shadow + "/sub/f"] == ELOOP);
  EXPECT_EQ(numbers[shadow + "/plain/g"], ENOTDIR);
  EXPECT_EQ(Names(outside), std::vector<std::string>{"secret"});
  EXPECT_EQ(ReadFile(shadow + "/sub/f"), "f");
}

TEST_F(ShadowMove, AcrossTwoFileSystems) {
  // The shadow on a file system of its own.
  ASSERT_EQ(::mount("tmpfs", shadow.c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
  std::string big(200000, 'b');
  ASSERT_TRUE(WriteFile(shadow + "/d/big", big, 0604));
  ASSERT_TRUE(WriteFile(shadow + "/taken", "shadow"));
  ASSERT_TRUE(WriteFile(primary + "/taken", "primary"));
  struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (shadow + "/d/big").c_str(), times, 0), 0);

  EXPECT_EQ(Move(), 0);
  EXPECT_EQ(moved, 1u);
  EXPECT_EQ(remaining, 1u);
  ASSERT_EQ(collected.seen.size(), 1u);
  EXPECT_EQ(collected.seen[0].number, EEXIST);
  EXPECT_EQ(ReadFile(primary + "/d/big"), big);
  struct stat st {};
  ASSERT_EQ(::stat((primary + "/d/big").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_FALSE(Exists(shadow + "/d/big"));
  // Both sides of the refused move as they were, and no temporary file left anywhere.
  EXPECT_EQ(ReadFile(primary + "/taken"), "primary");
  EXPECT_EQ(ReadFile(shadow + "/taken"), "shadow");
  EXPECT_EQ(Names(primary), (std::vector<std::string>{"d", "taken"}));
  EXPECT_EQ(Names(primary + "/d"), std::vector<std::string>{"big"});
  EXPECT_EQ(Names(shadow), (std::vector<std::string>{"d", "taken"}));

  // A target directory that can't be written: the copy fails and the source stays.
  ASSERT_TRUE(WriteFile(shadow + "/ro/f", "x"));
  ASSERT_EQ(::mkdir((primary + "/ro").c_str(), 0555), 0);
  collected.seen.clear();
  EXPECT_EQ(Move(), 0);
  if (::geteuid() != 0 || ::access((primary + "/ro").c_str(), W_OK) != 0) {
    EXPECT_EQ(remaining, 2u);
    EXPECT_EQ(ReadFile(shadow + "/ro/f"), "x");
    EXPECT_TRUE(Names(primary + "/ro").empty());
  }
  ::umount(shadow.c_str());
}

TEST_F(ShadowMove, RootsFlagsAndTheCallbacksStop) {
  EXPECT_EQ(shadowMoveAll(nullptr, 0, (shadow + "/missing").c_str(), primary.c_str(), nullptr,
                          &remaining, &moved),
            ENOENT);
  EXPECT_EQ(remaining, 0u);
  EXPECT_EQ(shadowMoveAll(nullptr, 0, shadow.c_str(), (primary + "/missing").c_str(), nullptr,
                          nullptr, nullptr),
            ENOENT);
  EXPECT_EQ(shadowMoveAll(nullptr, 1, shadow.c_str(), primary.c_str(), nullptr, nullptr, nullptr),
            EINVAL);
  EXPECT_EQ(shadowMoveAll(nullptr, 0, nullptr, primary.c_str(), nullptr, nullptr, nullptr), EINVAL);
  EXPECT_EQ(shadowMoveAll(nullptr, 0, shadow.c_str(), (shadow + "/").c_str(), nullptr, nullptr,
                          nullptr),
            EINVAL);

  // The primary inside the shadow is not walked; a trailing slash gives single-slash paths.
  std::string inner = shadow + "/inner";
  ASSERT_TRUE(WriteFile(inner + "/keep", "k"));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(::mkfifo((shadow + "/p" + std::to_string(i)).c_str(), 0600), 0);
  collected.stopAt = 2;
  std::string slashed = shadow + "/";
  EXPECT_EQ(shadowMoveAll(&collected, 0, slashed.c_str(), inner.c_str(), Collect, &remaining,
                          &moved),
            77);
  EXPECT_EQ(collected.seen.size(), 2u);
  EXPECT_EQ(remaining, 2u);
  EXPECT_EQ(collected.seen[0].path.find(shadow + "/p"), 0u);
  EXPECT_EQ(Names(inner), std::vector<std::string>{"keep"});
}

}  // namespace
