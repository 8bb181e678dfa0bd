// The management API for open files against a scripted kmxserv on its own name: pages of open
// files across volumes, closing files by "VOLUME:path", and one connection's open files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "support/fake_peer.h"

using kmxtest::PeerReply;

namespace {

// Opening tag of every console request, carrying this process's pid. The expected bodies below
// must match the client's texts byte for byte, so the pid is read at run time.
std::string Open() { return "<kmxConsoleRequest pid=\"" + std::to_string(::getpid()) + "\">"; }

// Expected body of one open-files request: the volume, the start index and one item per page. The
// start index is -1 when a volume walk opens, and the station asked for in the one-connection
// call.
std::string FilesRequest(const std::string& volume, int start) {
  return Open() + "<listOpenFilesByConnection>\n<volumeName>" + volume +
         "</volumeName><startIndex>" + std::to_string(start) +
         "</startIndex><maxItems>1</maxItems>\n</listOpenFilesByConnection></kmxConsoleRequest>";
}

// File names "<prefix>1" ... "<prefix>n".
std::vector<std::string> Files(const std::string& prefix, int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// One reply page holding a single connection: its station, its names with their count, the more
// flag and the next start index. The user name defaults to "CN=u" plus the station; a given name,
// such as 514 characters, replaces it.
std::string FilesPage(int station, const std::vector<std::string>& files, bool more, int next,
                      const std::string& user = "") {
  std::string names = "<openFiles><openFilesCount>" + std::to_string(files.size()) +
                      "</openFilesCount>";
  for (auto& f : files) names += "<name>" + f + "</name>";
  names += "</openFiles>";
  return "<kmxConsoleReply><listOpenFilesByConnection><iterationInfo><moreFlag>" +
         std::string(more ? "yes" : "no") + "</moreFlag><stationNumberCount>1"
         "</stationNumberCount><startIndex>" + std::to_string(next) +
         "</startIndex></iterationInfo><connectionTag><stationNumberTag>" +
         std::to_string(station) + "</stationNumberTag>" + names + "<userName>" +
         (user.empty() ? "CN=u" + std::to_string(station) : user) +
         "</userName></connectionTag></listOpenFilesByConnection></kmxConsoleReply>";
}

// The pages of one volume whose connections hold the given numbers of files: stations 1, 2, ...
std::vector<PeerReply> VolumePages(const std::string& prefix, std::vector<int> counts) {
  std::vector<PeerReply> out;
  for (size_t i = 0; i < counts.size(); ++i) {
    // Only the last station's page says no, so the client asks once per count, and each next start
    // is the following station. Example: counts {6, 8} give station 1 with V11-1..V11-6 (more,
    // next 2), then station 2 with V12-1..V12-8 (no more).
    bool more = i + 1 < counts.size();
    out.push_back(PeerReply::Ok(FilesPage(static_cast<int>(i) + 1,
                                          Files(prefix + std::to_string(i + 1) + "-", counts[i]),
                                          more, static_cast<int>(i) + 2)));
  }
  return out;
}

// A volume information reply of versions 5 and 6 with the given mount point.
std::string VolumeInfo(int version, const std::string& name, const std::string& mountPoint) {
  // Numeric fields carried before the mount point, each written as 0; only the version, name and
  // mount point vary between tests.
  const char* numbers[] = {"volumeNumber", "volumeType", "status", "statusFlags", "sectorSize",
                           "sectorPerCluster", "clustersPerVolume", "freeClusters",
                           "purgeableBlocks", "notYetPurgeableBlocks", "directoryEntries",
                           "unusedDirectoryEntries", "lastModifiedDateAndTime",
                           "dcGetEntryCount", "dcLockEntryCount", "dcCacheFiles",
                           "dcCachedSubdirs", "dcEvictedFiles", "dcEvictedSubdirs",
                           "dcTrusteeCount", "dcNormalOpenCount", "dcLazyOpenCount",
                           "dcLazyCloseCount", "dcBackgroundCloseCount", "dcSecurityNodeCount",
                           "dcOverflowEntriesFound", "enforcedFlag", "connectionCount",
                           "mountPointType"};
  std::string fields;
  for (const char* n : numbers) fields += std::string("<") + n + ">0</" + n + ">";
  return "<kmxConsoleReply><volumeInformation><volume><versionTag>" + std::to_string(version) +
         "</versionTag><name>" + name + "</name>" + fields + "<mountPoint>" + mountPoint +
         "</mountPoint></volume></volumeInformation></kmxConsoleReply>";
}

// Reply with result value 1017. The tests below show what the client makes of it: status 152 for a
// path to close, and an empty mount point for a connection node.
const std::string kNoVolume =
    "<kmxConsoleReply><result value=\"1017\"/></kmxConsoleReply>";

// Close reply that echoes the joined path the daemon closed.
std::string Closed(const std::string& path) {
  return "<kmxConsoleReply><fileClose><fileName>" + path + "</fileName></fileClose>"
         "</kmxConsoleReply>";
}

std::string CloseRequest(const std::string& path) {
  return Open() + "<fileClose>\n<fileName>" + path + "</fileName>\n</fileClose></kmxConsoleRequest>";
}

// Fixture owning the scripted daemon. Each test queues replies with Push or SetDefault, makes
// client calls and reads back the recorded request bodies.
class OpenFilesApi : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer.Listening()); }
  void TearDown() override { ExpectSocketCleared(); }

  // Sends one extra console request and expects a nonzero return with the peer's request count
  // unchanged. Tests run it between cases, and TearDown runs it after each test.
  void ExpectSocketCleared() {
    size_t before = peer.Count();
    unsigned long length = 0;
    char* reply = nullptr;
    EXPECT_NE(IPCServRequest(IPC_REQ_CONSOLE, 1, "x", &length, &reply), 0u);
    // free on a null pointer does nothing, so this line holds whether or not the failed call
    // allocated a reply.
    std::free(reply);
    EXPECT_EQ(peer.Count(), before);
  }

  // Request bodies in arrival order since the last Clear.
  std::vector<std::string> Bodies() {
    std::vector<std::string> out;
    for (auto& r : peer.Requests()) out.push_back(r.body);
    return out;
  }

  // Listens on the client library's own socket name, so the library's requests reach this scripted
  // peer; SetUp stops the test if it isn't listening.
  kmxtest::FakePeer peer{KMXSERV_SOCKET_NAME};
};

