// Open files and locks against a scripted kmxserv: request texts, the paging element, the
// entry scans, the volume walk, the one-connection call, the lock walk and the close requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "support/daemon_test.h"
#include "support/fake_peer.h"
#include "support/recording_logger.h"

using kmxtest::PeerReply;

namespace {

std::string Open() { return "<kmxConsoleRequest pid=\"" + std::to_string(::getpid()) + "\">"; }

// Expected open-files request text, the same form the API tests check.
std::string OpenFilesRequest(const std::string& volume, int start) {
  return Open() + "<listOpenFilesByConnection>\n<volumeName>" + volume +
         "</volumeName><startIndex>" + std::to_string(start) +
         "</startIndex><maxItems>1</maxItems>\n</listOpenFilesByConnection></kmxConsoleRequest>";
}

// A name list whose count always matches its names; entries with a wrong count are written out by
// hand.
std::string Names(const std::vector<std::string>& files) {
  std::string s = "<openFiles><openFilesCount>" + std::to_string(files.size()) +
                  "</openFilesCount>";
  for (auto& f : files) s += "<name>" + f + "</name>";
  return s + "</openFiles>";
}

// Connection entry with the station, then the name list, then the user name, in the order the
// scans read them.
std::string OpenEntry(int station, const std::string& user, const std::vector<std::string>& files) {
  return "<connectionTag><stationNumberTag>" + std::to_string(station) + "</stationNumberTag>" +
         Names(files) + "<userName>" + user + "</userName></connectionTag>";
}

// Page with caller-chosen entries. The count goes into stationNumberCount on its own, so a page
// can claim more entries than it holds.
std::string FilesPage(const std::string& entries, const std::string& more, int count, int next) {
  return "<kmxConsoleReply><listOpenFilesByConnection><iterationInfo><moreFlag>" + more +
         "</moreFlag><stationNumberCount>" + std::to_string(count) +
         "</stationNumberCount><startIndex>" + std::to_string(next) +
         "</startIndex></iterationInfo>" + entries +
         "</listOpenFilesByConnection></kmxConsoleReply>";
}

// Error-form reply; the tests show its code coming back as the call's return value, as with 1011,
// 3, 7 and 2.
std::string ErrorReply(int code) {
  return "<kmxConsoleReply><result value=\"" + std::to_string(code) + "\"/></kmxConsoleReply>";
}

std::vector<std::string> Bodies(const kmxtest::FakePeer& peer) {
  std::vector<std::string> out;
  for (auto& r : peer.Requests()) out.push_back(r.body);
  return out;
}

// The names of a packed list.
std::vector<std::string> Unpack(const char* list, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    out.emplace_back(list);
    list += out.back().size() + 1;
  }
  return out;
}

// ---- Requests

TEST(OpenFileRequests, Texts) {
  // Builders return malloc'd text and its length; the text is compared through that length, not by
  // a terminator.
  int length = 0;
  char* text = BuildVolumeOpenFilesRequest("VOL1", -1, &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length), OpenFilesRequest("VOL1", -1));
  std::free(text);
  EXPECT_EQ(BuildVolumeOpenFilesRequest(nullptr, 0, &length), nullptr);

  char* request = nullptr;
  // A name of over 3000 characters is put into the request whole.
  std::string name = "VOL1:dir/" + std::string(3000, 'f');
  ASSERT_EQ(BuildFileLockRequest(name.data(), &request, &length), 0u);
  EXPECT_EQ(std::string(request, length),
            Open() + "<listFileLocksByFile>\n<fileName>" + name +
                "</fileName>\n</listFileLocksByFile></kmxConsoleRequest>");
  std::free(request);
  ASSERT_EQ(BuildCloseFileRequest(name.data(), &request, &length), 0u);
  EXPECT_EQ(std::string(request, length),
            Open() + "<fileClose>\n<fileName>" + name + "</fileName>\n</fileClose></kmxConsoleRequest>");
  std::free(request);
  // The minimum int is written as -2147483647 - 1 because 2147483648 alone is not an int literal;
  // the station is printed with its sign.
  ASSERT_EQ(BuildCloseConnectionLocksRequest(-2147483647 - 1, &request, &length), 0u);
  EXPECT_EQ(std::string(request, length),
            Open() + "<closeConnectionLocksTag>\n<stationNumberTag>-2147483648</stationNumberTag>\n"
                     "</closeConnectionLocksTag></kmxConsoleRequest>");
  std::free(request);
  // Preset to a non-null value so the failing call is seen to null it and zero the length.
  request = reinterpret_cast<char*>(&length);
  EXPECT_EQ(BuildFileLockRequest(nullptr, &request, &length), 22u);
  EXPECT_EQ(request, nullptr);
  EXPECT_EQ(length, 0);
}

