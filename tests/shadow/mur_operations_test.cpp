// Shadow file operations on real temporary trees: listing either side, moving files with one
// shift request each (one of them failing), the report lines, the progress file, spare and the
// syslog lines on this namespace's own /dev/log.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "support/fake_peer.h"
#include "support/isolation.h"

using kmxtest::FakePeer;
using kmxtest::PeerReply;

namespace {

// Version 2 information of the volume DATA.
std::string Info(const std::string& mountPoint, const std::string& shadow) {
  // Builds a version 2 volume information reply for DATA, with the given mount point as the
  // primary root and, when non-empty, the given text as the shadow root. Every other numeric field
  // is set to 1.
  std::string f = "<volume><versionTag>2</versionTag><name>DATA</name><mountPointType>0"
                  "</mountPointType><volumeNumber>1</volumeNumber><status>0</status>";
  // Each listed tag gets the value 1, so the reply carries every version 2 field and the parse
  // does not stop at a missing one.
  for (const char* tag : {"volumeType", "statusFlags", "sectorSize", "sectorPerCluster",
                          "clustersPerVolume", "freeClusters", "directoryEntries",
                          "unusedDirectoryEntries", "lastModifiedDateAndTime", "dcGetEntryCount",
                          "dcLockEntryCount", "dcCacheFiles", "dcCachedSubdirs", "dcEvictedFiles",
                          "dcTrusteeCount"})
    f += std::string("<") + tag + ">1</" + tag + ">";
  f += "<mountPoint>" + mountPoint + "</mountPoint>";
  // An empty shadow leaves the element out entirely, which RefusalsBeforeTheWalk uses to get the
  // "does not have a shadow defined" refusal (1002).
  if (!shadow.empty()) f += "<shadow>" + shadow + "</shadow>";
  return "<kmxConsoleReply><volumeInformation>\n" + f + "</volume></volumeInformation>"
         "</kmxConsoleReply>";
}

// Builds a successful shift reply whose resource names the side the file ended on. The move test
// queues one of these per file, in the order the requests will arrive.
std::string ShiftReply(const std::string& side) {
  return "<kmxConsoleReply><shift><resource><" + side + "/></resource></shift></kmxConsoleReply>";
}

// A report stream in memory.
class Stream {
 public:
  // open_memstream updates text_ and size_ on each flush and close, so both must be members that
  // outlive the stream. The buffer belongs to this object and is freed in the destructor.
  Stream() : file_(::open_memstream(&text_, &size_)) {}
  ~Stream() {
    // The stream is closed before the buffer is freed, because closing can still write to and move
    // text_.
    if (file_) std::fclose(file_);
    std::free(text_);
  }
  FILE* get() { return file_; }
  // Splits the flushed text into lines, keeping each '\n'. A trailing fragment with no newline
  // becomes the last element. For example, "a\nb" gives "a\n" and "b".
  std::vector<std::string> Lines() {
    // Without this flush, text_ and size_ may not yet hold the latest fprintf output from the
    // library.
    std::fflush(file_);
    std::vector<std::string> out;
    std::string all(text_ ? text_ : "", size_);
    for (size_t start = 0; start < all.size();) {
      size_t end = all.find('\n', start);
      // With no newline left, end is set to the last byte, so the substring below takes the rest
      // of the text, and start then passes the end.
      if (end == std::string::npos) end = all.size() - 1;
      out.push_back(all.substr(start, end - start + 1));
      start = end + 1;
    }
    return out;
  }

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
  FILE* file_;
};

// A syslog reader on this namespace's own /dev/log.
class SyslogReader {
 public:
  // Closes any open syslog connection so the library's next syslog call connects again, this time
  // to the socket bound here. Any existing /dev/log is removed first so that bind can create it.
  SyslogReader() {
    ::closelog();
    ::unlink("/dev/log");
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    // If bind fails, fd_ stays -1 and Messages returns an empty list, so syslog expectations fail
    // instead of the test hanging.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    // A 200 ms receive timeout lets Messages stop once the queued datagrams are drained, rather
    // than blocking forever.
    timeval timeout{0, 200000};
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  // Unlinks the socket and closes syslog again so later tests do not send to a dead /dev/log.
  ~SyslogReader() {
    if (fd_ >= 0) ::close(fd_);
    ::closelog();
    ::unlink("/dev/log");
  }
  // The message texts received so far (after the header's ": ").
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    char buffer[4096];
    ssize_t n;
    // Each datagram is one syslog record. The loop ends when recv times out or fails.
    while (fd_ >= 0 && (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) {
      std::string line(buffer, static_cast<size_t>(n));
      // The syslog header (priority and other fields) is dropped by keeping the text from "kmxlib:
      // " on. A record without that marker is kept whole.
      size_t at = line.find("kmxlib: ");
      out.push_back(at == std::string::npos ? line : line.substr(at));
    }
    return out;
  }

 private:
  int fd_ = -1;
};

// Each test gets a scripted kmxserv peer, fresh temporary primary and shadow roots, and stats
// preset to 9. The 9s show which counters a call resets and which it only adds to.
class MurOperation : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Listening());
    // info is zeroed, so namePattern starts empty. ListsPrimaryFilesWithSizesInKilobytes shows the
    // library then writes "*" into it.
    std::memset(&info, 0, sizeof info);
    std::strcpy(info.volumeName, "DATA");
    // Reset because the move test reads the failing file's result from this global.
    globalResultsCode = 0;
  }
  // Closes the library's IPC connection so the next test's FakePeer starts with a new connection.
  void TearDown() override { CloseIPCServLib(); }

  // Every Run first asks for the volume information, so this reply must be queued before Run.
  void PushInfo() { server.Push(PeerReply::Ok(Info(primary, shadow))); }
  unsigned int Run(int operation, FILE* progress = nullptr) {
    info.operationCode = operation;
    // The report stream is always passed; progress is null unless a test supplies a file.
    return KmxlibMurOperationOnFiles(progress, report.get(), &info, &stats);
  }

  FakePeer server{KMXSERV_SOCKET_NAME};
  std::string primary = kmxtest::TempDir("primary");
  std::string shadow = kmxtest::TempDir("shadow");
  kmx_mur_op_info_s info;
  kmx_mur_op_stats_s stats{9, 9, 9, 9, 9};
  Stream report;
};

