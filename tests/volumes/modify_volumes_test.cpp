// Changes to the volume table: the request texts, the exchanges with their log words and
// name handling, and the directory path checks on private temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kmxclient.h"
#include "support/daemon_test.h"
#include "support/fake_peer.h"
#include "support/isolation.h"
#include "support/recording_logger.h"

using kmxtest::FakePeer;
using kmxtest::PeerReply;
using kmxtest::RecordingLogger;

namespace {

// The root tag that opens every request, carrying the process id in decimal.
std::string Open() { return "<kmxConsoleRequest pid=\"" + std::to_string(::getpid()) + "\">"; }

// A request text as a string; "<null>" when the builder refuses.
// (length is read after the builder ran.)
std::string Text(char* text, const unsigned int* length) {
  if (text == nullptr) return "<null>";
  std::string out(text, *length);
  std::free(text);
  return out;
}

// The shape of a daemon reply: a newline after the root tag, then the verb element around the
// body.
std::string Reply(const std::string& verb, const std::string& body) {
  return "<kmxConsoleReply>\n<" + verb + ">" + body + "</" + verb + "></kmxConsoleReply>";
}

// With attributes 0 and volume number -1, neither element is written. With 8192 and 0, both are,
// so 0 is sent as a real volume number.
TEST(VolumeChangeRequests, Create) {
  char name[] = "vol1";
  char path[] = "/srv/data";
  unsigned int length = 0;
  EXPECT_EQ(Text(BuildCreateVolumeRequest(name, path, &length, 0, -1), &length),
            Open() +
                "<createVolume>\n<volumeName>vol1</volumeName><mountPoint>/srv/data"
                "</mountPoint>\n</createVolume></kmxConsoleRequest>");
  EXPECT_EQ(Text(BuildCreateVolumeRequest(name, path, &length, 8192, 0), &length),
            Open() +
                "<createVolume>\n<volumeName>vol1</volumeName><attributes>8192</attributes>"
                "<volumeNumber>0</volumeNumber><mountPoint>/srv/data</mountPoint>\n"
                "</createVolume></kmxConsoleRequest>");
  // The buffer is sized to the name and path.
  std::string longPath = "/" + std::string(6000, 'p');
  // The 6000-byte path is written whole, because the buffer is sized from the name and path.
  std::string built = Text(BuildCreateVolumeRequest(name, longPath.data(), &length, 1, 2), &length);
  EXPECT_NE(built.find(longPath), std::string::npos);
}

// RemoveVolumeRequestEx with options 0 builds the same text as the plain form, and a nonzero
// option adds an options element. A 3000-byte name is accepted.
TEST(VolumeChangeRequests, RemoveModifyPurgeFlush) {
  char name[] = "DATA";
  unsigned int length = 0;
  std::string remove = Text(BuildRemoveVolumeRequest(name, &length), &length);
  EXPECT_EQ(remove, Open() +
                        "<removeVolume>\n<volumeName>DATA</volumeName>\n"
                        "</removeVolume></kmxConsoleRequest>");
  EXPECT_EQ(Text(BuildRemoveVolumeRequestEx(name, 0, &length), &length), remove);
  EXPECT_EQ(Text(BuildRemoveVolumeRequestEx(name, 1, &length), &length),
            Open() +
                "<removeVolume>\n<volumeName>DATA</volumeName><options>1</options>\n"
                "</removeVolume></kmxConsoleRequest>");
  std::string longName(3000, 'n');
  EXPECT_NE(Text(BuildRemoveVolumeRequest(longName.data(), &length), &length), "<null>");

  // The third argument is written as revoke and the fourth as grant, both as unsigned decimal, so
  // 0xFFFFFFFF appears as 4294967295. The text lists grant first.
  EXPECT_EQ(Text(BuildModifyVolumeAttributesRequest(name, &length, 0xFFFFFFFFu, 8), &length),
            Open() +
                "<modifyVolume>\n<volumeName>DATA</volumeName><grant>8</grant>"
                "<revoke>4294967295</revoke>\n</modifyVolume></kmxConsoleRequest>");

  EXPECT_EQ(Text(BuildPurgeVolumeRequest(name, &length), &length),
            Open() +
                "<purgeVolume>\n<volumeName>DATA</volumeName>\n"
                "</purgeVolume></kmxConsoleRequest>");
  std::string purgeName(200, 'n');  // the text would not fit 256 bytes
  // Unlike remove, purge refuses a 200-byte name and returns a null text.
  EXPECT_EQ(Text(BuildPurgeVolumeRequest(purgeName.data(), &length), &length), "<null>");

  // The flush request has no volume, so its body is empty between the two newlines.
  EXPECT_EQ(Text(BuildFlushVolumesRequest(&length), &length),
            Open() + "<flushVolumes>\n\n</flushVolumes></kmxConsoleRequest>");
}

// Any case of "yes" selects disableLogin and "NO" selects enableLogin. The readOnly value is
// written exactly as given. A 450-byte message makes the builder refuse the request.
TEST(VolumeChangeRequests, ReadOnlySwitch) {
  char name[] = "DATA";
  char message[] = "maintenance";
  unsigned int length = 0;
  for (const char* yes : {"YES", "yes", "Yes"}) {
    std::string readOnly = yes;
    EXPECT_EQ(
        Text(BuildMakeVolumeReadOnlyRequest(name, readOnly.data(), message, &length), &length),
        Open() + "<disableLogin>\n<volume><volumeName>DATA</volumeName><readOnly>" + yes +
            "</readOnly><message>maintenance</message></volume>\n"
            "</disableLogin></kmxConsoleRequest>");
  }
  char no[] = "NO";
  EXPECT_EQ(Text(BuildMakeVolumeReadOnlyRequest(name, no, message, &length), &length),
            Open() +
                "<enableLogin>\n<volume><volumeName>DATA</volumeName><readOnly>NO"
                "</readOnly><message>maintenance</message></volume>\n"
                "</enableLogin></kmxConsoleRequest>");
  std::string longMessage(450, 'm');
  EXPECT_EQ(Text(BuildMakeVolumeReadOnlyRequest(name, no, longMessage.data(), &length), &length),
            "<null>");
}

TEST(VolumeChangeRequests, VolumeTableControl) {
  unsigned int length = 0;
  // With a null name the volumeName element is left out. versionTag is 1 in both texts, and the
  // control flags are written signed, so -1 stays -1. A 4096-byte name is refused.
  EXPECT_EQ(Text(BuildVTCRequest(3, nullptr, &length), &length),
            Open() +
                "<VTCRequest>\n<versionTag>1</versionTag><controlFlags>3</controlFlags>\n"
                "</VTCRequest></kmxConsoleRequest>");
  char name[] = "DATA";
  EXPECT_EQ(Text(BuildVTCRequest(-1, name, &length), &length),
            Open() +
                "<VTCRequest>\n<versionTag>1</versionTag><volumeName>DATA</volumeName>"
                "<controlFlags>-1</controlFlags>\n</VTCRequest></kmxConsoleRequest>");
  std::string longName(4096, 'n');
  EXPECT_EQ(Text(BuildVTCRequest(0, longName.data(), &length), &length), "<null>");
}

// The three scanners share one signature and the same name rules. A 15-character reply name is
// copied. A 16-character one gives 22 and leaves both the caller's buffer and the guard byte
// behind it untouched. An empty body, another verb or a null text also give 22.
TEST(VolumeChangeScans, NamesRepliedBack) {
  char name[KMX_VOLUME_NAME_SIZE + 1];
  // The buffer has one byte more than KMX_VOLUME_NAME_SIZE, and that byte is set to 'Z' to catch
  // any write past the size.
  name[KMX_VOLUME_NAME_SIZE] = 'Z';
  const struct {
    unsigned int (*scan)(char*, int, char*);
    const char* verb;
  } scanners[] = {{ScanCreateVolumeReply, "createVolume"},
                  {ScanRemoveVolumeReply, "removeVolume"},
                  {ScanPurgeVolumeReply, "purgeVolume"}};
  for (const auto& s : scanners) {
    SCOPED_TRACE(s.verb);
    std::string text = Reply(s.verb, "<volumeName>ABCDEFGHIJKLMNO</volumeName>");
    ASSERT_EQ(s.scan(text.data(), static_cast<int>(text.size()), name), 0u);
    EXPECT_STREQ(name, "ABCDEFGHIJKLMNO");
    std::strcpy(name, "old");
    text = Reply(s.verb, "<volumeName>ABCDEFGHIJKLMNOP</volumeName>");
    EXPECT_EQ(s.scan(text.data(), static_cast<int>(text.size()), name), 22u);
    EXPECT_STREQ(name, "old");
    EXPECT_EQ(name[KMX_VOLUME_NAME_SIZE], 'Z');
    text = Reply(s.verb, "");
    EXPECT_EQ(s.scan(text.data(), static_cast<int>(text.size()), name), 22u);
    text = Reply("otherVerb", "<volumeName>A</volumeName>");
    EXPECT_EQ(s.scan(text.data(), static_cast<int>(text.size()), name), 22u);
    EXPECT_EQ(s.scan(nullptr, 0, name), 22u);
  }
}

// grant is read as a full unsigned value, so 4294967295 comes back as 0xFFFFFFFF. grant is read
// only behind the volume name, so a reply that puts it first fails with 22 and grant is set to 0.
TEST(VolumeChangeScans, ModifyGrantAndFlush) {
  char name[KMX_VOLUME_NAME_SIZE];
  unsigned int grant = 77;
  std::string text =
      Reply("modifyVolume", "<volumeName>DATA</volumeName><grant>4294967295</grant>");
  ASSERT_EQ(
      ScanModifyVolumeAttributesReply(text.data(), static_cast<int>(text.size()), name, &grant),
      0u);
  EXPECT_STREQ(name, "DATA");
  EXPECT_EQ(grant, 0xFFFFFFFFu);
  // "grant" is read behind the volume name only.
  text = Reply("modifyVolume", "<grant>5</grant><volumeName>DATA</volumeName>");
  EXPECT_EQ(
      ScanModifyVolumeAttributesReply(text.data(), static_cast<int>(text.size()), name, &grant),
      22u);
  EXPECT_EQ(grant, 0u);

  // The flush reply is accepted either self-closing or with a body. Only the verb matters, so
  // purgeVolume gives 22.
  text = "<kmxConsoleReply><flushVolumes/></kmxConsoleReply>";
  EXPECT_EQ(ScanFlushVolumesReply(text.data(), static_cast<int>(text.size())), 0u);
  text = Reply("flushVolumes", "done");
  EXPECT_EQ(ScanFlushVolumesReply(text.data(), static_cast<int>(text.size())), 0u);
  text = "<kmxConsoleReply><purgeVolume/></kmxConsoleReply>";
  EXPECT_EQ(ScanFlushVolumesReply(text.data(), static_cast<int>(text.size())), 22u);
}

// The scanner reads the request's own format back: the name goes into the caller's buffer, and the
// path is returned in a heap string that the caller frees. The space in "/srv/a b/c" survives. A
// request without mountPoint, or a zero length, gives 22 and leaves readPath null.
TEST(VolumeChangeScans, CreateRequestReadBack) {
  char name[] = "VOL1";
  char path[] = "/srv/a b/c";
  unsigned int length = 0;
  char* request = BuildCreateVolumeRequest(name, path, &length, 4, 9);
  ASSERT_NE(request, nullptr);
  char read[KMX_VOLUME_NAME_SIZE];
  char* readPath = nullptr;
  ASSERT_EQ(ScanCreateVolumeRequest(request, static_cast<int>(length), read, &readPath), 0u);
  EXPECT_STREQ(read, "VOL1");
  ASSERT_NE(readPath, nullptr);
  EXPECT_STREQ(readPath, "/srv/a b/c");
  std::free(readPath);
  std::free(request);

  std::string text =
      "<kmxConsoleRequest><createVolume><volumeName>V</volumeName>"
      "</createVolume></kmxConsoleRequest>";
  readPath = nullptr;
  EXPECT_EQ(ScanCreateVolumeRequest(text.data(), static_cast<int>(text.size()), read, &readPath),
            22u);
  EXPECT_EQ(readPath, nullptr);
  EXPECT_EQ(ScanCreateVolumeRequest(text.data(), 0, read, &readPath), 22u);
}

class VolumeChangeExchange : public kmxtest::ConsoleDaemonTest {
 protected:
  // Starts as "stale" so the tests can see whether an exchange empties or overwrites the error
  // text.
  char errorText[256] = "stale";
};

// On success the daemon's spelling of the name replaces the caller's, and the error text is
// emptied. The logger gets the request and then the reply, each prefixed "dump:". A volume number
// of 0xFFFFFFFF and attributes 0 leave both elements out of the request, as -1 and 0 do in the
// builder.
TEST_F(VolumeChangeExchange, CreateLeavesTheDaemonsNameInTheBuffer) {
  std::string reply = Reply("createVolume", "<volumeName>VOL1</volumeName>");
  peer.Push(PeerReply::Ok(reply));
  char name[KMX_VOLUME_NAME_SIZE] = "vol1";
  char path[] = "/srv/vol1";
  EXPECT_EQ(IPCCreateVolume(name, path, log.get(), sizeof errorText, errorText, 0, 0xFFFFFFFFu),
            0u);
  EXPECT_STREQ(name, "VOL1");
  EXPECT_STREQ(errorText, "");
  std::string request = Open() +
                        "<createVolume>\n<volumeName>vol1</volumeName>"
                        "<mountPoint>/srv/vol1</mountPoint>\n</createVolume>"
                        "</kmxConsoleRequest>";
  EXPECT_EQ(peer.Last().code, 0xDEADBEEFu);
  EXPECT_EQ(peer.Last().body, request);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"dump:" + request, "dump:" + reply}));
}

