// The volume management calls against the simulator: paged lists of full records, details,
// create (with a shadow) then list, remove, mount and dismount, the read-only switch, taking a
// storage volume away from the file service and giving it back, and the bridge's marks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/sim_fixture.h"
#include "kmxclient.h"

namespace {

using kmxtest::SimTest;

// The results of one list call: the return code, the names copied from each record, the records
// themselves, the cursor the call left in next and the total it reported.
struct Page {
  unsigned rc;
  std::vector<std::string> names;
  std::vector<kmx_volume_information_s> records;
  int next, total;
};

// next goes in as the start position and comes back as the following one, or -1 after the last
// page. The records array is copied and then released with free(). When no array comes back, the
// loop copies nothing.
Page List(int start, int count) {
  Page page{};
  kmx_volume_information_s* records = nullptr;
  page.next = start;
  page.rc = KmxlibListVolumes(&page.next, &records, &count, &page.total);
  for (int i = 0; records != nullptr && i < count; ++i) {
    page.names.push_back(records[i].name);
    page.records.push_back(records[i]);
  }
  std::free(records);
  return page;
}

// The lookup key is the name field of an otherwise zeroed record. strncpy copies at most size-1
// bytes, so the last byte stays a terminator even for a long name.
kmx_volume_information_s Details(const char* name, unsigned* rc) {
  kmx_volume_information_s record{};
  std::strncpy(record.name, name, sizeof record.name - 1);
  *rc = KmxlibGetVolumeDetails(&record);
  return record;
}

TEST_F(SimTest, ApiListsPagesOfRecords) {
  Page page = List(0, 3);
  ASSERT_EQ(page.rc, 0u);
  EXPECT_EQ(page.names, (std::vector<std::string>{"SYS", "DATA", "ARCHIVE"}));
  EXPECT_EQ(page.next, 3);
  EXPECT_EQ(page.total, 5);
  // Index 1 is DATA; its shadow folder lies under the test's own data folder.
  EXPECT_EQ(std::string(page.records[1].shadow), data + "/shadows/data");  // version 6
  EXPECT_EQ(page.records[1].connectionCount, 7);
  // A count of 0 asks for the rest: here the two volumes from index 3, ending with next at -1.
  page = List(3, 0);
  ASSERT_EQ(page.rc, 0u);
  EXPECT_EQ(page.names, (std::vector<std::string>{"HOME", "ZPOOL1"}));
  EXPECT_EQ(page.next, -1);
  EXPECT_STREQ(page.records[1].poolName, "POOL1");
  // Starting at 5, one past the last of the 5 volumes, is refused with 1010.
  EXPECT_EQ(List(5, 0).rc, 1010u);
}

TEST_F(SimTest, ApiDetails) {
  unsigned rc = 0;
  kmx_volume_information_s sys = Details("sys", &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(sys.purgeableBlocks, 1200u);
  // HOME is not mounted, so its status is 0, yet its mount point still reads back.
  kmx_volume_information_s home = Details("HOME", &rc);  // not mounted: version 3
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(home.status, 0u);
  EXPECT_EQ(std::string(home.mountPoint), data + "/volumes/home");
  Details("NOPE", &rc);
  EXPECT_EQ(rc, 152u);
}

TEST_F(SimTest, ApiCreateWithShadowThenListAndRemove) {
  std::string path = data + "/volumes/projects", shadow = data + "/shadows/projects";
  char name[32] = "projects";
  // The name buffer must be writable: the library writes the daemon's upper-case form back into
  // it.
  ASSERT_EQ(KmxlibCreateVolume(name, path.data(), 1, shadow.data(), 1, 0), 0u);
  EXPECT_STREQ(name, "PROJECTS");
  unsigned rc = 0;
  kmx_volume_information_s created = Details("PROJECTS", &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(created.status, VOLUME_STATUS_MOUNTED);
  EXPECT_EQ(std::string(created.shadow), shadow);
  EXPECT_EQ(List(0, 0).total, 6);

  // A create that fails after the volume exists rolls it back: the daemon refuses a shadow
  // that is no folder.
  char again[32] = "other";
  std::string otherPath = data + "/volumes/other", notFolder = data + "/a-file";
  ASSERT_TRUE(kmxtest::WriteFile(notFolder, "x"));
  // The shadow path names a plain file, so the create fails with 2. The total stays at 6, which
  // shows the volume made before the failure was removed again.
  EXPECT_EQ(KmxlibCreateVolume(again, otherPath.data(), 1, notFolder.data(), 0, 0), 2u);
  EXPECT_EQ(List(0, 0).total, 6);

  char message[128] = "";
  // Removing a mounted volume is refused with 16, and the code and reason are written into
  // message.
  EXPECT_EQ(KmxLibRemoveVolume(name, message, sizeof message), 16u);  // mounted
  EXPECT_STREQ(message, "16 volume \"PROJECTS\" is mounted");
  char dismount[] = "PROJECTS";
  EXPECT_EQ(KmxlibDismountVolume(dismount), 0u);
  EXPECT_EQ(KmxLibRemoveVolume(name, message, sizeof message), 0u);
  EXPECT_EQ(List(0, 0).total, 5);
}

TEST_F(SimTest, ApiMountAndWriteSetting) {
  char home[] = "HOME", nope[] = "NOPE";
  EXPECT_EQ(KmxlibMountVolume(home), 0u);
  unsigned rc = 0;
  EXPECT_EQ(Details("HOME", &rc).status, VOLUME_STATUS_MOUNTED);
  EXPECT_EQ(KmxlibMountVolume(nope), 152u);

  char message[64] = "";
  EXPECT_EQ(KmxlibVolWriteSetting("HOME", 0, message, sizeof message), 0u);
  EXPECT_STREQ(message, "Disabled write permission on volume: HOME");
  // Disabling writes adds bit 0x10 to the mounted status; enabling them clears it again.
  EXPECT_EQ(Details("HOME", &rc).status, VOLUME_STATUS_MOUNTED | 0x10u);
  EXPECT_EQ(KmxlibVolWriteSetting("HOME", 1, message, sizeof message), 0u);
  EXPECT_EQ(Details("HOME", &rc).status, VOLUME_STATUS_MOUNTED);
  EXPECT_EQ(KmxlibVolWriteSetting("NOPE", 1, message, sizeof message), 152u);

  // home is written again, so the dismount gets "HOME" whatever the earlier calls left in the
  // buffer.
  std::strcpy(home, "HOME");
  EXPECT_EQ(KmxlibDismountVolume(home), 0u);
  EXPECT_EQ(Details("HOME", &rc).status, 0u);
}

TEST_F(SimTest, ApiStorageVolumeAwayAndBack) {
  char zpool[] = "ZPOOL1";
  // Taking ZPOOL1 away hides it from the list: the total drops from 5 to 4.
  ASSERT_EQ(KmxlibDisableKMXAccess(zpool), 0u);
  EXPECT_EQ(List(0, 0).total, 4);
  kmx_volume_information_s records[2]{};
  std::strcpy(records[0].name, "zpool1");
  std::strcpy(records[1].name, "ZSPARE");
  // ZAFControlList fills in kmxAccessState for each record. ZPOOL1, named here in lower case, and
  // ZSPARE both read 10.
  EXPECT_EQ(ZAFControlList(records, 2, 0), 0u);
  EXPECT_EQ(records[0].kmxAccessState, 10u);  // excluded
  EXPECT_EQ(records[1].kmxAccessState, 10u);

  ASSERT_EQ(KmxlibEnableKMXAccess(zpool), 0u);
  unsigned rc = 0;
  // Once given back, ZPOOL1 is mounted with the ZAF bit again, and its access state reads 80.
  EXPECT_EQ(Details("ZPOOL1", &rc).status, VOLUME_STATUS_MOUNTED | VOLUME_STATUS_ZAF);
  EXPECT_EQ(ZAFControlList(records, 2, 0), 0u);
  EXPECT_EQ(records[0].kmxAccessState, 80u);  // included

  char nope[] = "NOPE";
  // This call refuses an unknown volume with 22, not the 152 that the other calls give.
  EXPECT_EQ(KmxlibDisableKMXAccess(nope), 22u);
}

}  // namespace