// What a page holds: per kept volume its name, counts and per connection station and files.
struct PageVolume {
  std::string name;
  // Counts over every connection walked on the volume, not only those on the page: in the "a
  // volume before the page" case V2 shows 2 connections and 6 files while giving the page 3 names.
  unsigned connections, files;
  // One pair per connection that gave names to the page: its station and those names, in list
  // order.
  std::vector<std::pair<int, std::vector<std::string>>> nodes;
  // The defaulted comparison lets whole pages be checked with EXPECT_EQ.
  bool operator==(const PageVolume&) const = default;
};

struct Page {
  // Zero means total and volumes were filled; otherwise they stay zero and empty.
  unsigned rc;
  unsigned total;
  std::vector<PageVolume> volumes;
};

// Runs one paged listing and copies it into plain values before freeing the library's result, so
// cases compare values, not pointers. The const_cast only matches the char** parameter.
Page Read(std::vector<const char*> names, unsigned pageNum, int pageSize) {
  Page p{};
  kmx_volumes_open_files_s* result = nullptr;
  p.rc = KmxlibListVolumesOpenFiles(static_cast<int>(names.size()),
                                    const_cast<char**>(names.data()), pageNum, pageSize, &result);
  if (p.rc != 0) {
    // A failing call must not hand back a result.
    EXPECT_EQ(result, nullptr);
    return p;
  }
  p.total = result->totalOpenFiles;
  for (unsigned i = 0; i < result->volumeCount; ++i) {
    const kmx_volume_open_files_s& v = result->volumes[i];
    PageVolume pv{v.volumeName, v.connectionCount, v.openFilesCount, {}};
    // Connections form a list linked through next; each node holds fileCount name pointers.
    for (auto* n = v.connections; n; n = n->next)
      pv.nodes.push_back({n->stationNumber, std::vector<std::string>(n->files, n->files + n->fileCount)});
    p.volumes.push_back(pv);
  }
  KmxlibFreeVolumesOpenFilesDetails(result);
  return p;
}