// ---- Paging element

TEST(IterationInfo, FlagCountAndStart) {
  struct Case {
    std::string inner;
    unsigned rc;
    bool more;
    int count, next;
  } cases[] = {
      {"<moreFlag>yes</moreFlag><stationNumberCount>2</stationNumberCount><startIndex>7"
       "</startIndex>", 0, true, 2, 7},
      {"<moreFlag>YES!</moreFlag><stationNumberCount>1</stationNumberCount><startIndex>-1"
       "</startIndex>", 0, true, 1, -1},
      {"<moreFlag>no</moreFlag><stationNumberCount>1</stationNumberCount><startIndex>3"
       "</startIndex>", 0, false, 1, 3},
      {"<moreFlag>ye</moreFlag><stationNumberCount>1</stationNumberCount><startIndex>3"
       "</startIndex>", 0, false, 1, 3},
      {"<stationNumberCount>1</stationNumberCount><startIndex>3</startIndex>", 22, false, 0, 0},
      {"<moreFlag>Yes</moreFlag><startIndex>3</startIndex>", 22, true, 0, 0},
      {"<moreFlag>Yes</moreFlag><stationNumberCount>4</stationNumberCount>", 22, true, 4, 0},
  };
  // Flags "yes", "YES!" and "Yes" count as more; "no" and "ye" do not. A missing element gives 22.
  // The outputs start as false, 0 and 0 and are filled in element order until the missing one. So
  // with the count missing, more is still read but next stays 0 even though startIndex is present.
  for (auto& c : cases) {
    // Leading spaces and a newline show that whitespace before the envelope and between elements
    // is passed over.
    std::string reply = "  <kmxConsoleReply><x><iterationInfo>\n" + c.inner +
                        "</iterationInfo></x></kmxConsoleReply>";
    // Each output is seeded with a value it must not keep, so every write is proved.
    bool more = !c.more;
    int count = -5, next = -5;
    EXPECT_EQ(GetIterationInfo(reply.data(), reply.size(), &more, &count, &next), c.rc) << c.inner;
    EXPECT_EQ(more, c.more) << c.inner;
    EXPECT_EQ(count, c.count) << c.inner;
    EXPECT_EQ(next, c.next) << c.inner;
  }
  std::string reply = "<kmxConsoleReply/>";
  bool more = true;
  int count = 1, next = 1;
  // A reply with no paging element gives 22 and resets more to false.
  EXPECT_EQ(GetIterationInfo(reply.data(), reply.size(), &more, &count, &next), 22u);
  EXPECT_FALSE(more);
}

// ---- Entry scans

struct Scanned {
  unsigned rc;
  int station;
  std::string user;
  std::vector<std::string> files;
};

