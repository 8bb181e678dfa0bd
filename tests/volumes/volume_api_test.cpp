// The management API for volumes against a scripted kmxserv and storage bridge: the requests
// each call sends, in order and byte for byte, what it hands back, its roll-back, and the
// storage attribute, served here by this binary's own getxattr.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "support/fake_peer.h"
#include "support/isolation.h"

using kmxtest::FakePeer;
using kmxtest::PeerReply;

// ---- The storage attribute, as the storage file system would keep it.

namespace {

// The only attribute name the getxattr below answers on a served path; any other name on such a
// path gets ENODATA.
constexpr char kAttribute[] = "corvane.volumeinfo";
// Paths listed here are answered by the getxattr below, and every other path goes to the next
// getxattr in the lookup order. SetUp clears both globals because each test shares them.
std::map<std::string, std::string> g_attributes;  // path -> value
// Each name asked for on a served path is recorded, even a wrong one, so a test can check what was
// read and how often.
std::vector<std::string> g_attributeNames;        // names asked for

// Fills `size` bytes with 'v' and puts `word` in host byte order at offset 40. It needs at least
// 48 bytes (40 + 8), so a shorter value carries no word. With the default of 200, bytes 40 to 47
// hold the word.
std::string AttributeValue(uint64_t word, size_t size = 200) {
  std::string value(size, 'v');
  if (size >= 48) std::memcpy(value.data() + 40, &word, sizeof word);
  return value;
}

}  // namespace

// This is defined with C linkage in the test binary, so the library's getxattr calls land here and
// its storage attribute can be scripted per path.
extern "C" ssize_t getxattr(const char* path, const char* name, void* value, size_t size) {
  // A null path becomes an empty key, so the map lookup never builds a std::string from null.
  auto found = g_attributes.find(path ? path : "");
  if (found == g_attributes.end()) {
    using Real = ssize_t (*)(const char*, const char*, void*, size_t);
    // RTLD_NEXT looks up the next getxattr after this one, and the static keeps it to a single
    // lookup. If none is found, the call fails with ENOTSUP.
    static Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getxattr"));
    return real ? real(path, name, value, size) : (errno = ENOTSUP, -1);
  }
  // The name is recorded before it is checked, so a wrong name still shows up in g_attributeNames.
  g_attributeNames.push_back(name);
  if (std::strcmp(name, kAttribute) != 0) return errno = ENODATA, -1;
  // A size of 0 is the length query of the getxattr contract, so the length comes back and nothing
  // is copied.
  if (size == 0) return static_cast<ssize_t>(found->second.size());
  // A buffer smaller than the value gets ERANGE, as the real call does.
  if (found->second.size() > size) return errno = ERANGE, -1;
  std::memcpy(value, found->second.data(), found->second.size());
  return static_cast<ssize_t>(found->second.size());
}