// Names from prefix+from to prefix+to inclusive, e.g. Slice("V12-", 5, 8) is V12-5 .. V12-8.
std::vector<std::string> Slice(const std::string& prefix, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

TEST_F(OpenFilesApi, PagesAcrossVolumes) {
  struct Case {
    const char* what;
    std::vector<const char*> names;
    std::vector<std::vector<int>> volumes;  // files per connection, per volume walked
    unsigned pageNum;
    int pageSize;
    unsigned total;
    std::vector<PageVolume> page;
  } cases[] = {
      // The first connection is passed over whole, the second gives its last 4 files.
      {"page 2 of 10 over 6 + 8", {"V1"}, {{6, 8}}, 2, 10, 14,
       {{"V1", 2, 14, {{2, Slice("V12-", 5, 8)}}}}},
      // A volume walked before the page starts gets no entry, but its files count.
      {"a volume before the page", {"V1", "V2"}, {{3}, {2, 4}}, 2, 3, 9,
       {{"V2", 2, 6, {{1, Slice("V21-", 1, 2)}, {2, Slice("V22-", 1, 1)}}}}},
      {"a page across two volumes", {"V1", "V2"}, {{2}, {3}}, 1, 4, 5,
       {{"V1", 1, 2, {{1, Slice("V11-", 1, 2)}}}, {"V2", 1, 3, {{1, Slice("V21-", 1, 2)}}}}},
      // A full page ends the walk: the third volume is not asked.
      {"a full page ends the walk", {"V1", "V2", "V3"}, {{2}, {5}}, 1, 4, 7,
       {{"V1", 1, 2, {{1, Slice("V11-", 1, 2)}}}, {"V2", 1, 5, {{1, Slice("V21-", 1, 2)}}}}},
      // pageSize x (pageNum - 1) is 2^32 here: an empty page, not the first files again.
      {"a far page", {"V1"}, {{3}}, 16777217, 256, 3, {}},
  };
  // Trace of "a volume before the page": size 3 x (page 2 - 1) skips 3 files, all of V1's, so V1
  // gets no entry. V2's station 1 gives both its files and station 2 its first, filling the page.
  // The total is 9 = 3 + 2 + 4. Each case queues exactly the pages walked, and the count check
  // shows no other page was asked for.
  for (auto& c : cases) {
    peer.Clear();
    for (size_t v = 0; v < c.volumes.size(); ++v)
      peer.Push(VolumePages("V" + std::to_string(v + 1), c.volumes[v]));
    Page p = Read(c.names, c.pageNum, c.pageSize);
    EXPECT_EQ(p.rc, 0u) << c.what;
    EXPECT_EQ(p.total, c.total) << c.what;
    EXPECT_EQ(p.volumes, c.page) << c.what;
    size_t asked = 0;
    for (auto& v : c.volumes) asked += v.size();
    EXPECT_EQ(peer.Count(), asked) << c.what;
    ExpectSocketCleared();
  }
  // After the last Clear these are the far-page case's bodies; its first request opens V1 at start
  // index -1.
  EXPECT_EQ(Bodies().front(), FilesRequest("V1", -1));
}

TEST_F(OpenFilesApi, PageArgumentsAndFailures) {
  std::vector<const char*> one = {"V1"};
  // Each refused argument set returns 22: a page size of 1001, page 0, size 0 and no names.
  EXPECT_EQ(Read(one, 1, 1001).rc, 22u);
  EXPECT_EQ(Read(one, 0, 10).rc, 22u);
  EXPECT_EQ(Read(one, 1, 0).rc, 22u);
  EXPECT_EQ(Read({}, 1, 10).rc, 22u);
  // A name that doesn't fit the record's 32 bytes is refused before anything is asked.
  std::string longName(32, 'V');
  EXPECT_EQ(Read({"V1", longName.c_str()}, 1, 10).rc, 22u);
  // None of the refused calls reached the peer.
  EXPECT_EQ(peer.Count(), 0u);
  // A walk that fails hands back nothing.
  peer.Push(VolumePages("V1", {2}));
  peer.Push(PeerReply::Status(5));
  EXPECT_EQ(Read({"V1", "V2"}, 1, 10).rc, 5u);
  ExpectSocketCleared();
  // A user name over 513 characters fails the call.
  peer.Clear();
  // A single user name of 514 characters in an otherwise valid page.
  peer.Push(PeerReply::Ok(FilesPage(1, {"a"}, false, 0, std::string(514, 'u'))));
  EXPECT_EQ(Read(one, 1, 10).rc, 22u);
}

TEST(OpenFilesPageCallback, OnAGivenPageContext) {
  // Drives the callback directly with a page context: page 1, size 3, and one file still to skip.
  kmx_volume_open_files_s volume{};
  kmx_open_files_page_s page{};
  page.pageNum = 1;
  page.pageSize = 3;
  page.skip = 1;
  page.current = &volume;
  // Four names packed end to end with NULs, the layout the entry carries: a, b, c, d.
  char names[] = "a\0b\0c\0d";
  ConnOpenFileInfo entry{};
  entry.stationNumber = 7;
  entry.openFilesCount = 4;
  std::strcpy(entry.userName, "CN=x");
  entry.openFiles = names;
  // Trace: skip 1 drops "a" and the three page slots take b, c and d. Skip falls to 0 and
  // delivered rises to 3. One node is linked into the current volume, while the volume's file
  // count takes all 4.
  EXPECT_EQ(ConstructOpenFilesListCallback(&entry, &page), 0);
  EXPECT_EQ(page.skip, 0u);
  EXPECT_EQ(page.delivered, 3u);
  ASSERT_NE(volume.connections, nullptr);
  EXPECT_EQ(volume.connections->fileCount, 3);
  EXPECT_STREQ(volume.connections->files[0], "b");
  EXPECT_STREQ(volume.connections->files[2], "d");
  EXPECT_STREQ(volume.connections->userName, "CN=x");
  EXPECT_EQ(volume.connectionCount, 1u);
  EXPECT_EQ(volume.openFilesCount, 4u);
  // The page is full: the next connection only counts.
  EXPECT_EQ(ConstructOpenFilesListCallback(&entry, &page), 0);
  EXPECT_EQ(volume.connections->next, nullptr);
  // Counting goes on past a full page, 4 + 4 = 8, with no second node linked.
  EXPECT_EQ(volume.openFilesCount, 8u);
  // Wraps the callback-built volume in malloc'd storage and passes it to the library's free
  // function; a null result is accepted as well.
  kmx_volumes_open_files_s result{1, 0, static_cast<kmx_volume_open_files_s*>(
                                            std::malloc(sizeof(kmx_volume_open_files_s)))};
  result.volumes[0] = volume;
  auto* owned = static_cast<kmx_volumes_open_files_s*>(std::malloc(sizeof result));
  *owned = result;
  KmxlibFreeVolumesOpenFilesDetails(owned);
  KmxlibFreeVolumesOpenFilesDetails(nullptr);

  // A null entry, a null context, a negative file count and a context with no current volume are
  // each refused with 22.
  EXPECT_EQ(ConstructOpenFilesListCallback(nullptr, &page), 22);
  EXPECT_EQ(ConstructOpenFilesListCallback(&entry, nullptr), 22);
  entry.openFilesCount = -1;
  EXPECT_EQ(ConstructOpenFilesListCallback(&entry, &page), 22);
  page.current = nullptr;
  entry.openFilesCount = 1;
  EXPECT_EQ(ConstructOpenFilesListCallback(&entry, &page), 22);
}

struct Closing {
  unsigned rc;
  // One (path, status) pair per requested path, copied from the result array.
  std::vector<std::pair<std::string, unsigned>> entries;
};

// Runs the close call and copies count entries out of its result, which is one block released with
// std::free; a null result gives no entries.
Closing Close(std::vector<char*> paths, unsigned count) {
  Closing c{};
  kmx_close_file_status_s* result = nullptr;
  c.rc = KmxlibCloseOpenFiles(paths.data(), count, &result);
  for (unsigned i = 0; result && i < count; ++i)
    c.entries.push_back({result[i].path, result[i].status});
  std::free(result);
  return c;
}

TEST_F(OpenFilesApi, CloseStatuses) {
  std::string texts[] = {"VOL1:dir/a.txt", "nocolon", "::VOL1:b", "VOL2:x:y", "GONE:f", ":::",
                         "VOL1:"};
  std::vector<char*> paths;
  for (auto& t : texts) paths.push_back(t.data());
  // Replies in order for the texts that reach the daemon. VOL1:dir/a.txt gets volume info then a
  // close, and ::VOL1:b the same. VOL2:x:y gets volume info, then error result 2 for its close.
  // GONE:f gets the unknown-volume reply.
  peer.Push({PeerReply::Ok(VolumeInfo(5, "VOL1", "/mnt/vol1")),
             PeerReply::Ok(Closed("/mnt/vol1/dir/a.txt")),
             PeerReply::Ok(VolumeInfo(5, "VOL1", "/mnt/vol1")), PeerReply::Ok(Closed("/mnt/vol1/b")),
             PeerReply::Ok(VolumeInfo(5, "VOL2", "/mnt/v2")),
             PeerReply::Ok("<kmxConsoleReply><result value=\"2\"/></kmxConsoleReply>"),
             PeerReply::Ok(kNoVolume)});
  Closing c = Close(paths, 7);
  EXPECT_EQ(c.rc, 0u);
  // Trace: nocolon and VOL1: (nothing after the colon) get 156, and ::: gets 152, all without any
  // request. ::VOL1:b is closed as /mnt/vol1/b past its leading colons. GONE:f gets 152 from the
  // 1017 reply, and 2 from the close reply passes through. That makes seven bodies: three
  // info/close pairs plus GONE's info request.
  EXPECT_EQ(c.entries, (std::vector<std::pair<std::string, unsigned>>{
                           {"VOL1:dir/a.txt", 0}, {"nocolon", 156}, {"::VOL1:b", 0},
                           {"VOL2:x:y", 2}, {"GONE:f", 152}, {":::", 152}, {"VOL1:", 156}}));
  auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 7u);
  EXPECT_EQ(bodies[1], CloseRequest("/mnt/vol1/dir/a.txt"));
  EXPECT_EQ(bodies[3], CloseRequest("/mnt/vol1/b"));
  // Everything behind the volume's colon is the path: "x:y", not "x".
  EXPECT_EQ(bodies[5], CloseRequest("/mnt/v2/x:y"));
  // The caller's texts are left as they were: the same array can be used again.
  EXPECT_EQ(texts[0], "VOL1:dir/a.txt");
  EXPECT_EQ(texts[3], "VOL2:x:y");
}