// dirlink points to a directory outside the root and is not entered, so "hidden" never appears.
// filelink points to a file and is listed like a regular file.
TEST_F(MurOperation, ListsPrimaryFilesWithSizesInKilobytes) {
  ASSERT_TRUE(kmxtest::WriteFile(primary + "/one", "x"));
  ASSERT_TRUE(kmxtest::WriteFile(primary + "/sub/k1024", std::string(1024, 'k')));
  ASSERT_TRUE(kmxtest::WriteFile(primary + "/sub/k1025", std::string(1025, 'k')));
  std::string outside = kmxtest::TempDir("outside");
  ASSERT_TRUE(kmxtest::WriteFile(outside + "/hidden", "h"));
  ASSERT_EQ(::symlink(outside.c_str(), (primary + "/dirlink").c_str()), 0);
  ASSERT_EQ(::symlink((primary + "/one").c_str(), (primary + "/filelink").c_str()), 0);
  PushInfo();
  SyslogReader syslog;
  ASSERT_EQ(Run(KMX_MUR_LIST_PRIMARY), 0u);
  EXPECT_STREQ(info.namePattern, "*");  // written into the caller's record
  EXPECT_STREQ(info.primaryRoot, primary.c_str());
  EXPECT_STREQ(info.shadowRoot, shadow.c_str());
  auto lines = report.Lines();
  // The report has one header line, four file lines and one totals line.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines.front(), "*** List primary files for Volume DATA:\n");
  std::vector<std::string> listed(lines.begin() + 1, lines.end() - 1);
  // The walk follows directory read order, which is not fixed, so the file lines are sorted before
  // comparing.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"\tDATA:/filelink\n", "\tDATA:/one\n",
                                              "\tDATA:/sub/k1024\n", "\tDATA:/sub/k1025\n"}));
  std::string totals = "*** Total Files: 4  Total Files Matching: 4 Total Used Space: 5k\n";
  EXPECT_EQ(lines.back(), totals);
  // The totals line is also left in the library's spare buffer.
  EXPECT_STREQ(spare, totals.c_str());
  EXPECT_EQ(stats.totalFiles, 4u);
  EXPECT_EQ(stats.matchingFiles, 4u);
  // Each file's size is rounded up to whole kilobytes: one and filelink count 1 each, k1024 counts
  // 1, and k1025 counts 2.
  EXPECT_EQ(stats.usedKilobytes, 5u);  // 1 + 1 + 2 + 1
  EXPECT_EQ(stats.movedFiles, 9u);     // only grows in moves
  EXPECT_EQ(syslog.Messages(),
            std::vector<std::string>{"kmxlib: Perform MUR List Primary on Volume DATA"});
}