// Fills a names area with '#' and scans one entry from *offset. When areaSize is given, it is the
// limit passed to the scan, and one spare byte follows it; that byte still being '#' shows nothing
// was written past the limit.
Scanned ScanOpenFiles(std::string reply, int* offset, int areaSize = -1) {
  std::vector<char> area(areaSize < 0 ? reply.size() : static_cast<size_t>(areaSize) + 1, '#');
  ConnOpenFileInfo e{};
  e.openFiles = area.data();
  Scanned s{};
  s.rc = ScanVolumeOpenFilesReply(reply.data(), reply.size(), offset,
                                  areaSize < 0 ? static_cast<int>(reply.size()) : areaSize, &e);
  if (areaSize >= 0) {
    EXPECT_EQ(area[static_cast<size_t>(areaSize)], '#');
  }
  s.station = e.stationNumber;
  s.user = e.userName;
  // Names are unpacked only after a successful scan.
  if (s.rc == 0) s.files = Unpack(e.openFiles, e.openFilesCount);
  return s;
}

TEST(OpenFilesScan, ReadsOneEntryAfterAnother) {
  std::string reply = FilesPage(OpenEntry(3, "CN=a", {"VOL1:x", "VOL1:dir/y"}) +
                                    OpenEntry(4, "CN=b", {}),
                                "no", 2, 0);
  // Scans start at the first connectionTag, and each successful one moves offset past its entry.
  int offset = static_cast<int>(reply.find("<connectionTag>"));
  Scanned s = ScanOpenFiles(reply, &offset);
  EXPECT_EQ(s.rc, 0u);
  EXPECT_EQ(s.station, 3);
  EXPECT_EQ(s.user, "CN=a");
  EXPECT_EQ(s.files, (std::vector<std::string>{"VOL1:x", "VOL1:dir/y"}));
  s = ScanOpenFiles(reply, &offset);
  EXPECT_EQ(s.rc, 0u);
  EXPECT_EQ(s.station, 4);
  EXPECT_EQ(s.files, std::vector<std::string>{});
  int end = offset;
  // After two entries there is no third: the scan returns 22 and leaves offset unchanged. At the
  // reply's end it returns 34 instead.
  EXPECT_EQ(ScanOpenFiles(reply, &offset).rc, 22u);
  EXPECT_EQ(offset, end);
  offset = static_cast<int>(reply.size());
  EXPECT_EQ(ScanOpenFiles(reply, &offset).rc, 34u);
}

// Each entry is read from inside itself: a missing element is not taken from the entry behind.
TEST(OpenFilesScan, EntriesDoNotReadIntoEachOther) {
  // Each case is followed by a complete entry for CN=next; a scan that read past its own closing
  // tag would pick up that user name.
  std::string next = OpenEntry(9, "CN=next", {"VOL1:next"});
  struct Case {
    const char* what;
    std::string entry;
    unsigned rc;
  } cases[] = {
      {"no station", "<connectionTag>" + Names({"f"}) + "<userName>u</userName></connectionTag>", 22},
      {"no user", "<connectionTag><stationNumberTag>1</stationNumberTag>" + Names({"f"}) +
                      "</connectionTag>", 22},
      {"no list", "<connectionTag><stationNumberTag>1</stationNumberTag><userName>u</userName>"
                  "</connectionTag>", 22},
      {"fewer names than counted",
       "<connectionTag><stationNumberTag>1</stationNumberTag><openFiles><openFilesCount>2"
       "</openFilesCount><name>f</name></openFiles><userName>u</userName></connectionTag>", 22},
      {"user name of 519", OpenEntry(1, std::string(519, 'u'), {"f"}), 0},
      {"user name of 520", OpenEntry(1, std::string(520, 'u'), {"f"}), 22},
  };
  // The cases show the user-name limit: 519 characters are read and 520 are refused with 22.
  for (auto& c : cases) {
    std::string reply = FilesPage(c.entry + next, "no", 2, 0);
    int offset = static_cast<int>(reply.find("<connectionTag>"));
    Scanned s = ScanOpenFiles(reply, &offset);
    EXPECT_EQ(s.rc, c.rc) << c.what;
    EXPECT_NE(s.user, "CN=next") << c.what;
  }
}