// Fifteen characters are sent even with no logger or error buffer. A sixteenth character is
// refused before anything is sent: the call logs the length error and returns 0xFFFFFD42, which is
// -702 as an unsigned 32-bit value.
TEST_F(VolumeChangeExchange, CreateNameLength) {
  peer.Push(PeerReply::Ok(Reply("createVolume", "<volumeName>ABCDEFGHIJKLMNO</volumeName>")));
  char fifteen[KMX_VOLUME_NAME_SIZE] = "abcdefghijklmno";
  char path[] = "/srv/x";
  EXPECT_EQ(IPCCreateVolume(fifteen, path, nullptr, 0, nullptr, 0, 1), 0u);
  EXPECT_STREQ(fifteen, "ABCDEFGHIJKLMNO");
  EXPECT_EQ(peer.Count(), 1u);

  char sixteen[] = "abcdefghijklmnop";
  EXPECT_EQ(IPCCreateVolume(sixteen, path, log.get(), 0, nullptr, 0, 1), 0xFFFFFD42u);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"error:Supported Volume name max length 15"}));
  EXPECT_EQ(peer.Count(), 1u);  // nothing sent
}

// A result element in the reply becomes the return value. The error text is the value, a space and
// the description. The caller's name is left as it was.
TEST_F(VolumeChangeExchange, ErrorResultAndTransportFailure) {
  peer.Push(
      PeerReply::Ok("<kmxConsoleReply><createVolume><result value=\"1011\"><description>"
                    "exists</description></result></createVolume></kmxConsoleReply>"));
  char name[KMX_VOLUME_NAME_SIZE] = "vol1";
  char path[] = "/srv/vol1";
  EXPECT_EQ(IPCCreateVolume(name, path, log.get(), sizeof errorText, errorText, 0, 0), 1011u);
  EXPECT_STREQ(errorText, "1011 exists");
  EXPECT_STREQ(name, "vol1");

  peer.Push(PeerReply::Status(5));
  log.Reset();
  // A transport status is returned unchanged and logged as an error line. Only the second log line
  // is checked here.
  EXPECT_EQ(RemoveVolume(name, log.get(), sizeof errorText, errorText), 5u);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[1], "error:IPCServRequest rc=5");

  // A reply without the expected elements.
  peer.Push(PeerReply::Ok(Reply("removeVolume", "")));
  // A reply with no volumeName gives 22, even without a logger or error buffer.
  EXPECT_EQ(RemoveVolume(name, nullptr, 0, nullptr), 22u);
}