// The shadow root is given with a trailing "/", yet listed paths still begin "DATA:/". "100%s.txt"
// checks that names are printed literally, not used as a format.
TEST_F(MurOperation, ListsSecondaryByPatternFromANonCanonicalRoot) {
  ASSERT_TRUE(kmxtest::WriteFile(shadow + "/a/keep.txt", "k"));
  ASSERT_TRUE(kmxtest::WriteFile(shadow + "/a/skip.bin", "s"));
  ASSERT_TRUE(kmxtest::WriteFile(shadow + "/100%s.txt", "p"));
  std::strcpy(info.namePattern, "*.txt");
  server.Push(PeerReply::Ok(Info(primary, shadow + "/")));  // a trailing "/"
  ASSERT_EQ(Run(KMX_MUR_LIST_SECONDARY), 0u);
  auto lines = report.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "*** List secondary files for Volume DATA:\n");
  std::vector<std::string> listed(lines.begin() + 1, lines.end() - 1);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"\tDATA:/100%s.txt\n", "\tDATA:/a/keep.txt\n"}));
  // All 3 files are counted, but only the 2 matching "*.txt" add to the 2k of used space.
  EXPECT_EQ(lines.back(), "*** Total Files: 3  Total Files Matching: 2 Total Used Space: 2k\n");
}