TEST(OpenFilesScan, NamesStayInsideTheirArea) {
  // "abc" and "de" need 7 bytes with their NULs: an area of 7 scans with 0, while an area of 6
  // fails with 75 and stays unwritten past its limit.
  std::string reply = FilesPage(OpenEntry(1, "u", {"abc", "de"}), "no", 1, 0);
  int offset = static_cast<int>(reply.find("<connectionTag>"));
  EXPECT_EQ(ScanOpenFiles(reply, &offset, 7).rc, 0u);
  offset = static_cast<int>(reply.find("<connectionTag>"));
  EXPECT_EQ(ScanOpenFiles(reply, &offset, 6).rc, 75u);
}

// Lock entry in the field order the scan requires, with the element spelled taskNuber.
std::string Lock(int station, int task, int rights, int handle, const std::string& user) {
  return "<connectionTag><stationNumberTag>" + std::to_string(station) +
         "</stationNumberTag><taskNuber>" + std::to_string(task) + "</taskNuber><accessRights>" +
         std::to_string(rights) + "</accessRights><kmxFileHandle>" + std::to_string(handle) +
         "</kmxFileHandle><userName>" + user + "</userName></connectionTag>";
}

// Page with a stated lock count that the entries need not match.
std::string LockPage(int count, const std::string& entries) {
  return "<kmxConsoleReply><listFileLocksByFile><actualLockCount>" + std::to_string(count) +
         "</actualLockCount>" + entries + "</listFileLocksByFile></kmxConsoleReply>";
}

TEST(FileLockScan, FieldsInOrderInsideTheEntry) {
  // Two entries read in turn; a third scan then returns 22.
  std::string reply = LockPage(2, Lock(3, 4, 5, 6, "CN=a") + Lock(7, 8, 9, 10, "CN=b"));
  int count = 0;
  EXPECT_EQ(GetActualCount(reply.data(), reply.size(), &count), 0u);
  EXPECT_EQ(count, 2);
  int offset = static_cast<int>(reply.find("<connectionTag>"));
  FileLockInfo e{};
  ASSERT_EQ(ScanFileLocksByFileReply(reply.data(), reply.size(), &offset, 0, &e), 0u);
  EXPECT_EQ(e.stationNumber, 3u);
  EXPECT_EQ(e.taskNumber, 4u);
  EXPECT_EQ(e.accessRights, 5u);
  EXPECT_EQ(e.kmxFileHandle, 6u);
  EXPECT_STREQ(e.userName, "CN=a");
  ASSERT_EQ(ScanFileLocksByFileReply(reply.data(), reply.size(), &offset, 0, &e), 0u);
  EXPECT_STREQ(e.userName, "CN=b");
  EXPECT_EQ(ScanFileLocksByFileReply(reply.data(), reply.size(), &offset, 0, &e), 22u);

  // The same guard as the open-files cases: a refused entry must not take CN=next's fields.
  std::string next = Lock(9, 9, 9, 9, "CN=next");
  struct Case {
    const char* what;
    std::string entry;
  } cases[] = {
      {"out of order", "<connectionTag><taskNuber>1</taskNuber><stationNumberTag>1"
                       "</stationNumberTag><accessRights>1</accessRights><kmxFileHandle>1"
                       "</kmxFileHandle><userName>u</userName></connectionTag>"},
      {"no user", "<connectionTag><stationNumberTag>1</stationNumberTag><taskNuber>1</taskNuber>"
                  "<accessRights>1</accessRights><kmxFileHandle>1</kmxFileHandle></connectionTag>"},
      {"user name of 516", Lock(1, 1, 1, 1, std::string(516, 'u'))},
  };
  // Fields out of order, a missing user and a 516-character user name are each refused with 22.
  for (auto& c : cases) {
    reply = LockPage(2, c.entry + next);
    offset = static_cast<int>(reply.find("<connectionTag>"));
    e = {};
    EXPECT_EQ(ScanFileLocksByFileReply(reply.data(), reply.size(), &offset, 0, &e), 22u) << c.what;
    EXPECT_STRNE(e.userName, "CN=next") << c.what;
  }
  reply = "<kmxConsoleReply/>";
  // A reply with no actualLockCount gives 22.
  EXPECT_EQ(GetActualCount(reply.data(), reply.size(), &count), 22u);
}

