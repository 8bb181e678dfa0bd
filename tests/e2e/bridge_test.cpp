// The storage bridge's control requests against the simulator: the exclusion lists and the
// actions that move a storage volume between them (and in and out of kmxserv's table), the
// mount point query and the filter parameters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "e2e/sim_fixture.h"
#include "kmxclient.h"

namespace {

using kmxtest::SimTest;
using Lists = std::vector<std::pair<std::string, int>>;

// Collects the exclusion lists in the order the callback reports them, as name and list number
// pairs; tests compare whole vectors, so that order is checked too. The default which of 0 returns
// every list, for example ZSPARE with 2 and ZPOOL1 with 4.
Lists ExclusionLists(int which = 0) {
  Lists lists;
  EXPECT_EQ(IPCZAFControlList(
                [](char* name, int list, void* context) {
                  static_cast<Lists*>(context)->emplace_back(name, list);
                  return 0;
                },
                &lists, nullptr, which),
            0u);
  return lists;
}

// Uses a map, so the order in which parameters are reported does not matter, and a repeated name
// keeps its last value. Values stay as the reported text, such as "0x400".
std::map<std::string, std::string> Filters() {
  std::map<std::string, std::string> filters;
  EXPECT_EQ(IPCZAFControlFilterList(
                [](char* name, char* value, void* context) {
                  (*static_cast<std::map<std::string, std::string>*>(context))[name] = value;
                  return 0;
                },
                &filters, nullptr),
            0u);
  return filters;
}

// GetKMXVolumes hands back an array that the caller frees with std::free. A count of 0 gives
// false.
bool Listed(const std::string& name) {
  volume_list_entry_s* entries = nullptr;
  int count = 0;
  EXPECT_EQ(GetKMXVolumes(nullptr, &entries, &count), 0u);
  bool found = false;
  for (int i = 0; i < count; ++i) found = found || name == entries[i].name;
  std::free(entries);
  return found;
}

TEST_F(SimTest, ExclusionListsAndActions) {
  EXPECT_EQ(ExclusionLists(), (Lists{{"ZSPARE", 2}, {"ZPOOL1", 4}}));
  // Asking only for ZAF_LIST_INCLUDED returns just the entry with list 4, so 4 marks included and
  // 2 excluded.
  EXPECT_EQ(ExclusionLists(ZAF_LIST_INCLUDED), (Lists{{"ZPOOL1", 4}}));

  // Taken out of the file service: excluded, and kmxserv no longer lists it.
  char zpool[] = "zpool1", zspare[] = "ZSPARE", nope[] = "NOPE";
  // The expected lists below show ZPOOL1, so the lowercase name still finds the volume.
  EXPECT_EQ(IPCZAFControlAction(nullptr, ZAF_ACTION_REMOVE, zpool), 0u);
  // ZPOOL1 moves from list 4 to list 2 and is now reported ahead of ZSPARE.
  EXPECT_EQ(ExclusionLists(), (Lists{{"ZPOOL1", 2}, {"ZSPARE", 2}}));
  EXPECT_FALSE(Listed("ZPOOL1"));

  // Given back and mounted: included, listed and mounted.
  EXPECT_EQ(IPCZAFControlAction(nullptr, ZAF_ACTION_CREATE | ZAF_ACTION_MOUNT, zspare), 0u);
  EXPECT_EQ(ExclusionLists(), (Lists{{"ZPOOL1", 2}, {"ZSPARE", 4}}));
  ASSERT_TRUE(Listed("ZSPARE"));
  std::unique_ptr<volume_information_version_3_, decltype(&std::free)> info(
      static_cast<volume_information_version_3_*>(GetVolumeInformation(zspare, 3)), &std::free);
  ASSERT_NE(info, nullptr);
  // Both bits must be set: the volume is mounted and is also a storage volume.
  EXPECT_EQ(info->status, VOLUME_STATUS_MOUNTED | VOLUME_STATUS_ZAF);

  // An unknown name is refused with 152, the code that kmxadm reports as "no such volume".
  EXPECT_EQ(IPCZAFControlAction(nullptr, ZAF_ACTION_REMOVE, nope), 152u);
}

TEST_F(SimTest, MountPointOfAStorageVolume) {
  char zpool[] = "ZPOOL1", data_[] = "DATA";
  // Filled with "x" beforehand so that the later check shows a refused call empties the buffer.
  char mountPoint[ZAF_MOUNT_POINT_SIZE] = "x";
  EXPECT_EQ(IPCZAFControlActionGetMountPoint(nullptr, zpool, mountPoint), 0u);
  EXPECT_EQ(std::string(mountPoint), data + "/zaf/zpool1");
  // DATA is a directory volume and not a storage volume, so it has no mount point and is refused.
  EXPECT_EQ(IPCZAFControlActionGetMountPoint(nullptr, data_, mountPoint), 152u);
  EXPECT_STREQ(mountPoint, "");
}

TEST_F(SimTest, FilterParameters) {
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(Filters(), (Map{{"maxEvents", "0x400"}, {"scanDepth", "0x4"}}));
  EXPECT_EQ(IPCZAFControlFilterSet(nullptr, "scanDepth", 255), 0u);
  EXPECT_EQ(IPCZAFControlFilterSet(nullptr, "newOne", 1), 0u);
  // The value 255 comes back as "0xff", and an unknown name is added rather than refused.
  EXPECT_EQ(Filters(), (Map{{"maxEvents", "0x400"}, {"newOne", "0x1"}, {"scanDepth", "0xff"}}));
  EXPECT_EQ(IPCZAFControlFilterReset(nullptr), 0u);
  // A reset restores both defaults and drops the added parameter.
  EXPECT_EQ(Filters(), (Map{{"maxEvents", "0x400"}, {"scanDepth", "0x4"}}));
  EXPECT_EQ(IPCZAFControlFilterOff(nullptr), 0u);
  EXPECT_EQ(Filters(), Map{});
}

}  // namespace