// Removal has no 15-character limit. The 40-character name is sent whole, with options 1, and the
// 40-character reply name is copied back over it.
TEST_F(VolumeChangeExchange, RemoveTakesNamesOfAnyLength) {
  std::string longName(40, 'n');
  std::string upper(40, 'N');
  peer.Push(PeerReply::Ok(Reply("removeVolume", "<volumeName>" + upper + "</volumeName>")));
  std::string buffer = longName;
  EXPECT_EQ(RemoveVolumeEx(buffer.data(), nullptr, 1, 0, nullptr), 0u);
  EXPECT_EQ(buffer, upper);
  EXPECT_EQ(peer.Last().body, Open() + "<removeVolume>\n<volumeName>" + longName +
                                  "</volumeName><options>1</options>\n</removeVolume>"
                                  "</kmxConsoleRequest>");
  // A reply name longer than the caller's buffer is refused.
  peer.Push(PeerReply::Ok(
      Reply("removeVolume", "<volumeName>" + std::string(41, 'N') + "</volumeName>")));
  // A 41-character reply name does not fit the caller's 41-byte buffer with its NUL, so the call
  // returns 22 and the buffer keeps the earlier name.
  EXPECT_EQ(RemoveVolume(buffer.data(), nullptr, 0, nullptr), 22u);
  EXPECT_EQ(buffer, upper);
}