// ---- Volume walk

struct Seen {
  int station;
  std::string user;
  std::vector<std::string> files;
  bool operator==(const Seen&) const = default;
};

struct Walk {
  std::vector<Seen> seen;
  // -1 never matches an index, so the walk is not stopped.
  int stopAt = -1;
  bool keep = false;           // take the name blocks over
  std::vector<char*> kept;
  std::string volume;
};

// Records each entry. With keep it takes the names block, nulls the entry's pointer and later
// frees the block itself. It returns 6 on the entry at index stopAt and 0 otherwise, and the walk
// hands a nonzero return back as its result.
int OnOpenFiles(ConnOpenFileInfo* e, void* context) {
  auto* w = static_cast<Walk*>(context);
  w->seen.push_back({e->stationNumber, e->userName, Unpack(e->openFiles, e->openFilesCount)});
  if (w->keep) {
    w->kept.push_back(e->openFiles);
    e->openFiles = nullptr;
  }
  return static_cast<int>(w->seen.size()) - 1 == w->stopAt ? 6 : 0;
}

// Fixture from daemon_test supplying the scripted peer and a recording log.
class OpenFiles : public kmxtest::ConsoleDaemonTest {};

TEST_F(OpenFiles, PagesFollowTheMoreFlag) {
  // Page 1 says YES! with next 5, page 2 is empty with yes and next 9, and page 3 says no. So
  // requests go out for -1, 5 and 9, and the fourth reply is never asked for; the empty page
  // yields no callback.
  peer.Push({PeerReply::Ok(FilesPage(OpenEntry(2, "CN=a", {"V:1", "V:2"}), "YES!", 1, 5)),
             PeerReply::Ok(FilesPage("", "yes", 0, 9)),
             PeerReply::Ok(FilesPage(OpenEntry(9, "CN=b", {"V:3"}), "no", 1, 12)),
             PeerReply::Ok(FilesPage(OpenEntry(12, "CN=c", {}), "no", 1, 0))});
  Walk w;
  EXPECT_EQ(GetVolumeOpenFiles(const_cast<char*>("V"), OnOpenFiles, log.get(), &w), 0u);
  EXPECT_EQ(w.seen, (std::vector<Seen>{{2, "CN=a", {"V:1", "V:2"}}, {9, "CN=b", {"V:3"}}}));
  EXPECT_EQ(Bodies(peer), (std::vector<std::string>{OpenFilesRequest("V", -1),
                                                    OpenFilesRequest("V", 5),
                                                    OpenFilesRequest("V", 9)}));
  // Six dump lines for the three exchanges, and no error line.
  EXPECT_EQ(log.Of("dump").size(), 6u);
  EXPECT_TRUE(log.Of("error").empty());
}

TEST_F(OpenFiles, FailuresEndTheWalk) {
  struct Case {
    const char* what;
    std::vector<PeerReply> replies;
    unsigned rc;
    size_t seen;
    std::vector<std::string> errors;
  } cases[] = {
      {"transport", {PeerReply::Status(5)}, 5, 0, {"IPCServRequest rc=5"}},
      {"error result", {PeerReply::Ok(ErrorReply(1011))}, 1011, 0, {}},
      {"no paging element",
       {PeerReply::Ok("<kmxConsoleReply><listOpenFilesByConnection>" + OpenEntry(1, "u", {}) +
                      "</listOpenFilesByConnection></kmxConsoleReply>")}, 22, 0, {}},
      {"later transport failure",
       {PeerReply::Ok(FilesPage(OpenEntry(1, "u", {}), "yes", 1, 2)), PeerReply::Status(107)},
       107, 1, {"IPCServRequest rc=107"}},
      // A daemon that names the page just asked would keep the walk going for ever.
      {"no progress",
       {PeerReply::Ok(FilesPage(OpenEntry(1, "u", {}), "yes", 1, 4)),
        PeerReply::Ok(FilesPage(OpenEntry(4, "u", {}), "yes", 1, 4))}, 71, 2, {}},
  };
  // A transport status is returned and logged as "IPCServRequest rc=N". An error result is
  // returned without an error line. A page with no paging element gives 22. In the no-progress
  // case the second page, asked for at 4, names 4 again, so the walk ends with 71 after both
  // entries were delivered.
  for (auto& c : cases) {
    peer.Clear();
    log.Reset();
    peer.Push(c.replies);
    Walk w;
    EXPECT_EQ(GetVolumeOpenFiles(const_cast<char*>("V"), OnOpenFiles, log.get(), &w), c.rc)
        << c.what;
    EXPECT_EQ(w.seen.size(), c.seen) << c.what;
    EXPECT_EQ(log.Of("error"), c.errors) << c.what;
  }
  Walk w;
  // A null volume or a null callback is refused with 22.
  EXPECT_EQ(GetVolumeOpenFiles(nullptr, OnOpenFiles, nullptr, &w), 22u);
  EXPECT_EQ(GetVolumeOpenFiles(const_cast<char*>("V"), nullptr, nullptr, &w), 22u);
}