TEST_F(OpenFilesApi, CloseLimitsAndNullPaths) {
  std::string text = "V:f";
  std::vector<char*> many(101, text.data());
  // Over 100 paths, or none, are refused before any request is made.
  EXPECT_EQ(Close(many, 101).rc, KMXLIB_TOO_MANY_PATHS);
  EXPECT_EQ(Close(many, 0).rc, 22u);
  EXPECT_EQ(peer.Count(), 0u);
  // Every volume lookup answers 1017, so each of the 100 accepted paths ends with 152.
  peer.SetDefault(PeerReply::Ok(kNoVolume));
  Closing c = Close(many, 100);
  EXPECT_EQ(c.rc, 0u);
  EXPECT_EQ(c.entries.size(), 100u);
  EXPECT_EQ(c.entries[99].second, 152u);
  ExpectSocketCleared();

  // Behind a null path nothing is closed: empty path, status 22.
  peer.Clear();
  // Trace: only the first path reaches the peer. From the null on, every entry is empty with
  // status 22, even the valid third path.
  std::vector<char*> gap = {text.data(), nullptr, text.data()};
  c = Close(gap, 3);
  EXPECT_EQ(c.entries, (std::vector<std::pair<std::string, unsigned>>{
                           {"V:f", 152}, {"", 22}, {"", 22}}));
  EXPECT_EQ(peer.Count(), 1u);
  ExpectSocketCleared();

  // A joined path that would not fit is not cut (the cut names another file): 22, not sent.
  peer.Clear();
  // A 3005-character mount point joined with a 1200-character path. The volume is looked up (one
  // request), but the close is never sent, and the entry keeps the caller's full text.
  peer.SetDefault(PeerReply::Ok(VolumeInfo(5, "V", "/mnt/" + std::string(3000, 'm'))));
  std::string longPath = "V:" + std::string(1200, 'p');
  c = Close({longPath.data()}, 1);
  EXPECT_EQ(c.entries[0].second, 22u);
  EXPECT_EQ(c.entries[0].first, longPath);
  EXPECT_EQ(peer.Count(), 1u);
}