// The progress file is pre-filled with 70 dots and opened "r+", so the library's writes land at
// fixed offsets and can be checked in place.
TEST_F(MurOperation, MovesThreeFilesOneFailing) {
  ASSERT_TRUE(kmxtest::WriteFile(shadow + "/f1", "1"));
  ASSERT_TRUE(kmxtest::WriteFile(shadow + "/d/f2", std::string(2000, '2')));
  ASSERT_TRUE(kmxtest::WriteFile(shadow + "/d/e/f3", "3"));
  std::string progressPath = kmxtest::TempDir("progress") + "/progress";
  ASSERT_TRUE(kmxtest::WriteFile(progressPath, std::string(70, '.')));
  std::unique_ptr<FILE, decltype(&std::fclose)> progress(std::fopen(progressPath.c_str(), "r+"),
                                                         &std::fclose);
  ASSERT_NE(progress, nullptr);
  PushInfo();
  // Three shift replies are answered in request order. The second carries result 1017, so
  // whichever file is requested second fails.
  server.Push({PeerReply::Ok(ShiftReply("primary")),
               PeerReply::Ok("<kmxConsoleReply><shift><resource><result value=\"1017\"/>"
                             "</resource></shift></kmxConsoleReply>"),
               PeerReply::Ok(ShiftReply("primary"))});
  SyslogReader syslog;
  ASSERT_EQ(Run(KMX_MUR_MOVE_TO_PRIMARY, progress.get()), 0u);
  // Only the two successful moves are added to the preset 9.
  EXPECT_EQ(stats.movedFiles, 11u);  // 9 before, 2 moved
  // The failing file's result code is left in the global.
  EXPECT_EQ(globalResultsCode, 1017);
  EXPECT_EQ(stats.matchingFiles, 3u);

  // requests[0] is the information request. Entries 1 to 3 are the shift requests, in walk order,
  // so the test reads the paths back from them.
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  std::vector<std::string> paths;
  for (size_t i = 1; i < 4; ++i) {
    const std::string& body = requests[i].body;
    // The 6 skips the "<path>" tag itself.
    size_t from = body.find("<path>") + 6;
    paths.push_back(body.substr(from, body.find("</path>") - from));
    EXPECT_NE(body.find("<volumeName>DATA</volumeName>"), std::string::npos);
    EXPECT_NE(body.find("<primary/></resource>"), std::string::npos);
  }
  auto lines = report.Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "*** Move matching secondary files to primary state for Volume DATA:\n");
  // Expected report line for the i-th requested path. Index 1 gets the failed line with the code
  // from the reply; the others get a success line with the size in bytes.
  auto line = [&](const std::string& relative, int i) {
    size_t slash = relative.rfind('/');
    std::string dir = relative.substr(0, slash + 1), name = relative.substr(slash + 1);
    if (i == 1) return "[FAILED] path:\"" + dir + "\" filename:\"" + name + "\" rc=1017\n";
    std::string size = name == "f2" ? "2000" : "1";
    return "[S==>P] path:\"" + dir + "\" filename:\"" + name + "\" filesize:\"" + size + "\"\n";
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[1 + i], line(paths[i], i));
  uint64_t movedKilobytes = 0;
  // f2's 2000 bytes round up to 2k and the other files count 1k, so the total is 2 or 3 depending
  // on which file failed.
  for (int i : {0, 2}) movedKilobytes += paths[i].ends_with("f2") ? 2 : 1;
  EXPECT_EQ(stats.movedKilobytes, 9 + movedKilobytes);
  EXPECT_EQ(lines[4], "*** Total Files: 3  Total Files Matching: 3 Total Space Moved: " +
                          std::to_string(movedKilobytes) + "k\n");
  std::string progressText = kmxtest::ReadFile(progressPath);
  // Moved files (9 + 2 = 11) are written at offset 14, and moved kilobytes at offset 48.
  EXPECT_EQ(progressText.substr(14, 2), "11");
  EXPECT_EQ(progressText.substr(48, std::to_string(9 + movedKilobytes).size()),
            std::to_string(9 + movedKilobytes));
  // The length stays 70, which shows the progress writes overwrite in place and do not truncate or
  // extend the file.
  EXPECT_EQ(progressText.size(), 70u);
  std::string failed = paths[1].substr(paths[1].rfind('/') + 1);
  EXPECT_EQ(syslog.Messages(),
            (std::vector<std::string>{"kmxlib: Perform MUR Move To Primary on Volume DATA",
                                      "kmxlib: File \"" + failed +
                                          "\" failed shadow operation rc=1017"}));
}

// Each refusal here happens after the information exchange and before any walk. That is why three
// requests reach the server while the null and unterminated inputs send none.
TEST_F(MurOperation, RefusalsBeforeTheWalk) {
  SyslogReader syslog;
  PushInfo();
  // The queued information is consumed, operation 3 is refused with 1016, and the counters are
  // left unchanged.
  EXPECT_EQ(Run(3), 1016u);
  EXPECT_EQ(stats.totalFiles, 9u);  // nothing walked, nothing cleared
  server.Push(PeerReply::Ok(Info(primary, "")));
  EXPECT_EQ(Run(1), 1002u);
  server.Push(PeerReply::Status(5));
  // A transport failure on the information request (status 5) becomes 1017 with the "not mounted"
  // message.
  EXPECT_EQ(Run(1), 1017u);
  EXPECT_EQ(syslog.Messages(),
            (std::vector<std::string>{
                "kmxlib: Invalid shadow operation 3 has been provided for the volume DATA",
                "kmxlib: Volume DATA does not have a shadow defined",
                "kmxlib: Volume DATA is not mounted or an invalid name specified"}));
  EXPECT_EQ(report.Lines().size(), 0u);
  // A null info or stats pointer gives 22 before anything is sent.
  EXPECT_EQ(KmxlibMurOperationOnFiles(nullptr, nullptr, nullptr, &stats), 22u);
  EXPECT_EQ(KmxlibMurOperationOnFiles(nullptr, nullptr, &info, nullptr), 22u);
  // A volume name or pattern filling its whole array with no terminator is also refused with 22
  // before contacting the server.
  std::memset(info.volumeName, 'V', sizeof info.volumeName);  // unterminated
  EXPECT_EQ(Run(1), 22u);
  std::strcpy(info.volumeName, "DATA");
  std::memset(info.namePattern, '*', sizeof info.namePattern);
  EXPECT_EQ(Run(1), 22u);
  // Three information requests were sent, one per refusal above, so none of the 22 cases reached
  // the server.
  EXPECT_EQ(server.Count(), 3u);
}