// An entry that can't be read is stepped over, and a page counting more entries than it
// holds ends where they end.
TEST_F(OpenFiles, BrokenEntriesAndOvercountedPages) {
  // An entry with only a station is stepped over, and the good entry after it is still delivered.
  // The second page claims 2147483647 entries but holds one, and the walk still ends with 0 after
  // it.
  std::string broken = "<connectionTag><stationNumberTag>1</stationNumberTag></connectionTag>";
  peer.Push({PeerReply::Ok(FilesPage(broken + OpenEntry(2, "CN=b", {"V:f"}), "yes", 2, 3)),
             PeerReply::Ok(FilesPage(OpenEntry(3, "CN=c", {}), "no", 2147483647, 0))});
  Walk w;
  EXPECT_EQ(GetVolumeOpenFiles(const_cast<char*>("V"), OnOpenFiles, nullptr, &w), 0u);
  EXPECT_EQ(w.seen, (std::vector<Seen>{{2, "CN=b", {"V:f"}}, {3, "CN=c", {}}}));
}

TEST_F(OpenFiles, CallbackStopsAndMayKeepTheNames) {
  peer.Push(PeerReply::Ok(FilesPage(OpenEntry(1, "a", {"V:x"}) + OpenEntry(2, "b", {"V:y"}) +
                                        OpenEntry(3, "c", {"V:z"}),
                                    "yes", 3, 4)));
  Walk w;
  w.stopAt = 1;
  w.keep = true;
  // Stopping at index 1 returns 6: the third entry is never delivered, and its yes flag brings no
  // second request. The two kept blocks are separate and freed here.
  EXPECT_EQ(GetVolumeOpenFiles(const_cast<char*>("V"), OnOpenFiles, nullptr, &w), 6u);
  ASSERT_EQ(w.kept.size(), 2u);
  EXPECT_NE(w.kept[0], w.kept[1]);
  EXPECT_STREQ(w.kept[0], "V:x");
  EXPECT_STREQ(w.kept[1], "V:y");
  for (char* block : w.kept) std::free(block);
  EXPECT_EQ(peer.Count(), 1u);
}

// Records the entry and the volume name it comes with, then returns 8, which the call passes back.
int OnConnection(ConnOpenFileInfo* e, char* volume, void* context) {
  auto* w = static_cast<Walk*>(context);
  w->seen.push_back({e->stationNumber, e->userName, Unpack(e->openFiles, e->openFilesCount)});
  w->volume = volume;
  return 8;
}