namespace {

// The opening tag the library puts on most console requests, with this process's pid.
std::string Open() { return "<kmxConsoleRequest pid=\"" + std::to_string(::getpid()) + "\">"; }

// The list request carries no pid attribute, unlike the other console requests built here.
std::string ListRequest() { return "<kmxConsoleRequest><listVolumes></listVolumes></kmxConsoleRequest>"; }

// Each volume is numbered by its index in the vector. A `next` of 0 or more adds startIndex, which
// makes the library ask for another page; AListThatFailsHandsNothingOut uses 25 to force a second
// request.
std::string ListReply(const std::vector<std::pair<std::string, int>>& volumes, int next = -1) {
  std::string body;
  for (size_t i = 0; i < volumes.size(); ++i)
    body += "<volume><name>" + volumes[i].first + "</name><status>" +
            std::to_string(volumes[i].second) + "</status><volumeNumber>" + std::to_string(i) +
            "</volumeNumber></volume>";
  if (next >= 0) body += "<startIndex>" + std::to_string(next) + "</startIndex>";
  return "<kmxConsoleReply><listVolumes>" + body + "</listVolumes></kmxConsoleReply>";
}

// The versionTag chooses the record layout. The tests show the library asking for 6 then 5 for
// mounted volumes, and 3 for the rest.
std::string InfoRequest(const std::string& name, int version) {
  return Open() + "<volumeInformation>\n<volume><name>" + name + "</name><versionTag>" +
         std::to_string(version) + "</versionTag></volume>\n</volumeInformation>"
         "</kmxConsoleRequest>";
}

std::string InfoReply(const std::string& volume) {
  return "<kmxConsoleReply><volumeInformation>\n" + volume +
         "</volumeInformation></kmxConsoleReply>";
}

// A version 3 record with the status as given and a default mount point of "/m".
std::string V3(const std::string& name, unsigned status, const std::string& mountPoint = "/m") {
  return InfoReply("<volume><versionTag>3</versionTag><name>" + name +
                   "</name><volumeNumber>3</volumeNumber><status>" + std::to_string(status) +
                   "</status><mountPoint>" + mountPoint +
                   "</mountPoint><enforcedFlag>0</enforcedFlag></volume>");
}

// Version 5 or 6 information; a storage volume (mountPointType 1) with its pool.
std::string V56(int version, const std::string& name, unsigned status,
                const std::string& mountPoint, int mountPointType = 0) {
  // Every numeric field is set to the version number itself. A test can then tell which reply
  // filled a record: sectorSize 6 means version 6, and 5 means version 5.
  std::string f = "<volume><versionTag>" + std::to_string(version) + "</versionTag><name>" +
                  name + "</name><volumeNumber>1</volumeNumber><volumeType>0</volumeType>"
                  "<status>" + std::to_string(status) + "</status><statusFlags>0</statusFlags>";
  for (const char* tag :
       {"sectorSize", "sectorPerCluster", "clustersPerVolume", "freeClusters", "purgeableBlocks",
        "notYetPurgeableBlocks", "directoryEntries", "unusedDirectoryEntries",
        "lastModifiedDateAndTime", "dcGetEntryCount", "dcLockEntryCount", "dcCacheFiles",
        "dcCachedSubdirs", "dcEvictedFiles", "dcEvictedSubdirs", "dcTrusteeCount",
        "dcNormalOpenCount", "dcLazyOpenCount", "dcLazyCloseCount", "dcBackgroundCloseCount",
        "dcSecurityNodeCount", "dcOverflowEntriesFound", "enforcedFlag", "connectionCount"})
    f += std::string("<") + tag + ">" + std::to_string(version) + "</" + tag + ">";
  f += "<mountPointType>" + std::to_string(mountPointType) + "</mountPointType>";
  // The pool name, GUID and attributes are written only for a nonzero mountPointType, which is
  // what makes poolName read "POOL".
  if (mountPointType != 0)
    f += "<poolName>POOL</poolName><volumeGUID>g</volumeGUID><enabledAttributes>0"
         "</enabledAttributes>";
  f += "<mountPoint>" + mountPoint + "</mountPoint></volume>";
  return InfoReply(f);
}

std::string Reply(const std::string& verb, const std::string& body) {
  return "<kmxConsoleReply>\n<" + verb + ">" + body + "</" + verb + "></kmxConsoleReply>";
}
// An error result; the tests expect the library to return its value as the call's code (1002,
// 1017, 1018).
std::string ErrorReply(int code, const std::string& text) {
  return "<kmxConsoleReply><result value=\"" + std::to_string(code) + "\"><description>" +
         text + "</description></result></kmxConsoleReply>";
}

std::string MountRequest(const std::string& name) {
  return Open() + "<mountVolumes>\n<volume><name>" + name +
         "</name><volumeNumber>-1</volumeNumber></volume>\n</mountVolumes></kmxConsoleRequest>";
}
// The mountFailureCode is what decides success. The create tests show 0 and 146 both count as
// mounted.
std::string MountReply(const std::string& name, int code) {
  return Reply("mountVolumes", "<volume><name>" + name + "</name><status>2</status>"
                               "<mountFailureCode>" + std::to_string(code) +
                               "</mountFailureCode></volume>");
}
std::string DismountRequest(const std::string& name) {
  return Open() + "<dismountVolumes>\n<volume><name>" + name +
         "</name></volume>\n</dismountVolumes></kmxConsoleRequest>";
}
std::string DismountReply(const std::string& name) {
  return Reply("dismountVolumes", "<volume><name>" + name + "</name></volume>");
}
std::string CreateRequest(const std::string& name, const std::string& path,
                          const std::string& attributes = "") {
  return Open() + "<createVolume>\n<volumeName>" + name + "</volumeName>" + attributes +
         "<mountPoint>" + path + "</mountPoint>\n</createVolume></kmxConsoleRequest>";
}
std::string RemoveRequest(const std::string& name, const std::string& options = "") {
  return Open() + "<removeVolume>\n<volumeName>" + name + "</volumeName>" + options +
         "\n</removeVolume></kmxConsoleRequest>";
}
std::string NamedReply(const std::string& verb, const std::string& name) {
  return Reply(verb, "<volumeName>" + name + "</volumeName>");
}
// The shadow path is sent both as the path and as the mount point.
std::string ShadowCreateRequest(const std::string& name, const std::string& path) {
  return Open() + "<shadow>\n<createVolume><volumeName>" + name + "</volumeName><path>" + path +
         "</path><mountPoint>" + path + "</mountPoint></createVolume>\n</shadow>"
         "</kmxConsoleRequest>";
}
// Bridge requests have their own root element with the pid, and the inner body sits between
// newlines in exclusion_control.
std::string BridgeRequest(const std::string& inner) {
  return "<kmx2zaf_request pid=\"" + std::to_string(::getpid()) + "\"><exclusion_control>\n" +
         inner + "\n</exclusion_control></kmx2zaf_request>";
}
std::string BridgeOk() {
  return "<kmx2zaf_reply><exclusion_control></exclusion_control></kmx2zaf_reply>";
}

// The bodies of every request the peer has recorded, in its order, so a test can compare a whole
// exchange at once.
std::vector<std::string> Bodies(const FakePeer& peer) {
  std::vector<std::string> out;
  for (auto& r : peer.Requests()) out.push_back(r.body);
  return out;
}

class VolumeApi : public testing::Test {
 protected:
  // Both peers must be listening before any call, or every expectation would fail for an unrelated
  // reason.
  void SetUp() override {
    ASSERT_TRUE(server.Listening());
    ASSERT_TRUE(bridge.Listening());
    g_attributes.clear();
    g_attributeNames.clear();
  }
  // Closes the library's connection after each test, so one test's library state does not reach
  // the next.
  void TearDown() override { CloseIPCServLib(); }

