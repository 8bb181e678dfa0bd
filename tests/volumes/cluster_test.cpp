// Cluster volumes: the cluster volume list text, the mount request built from it, the
// bind/unbind and virtual-server list requests, and the replies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kmxclient.h"

namespace {

// Takes the length by const reference so it is read inside the body, after the builder call in the
// same argument list has stored it; a by-value copy could be taken before the builder runs, since
// argument evaluation order is unspecified. A null text yields "<null>" and frees nothing.
std::string Take(char* text, const unsigned int& length) {  // length read after the build
  std::string out = text ? std::string(text, length) : "<null>";
  std::free(text);
  return out;
}

// Every request text in this file begins with this root tag, which carries the current process id
// in decimal.
std::string Pid() { return "<kmxConsoleRequest pid=\"" + std::to_string(::getpid()) + "\">"; }

// One entry as clusterVolumeParse reports it, so that whole result vectors can be compared in one
// assertion.
struct Parsed {
  std::string name;
  int number;
  std::string path;
  int kind;
  std::string shadow;
  // The defaulted comparison (C++20) compares all five members in order; together with the printer
  // below, gtest can show exactly which entry differs.
  bool operator==(const Parsed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Parsed& p) {
  return out << "{" << p.name << " " << p.number << " path=" << p.path << " kind=" << p.kind
             << " shadow=" << p.shadow << "}";
}

// Every entry of the text, or false on a syntax error.
bool ParseAll(std::string spec, std::vector<Parsed>* out) {
  // clusterVolumeParse writes into its input and takes a char*, so the spec is copied into a
  // writable buffer with a terminating NUL.
  out->clear();
  std::vector<char> text(spec.begin(), spec.end());
  text.push_back('\0');
  char* p = text.data();
  char name[CLUSTER_VOLUME_NAME_SIZE];
  char path[CLUSTER_VOLUME_PATH_SIZE];
  char shadow[CLUSTER_VOLUME_PATH_SIZE];
  // Stops after 100 entries so that a parser which never reports the end cannot spin forever;
  // reaching the cap is reported as a failure.
  for (int guard = 0; guard < 100; ++guard) {
    // Number, length and kind start at 7 so that a parser that leaves an output unset shows up in
    // the comparison instead of passing by chance.
    int number = 7, length = 7, kind = 7;
    char* next = clusterVolumeParse(p, name, &number, path, &length, &kind, shadow);
    // A null return means a syntax error; entries gathered before it stay in out, which is why the
    // caller compares them only on success.
    if (next == nullptr) return false;
    // A length of zero marks the end of the text, so an empty spec returns true with no entries.
    if (length == 0) return true;
    EXPECT_GT(next, p);
    // The reported length is the sum of the three copied strings; for "VOL1=5,PATH=/mnt/vol1" that
    // is 4 + 9 + 0 = 13, and the number adds nothing.
    EXPECT_EQ(static_cast<size_t>(length), std::strlen(name) + std::strlen(path) +
                                               std::strlen(shadow));
    out->push_back({name, number, path, kind, shadow});
    p = next;
  }
  ADD_FAILURE() << "no end";
  return false;
}

// The cases fix the grammar. 0x10 reads as 16 and 010 as 8, and '@' puts a path straight after the
// number. Option names match in any case, and a later shadow option replaces an earlier one: kind
// is 1 only when SHADOWPATH is the last shadow option given. After a number, a comma must start a
// known option, so "VOL1=5,VOL2=6" is an error.
TEST(ClusterSpec, TextsToEntriesOrSyntaxErrors) {
  // A bare name: number -1, empty path and shadow, and kind 0 are what the parser reports when
  // nothing follows the name.
  const Parsed vol1{"VOL1", -1, "", 0, ""};
  // The longest path value accepted; one more byte makes PATH, or a quoted SHADOWVOLUME, a syntax
  // error.
  const std::string long4095(4095, 'p');
  struct Case {
    std::string spec;
    bool ok;
    std::vector<Parsed> entries;
  } cases[] = {
      {"", true, {}},
      {"VOL1,VOL2", true, {vol1, {"VOL2", -1, "", 0, ""}}},
      {"VOL1, \tVOL2", true, {vol1, {"VOL2", -1, "", 0, ""}}},
      {"VOL1,", true, {vol1}},
      {"VOL1=5,PATH=/mnt/vol1", true, {{"VOL1", 5, "/mnt/vol1", 0, ""}}},
      {"VOL1=0x10@/mnt/vol1", true, {{"VOL1", 16, "/mnt/vol1", 0, ""}}},
      {"VOL1=010", true, {{"VOL1", 8, "", 0, ""}}},
      {"VOL1=5,SHADOWPATH=/shadow/vol1", true, {{"VOL1", 5, "", 1, "/shadow/vol1"}}},
      {"VOL1=5,SHADOWVOLUME=VOL1SEC", true, {{"VOL1", 5, "", 0, "VOL1SEC"}}},
      {"VOL1=5,shadowpath=/a,ShadowVolume=B,path=/p@/q", true, {{"VOL1", 5, "/p@/q", 0, "B"}}},
      {"VOL1=5@/p,shadowpath=/a", true, {{"VOL1", 5, "/p", 1, "/a"}}},
      {"VOL1=5,PATH=\"/mnt/my vol\"", true, {{"VOL1", 5, "/mnt/my vol", 0, ""}}},
      {"VOL1=5 ,VOL2=6", true, {{"VOL1", 5, "", 0, ""}, {"VOL2", 6, "", 0, ""}}},
      {"VOL1=5,PATH=\"/x\" , VOL2=6", true, {{"VOL1", 5, "/x", 0, ""}, {"VOL2", 6, "", 0, ""}}},
      {"VOL1=5,PATH=/x y", true, {{"VOL1", 5, "/x y", 0, ""}}},
      {"VOL1=5,PATH=", true, {{"VOL1", 5, "", 0, ""}}},
      {"VOL1=2147483647", true, {{"VOL1", 2147483647, "", 0, ""}}},
      {std::string(127, 'N'), true, {{std::string(127, 'N'), -1, "", 0, ""}}},
      {"V=1,PATH=" + long4095, true, {{"V", 1, long4095, 0, ""}}},
      {"V=1,SHADOWPATH=\"" + long4095 + "\"", true, {{"V", 1, "", 1, long4095}}},
      // Syntax errors.
      {"VOL1=5,VOL2=6", false, {}},  // a comma after a number introduces an option
      {"VOL1=,PATH=/x", false, {}},
      {"VOL1=", false, {}},
      {"VOL1=x", false, {}},
      {"VOL1=0x", false, {}},
      {"VOL1=5,SIZE=9", false, {}},
      {"-VOL", false, {}},
      {".VOL", false, {}},
      {" VOL", false, {}},
      {"VO L", false, {}},
      {"VOL1 ,VOL2", false, {}},  // the name holds no white space
      {"VOL1 ", false, {}},
      {"VOL1=5,PATH=/x ,VOL2=6", false, {}},  // white space belongs to the value
      {"VOL1=5,PATH=\"/x", false, {}},        // quote not closed
      {"VOL1=5,PATH=\"/x,y\"", false, {}},
      {"VOL1=5,PATH=/a=b", false, {}},
      {"VOL1=5x", false, {}},
      {"VOL1=2147483648", false, {}},  // outside signed 32 bits
      {"VOL1=0x100000005", false, {}},
      {std::string(128, 'N'), false, {}},
      {"V=1,PATH=" + long4095 + "p", false, {}},
      {"V=1,SHADOWVOLUME=\"" + long4095 + "p\"", false, {}},
      {"V=1@" + std::string(100000, 'p'), false, {}},
  };
  for (auto& c : cases) {
    // The trace is cut to 80 characters because one spec is over 100000 bytes long.
    SCOPED_TRACE(c.spec.substr(0, 80));
    std::vector<Parsed> got;
    EXPECT_EQ(ParseAll(c.spec, &got), c.ok);
    if (c.ok) {
      EXPECT_EQ(got, c.entries);
    }
  }
}

// copytoken copies up to the field's end and returns a pointer to the byte that stopped it. A
// space is kept ("abc def") and a comma stops the copy. An empty input, or an input that starts
// with a quote, a comma or '=', copies nothing and returns the input pointer.
TEST(ClusterSpec, CopytokenStopsAtTheFieldsEnd) {
  // The buffer is 16 bytes larger than the path size and filled with '#', so any write past
  // CLUSTER_VOLUME_PATH_SIZE would be visible.
  std::vector<char> out(CLUSTER_VOLUME_PATH_SIZE + 16, '#');
  std::string text = "abc def,rest";
  char* stop = copytoken(text.data(), out.data());
  EXPECT_STREQ(out.data(), "abc def");
  EXPECT_EQ(*stop, ',');
  for (const char* first : {"", "\"x", ",x", "=x"}) {
    std::string t = first;
    EXPECT_EQ(copytoken(t.data(), out.data()), t.data());
    EXPECT_STREQ(out.data(), "");
  }
  std::string big(5000, 'q');
  std::fill(out.begin(), out.end(), '#');
  stop = copytoken(big.data(), out.data());
  // A 5000-byte run is cut at 4095 bytes, and the byte at CLUSTER_VOLUME_PATH_SIZE stays '#'.
  EXPECT_EQ(stop - big.data(), 4095);
  EXPECT_EQ(std::strlen(out.data()), 4095u);
  EXPECT_EQ(out[CLUSTER_VOLUME_PATH_SIZE], '#');
}

// versionTag follows which fields are set: VOL1 has a path and a shadow volume and gets 2, VOL2
// has a path and a shadow path and gets 3, and the bare VOL3 gets 0 with no number, shadow or
// mountPoint. The shadow element holds the volume name or the path alike. The options element is
// repeated in every volume.
TEST(ClusterRequests, MountRequestBytes) {
  unsigned int length = 0;
  std::string spec = "VOL1=5,PATH=/mnt/v1,SHADOWVOLUME=\"SEC\" ,VOL2=6@/m2,SHADOWPATH=\"/s\" ,VOL3";
  // A 5000-byte options string is longer than the first buffer, so building the text must grow the
  // buffer.
  std::string options(5000, 'o');  // far beyond the first buffer
  std::string text = Take(BuildMountClusterVolumeRequestEx(spec.data(), &length, options.c_str()),
                          length);
  std::string opt = "<options>" + options + "</options>";
  EXPECT_EQ(text,
            Pid() + "<clusterResource>\n"
            "<volume><versionTag>2</versionTag><volumeName>VOL1</volumeName>"
            "<volumeNumber>5</volumeNumber><shadow>SEC</shadow><mountPoint>/mnt/v1</mountPoint>" +
            opt + "</volume>"
            "<volume><versionTag>3</versionTag><volumeName>VOL2</volumeName>"
            "<volumeNumber>6</volumeNumber><shadow>/s</shadow><mountPoint>/m2</mountPoint>" +
            opt + "</volume>"
            "<volume><versionTag>0</versionTag><volumeName>VOL3</volumeName>" + opt +
            "</volume>\n</clusterResource></kmxConsoleRequest>");

  // With null options no options element is written.
  spec = "VOL1,VOL2";
  EXPECT_EQ(Take(BuildMountClusterVolumeRequestEx(spec.data(), &length, nullptr), length),
            Pid() + "<clusterResource>\n<volume><versionTag>0</versionTag><volumeName>VOL1"
            "</volumeName></volume><volume><versionTag>0</versionTag><volumeName>VOL2"
            "</volumeName></volume>\n</clusterResource></kmxConsoleRequest>");
  // A spec the parser rejects gives a null request, so there is nothing to free.
  spec = "VOL1=5,VOL2=6";
  EXPECT_EQ(BuildMountClusterVolumeRequestEx(spec.data(), &length, nullptr), nullptr);
}

// Each number is 11 characters and is not counted in the parse length, and each volume adds its
// tags and 300 bytes of options. The text therefore outgrows any estimate based on the parse
// lengths.
TEST(ClusterRequests, ManyFullVolumesGrowTheText) {
  // Entries whose elements are far longer than their lengths plus 128.
  std::string spec;
  // -1000000000 - i stays within signed 32 bits for i up to 39, so each entry is accepted.
  for (int i = 0; i < 40; ++i)
    spec += "V" + std::to_string(i) + "=" + std::to_string(-1000000000 - i) + ",PATH=/p" +
            std::to_string(i) + ",SHADOWPATH=\"/s\" ,";
  unsigned int length = 0;
  std::string options(300, 'x');
  std::string text =
      Take(BuildMountClusterVolumeRequestEx(spec.data(), &length, options.c_str()), length);
  EXPECT_EQ(text.size(), length);
  size_t volumes = 0;
  // The search resumes one byte past each match, so every "<volume>" is counted once.
  for (size_t at = 0; (at = text.find("<volume>", at)) != std::string::npos; ++at) ++volumes;
  EXPECT_EQ(volumes, 40u);
  EXPECT_NE(text.find("<volumeName>V39</volumeName><volumeNumber>-1000000039</volumeNumber>"),
            std::string::npos);
  const std::string closing = "</volume>\n</clusterResource></kmxConsoleRequest>";
  EXPECT_EQ(text.substr(text.size() - closing.size()), closing);
}

// A bind request writes the server name, the network address and the flag in that order. A
// 1000-byte server name is refused with a null text. The virtual-server list request is a single
// self-closing element.
TEST(ClusterRequests, BindAndListTexts) {
  unsigned int length = 0;
  EXPECT_EQ(Take(BuildBindUnBindRequest(&length, 1, "VSERVER", "10.1.2.3"), length),
            Pid() + "<clusterResource>\n<kmxServerName>VSERVER</kmxServerName>"
            "<networkAddress>10.1.2.3</networkAddress><bindFlag>1</bindFlag>\n"
            "</clusterResource></kmxConsoleRequest>");
  std::string huge(1000, 's');
  EXPECT_EQ(BuildBindUnBindRequest(&length, 0, huge.c_str(), "a"), nullptr);
  EXPECT_EQ(Take(BuildListVirtualServerRequest(&length), length),
            Pid() + "<listvirtualservers/></kmxConsoleRequest>");
}

// position is an in/out cursor: each call reads the next volume element and moves position past
// it. A volumeNumber of -1 comes back as 0xFFFFFFFF. A missing mountFailureCode gives 0. A
// 128-byte name returns 75 but still moves position past that volume, so the walk can go on. A
// volume with no volumeNumber, a cursor at the end or a zero length all give 22.
TEST(ClusterReplies, MountReplyWalkAndBindReply) {
  std::string reply =
      " <kmxConsoleReply>\n <clusterResource>"
      "<volume><volumeName>VOL1</volumeName><volumeNumber>5</volumeNumber>"
      "<mountFailureCode>17</mountFailureCode></volume>\n"
      "<volume><volumeName>VOL2</volumeName><volumeNumber>-1</volumeNumber></volume>"
      "<volume><volumeName>" + std::string(128, 'n') + "</volumeName><volumeNumber>1"
      "</volumeNumber></volume>"
      "<volume><volumeName>VOL4</volumeName></volume>"
      "</clusterResource></kmxConsoleReply>";
  int length = static_cast<int>(reply.size());
  // code starts at 99 so that the second volume, which has no failure code, proves the scanner
  // writes 0.
  unsigned int position = 0, number = 0, code = 99;
  char name[CLUSTER_REPLY_NAME_SIZE];
  ASSERT_EQ(ScanMountClusterVolumeReply(reply.data(), length, &position, name, &number, &code), 0u);
  EXPECT_STREQ(name, "VOL1");
  EXPECT_EQ(number, 5u);
  EXPECT_EQ(code, 17u);
  unsigned int first = position;
  ASSERT_EQ(ScanMountClusterVolumeReply(reply.data(), length, &position, name, &number, &code), 0u);
  EXPECT_STREQ(name, "VOL2");
  EXPECT_EQ(number, 0xFFFFFFFFu);
  EXPECT_EQ(code, 0u);  // absent
  EXPECT_GT(position, first);
  unsigned int second = position;
  EXPECT_EQ(ScanMountClusterVolumeReply(reply.data(), length, &position, name, &number, &code),
            75u);  // a name of 128 bytes: passed, not cut
  EXPECT_GT(position, second);
  EXPECT_EQ(ScanMountClusterVolumeReply(reply.data(), length, &position, nullptr, nullptr,
                                        nullptr), 22u);  // no volumeNumber
  position = static_cast<unsigned int>(length);
  EXPECT_EQ(ScanMountClusterVolumeReply(reply.data(), length, &position, name, &number, &code),
            22u);
  position = 0;
  EXPECT_EQ(ScanMountClusterVolumeReply(reply.data(), 0, &position, name, &number, &code), 22u);

  // The bind scanner returns 0 for this cluster reply, which has no result element. A reply
  // without a clusterResource element, or a zero length, gives 22.
  EXPECT_EQ(ScanBindUnBindReply(reply.data(), length), 0u);
  std::string other = "<kmxConsoleReply><bind/></kmxConsoleReply>";
  EXPECT_EQ(ScanBindUnBindReply(other.data(), static_cast<int>(other.size())), 22u);
  EXPECT_EQ(ScanBindUnBindReply(other.data(), 0), 22u);
}

}  // namespace