TEST_F(OpenFiles, OneConnectionOnlyWhenAnsweredForIt) {
  struct Case {
    std::string reply;
    unsigned rc;
    size_t seen;
  } cases[] = {
      {FilesPage(OpenEntry(5, "CN=e", {"V:a"}), "no", 1, 0), 8, 1},
      {FilesPage(OpenEntry(6, "CN=f", {"V:a"}), "no", 1, 0), 0, 0},
      {FilesPage(OpenEntry(5, "CN=e", {"V:a"}) + OpenEntry(5, "CN=e", {}), "no", 2, 0), 0, 0},
      {FilesPage("", "no", 0, 0), 0, 0},
      {ErrorReply(3), 3, 0},
  };
  // A single entry for station 5 is delivered and its 8 returned. A single entry for station 6,
  // two entries (even both for 5) or none deliver nothing and return 0. An error result returns
  // its code. Every case makes one request, starting at station 5.
  for (auto& c : cases) {
    peer.Clear();
    peer.Push(PeerReply::Ok(c.reply));
    Walk w;
    EXPECT_EQ(GetConnVolumeOpenFiles(5, const_cast<char*>("VOL2"), OnConnection, log.get(), &w),
              c.rc);
    ASSERT_EQ(w.seen.size(), c.seen);
    if (c.seen > 0) {
      EXPECT_EQ(w.seen[0], (Seen{5, "CN=e", {"V:a"}}));
      EXPECT_EQ(w.volume, "VOL2");
    }
    EXPECT_EQ(Bodies(peer), std::vector<std::string>{OpenFilesRequest("VOL2", 5)});
  }
  // A transport failure returns 9 and logs it as an error line.
  peer.Push(PeerReply::Status(9));
  log.Reset();
  Walk w;
  EXPECT_EQ(GetConnVolumeOpenFiles(5, const_cast<char*>("VOL2"), OnConnection, log.get(), &w), 9u);
  EXPECT_EQ(log.Of("error"), std::vector<std::string>{"IPCServRequest rc=9"});
}

// ---- Lock walk

struct Locks {
  std::vector<unsigned> stations;
  int stopAt = -1;
};

int OnLock(FileLockInfo* e, void* context) {
  auto* l = static_cast<Locks*>(context);
  l->stations.push_back(e->stationNumber);
  // Returns 4 on the entry at index stopAt; the walk then returns it.
  return static_cast<int>(l->stations.size()) - 1 == l->stopAt ? 4 : 0;
}

TEST_F(OpenFiles, LockWalk) {
  std::string broken = "<connectionTag><stationNumberTag>2</stationNumberTag></connectionTag>";
  std::string two = Lock(1, 0, 0, 0, "a") + Lock(3, 0, 0, 0, "c");
  struct Case {
    const char* what;
    PeerReply reply;
    unsigned rc;
    std::vector<unsigned> stations;
    int stopAt = -1;
  } cases[] = {
      {"all delivered", PeerReply::Ok(LockPage(2, two)), 0, {1, 3}},
      {"counted three, holds two", PeerReply::Ok(LockPage(3, two)), 22, {1, 3}},
      {"counted three, holds two at the reply end",
       PeerReply::Ok(LockPage(3, "") + Lock(1, 0, 0, 0, "a") + Lock(3, 0, 0, 0, "c")),
       34, {1, 3}},
      // The broken entry is stepped over: the one behind it still comes.
      {"broken in the middle", PeerReply::Ok(LockPage(3, Lock(1, 0, 0, 0, "a") + broken +
                                                          Lock(3, 0, 0, 0, "c"))),
       22, {1, 3}},
      {"none", PeerReply::Ok(LockPage(0, two)), 0, {}},
      {"stopped", PeerReply::Ok(LockPage(2, two)), 4, {1}, 0},
      {"no count", PeerReply::Ok("<kmxConsoleReply><listFileLocksByFile/></kmxConsoleReply>"),
       22, {}},
      {"error result", PeerReply::Ok(ErrorReply(2)), 2, {}},
      {"no reply text", PeerReply::Ok(""), 0, {}},
      {"transport", PeerReply::Status(5), 5, {}},
  };
  // Each case queues one reply for the one request its call makes. A count of 3 over two entries
  // delivers both, then returns 22, or 34 when the entries sit after the page's closing tag and
  // the scan meets the reply's end. A count of 0 delivers nothing, though entries are present. An
  // empty reply text returns 0 with no callback.
  for (auto& c : cases) {
    peer.Push(c.reply);
    Locks l;
    l.stopAt = c.stopAt;
    EXPECT_EQ(GetFileLockInfo(const_cast<char*>("VOL1:a.txt"), OnLock, nullptr, &l), c.rc)
        << c.what;
    EXPECT_EQ(l.stations, c.stations) << c.what;
  }
  // Every case sent the same listFileLocksByFile text; the last one is checked.
  EXPECT_EQ(peer.Last().body, Open() + "<listFileLocksByFile>\n<fileName>VOL1:a.txt</fileName>\n"
                                       "</listFileLocksByFile></kmxConsoleRequest>");
}