  // The library socket name is cleared: a request on it reaches no daemon.
  void ExpectSocketCleared() {
    // The raw request must fail and must not raise the server's request count. That shows the
    // library no longer holds the socket name after the API call before it.
    size_t before = server.Count();
    unsigned long length = 0;
    char* reply = nullptr;
    // The reply is freed even on failure; free on a null pointer does nothing.
    EXPECT_NE(IPCServRequest(IPC_REQ_CONSOLE, 1, "x", &length, &reply), 0u);
    std::free(reply);
    EXPECT_EQ(server.Count(), before);
  }

  // The two peers listen on the library's console and bridge socket names. Each peer hands out its
  // pushed replies one per request, in the order they were pushed.
  FakePeer server{KMXSERV_SOCKET_NAME};
  FakePeer bridge{KMX2ZAF_SOCKET_NAME};
};

// ---- Lists

class VolumeApiList : public VolumeApi {
 protected:
  // Ten volumes V0..V9, none mounted: each is read in version 3.
  void PushTen(int first, int n) {
    // All ten have status 0, so the library asks only version 3 for each. PushTen(8, 2) queues the
    // list reply and then replies for V8 and V9.
    std::vector<std::pair<std::string, int>> ten;
    for (int i = 0; i < 10; ++i) ten.push_back({"V" + std::to_string(i), 0});
    server.Push(PeerReply::Ok(ListReply(ten)));
    for (int i = first; i < first + n; ++i)
      server.Push(PeerReply::Ok(V3("V" + std::to_string(i), 0)));
  }
  // Allocated by the library and released with std::free by each test.
  kmx_volume_information_s* records = nullptr;
};

// With start 0 and count 4 there are four records, start moves to 4, and total is 10. From start
// 8, only two of the asked four remain, and start becomes -1 to mark the end.
TEST_F(VolumeApiList, PagesThroughTenVolumes) {
  PushTen(0, 4);
  int start = 0, count = 4, total = 0;
  ASSERT_EQ(KmxlibListVolumes(&start, &records, &count, &total), 0u);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(start, 4);
  EXPECT_EQ(total, 10);
  ASSERT_NE(records, nullptr);
  EXPECT_STREQ(records[0].name, "V0");
  EXPECT_STREQ(records[3].name, "V3");
  // One list request comes first. Then one information request goes out for each volume in the
  // window, and none for those outside it.
  EXPECT_EQ(Bodies(server), (std::vector<std::string>{ListRequest(), InfoRequest("V0", 3),
                                                      InfoRequest("V1", 3), InfoRequest("V2", 3),
                                                      InfoRequest("V3", 3)}));
  std::free(records);
  ExpectSocketCleared();

  server.Clear();
  PushTen(8, 2);
  start = 8;
  count = 4;
  ASSERT_EQ(KmxlibListVolumes(&start, &records, &count, &total), 0u);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(start, -1);
  EXPECT_STREQ(records[1].name, "V9");
  std::free(records);

  // No limit (0), and no count or total to write.
  server.Clear();
  // A count of 0 means no limit, so start 5 yields the remaining five. A null count behaves the
  // same and returns all ten.
  PushTen(5, 5);
  start = 5;
  count = 0;
  ASSERT_EQ(KmxlibListVolumes(&start, &records, &count, nullptr), 0u);
  EXPECT_EQ(count, 5);
  std::free(records);
  server.Clear();
  PushTen(0, 10);
  start = 0;
  ASSERT_EQ(KmxlibListVolumes(&start, &records, nullptr, nullptr), 0u);
  EXPECT_EQ(start, -1);
  EXPECT_STREQ(records[9].name, "V9");
  std::free(records);
}

// A start equal to the total of 10 returns 1010 and leaves start as it was. An empty list returns
// 1011 and resets total from 7 to 0.
TEST_F(VolumeApiList, StartBeyondTheListNoVolumesAndBadArguments) {
  PushTen(0, 0);
  int start = 10, count = 4, total = 0;
  // This non-null value proves that the call writes null into records when it fails.
  records = reinterpret_cast<kmx_volume_information_s*>(1);
  EXPECT_EQ(KmxlibListVolumes(&start, &records, &count, &total), 1010u);
  EXPECT_EQ(records, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(total, 10);
  EXPECT_EQ(start, 10);
  ExpectSocketCleared();

  server.Push(PeerReply::Ok(ListReply({})));
  start = 0;
  total = 7;
  EXPECT_EQ(KmxlibListVolumes(&start, &records, &count, &total), 1011u);
  EXPECT_EQ(total, 0);
  ExpectSocketCleared();

  start = -1;
  // A negative start, a null start or null records are all rejected with the same code.
  EXPECT_EQ(KmxlibListVolumes(&start, &records, &count, &total), 0xFFFFFD42u);
  start = 0;
  EXPECT_EQ(KmxlibListVolumes(nullptr, &records, &count, &total), 0xFFFFFD42u);
  EXPECT_EQ(KmxlibListVolumes(&start, nullptr, &count, &total), 0xFFFFFD42u);
}

TEST_F(VolumeApiList, AListThatFailsHandsNothingOut) {
  // The first page arrives, the second fails: the code, the number collected, no array.
  server.Push({PeerReply::Ok(ListReply({{"A", 0}, {"B", 0}}, 25)), PeerReply::Status(5)});
  // The first page offers 2 volumes and a next index, so the library asks again. The transport
  // status 5 on that second request becomes the result, and total holds only the 2 volumes already
  // seen.
  int start = 0, count = 3, total = 0;
  EXPECT_EQ(KmxlibListVolumes(&start, &records, &count, &total), 5u);
  EXPECT_EQ(records, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(total, 2);
  // A failing first request returns its status too, even when count and total are null.
  server.Push(PeerReply::Status(5));
  EXPECT_EQ(KmxlibListVolumes(&start, &records, nullptr, nullptr), 5u);
  ExpectSocketCleared();
}

// Each mounted volume (status 2) is asked version 6 first. On F's 1017 error the library falls
// back to version 5. GONE fails both, first with status 9 and then with an error, so it is dropped
// from the records but still counted in total. PLAIN, not mounted, gets version 3 only.
TEST_F(VolumeApiList, MountedVolumesByVersion6Then5AndTheAttributeBits) {
  g_attributes["/zaf/Z"] = AttributeValue(0x1 | 0x10000000);
  server.Push({PeerReply::Ok(ListReply({{"Z", 2}, {"F", 2}, {"GONE", 2}, {"PLAIN", 0}})),
               PeerReply::Ok(V56(6, "Z", 2, "/zaf/Z", 1)),
               PeerReply::Ok(ErrorReply(1017, "no")), PeerReply::Ok(V56(5, "F", 2, "/f")),
               PeerReply::Status(9), PeerReply::Ok(ErrorReply(1017, "no")),
               PeerReply::Ok(V3("PLAIN", 0))});
  int start = 0, count = 10, total = 0;
  ASSERT_EQ(KmxlibListVolumes(&start, &records, &count, &total), 0u);
  EXPECT_EQ(count, 3);  // GONE left out
  EXPECT_EQ(total, 4);
  EXPECT_EQ(start, -1);
  EXPECT_EQ(Bodies(server),
            (std::vector<std::string>{ListRequest(), InfoRequest("Z", 6), InfoRequest("F", 6),
                                      InfoRequest("F", 5), InfoRequest("GONE", 6),
                                      InfoRequest("GONE", 5), InfoRequest("PLAIN", 3)}));
  EXPECT_STREQ(records[0].name, "Z");
  // Z is a storage volume under /zaf. Its word 0x1 | 0x10000000 maps to 0x00200000 | 0x01000000,
  // per the table below, and these are ORed onto the daemon's status 2.
  EXPECT_EQ(records[0].status, 2u | 0x00200000u | 0x01000000u);
  EXPECT_EQ(records[0].sectorSize, 6u);
  EXPECT_STREQ(records[0].poolName, "POOL");
  EXPECT_STREQ(records[1].name, "F");
  EXPECT_EQ(records[1].sectorSize, 5u);
  EXPECT_EQ(records[1].status, 2u);  // not a storage volume: no attribute read
  EXPECT_STREQ(records[2].name, "PLAIN");
  // Exactly one attribute read, for Z, shows that neither F nor PLAIN was looked up.
  EXPECT_EQ(g_attributeNames, std::vector<std::string>{kAttribute});
  std::free(records);
}

// ---- The attribute

TEST_F(VolumeApi, AttributeWordToStatusBits) {
  // Each row maps a word at offset 40 to status bits. The third-last row shows that the word bits
  // 0x4, 0x20000000 and bit 40 add nothing. The last row contains all six mapped word bits and
  // more, and yields their OR: 0x02000000 | 0x01000000 | 0x00800000 | 0x00200000 | 0x00100000 |
  // 0x00080000 = 0x03b80000.
  const struct {
    uint64_t word;
    unsigned status;
  } table[] = {{0x1, 0x00200000}, {0x2, 0x00080000},        {0x01000000, 0x00100000},
               {0x8, 0x02000000}, {0x10000000, 0x01000000}, {0x04000000, 0x00800000},
               {0x4 | 0x20000000ull | (1ull << 40), 0}, {0x1f1f1f1fffull, 0x03b80000}};
  char path[] = "/zaf/x";
  for (const auto& row : table) {
    g_attributes[path] = AttributeValue(row.word);
    EXPECT_EQ(ZAFVolumeXAttrStatus(path), row.status) << std::hex << row.word;
  }
  // A 200-byte value is copied whole. Sizes 199, 201 and 0 each give 22 from the read and no
  // status bits.
  char value[200];
  g_attributes[path] = AttributeValue(0x1);
  EXPECT_EQ(ZAFGetVolumeInformationXattr(path, value), 0u);
  EXPECT_EQ(std::string(value, 200), AttributeValue(0x1));
  for (size_t size : {199u, 201u, 0u}) {
    g_attributes[path] = AttributeValue(0x1, size);
    EXPECT_EQ(ZAFGetVolumeInformationXattr(path, value), 22u) << size;
    EXPECT_EQ(ZAFVolumeXAttrStatus(path), 0u) << size;
  }
  char missing[] = "/no/such/path";
  // This path is not in g_attributes, so it reaches the next getxattr.
  EXPECT_EQ(ZAFGetVolumeInformationXattr(missing, value), 22u);  // the real call
  EXPECT_EQ(ZAFVolumeXAttrStatus(missing), 0u);
  for (const auto& name : g_attributeNames) EXPECT_EQ(name, kAttribute);
}

// ---- Details

TEST_F(VolumeApi, DetailsFromVersion6OrElse3) {
  // The version 6 reply marks D as a storage volume at /zaf/D. Word 0x2 therefore adds 0x00080000,
  // and the preset sectorSize of 99 is overwritten with 6.
  g_attributes["/zaf/D"] = AttributeValue(0x2);
  kmx_volume_information_s record{};
  std::strcpy(record.name, "D");
  record.sectorSize = 99;
  server.Push(PeerReply::Ok(V56(6, "D", 2, "/zaf/D", 1)));
  EXPECT_EQ(KmxlibGetVolumeDetails(&record), 0u);
  EXPECT_EQ(record.status, 2u | 0x00080000u);
  EXPECT_EQ(record.sectorSize, 6u);
  EXPECT_EQ(server.Last().body, InfoRequest("D", 6));
  ExpectSocketCleared();

  // No version 5 step here: version 3, which leaves the other fields as they were.
  server.Clear();
  // When version 6 is refused, version 3 fills only the fields it carries. The mount point
  // changes, and sectorSize keeps the 6 from the previous call.
  server.Push({PeerReply::Ok(ErrorReply(1017, "no")), PeerReply::Ok(V3("D", 0, "/v3"))});
  EXPECT_EQ(KmxlibGetVolumeDetails(&record), 0u);
  EXPECT_STREQ(record.mountPoint, "/v3");
  EXPECT_EQ(record.sectorSize, 6u);
  EXPECT_EQ(Bodies(server), (std::vector<std::string>{InfoRequest("D", 6), InfoRequest("D", 3)}));

  // When both requests fail, the call returns 152 rather than the transport status 5.
  server.Push({PeerReply::Status(5), PeerReply::Status(5)});
  EXPECT_EQ(KmxlibGetVolumeDetails(&record), 152u);
  ExpectSocketCleared();

  server.Clear();
  // A null record, an empty name and an unterminated name are each refused before anything is
  // sent.
  EXPECT_EQ(KmxlibGetVolumeDetails(nullptr), 0xFFFFFD42u);
  kmx_volume_information_s empty{};
  EXPECT_EQ(KmxlibGetVolumeDetails(&empty), 0xFFFFFD42u);
  std::memset(empty.name, 'N', sizeof empty.name);  // no terminator within the field
  EXPECT_EQ(KmxlibGetVolumeDetails(&empty), 0xFFFFFD42u);
  EXPECT_EQ(server.Count(), 0u);
}

// ---- Create, remove, mount

class VolumeApiCreate : public VolumeApi {
 protected:
  // Directories that exist, so the path checks pass. The lowercase name is overwritten by the name
  // the daemon sends back.
  std::string path = kmxtest::TempDir("volume");
  std::string shadow = kmxtest::TempDir("shadow");
  char name[KMX_VOLUME_NAME_SIZE] = "data";
};

// The last argument set to 1 adds <attributes>8192</attributes> to the create request. The mount
// then uses the daemon's "DATA", which is also written back into name.
TEST_F(VolumeApiCreate, CreatesAndMountsWithTheDaemonsName) {
  server.Push({PeerReply::Ok(NamedReply("createVolume", "DATA")),
               PeerReply::Ok(MountReply("DATA", 0))});
  EXPECT_EQ(KmxlibCreateVolume(name, path.data(), 0, nullptr, 0, 1), 0u);
  EXPECT_STREQ(name, "DATA");
  EXPECT_EQ(Bodies(server),
            (std::vector<std::string>{CreateRequest("data", path, "<attributes>8192</attributes>"),
                                      MountRequest("DATA")}));
  ExpectSocketCleared();

  // An already mounted volume (146) is kept; a shadow path is attached before the mount.
  server.Clear();
  // Reset, because the previous call left "DATA" in name.
  std::strcpy(name, "data");
  server.Push({PeerReply::Ok(NamedReply("createVolume", "DATA")),
               PeerReply::Ok(Reply("shadow", "<createVolume><volumeName>DATA</volumeName>"
                                             "</createVolume>")),
               PeerReply::Ok(MountReply("DATA", 146))});
  EXPECT_EQ(KmxlibCreateVolume(name, path.data(), 0, shadow.data(), 0, 0), 0u);
  EXPECT_EQ(Bodies(server),
            (std::vector<std::string>{CreateRequest("data", path), ShadowCreateRequest("DATA", shadow),
                                      MountRequest("DATA")}));
}

// A missing path gives 2, a trailing slash gives 40, and a missing shadow gives 2. None of these
// checks reaches the server.
TEST_F(VolumeApiCreate, PathChecksComeFirst) {
  std::string missing = path + "/new";
  EXPECT_EQ(KmxlibCreateVolume(name, missing.data(), 0, nullptr, 0, 0), 2u);
  std::string crooked = path + "/";
  EXPECT_EQ(KmxlibCreateVolume(name, crooked.data(), 0, nullptr, 0, 0), 40u);
  std::string shadowMissing = shadow + "/new";
  EXPECT_EQ(KmxlibCreateVolume(name, path.data(), 0, shadowMissing.data(), 0, 0), 2u);
  EXPECT_EQ(KmxlibCreateVolume(nullptr, path.data(), 0, nullptr, 0, 0), 0xFFFFFD42u);
  EXPECT_EQ(KmxlibCreateVolume(name, nullptr, 0, nullptr, 0, 0), 0xFFFFFD42u);
  EXPECT_EQ(server.Count(), 0u);
  ExpectSocketCleared();

  // With the create flags the paths are made.
  server.Push({PeerReply::Ok(NamedReply("createVolume", "DATA")),
               PeerReply::Ok(Reply("shadow", "<createVolume><volumeName>DATA</volumeName>"
                                             "</createVolume>")),
               PeerReply::Ok(MountReply("DATA", 0))});
  // Both directories must now exist, made by the library before the create request.
  EXPECT_EQ(KmxlibCreateVolume(name, missing.data(), 1, shadowMissing.data(), 1, 0), 0u);
  EXPECT_EQ(::access(missing.c_str(), F_OK), 0);
  EXPECT_EQ(::access(shadowMissing.c_str(), F_OK), 0);
}

TEST_F(VolumeApiCreate, RollsBackAfterAFailedAttachOrMount) {
  // The shadow attach fails: dismount and remove, the attach's code returned.
  server.Push({PeerReply::Ok(NamedReply("createVolume", "DATA")),
               PeerReply::Ok(ErrorReply(1002, "no")), PeerReply::Ok(DismountReply("DATA")),
               PeerReply::Ok(NamedReply("removeVolume", "DATA"))});
  // The attach's 1002 is returned, not the results of the dismount and removal that follow it.
  EXPECT_EQ(KmxlibCreateVolume(name, path.data(), 0, shadow.data(), 0, 0), 1002u);
  EXPECT_EQ(Bodies(server),
            (std::vector<std::string>{CreateRequest("data", path), ShadowCreateRequest("DATA", shadow),
                                      DismountRequest("DATA"), RemoveRequest("DATA")}));
  ExpectSocketCleared();

  // The mount fails: the same roll-back, the mount's code returned.
  server.Clear();
  server.Push({PeerReply::Ok(NamedReply("createVolume", "DATA")),
               PeerReply::Ok(MountReply("DATA", 5)), PeerReply::Ok(DismountReply("DATA")),
               PeerReply::Ok(ErrorReply(7, "gone"))});
  // The removal's error 7 does not replace the mount's code 5. The create request carries "DATA"
  // because the first call wrote it back into name.
  EXPECT_EQ(KmxlibCreateVolume(name, path.data(), 0, nullptr, 0, 0), 5u);
  EXPECT_EQ(Bodies(server),
            (std::vector<std::string>{CreateRequest("DATA", path), MountRequest("DATA"),
                                      DismountRequest("DATA"), RemoveRequest("DATA")}));
}

TEST_F(VolumeApiCreate, ARefusedCreateRemovesNothing) {
  // Another volume of that name exists: the refusal leaves it alone.
  server.Push(PeerReply::Ok(ErrorReply(1018, "exists")));
  // A single request was sent, so the refusal leads to no dismount or removal.
  EXPECT_EQ(KmxlibCreateVolume(name, path.data(), 0, nullptr, 0, 0), 1018u);
  EXPECT_EQ(server.Count(), 1u);
  char longName[] = "ABCDEFGHIJKLMNOPQ";
  // A 17-character name is refused before any request is sent.
  EXPECT_EQ(KmxlibCreateVolume(longName, path.data(), 0, nullptr, 0, 0), 0xFFFFFD42u);
  EXPECT_EQ(server.Count(), 1u);
  ExpectSocketCleared();
}

TEST_F(VolumeApi, RemoveMountAndDismount) {
  char name[KMX_VOLUME_NAME_SIZE] = "data";
  char message[16] = "stale";
  server.Push(PeerReply::Ok(NamedReply("removeVolume", "DATA")));
  // On success the daemon's name is written back, and the message buffer is left as it was.
  EXPECT_EQ(KmxLibRemoveVolume(name, message, sizeof message), 0u);
  EXPECT_STREQ(name, "DATA");
  EXPECT_STREQ(message, "stale");
  EXPECT_EQ(server.Last().body, RemoveRequest("data"));
  server.Push(PeerReply::Ok(ErrorReply(1017, "no such volume")));
  // On error the message becomes the code and the description, cut to size - 1 characters plus a
  // terminator. With size 8, that gives "1017 no".
  EXPECT_EQ(KmxLibRemoveVolume(name, message, 8), 1017u);
  EXPECT_STREQ(message, "1017 no");
  // A size below 1 copies nothing.
  for (int size : {0, -5}) {
    server.Push(PeerReply::Ok(ErrorReply(1017, "no such volume")));
    std::strcpy(message, "kept");
    EXPECT_EQ(KmxLibRemoveVolume(name, message, size), 1017u);
    EXPECT_STREQ(message, "kept");
  }
  // A null name returns 22 here, not the code the other calls use for bad arguments.
  EXPECT_EQ(KmxLibRemoveVolume(nullptr, message, 8), 22u);
  ExpectSocketCleared();

  char text[] = "DATA";
  server.Push(PeerReply::Ok(MountReply("DATA", 0)));
  // Mount and dismount send the name exactly as given.
  EXPECT_EQ(KmxlibMountVolume(text), 0u);
  EXPECT_EQ(server.Last().body, MountRequest("DATA"));
  char other[] = "DATA";
  server.Push(PeerReply::Ok(DismountReply("DATA")));
  EXPECT_EQ(KmxlibDismountVolume(other), 0u);
  EXPECT_EQ(server.Last().body, DismountRequest("DATA"));
  EXPECT_EQ(KmxlibMountVolume(nullptr), 0xFFFFFD42u);
  EXPECT_EQ(KmxlibDismountVolume(nullptr), 0xFFFFFD42u);
  ExpectSocketCleared();
}

TEST_F(VolumeApi, WriteSettingSendsTheReadOnlySwitchAndHandsBackTheAnswer) {
  char message[64] = "stale";
  server.Push(PeerReply::Ok(Reply("disableLogin", "<string>DATA is read-only now</string>")));
  // Setting 0 sends disableLogin with readOnly yes, and the reply's <string> text is copied into
  // message.
  EXPECT_EQ(KmxlibVolWriteSetting("DATA", 0, message, sizeof message), 0u);
  EXPECT_STREQ(message, "DATA is read-only now");
  EXPECT_EQ(server.Last().body,
            Open() + "<disableLogin>\n<volume><volumeName>DATA</volumeName><readOnly>yes"
                     "</readOnly><message>Disabled write permission on volume: DATA</message>"
                     "</volume>\n</disableLogin></kmxConsoleRequest>");
  ExpectSocketCleared();

  server.Push(PeerReply::Ok(Reply("enableLogin", "<string>DATA is writable</string>")));
  // Size 5 keeps four characters plus the terminator: "DATA".
  EXPECT_EQ(KmxlibVolWriteSetting("DATA", 1, message, 5), 0u);
  EXPECT_STREQ(message, "DATA");
  EXPECT_EQ(server.Last().body,
            Open() + "<enableLogin>\n<volume><volumeName>DATA</volumeName><readOnly>no"
                     "</readOnly><message>Enabled write permission on volume: DATA</message>"
                     "</volume>\n</enableLogin></kmxConsoleRequest>");

  // The daemon's error result; a size below 1 copies nothing.
  server.Push(PeerReply::Ok("<kmxConsoleReply><result value=\"1017\"/><string>no volume</string>"
                            "</kmxConsoleReply>"));
  std::strcpy(message, "kept");
  EXPECT_EQ(KmxlibVolWriteSetting("DATA", 1, message, 0), 1017u);
  EXPECT_STREQ(message, "kept");
  server.Push(PeerReply::Status(5));
  // A transport failure returns its status and leaves message untouched.
  EXPECT_EQ(KmxlibVolWriteSetting("DATA", 1, message, sizeof message), 5u);
  EXPECT_STREQ(message, "kept");

  // The note is cut to 127 characters; a name too long for the request sends nothing.
  std::string name(200, 'n');
  server.Push(PeerReply::Ok(Reply("enableLogin", "")));
  EXPECT_EQ(KmxlibVolWriteSetting(name.c_str(), 1, nullptr, 0), 0u);
  // The prefix is 36 characters, so the 127-character note keeps 91 of the 200 'n's.
  std::string note = ("Enabled write permission on volume: " + name).substr(0, 127);
  EXPECT_NE(server.Last().body.find("<message>" + note + "</message>"), std::string::npos);
  size_t sent = server.Count();
  std::string longName(480, 'n');
  // A 480-character name returns 12, and no request is sent.
  EXPECT_EQ(KmxlibVolWriteSetting(longName.c_str(), 1, message, sizeof message), 12u);
  EXPECT_EQ(KmxlibVolWriteSetting(nullptr, 1, message, sizeof message), 0xFFFFFD42u);
  EXPECT_EQ(server.Count(), sent);
  ExpectSocketCleared();
}

// ---- Storage volumes and the file service

// A syslog reader on this namespace's own /dev/log.
class SyslogReader {
 public:
  // The stale path is unlinked first because bind fails on an existing path. The library's syslog
  // datagrams then arrive on this socket.
  SyslogReader() {
    ::unlink("/dev/log");
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    // A two-second receive timeout makes Next return empty instead of blocking when nothing is
    // logged.
    timeval timeout{2, 0};
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  // closelog drops the process's syslog connection, so a later openlog reconnects instead of
  // writing to the removed socket.
  ~SyslogReader() {
    if (fd_ >= 0) ::close(fd_);
    ::closelog();
    ::unlink("/dev/log");
  }
  bool Ok() const { return fd_ >= 0; }
  // Reads one datagram of at most 1024 bytes. It returns empty on a timeout or an error.
  std::string Next() {
    char buffer[1024];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }

 private:
  int fd_ = -1;
};

TEST_F(VolumeApi, DisableTakesAMountedVolumeAway) {
  SyslogReader syslog;
  ASSERT_TRUE(syslog.Ok());
  char name[] = "data";
  // Status 0x40000002 leads to a dismount. The next test shows that 0x40000000 and 0 do not.
  server.Push({PeerReply::Ok(V3("DATA", 0x40000002)), PeerReply::Ok(DismountReply("DATA")),
               PeerReply::Ok(NamedReply("removeVolume", "DATA"))});
  bridge.Push(PeerReply::Ok(BridgeOk()));
  EXPECT_EQ(KmxlibDisableKMXAccess(name), 0u);
  EXPECT_STREQ(name, "data");
  // The daemon requests use the caller's "data". The bridge request carries "DATA", the name from
  // the information reply, and the caller's buffer keeps "data".
  EXPECT_EQ(Bodies(server),
            (std::vector<std::string>{InfoRequest("data", 3), DismountRequest("data"),
                                      RemoveRequest("data", "<options>1</options>")}));
  ASSERT_EQ(bridge.Count(), 1u);
  EXPECT_EQ(bridge.Last().code, 0xFADE2BADu);
  EXPECT_EQ(bridge.Last().body,
            BridgeRequest("<removeVolume><volumeName>DATA</volumeName></removeVolume>"));
  std::string line = syslog.Next();
  // Syslog priority = facility * 8 + severity, so user (1) and info (6) give 14.
  EXPECT_EQ(line.substr(0, 4), "<14>");  // user, info
  EXPECT_NE(line.find("kmxlb: data is dismounted"), std::string::npos) << line;
  ExpectSocketCleared();
}

TEST_F(VolumeApi, DisableWithoutDismountOrWhenTheRemovalFails) {
  char name[] = "data";
  // Not mounted: no dismount; a refused removal tells the bridge nothing.
  server.Push({PeerReply::Ok(V3("DATA", 0x40000000)), PeerReply::Ok(ErrorReply(1001, "busy"))});
  // A refused removal returns the daemon's 1001.
  EXPECT_EQ(KmxlibDisableKMXAccess(name), 1001u);
  EXPECT_EQ(Bodies(server), (std::vector<std::string>{InfoRequest("data", 3),
                                                      RemoveRequest("data", "<options>1</options>")}));
  EXPECT_EQ(bridge.Count(), 0u);
  // The bridge's result is the result.
  server.Push({PeerReply::Ok(V3("DATA", 0)), PeerReply::Ok(NamedReply("removeVolume", "DATA"))});
  bridge.Push(PeerReply::Status(8));
  // The daemon removed the volume, yet the bridge's status 8 is what the call returns.
  EXPECT_EQ(KmxlibDisableKMXAccess(name), 8u);
  // No information: 22, nothing else sent.
  server.Clear();
  server.Push(PeerReply::Status(5));
  // A failed information request returns 22 and stops there, so only that one request was sent.
  EXPECT_EQ(KmxlibDisableKMXAccess(name), 22u);
  EXPECT_EQ(server.Count(), 1u);
  EXPECT_EQ(KmxlibDisableKMXAccess(nullptr), 0xFFFFFD42u);
  ExpectSocketCleared();
}

TEST_F(VolumeApi, EnableAsksTheBridgeToCreateAndMount) {
  char name[] = "DATA";
  bridge.Push(PeerReply::Ok(BridgeOk()));
  // Enable talks only to the bridge. The mount is asked for inside the create body.
  EXPECT_EQ(KmxlibEnableKMXAccess(name), 0u);
  EXPECT_EQ(bridge.Last().body,
            BridgeRequest("<createVolume><volumeName>DATA</volumeName><mountVolumes/>"
                          "</createVolume>"));
  bridge.Push(PeerReply::Status(3));
  EXPECT_EQ(KmxlibEnableKMXAccess(name), 3u);
  EXPECT_EQ(KmxlibEnableKMXAccess(nullptr), 0xFFFFFD42u);
  EXPECT_EQ(server.Count(), 0u);
  ExpectSocketCleared();
}

TEST_F(VolumeApi, ControlListMarksRecordsIgnoringCase) {
  kmx_volume_information_s records[3]{};
  std::strcpy(records[0].name, "data");
  std::strcpy(records[1].name, "Other");
  std::strcpy(records[2].name, "dat");
  records[2].kmxAccessState = 5;
  bridge.Push(PeerReply::Ok(
      "<kmx2zaf_reply><exclusion_control><kmxexcluded><volumeName>DATA</volumeName>"
      "</kmxexcluded><kmxincluded><volumeName>OTHER</volumeName><volumeName>x</volumeName>"
      "</kmxincluded></exclusion_control></kmx2zaf_reply>"));
  // The third argument 0 lists all volumes. Names match ignoring case: "data" is excluded and gets
  // 10, and "Other" is included and gets 80. "dat" matches nothing and keeps its 5, so a prefix is
  // not a match. The reply's "x" matches no record.
  EXPECT_EQ(ZAFControlList(records, 3, 0), 0u);
  EXPECT_EQ(records[0].kmxAccessState, 10u);
  EXPECT_EQ(records[1].kmxAccessState, 80u);
  EXPECT_EQ(records[2].kmxAccessState, 5u);
  EXPECT_EQ(bridge.Last().body, BridgeRequest("<listVolumes><all/></listVolumes>"));
  // A failing bridge changes nothing and is not reported.
  bridge.Push(PeerReply::Status(9));
  // Argument 2 asks for the excluded list only. The bridge's failure still returns 0 and leaves
  // the records untouched.
  EXPECT_EQ(ZAFControlList(records, 3, 2), 0u);
  EXPECT_EQ(bridge.Last().body, BridgeRequest("<listVolumes><kmxexcluded/></listVolumes>"));
  EXPECT_EQ(records[0].kmxAccessState, 10u);
  // Null records also return 0.
  EXPECT_EQ(ZAFControlList(nullptr, 3, 0), 0u);
}

}  // namespace