// A shadow root that does not exist fails opendir. Its errno, 2, is returned, and the message is
// left in spare.
TEST_F(MurOperation, ARootThatCantBeOpened) {
  server.Push(PeerReply::Ok(Info(primary, shadow + "/gone")));
  EXPECT_EQ(Run(KMX_MUR_LIST_SECONDARY), 2u);
  EXPECT_EQ(std::string(spare),
            "PerformMurOperationOnFiles: opendir(" + shadow + "/gone) rc=2\n");
}

TEST_F(MurOperation, LongTextsAreCutInSpareButWholeInTheReport) {
  std::string dir = primary;
  // Ten 200-byte directory levels plus a 254-byte name make a report line longer than spare. The
  // "%n%s" in the name checks that it is printed literally.
  for (int i = 0; i < 10; ++i) dir += "/" + std::string(200, static_cast<char>('a' + i));
  std::string name = std::string(250, 'n') + "%n%s";
  ASSERT_TRUE(kmxtest::WriteFile(dir + "/" + name, "x"));
  PushInfo();
  ASSERT_EQ(Run(KMX_MUR_LIST_PRIMARY), 0u);
  auto lines = report.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "\tDATA:" + dir.substr(primary.size()) + "/" + name + "\n");
  // The report line is longer than spare, so the report is written from the whole path and not
  // from spare's copy.
  EXPECT_GT(lines[1].size(), sizeof spare);

  // A status text longer than spare is cut there and terminated.
  std::string root;
  // A root of about 3000 bytes that does not exist makes the opendir status text longer than
  // spare.
  for (int i = 0; i < 15; ++i) root += "/" + std::string(200, 'r');
  EXPECT_EQ(PerformMurOperationOnFiles(&info, &stats, root.data(), nullptr, nullptr, nullptr,
                                       [](kmx_mur_op_info_s*, kmx_mur_op_stats_s*, dirent*,
                                          struct stat*, char*, FILE*, FILE*) { return 0; }),
            2u);
  // The text is cut at sizeof spare - 1 bytes and still terminated.
  EXPECT_EQ(std::strlen(spare), sizeof spare - 1);
  EXPECT_EQ(std::string(spare).substr(0, 40), "PerformMurOperationOnFiles: opendir(/rrr");
}

// A global, because Record is passed as a plain function pointer with no context argument.
std::vector<std::string> g_seen;
int Record(kmx_mur_op_info_s*, kmx_mur_op_stats_s*, dirent*, struct stat*, char* fullPath, FILE*,
           FILE*) {
  g_seen.push_back(fullPath);
  return 0;
}

