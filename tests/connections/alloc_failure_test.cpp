// Every management function for connections and open files with each of its allocations
// failing in turn: no crash, a failure result or a partial result, and once what the call
// handed back is freed, nothing it allocated is left.
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "connections/alloc_failure.h"
#include "kmxclient.h"
#include "support/fake_peer.h"

using kmxtest::PeerReply;
namespace alloc = kmxtest::alloc;

namespace {

// A summary page with fixed counters. It answers the count call by itself and is the first reply
// in the listing script.
std::string Summary() {
  return "<kmxConsoleReply><serverConnInfo><versionTag>1</versionTag><connectionSlotsAvailable>"
         "9</connectionSlotsAvailable><connectionSlotsInUse>3</connectionSlotsInUse>"
         "<licensedConnectionCount>1</licensedConnectionCount><peakLicenseCount>1"
         "</peakLicenseCount><notLoggedInCount>0</notLoggedInCount><signingLevel>0"
         "</signingLevel><loginState>1</loginState></serverConnInfo></kmxConsoleReply>";
}

// Writes one connectionTag per station, in the order given, with the same fixed counters in each.
std::string ListPage(std::vector<int> stations) {
  std::string entries;
  for (int s : stations)
    entries += "<connectionTag><stationNumberTag>" + std::to_string(s) +
               "</stationNumberTag><name>u</name><bytesRead>1</bytesRead><bytesWritten>2"
               "</bytesWritten><kmxRequests>3</kmxRequests><loginTime>t</loginTime>"
               "<licensedState>Yes</licensedState><encrypted>No</encrypted><mfa>Off</mfa>"
               "</connectionTag>";
  return "<kmxConsoleReply><listConnections>" + entries + "</listConnections></kmxConsoleReply>";
}

// Each open-files and security-equals block carries a count of 2 and two names; the GetConnDetails
// check below depends on that count.
std::string Info(int station) {
  return "<kmxConsoleReply><connectionInformationTag><connectionTag><versionTag>2</versionTag>"
         "<stationNumberTag>" + std::to_string(station) +
         "</stationNumberTag><authenticationMethod>2</authenticationMethod><connectionType>3"
         "</connectionType><name>CN=u</name><loginTime>now</loginTime><loginEpoch>1</loginEpoch>"
         "<encrypted>Yes</encrypted><mfa>Enabled</mfa><networkAddress>a</networkAddress>"
         "<status>5</status><privileges>6</privileges><kmxRequests>7</kmxRequests><bytesRead>8"
         "</bytesRead><bytesWritten>9</bytesWritten><openFiles><openFilesCount>2"
         "</openFilesCount><name>V:a</name><name>V:b</name></openFiles><securityEquals>"
         "<secEqualsCount>2</secEqualsCount><name>g1</name><name>g2</name></securityEquals>"
         "</connectionTag></connectionInformationTag></kmxConsoleReply>";
}

// The moreFlag is "yes" or "no" from more, and next is written as the startIndex. The page lists
// files names V:f0, V:f1, ... for one station.
std::string FilesPage(int station, int files, bool more, int next) {
  std::string names = "<openFiles><openFilesCount>" + std::to_string(files) + "</openFilesCount>";
  for (int i = 0; i < files; ++i) names += "<name>V:f" + std::to_string(i) + "</name>";
  return "<kmxConsoleReply><listOpenFilesByConnection><iterationInfo><moreFlag>" +
         std::string(more ? "yes" : "no") + "</moreFlag><stationNumberCount>1"
         "</stationNumberCount><startIndex>" + std::to_string(next) +
         "</startIndex></iterationInfo><connectionTag><stationNumberTag>" +
         std::to_string(station) + "</stationNumberTag>" + names +
         "</openFiles><userName>CN=u</userName></connectionTag></listOpenFilesByConnection>"
         "</kmxConsoleReply>";
}

// Every numeric volume field is written as 0; only the version tag comes from the caller.
std::string VolumeInfo(int version) {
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
         "</versionTag><name>V</name>" + fields +
         "<mountPoint>/mnt/v</mountPoint></volume></volumeInformation></kmxConsoleReply>";
}

// Drives each call through a fake kmxserv peer while the allocator replacement fails chosen
// allocations on the test thread.
class AllocationFailures : public testing::Test {
 protected:
  // syslog is called once here so that its first-use allocations happen before any run is armed
  // and are not counted against a call.
  void SetUp() override {
    if (!alloc::Available()) GTEST_SKIP() << "the sanitizer build brings its own allocator";
    ASSERT_TRUE(peer.Listening());
    ::syslog(LOG_ERR, "%s", "allocation failure tests");  // syslog's own first-use setup
  }