struct ConnFiles {
  std::string volume, mountPoint;
  int station;
  std::vector<std::string> files;
  bool operator==(const ConnFiles&) const = default;
};

// List reply naming each volume with status 2 and volume numbers counting from 0.
std::string VolumeList(std::vector<std::string> names) {
  std::string body;
  int n = 0;
  for (auto& name : names)
    body += "<volume><name>" + name + "</name><status>2</status><volumeNumber>" +
            std::to_string(n++) + "</volumeNumber></volume>";
  return "<kmxConsoleReply><listVolumes>" + body + "</listVolumes></kmxConsoleReply>";
}

TEST_F(OpenFilesApi, OneConnectionOverEveryVolume) {
  // The walk is the volume list, then one files request per volume for station 5. Only a page
  // answered for station 5 leads to a volume-information request. So VB, answered for station 6,
  // gets neither a node nor an info request, and VC's 1017 info reply leaves its mount point
  // empty.
  peer.Push({PeerReply::Ok(VolumeList({"VA", "VB", "VC"})),
             PeerReply::Ok(FilesPage(5, {"VA:1", "VA:2"}, false, 0)),
             PeerReply::Ok(VolumeInfo(6, "VA", "/mnt/va")),
             PeerReply::Ok(FilesPage(6, {"VB:1"}, false, 0)),  // another station: left out
             PeerReply::Ok(FilesPage(5, {"VC:9"}, false, 0)),
             PeerReply::Ok(kNoVolume)});  // no information: empty mount point
  kmx_conn_vol_open_files_s* list = nullptr;
  EXPECT_EQ(KmxlibListConnOpenFiles(5, 0, 0, &list), 0u);
  std::vector<ConnFiles> seen;
  for (auto* n = list; n; n = n->next) {
    std::vector<std::string> files;
    const char* p = n->openFiles;
    // A node's names are packed with NULs; each step moves past a name and its terminator.
    for (int i = 0; i < n->openFilesCount; ++i, p += std::strlen(p) + 1) files.emplace_back(p);
    seen.push_back({n->volumeName, n->mountPoint, n->stationNumber, files});
  }
  KmxlibFreeConnOpenFilesList(list);
  EXPECT_EQ(seen, (std::vector<ConnFiles>{{"VA", "/mnt/va", 5, {"VA:1", "VA:2"}},
                                          {"VC", "", 5, {"VC:9"}}}));
  auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 6u);
  // Start index 5 is the station asked for. Bodies 2 and 5 are the two volume-information
  // requests.
  EXPECT_EQ(bodies[1], FilesRequest("VA", 5));
  EXPECT_EQ(bodies[3], FilesRequest("VB", 5));
  EXPECT_EQ(bodies[4], FilesRequest("VC", 5));
}