// Each level is created with openat relative to the previous directory's descriptor, so no path
// used in setup grows past the system path limit.
TEST_F(MurOperation, EntriesWhosePathWouldNotFitArePassedOver) {
  // 25 levels of 200-byte names, a file "x" in each: the deeper ones lie beyond 4096 bytes.
  int fd = ::open(primary.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::string level(200, 'd');
  for (int i = 0; i < 25; ++i) {
    int file = ::openat(fd, "x", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
    int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
  std::strcpy(info.namePattern, "*");
  g_seen.clear();
  EXPECT_EQ(PerformMurOperationOnFiles(&info, &stats, primary.data(), nullptr, nullptr, nullptr,
                                       Record),
            0u);
  // The file at depth k has path length primary.size() + 201k + 2 and must stay at most 4095
  // bytes. For example, a 20-byte root gives (4095 - 22) / 201 = 20, so 21 files are seen.
  size_t fitting = (4095 - primary.size() - 2) / 201 + 1;
  EXPECT_EQ(g_seen.size(), fitting);
  // No path handed to the callback reaches 4096 bytes; deeper entries are skipped without failing
  // the walk.
  for (const auto& path : g_seen) EXPECT_LT(path.size(), 4096u);
}

// MakeRelativePath returns the part of full after root's length, comparing bytes only. "/volume/x"
// therefore gives "ume/x". A different prefix, or a root of 4096 bytes, gives null.
TEST(MurPaths, RelativePathAndDirectoryPart) {
  char root[] = "/vol";
  char full[] = "/vol/a/b/file.txt";
  char* relative = MakeRelativePath(root, full);
  ASSERT_NE(relative, nullptr);
  EXPECT_STREQ(relative, "/a/b/file.txt");
  char other[] = "/volume/x";
  EXPECT_STREQ(MakeRelativePath(root, other), "ume/x");  // byte for byte over the root
  char elsewhere[] = "/srv/x";
  EXPECT_EQ(MakeRelativePath(root, elsewhere), nullptr);
  std::string longRoot(4096, 'r');
  std::string longFull = longRoot + "/x";
  EXPECT_EQ(MakeRelativePath(longRoot.data(), longFull.data()), nullptr);

  char file[] = "file.txt";
  char directory[16];
  // RemoveFileName writes the path with the file name removed, keeping the final "/".
  RemoveFileName(relative, file, directory, sizeof directory);
  EXPECT_STREQ(directory, "/a/b/");
  RemoveFileName(relative, file, directory, 5);  // "/a/b/" needs 6 bytes
  // Too small a buffer leaves directory empty rather than partly filled.
  EXPECT_STREQ(directory, "");
  char longName[] = "a-name-longer-than-the-path";
  std::strcpy(directory, "old");
  char shortPath[] = "/x";
  // A name longer than the path also gives an empty directory, overwriting "old".
  RemoveFileName(shortPath, longName, directory, sizeof directory);
  EXPECT_STREQ(directory, "");
}

}  // namespace

namespace {

// A walk from "/" passes over "/media" only: in a child shut into a small tree of its own.
TEST(MurWalk, FromTheTopMediaIsNotEntered) {
  // The child chroots into a small tree so a walk from "/" covers only these four files. Exit
  // codes 10, 11 and 12 tell the parent which step failed.
  std::string top = kmxtest::TempDir("top");
  for (const char* file : {"/media/x", "/media2/y", "/srv/media/z", "/w"})
    ASSERT_TRUE(kmxtest::WriteFile(top + file, "f"));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // _exit keeps the child from running gtest's or the process's exit handlers.
    if (::chroot(top.c_str()) != 0 || ::chdir("/") != 0) ::_exit(10);
    kmx_mur_op_info_s info{};
    std::strcpy(info.namePattern, "*");
    kmx_mur_op_stats_s stats{};
    g_seen.clear();
    char root[] = "/";
    if (PerformMurOperationOnFiles(&info, &stats, root, nullptr, nullptr, nullptr, Record) != 0)
      ::_exit(11);
    std::sort(g_seen.begin(), g_seen.end());
    ::_exit(g_seen == std::vector<std::string>{"/media2/y", "/srv/media/z", "/w"} ? 0 : 12);
  }
  int status = 0;
  // The parent passes only if the child exited normally with 0, meaning "/media" was skipped while
  // "/media2" and "/srv/media" were walked.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