  // Runs call with its 1st, 2nd, ... allocation failing until a run meets no failure.
  // call returns its result and what it handed back; release frees that (counted too).
  // success is the result of the run without failures.
  void EachFailure(const std::vector<PeerReply>& script, const std::function<unsigned()>& call,
                   const std::function<void()>& release, unsigned success) {
    peer.Clear();
    peer.Push(script);
    // The unarmed first run lets one-time setups allocate outside the counted runs, and checks the
    // script works at all.
    EXPECT_EQ(call(), success) << "without failures";  // warm-up: one-time setups happen here
    release();
    // Run n fails the n-th allocation. The script is pushed again each time because an earlier
    // failure may have left replies unread or the peer partway through. The cap of 4000 only stops
    // a call that never finishes without a failure.
    for (long n = 1; n < 4000; ++n) {
      peer.Clear();
      peer.Push(script);
      alloc::Arm(n);
      unsigned rc = call();
      bool failed = alloc::Failed();
      // Failing stops before release so that release's own allocations cannot fail, while its
      // frees are still tracked. Live is read before Disarm ends tracking.
      alloc::StopFailing();
      release();
      long live = alloc::Live();
      alloc::Disarm();
      EXPECT_EQ(live, 0) << "allocation " << n << " failing left blocks behind (rc " << rc << ")";
      // If the armed allocation was never reached, the call made fewer than n allocations and ran
      // whole, so it must return success. For a call that allocates three times, runs 1 to 3 fail
      // and run 4 ends the loop.
      if (!failed) {
        EXPECT_EQ(rc, success) << "after " << n - 1 << " failing allocations";
        EXPECT_GT(n, 1) << "the call allocates: its first allocation must have failed";
        return;
      }
    }
    ADD_FAILURE() << "the call never ran without a failure";
  }