TEST_F(VolumeChangeExchange, Modify) {
  peer.Push(PeerReply::Ok(Reply("modifyVolume", "<volumeName>DATA</volumeName><grant>12</grant>")));
  char name[KMX_VOLUME_NAME_SIZE] = "data";
  unsigned int granted = 0;
  // The fifth argument is sent as revoke and the sixth as grant. The grant value in the reply
  // comes back through the last pointer, and the reply name replaces the caller's.
  EXPECT_EQ(IPCModifyVolume(name, log.get(), 0, errorText, 4, 8, &granted), 0u);
  EXPECT_EQ(granted, 12u);
  EXPECT_STREQ(name, "DATA");
  EXPECT_EQ(peer.Last().body, Open() +
                                  "<modifyVolume>\n<volumeName>data</volumeName>"
                                  "<grant>8</grant><revoke>4</revoke>\n</modifyVolume>"
                                  "</kmxConsoleRequest>");

  peer.Push(PeerReply::Ok(Reply("modifyVolume", "<volumeName>DATA</volumeName>")));
  // A reply without grant gives 22 and resets the output to 0.
  EXPECT_EQ(IPCModifyVolume(name, nullptr, 0, nullptr, 0, 0, &granted), 22u);
  EXPECT_EQ(granted, 0u);

  char sixteen[] = "abcdefghijklmnop";
  log.Reset();
  EXPECT_EQ(IPCModifyVolume(sixteen, log.get(), 0, nullptr, 0, 0, &granted), 0xFFFFFD42u);
  // log.Of keeps only the lines at the given level, without the prefix.
  EXPECT_EQ(log.Of("error"), (std::vector<std::string>{"Supported Volume name max length 15"}));
  // The count is still 2: the sixteen-character name was refused before anything was sent.
  EXPECT_EQ(peer.Count(), 2u);
}