// ---- Closing

TEST(CloseScans, EnvelopeCommandAndName) {
  struct Case {
    std::string reply;
    unsigned rc;
    bool complaint;
  } cases[] = {
      {"<kmxConsoleReply>\n<fileClose><fileName>V:a</fileName></fileClose></kmxConsoleReply>", 0,
       false},
      {"<kmxConsoleReply><fileClose><other/></fileClose></kmxConsoleReply>", 22, false},
      {"<kmxConsoleReply><other/></kmxConsoleReply>", 22, true},
      {"<reply><fileClose><fileName>V:a</fileName></fileClose></reply>", 22, true},
      {"", 22, false},
  };
  // A good close reply scans to 0. A missing fileName gives 22 quietly. A wrong command or a wrong
  // envelope gives 22 and prints the complaint to stdout. An empty reply gives 22 quietly.
  for (auto& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(ScanCloseFileReply(c.reply.data(), c.reply.size(), nullptr), c.rc) << c.reply;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              c.complaint ? "error from reply start\n" : "")
        << c.reply;
  }
  // Whitespace before the command is accepted; a fileClose reply given to the connection-locks
  // scan is refused with the complaint.
  std::string reply = "<kmxConsoleReply> <closeConnectionLocksTag/></kmxConsoleReply>";
  EXPECT_EQ(ScanCloseConnectionLocksReply(reply.data(), reply.size()), 0u);
  reply = "<kmxConsoleReply><fileClose/></kmxConsoleReply>";
  testing::internal::CaptureStdout();
  EXPECT_EQ(ScanCloseConnectionLocksReply(reply.data(), reply.size()), 22u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error from reply start\n");
}

TEST_F(OpenFiles, CloseRequestsDumpOnlyTheReply) {
  std::string closed = "<kmxConsoleReply><fileClose><fileName>V:a</fileName></fileClose>"
                       "</kmxConsoleReply>";
  std::string released =
      "<kmxConsoleReply><closeConnectionLocksTag></closeConnectionLocksTag></kmxConsoleReply>";
  // Replies in call order: a close, a lock release, error 7 for a second close, and a transport
  // failure for a second release.
  peer.Push({PeerReply::Ok(closed), PeerReply::Ok(released), PeerReply::Ok(ErrorReply(7)),
             PeerReply::Status(5)});
  EXPECT_EQ(CloseFileRequest(const_cast<char*>("V:a"), log.get()), 0u);
  EXPECT_EQ(CloseConnectionLocksRequest(12, log.get()), 0u);
  EXPECT_EQ(peer.Last().body,
            Open() + "<closeConnectionLocksTag>\n<stationNumberTag>12</stationNumberTag>\n"
                     "</closeConnectionLocksTag></kmxConsoleRequest>");
  EXPECT_EQ(CloseFileRequest(const_cast<char*>("V:a"), log.get()), 7u);
  EXPECT_EQ(CloseConnectionLocksRequest(12, log.get()), 5u);
  // Only replies are dumped, one line per answered call and none for requests; the transport
  // failure adds no line at all.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"dump:" + closed, "dump:" + released,
                                                  "dump:" + ErrorReply(7)}));
  // A null path is refused with 22.
  EXPECT_EQ(CloseFileRequest(nullptr, log.get()), 22u);
}

}  // namespace