  // The fake peer listens on the client library's socket name; each test pushes replies to it.
  kmxtest::FakePeer peer{KMXSERV_SOCKET_NAME};
};

TEST_F(AllocationFailures, ConnectionFunctions) {
  unsigned count = 0;
  // The count call hands nothing back, so release is empty.
  EachFailure({PeerReply::Ok(Summary())}, [&] { return KmxlibGetConnectionsCount(&count); },
              [] {}, 0);

  kmx_connnection_info_s* list = nullptr;
  unsigned listed = 0;
  // Each entry's name arrays are freed before the list itself. Every pointer is checked first
  // because a partial result may have an entry with no arrays.
  auto freeList = [&] {
    for (unsigned i = 0; list && i < listed; ++i) {
      for (int f = 0; list[i].openFiles && f < list[i].openFilesCount; ++f)
        std::free(list[i].openFiles[f]);
      for (int f = 0; list[i].securityEquals && f < list[i].secEqualsCount; ++f)
        std::free(list[i].securityEquals[f]);
      std::free(list[i].openFiles);
      std::free(list[i].securityEquals);
    }
    std::free(list);
    list = nullptr;
  };
  // The peer answers in this order: the summary, one page listing stations 1 to 3, then the
  // details of each station.
  EachFailure({PeerReply::Ok(Summary()), PeerReply::Ok(ListPage({1, 2, 3})),
               PeerReply::Ok(Info(1)), PeerReply::Ok(Info(2)), PeerReply::Ok(Info(3))},
              [&] {
                int start = 0;
                listed = 0;
                unsigned rc = KmxlibListConnections(&start, &list, &listed, nullptr);
                // 9999 is a result the call never gives, used to turn a count without a list into
                // a mismatch.
                if (list == nullptr && listed != 0) return 9999u;  // a count without a list
                return rc;
              },
              freeList, 0);

  kmx_connnection_info_s info{};
  auto freeInfo = [&] {
    for (int f = 0; info.openFiles && f < info.openFilesCount; ++f) std::free(info.openFiles[f]);
    for (int f = 0; info.securityEquals && f < info.secEqualsCount; ++f)
      std::free(info.securityEquals[f]);
    std::free(info.openFiles);
    std::free(info.securityEquals);
    info = {};
  };
  // The station number is set before the call because the details are looked up by it.
  EachFailure({PeerReply::Ok(Info(4))},
              [&] {
                info = {};
                info.stationNumber = 4;
                unsigned rc = KmxlibGetConnDetails(&info);
                // Success means both lists came whole; a failed copy leaves none behind.
                bool whole = info.openFiles && info.securityEquals && info.openFilesCount == 2 &&
                             info.secEqualsCount == 2;
                bool none = !info.openFiles && !info.securityEquals && info.openFilesCount == 0 &&
                            info.secEqualsCount == 0;
                // A success must bring both lists whole, and result 12 must bring none. Anything
                // else is turned into a mismatch.
                if ((rc == 0 && !whole) || (rc == 12 && !none)) return 9999u;
                return rc;
              },
              freeInfo, 0);

  // The clear, message and login calls each use one reply and hand nothing back, so release is
  // empty.
  const std::string cleared = "<kmxConsoleReply><clearConnection/></kmxConsoleReply>";
  EachFailure({PeerReply::Ok(cleared)}, [] { return KmxlibClearAConn(3); }, [] {}, 0);
  EachFailure({PeerReply::Ok(cleared)}, [] { return KmxlibClearAllUnauthConnections(); }, [] {}, 0);
  EachFailure({PeerReply::Ok(cleared)}, [] { return KmxlibClearAllConn(); }, [] {}, 0);
  const std::string sent = "<kmxConsoleReply><broadcastMessage/></kmxConsoleReply>";
  char message[] = "hello";
  EachFailure({PeerReply::Ok(sent)}, [&] { return KmxlibBroadcastMsg(message); }, [] {}, 0);
  EachFailure({PeerReply::Ok(sent)}, [&] { return KmxlibSendMsgToConn(2, message); }, [] {}, 0);
  char text[16];
  const std::string login = "<kmxConsoleReply><string>done</string></kmxConsoleReply>";
  // The 16-byte buffer takes the login reply text; it is reused for both login calls.
  EachFailure({PeerReply::Ok(login)}, [&] { return KmxlibEnableLogin(text, sizeof text); },
              [] {}, 0);
  EachFailure({PeerReply::Ok(login)}, [&] { return KmxlibDisableLogin(text, sizeof text); },
              [] {}, 0);
}

TEST_F(AllocationFailures, OpenFileFunctions) {
  kmx_volumes_open_files_s* page = nullptr;
  const char* names[] = {"V1", "V2"};
  // Two volumes are asked about, starting at station 1 with 10 entries. The peer answers with
  // three pages in this order, the first with more set and a next index of 2.
  EachFailure({PeerReply::Ok(FilesPage(1, 3, true, 2)), PeerReply::Ok(FilesPage(2, 4, false, 0)),
               PeerReply::Ok(FilesPage(1, 5, false, 0))},
              [&] {
                return KmxlibListVolumesOpenFiles(2, const_cast<char**>(names), 1, 10, &page);
              },
              [&] {
                KmxlibFreeVolumesOpenFilesDetails(page);
                page = nullptr;
              },
              0);

  kmx_close_file_status_s* statuses = nullptr;
  std::string a = "V:dir/a", b = "V:b";
  char* paths[] = {a.data(), b.data()};
  const std::string closed =
      "<kmxConsoleReply><fileClose><fileName>x</fileName></fileClose></kmxConsoleReply>";
  // Each of the two paths uses a volume-information reply and then a close reply, in that order.
  EachFailure({PeerReply::Ok(VolumeInfo(5)), PeerReply::Ok(closed), PeerReply::Ok(VolumeInfo(5)),
               PeerReply::Ok(closed)},
              [&] { return KmxlibCloseOpenFiles(paths, 2, &statuses); },
              [&] {
                std::free(statuses);
                statuses = nullptr;
              },
              0);

  kmx_conn_vol_open_files_s* files = nullptr;
  // For station 5 the peer first lists two volumes, VA and VB. Each then gets a files page
  // followed by a volume-information reply.
  EachFailure({PeerReply::Ok("<kmxConsoleReply><listVolumes><volume><name>VA</name><status>2"
                             "</status><volumeNumber>0</volumeNumber></volume><volume><name>VB"
                             "</name><status>2</status><volumeNumber>1</volumeNumber></volume>"
                             "</listVolumes></kmxConsoleReply>"),
               PeerReply::Ok(FilesPage(5, 2, false, 0)), PeerReply::Ok(VolumeInfo(6)),
               PeerReply::Ok(FilesPage(5, 1, false, 0)), PeerReply::Ok(VolumeInfo(6))},
              [&] { return KmxlibListConnOpenFiles(5, 0, 0, &files); },
              [&] {
                KmxlibFreeConnOpenFilesList(files);
                files = nullptr;
              },
              0);
}

}  // namespace