// The daemon's result value goes into *result and its text into the error buffer, while the call
// itself returns 0. Only a transport status, such as 9 below, becomes the return value.
TEST_F(VolumeChangeExchange, VolumeTableControlReportsTheDaemonsResultApart) {
  peer.Push(
      PeerReply::Ok("<kmxConsoleReply><VTCRequest><result value=\"1011\"><description>abc"
                    "</description></result></VTCRequest></kmxConsoleReply>"));
  unsigned int result = 0;
  EXPECT_EQ(IPCVolumeTableControl(2, nullptr, &result, errorText), 0u);
  EXPECT_EQ(result, 1011u);
  EXPECT_STREQ(errorText, "1011 abc");
  EXPECT_EQ(peer.Last().body,
            Open() +
                "<VTCRequest>\n<versionTag>1</versionTag><controlFlags>2</controlFlags>\n"
                "</VTCRequest></kmxConsoleRequest>");

  // An error text longer than the 256-byte buffer is cut there.
  peer.Push(PeerReply::Ok("<kmxConsoleReply><result value=\"7\"><description>" +
                          std::string(263, 'd') + "</description></result></kmxConsoleReply>"));
  char big[300];
  std::memset(big, 'Z', sizeof big);
  // The text would be "7 " plus 263 bytes, 265 in all. It is cut to 255 characters and a NUL
  // within 256 bytes, so byte 256 keeps its 'Z'.
  EXPECT_EQ(IPCVolumeTableControl(2, nullptr, &result, big), 0u);
  EXPECT_EQ(result, 7u);
  EXPECT_EQ(std::strlen(big), 255u);
  EXPECT_EQ(big[256], 'Z');

  peer.Push(PeerReply::Ok("<kmxConsoleReply><VTCRequest/></kmxConsoleReply>"));
  char name[] = "DATA";
  // A reply with no result element gives result 0. A null error buffer is allowed.
  EXPECT_EQ(IPCVolumeTableControl(0, name, &result, nullptr), 0u);
  EXPECT_EQ(result, 0u);

  peer.Push(PeerReply::Status(9));
  EXPECT_EQ(IPCVolumeTableControl(0, name, &result, errorText), 9u);
}