TEST_F(OpenFilesApi, OneConnectionFailures) {
  kmx_conn_vol_open_files_s* list = nullptr;
  // Station 0 and a null out pointer are refused with 22.
  EXPECT_EQ(KmxlibListConnOpenFiles(0, 0, 0, &list), 22u);
  EXPECT_EQ(KmxlibListConnOpenFiles(5, 0, 0, nullptr), 22u);
  peer.Push(PeerReply::Ok(VolumeList({})));
  // An empty volume list has its own status rather than an empty result.
  EXPECT_EQ(KmxlibListConnOpenFiles(5, 0, 0, &list), KMXLIB_NO_VOLUME);
  ExpectSocketCleared();
  peer.Push(PeerReply::Status(5));
  EXPECT_EQ(KmxlibListConnOpenFiles(5, 0, 0, &list), 5u);
  ExpectSocketCleared();
  // A failure after a node was made frees the list and hands back nothing.
  peer.Push({PeerReply::Ok(VolumeList({"VA", "VB"})), PeerReply::Ok(FilesPage(5, {"a"}, false, 0)),
             PeerReply::Ok(VolumeInfo(6, "VA", "/m")), PeerReply::Status(9)});
  // Set to a non-null value so the check below shows the failing call writes null, rather than
  // leaving the pointer as it was.
  list = reinterpret_cast<kmx_conn_vol_open_files_s*>(&list);
  // Trace: VA yields a node (files page, then info), then VB's files request fails with status 9.
  EXPECT_EQ(KmxlibListConnOpenFiles(5, 0, 0, &list), 9u);
  EXPECT_EQ(list, nullptr);
  // A volume name too long for the node fails the call.
  peer.Push({PeerReply::Ok(VolumeList({std::string(32, 'L')})),
             PeerReply::Ok(FilesPage(5, {"a"}, false, 0))});
  EXPECT_EQ(KmxlibListConnOpenFiles(5, 0, 0, &list), 22u);
  EXPECT_EQ(list, nullptr);
  // Freeing a null list is accepted.
  KmxlibFreeConnOpenFilesList(nullptr);
}

}  // namespace