// Directory paths, on folders under the private /tmp.
class VolumePaths : public testing::Test {
 protected:
  // Some tests change into the temporary folder, so the working directory is reset to "/" after
  // each test.
  void TearDown() override { EXPECT_EQ(::chdir("/"), 0); }
  // Each test gets its own folder from kmxtest::TempDir.
  std::string root = kmxtest::TempDir("volpaths");
  static bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  // Both wrappers copy the path because the library functions take a writable char*.
  static unsigned int Verify(std::string path) { return KmxVolVerifyLinuxPath(path.data()); }
  static unsigned int Create(std::string path) { return KmxVolCreateLinuxPath(path.data()); }
};

// Only the exact absolute form of an existing directory gives 0. A trailing or doubled slash, "."
// or "..", a symbolic link, or a relative name gives 40, even when it names the same directory. A
// missing path gives ENOENT and a null pointer gives EINVAL.
TEST_F(VolumePaths, VerifyAcceptsOnlyTheCanonicalForm) {
  ASSERT_EQ(::mkdir((root + "/data").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((root + "/data").c_str(), (root + "/link").c_str()), 0);
  EXPECT_EQ(Verify(root + "/data"), 0u);
  EXPECT_EQ(Verify(root + "/data/"), 40u);
  EXPECT_EQ(Verify(root + "//data"), 40u);
  EXPECT_EQ(Verify(root + "/./data"), 40u);
  EXPECT_EQ(Verify(root + "/data/../data"), 40u);
  EXPECT_EQ(Verify(root + "/link"), 40u);
  ASSERT_EQ(::chdir(root.c_str()), 0);
  EXPECT_EQ(Verify("data"), 40u);
  EXPECT_EQ(Verify(root + "/missing"), static_cast<unsigned int>(ENOENT));
  EXPECT_EQ(KmxVolVerifyLinuxPath(nullptr), static_cast<unsigned int>(EINVAL));
}

// Every missing level is created, with mode 0744 less the umask. Running it again on an existing
// tree gives 0, and doubled or trailing slashes are accepted. A regular file in the middle of the
// path gives ENOTDIR. A regular file at the end gives EEXIST, with or without a trailing slash. An
// empty path gives ENOENT.
TEST_F(VolumePaths, CreateMakesEveryMissingDirectory) {
  EXPECT_EQ(Create(root + "/a/b/c"), 0u);
  EXPECT_TRUE(IsDirectory(root + "/a/b/c"));
  struct stat st {};
  ASSERT_EQ(::stat((root + "/a/b/c").c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and the old mask is put back at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0744u & ~mask);
  EXPECT_EQ(Create(root + "/a/b/c"), 0u);  // all there already
  EXPECT_EQ(Create(root + "/a//b/c/d/"), 0u);
  EXPECT_TRUE(IsDirectory(root + "/a/b/c/d"));

  ASSERT_TRUE(kmxtest::WriteFile(root + "/f/b", "x"));
  EXPECT_EQ(Create(root + "/f/b/c"), static_cast<unsigned int>(ENOTDIR));
  ASSERT_TRUE(kmxtest::WriteFile(root + "/g/b/c", "x"));
  EXPECT_EQ(Create(root + "/g/b/c"), static_cast<unsigned int>(EEXIST));
  EXPECT_EQ(Create(root + "/g/b/c/"), static_cast<unsigned int>(EEXIST));
  EXPECT_EQ(Create(""), static_cast<unsigned int>(ENOENT));

  ASSERT_EQ(::chdir(root.c_str()), 0);
  char relative[] = "rel/x";
  // KmxVolBuildLinuxPath takes a relative path from the working directory. It reports failure as
  // -1 with errno set, not as an error number.
  EXPECT_EQ(KmxVolBuildLinuxPath(relative, 0), 0);  // mode 0 stands for 0777
  ASSERT_EQ(::stat((root + "/rel/x").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u & ~mask);
  std::string through = root + "/f/b/c/d";
  errno = 0;
  EXPECT_EQ(KmxVolBuildLinuxPath(through.data(), 0700), -1);
  EXPECT_EQ(errno, ENOTDIR);
}

}  // namespace
