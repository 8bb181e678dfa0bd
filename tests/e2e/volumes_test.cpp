// The volume requests against the simulator: lists over pages, information in each version,
// mount and dismount, create/remove/modify/purge/flush, the read-only switch and the volume
// table control, each on its main path, with its refusal and the state it leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "e2e/sim_fixture.h"
#include "kmxclient.h"

namespace {

using kmxtest::SimTest;

// One row of the plain volume list. The defaulted == compares field by field, so an expected table
// can be written as brace lists.
struct Listed {
  std::string name;
  unsigned status;
  int number;
  bool operator==(const Listed&) const = default;
};

// Fetches the whole list in one call. count starts at -1, so if the call fails without setting it
// the loop runs zero times. entries is released with free() after the rows are copied.
std::vector<Listed> ListAll() {
  volume_list_entry_s* entries = nullptr;
  int count = -1;
  EXPECT_EQ(GetKMXVolumes(nullptr, &entries, &count), 0u);
  std::vector<Listed> out;
  for (int i = 0; i < count; ++i)
    out.push_back({entries[i].name, entries[i].status, entries[i].volumeNumber});
  std::free(entries);
  return out;
}

// Returns a pointer into the given vector, or nullptr when no name matches exactly (case counts).
// The pointer dies with the vector, so callers either keep the vector (CreateListMountRemove holds
// it in list) or use the pointer within the same expression.
const Listed* Find(const std::vector<Listed>& list, const std::string& name) {
  for (const Listed& v : list)
    if (v.name == name) return &v;
  return nullptr;
}

// Wraps the record GetVolumeInformation returns in a unique_ptr that releases it with free().
// Record is only the type the bytes are read as; version 1 is read through the version 2 type
// below. name is taken by value because the call wants a non-const char*.
template <typename Record>
std::unique_ptr<Record, decltype(&std::free)> Info(std::string name, unsigned version) {
  return {static_cast<Record*>(GetVolumeInformation(name.data(), version)), &std::free};
}

// Takes the status from the version 3 record. When no record comes back, the check fails and 0 is
// returned, so a missing volume also reads as not mounted.
unsigned Status(const std::string& name) {
  auto v3 = Info<volume_information_version_3_>(name, 3);
  EXPECT_NE(v3, nullptr) << name;
  return v3 ? v3->status : 0;
}

// The strings are copied because the library calls take a non-const char*.
unsigned Mount(std::string names) { return MountKMXVolume(names.data()); }
unsigned Dismount(std::string names) { return DismountKMXVolume(names.data()); }

// A console request sent as is; the reply's error check result (or the transport's).
unsigned Send(const std::string& request, std::string* reply = nullptr,
              char* errorText = nullptr) {
  // A transport error returns before any body is read. Otherwise the reply is copied out before
  // CheckForError runs, so a caller keeps the text even of a refused request. body is released
  // here on that path.
  unsigned long length = 0;
  char* body = nullptr;
  unsigned rc = IPCServRequest(IPC_REQ_CONSOLE, request.size(), request.data(), &length, &body);
  if (rc != 0) return rc;
  if (reply) reply->assign(body ? body : "", length);
  rc = CheckForError(static_cast<unsigned>(length), body, errorText);
  std::free(body);
  return rc;
}

// The text a builder returns, taken over: Text([&](unsigned* n) { return Build...(n); }).
template <typename Build>
std::string Text(Build&& build) {
  // Copies exactly length bytes rather than stopping at a NUL, then releases the builder's buffer.
  // A null result gives "" and a failed check.
  unsigned length = 0;
  char* text = build(&length);
  EXPECT_NE(text, nullptr);
  std::string s(text ? text : "", text ? length : 0);
  std::free(text);
  return s;
}

TEST_F(SimTest, ListWalksEveryPage) {
  // Four volumes a page: the walk asks twice and keeps the order.
  std::vector<Listed> expected{{"SYS", 0x2, 0},        {"DATA", 0x2, 1},
                               {"ARCHIVE", 0x12, 2},   {"HOME", 0x0, 3},
                               {"ZPOOL1", 0x40000002, 4}};
  // 0x2 is the mounted bit (DATA reads VOLUME_STATUS_MOUNTED elsewhere). ARCHIVE adds the 0x10
  // read-only bit, ZPOOL1 adds the ZAF bit 0x40000000, and HOME at 0 is the one unmounted volume.
  EXPECT_EQ(ListAll(), expected);
}

TEST_F(SimTest, InformationInEveryVersion) {
  char name[] = "DATA";
  // Checks only that each version from 1 through 6 yields some record for a mounted volume, not
  // the record's fields.
  for (unsigned version = 1; version <= 6; ++version) {
    std::unique_ptr<void, decltype(&std::free)> record(GetVolumeInformation(name, version),
                                                       &std::free);
    EXPECT_NE(record, nullptr) << version;
  }
}

TEST_F(SimTest, InformationFields) {
  // Lower-case "data" finds DATA, and the record carries the daemon's upper-case name.
  auto v6 = Info<volume_information_version_6_>("data", 6);
  ASSERT_NE(v6, nullptr);
  EXPECT_STREQ(v6->name, "DATA");
  EXPECT_EQ(v6->volumeNumber, 1);
  EXPECT_EQ(v6->status, VOLUME_STATUS_MOUNTED);
  EXPECT_EQ(std::string(v6->mountPoint), data + "/volumes/data");
  ASSERT_NE(v6->shadow, nullptr);
  EXPECT_EQ(std::string(v6->shadow), data + "/shadows/data");
  EXPECT_EQ(v6->shadowFlags, 1u);
  EXPECT_EQ(v6->connectionCount, 7);
  EXPECT_EQ(v6->clustersPerVolume, 262144u);

  // Version 1 is read through the version 2 type so its shadow field can be checked: null here,
  // while version 2 fills it in.
  auto v1 = Info<volume_information_version_2_>("DATA", 1);
  ASSERT_NE(v1, nullptr);
  EXPECT_EQ(v1->shadow, nullptr);  // version 1 carries no shadow
  auto v2 = Info<volume_information_version_2_>("DATA", 2);
  ASSERT_NE(v2, nullptr);
  ASSERT_NE(v2->shadow, nullptr);

  // ZPOOL1 is the storage-volume case: mounted with the ZAF bit, a nonzero mount point type, a
  // pool name and a GUID.
  auto zaf = Info<volume_information_version_5_>("ZPOOL1", 5);
  ASSERT_NE(zaf, nullptr);
  EXPECT_EQ(zaf->status, VOLUME_STATUS_MOUNTED | VOLUME_STATUS_ZAF);
  EXPECT_NE(zaf->mountPointType, 0);
  EXPECT_STREQ(zaf->poolName, "POOL1");
  EXPECT_STREQ(zaf->volumeGUID, "6f1c2a7e-4b3d-11ee-9a10-0242ac120002");
  EXPECT_EQ(zaf->enabledAttributes, 5u);

  auto v3 = Info<volume_information_version_3_>("HOME", 3);
  ASSERT_NE(v3, nullptr);
  EXPECT_EQ(v3->status, 0u);
  EXPECT_EQ(v3->shadow, nullptr);

  // Refusals: no such volume; a name the request can't carry.
  EXPECT_EQ(Info<volume_information_version_3_>("NOPE", 3), nullptr);
  // The name has seventeen letters, more than the request can carry, so no record comes back.
  EXPECT_EQ(Info<volume_information_version_3_>("ABCDEFGHIJKLMNOPQ", 3), nullptr);
}

TEST_F(SimTest, MountAndDismountChangeTheStatus) {
  EXPECT_EQ(Mount("HOME"), 0u);
  EXPECT_EQ(Status("HOME"), VOLUME_STATUS_MOUNTED);
  EXPECT_EQ(Find(ListAll(), "HOME")->status, VOLUME_STATUS_MOUNTED);
  // "volume home" is taken as naming HOME and refused with 146 because HOME is already mounted.
  EXPECT_EQ(Mount("volume home"), 146u);  // already mounted
  EXPECT_EQ(Mount("NOPE"), 152u);
  EXPECT_EQ(Dismount("HOME"), 0u);
  EXPECT_EQ(Status("HOME"), 0u);
  EXPECT_EQ(Dismount("NOPE"), 152u);
}

TEST_F(SimTest, DismountAllThenMountAll) {
  std::string reply;
  // The request names no volume; the reply lists each volume the daemon dismounted.
  EXPECT_EQ(Send(Text([&](unsigned* n) { return BuildVolumeDismountAllRequest(nullptr, n); }), &reply), 0u);
  std::vector<std::string> names;
  char name[256];
  // The scanner advances position through the reply and returns 0 for each name it writes into
  // name; the first nonzero result ends the walk.
  for (unsigned position = 0;
       ScanVolumeDismountAllReply(reply.data(), static_cast<int>(reply.size()), &position,
                                  name) == 0;)
    names.push_back(name);
  // HOME is absent because it was not mounted to begin with.
  EXPECT_EQ(names, (std::vector<std::string>{"SYS", "DATA", "ARCHIVE", "ZPOOL1"}));
  for (const Listed& v : ListAll()) EXPECT_EQ(v.status & VOLUME_STATUS_MOUNTED, 0u) << v.name;

  EXPECT_EQ(Send(Text([&](unsigned* n) { return BuildVolumeMountAllRequest(nullptr, n); }), &reply), 0u);
  names.clear();
  for (unsigned position = 0;
       ScanVolumeMountAllReply(reply.data(), static_cast<int>(reply.size()), &position, name) ==
       0;)
    names.push_back(name);
  // Mount-all names all five volumes, HOME included, and afterwards every listed volume is
  // mounted.
  EXPECT_EQ(names.size(), 5u);
  for (const Listed& v : ListAll()) EXPECT_NE(v.status & VOLUME_STATUS_MOUNTED, 0u) << v.name;
}

TEST_F(SimTest, CreateListMountRemove) {
  std::string path = data + "/volumes/new";
  // The folder must exist before the create; CreateRefusals shows 2 when it does not.
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  char name[32] = "vol1";
  char errorText[256] = "";
  // With -1 as the last argument, the daemon picks the number. name comes back in upper case.
  ASSERT_EQ(IPCCreateVolume(name, path.data(), nullptr, sizeof errorText, errorText, 0, -1), 0u)
      << errorText;
  EXPECT_STREQ(name, "VOL1");  // the daemon's form of the name
  const Listed* created = nullptr;
  std::vector<Listed> list = ListAll();
  ASSERT_NE(created = Find(list, "VOL1"), nullptr);
  EXPECT_EQ(created->status, 0u);
  // The number is 6 rather than 5 because ZSPARE takes 5 although it is not listed.
  EXPECT_EQ(created->number, 6);  // after ZSPARE, which the bridge holds back

  EXPECT_EQ(Mount("VOL1"), 0u);
  auto v6 = Info<volume_information_version_6_>("VOL1", 6);
  ASSERT_NE(v6, nullptr);
  EXPECT_EQ(v6->status, VOLUME_STATUS_MOUNTED);
  EXPECT_EQ(std::string(v6->mountPoint), path);

  // A mounted volume is not removed; dismounted, it is.
  EXPECT_EQ(RemoveVolume(name, nullptr, sizeof errorText, errorText), 16u);
  EXPECT_STREQ(errorText, "16 volume \"VOL1\" is mounted");
  EXPECT_EQ(Dismount("VOL1"), 0u);
  // name is reset to lower case to show that the remove also writes the upper-case form back.
  std::strcpy(name, "vol1");
  EXPECT_EQ(RemoveVolume(name, nullptr, sizeof errorText, errorText), 0u);
  EXPECT_STREQ(name, "VOL1");
  EXPECT_EQ(Find(ListAll(), "VOL1"), nullptr);
}

TEST_F(SimTest, CreateRefusals) {
  std::string path = data + "/volumes/new";
  char errorText[256] = "";
  char name[32] = "data";
  // path does not exist yet, so the create is refused with 2.
  EXPECT_EQ(IPCCreateVolume(name, path.data(), nullptr, 256, errorText, 0, -1), 2u);  // no folder
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  // With the folder present, the name DATA collides with the existing volume: 17.
  EXPECT_EQ(IPCCreateVolume(name, path.data(), nullptr, 256, errorText, 0, -1), 17u);
  EXPECT_STREQ(errorText, "17 volume \"DATA\" exists");
  std::strcpy(name, "other");
  // A new name with the explicit number 1, which DATA already holds, is also refused with 17.
  EXPECT_EQ(IPCCreateVolume(name, path.data(), nullptr, 256, errorText, 0, 1), 17u);  // number 1
  std::strcpy(name, "nope");
  EXPECT_EQ(RemoveVolume(name, nullptr, 256, errorText), 152u);
}

TEST_F(SimTest, ModifyGrantsAndRevokes) {
  char name[32] = "data";
  char errorText[256] = "";
  unsigned grant = 0;
  // From 0, a second mask of 0x21 gives 0x21. The next call's first mask 0x1 clears that bit and
  // its second mask 0x4 sets a new one: (0x21 & ~0x1) | 0x4 = 0x24.
  EXPECT_EQ(IPCModifyVolume(name, nullptr, 256, errorText, 0, 0x21, &grant), 0u);
  EXPECT_EQ(grant, 0x21u);
  EXPECT_EQ(IPCModifyVolume(name, nullptr, 256, errorText, 0x1, 0x4, &grant), 0u);
  EXPECT_EQ(grant, 0x24u);
  std::strcpy(name, "nope");
  EXPECT_EQ(IPCModifyVolume(name, nullptr, 256, errorText, 0, 1, &grant), 152u);
}

TEST_F(SimTest, PurgeFreesThePurgeableBlocks) {
  auto before = Info<volume_information_version_5_>("SYS", 5);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->purgeableBlocks, 1200u);
  std::string reply;
  char name[32] = "sys";
  // name must be writable: ScanPurgeVolumeReply writes the purged volume's name back into it, here
  // "SYS".
  ASSERT_EQ(Send(Text([&](unsigned* n) { return BuildPurgeVolumeRequest(name, n); }), &reply), 0u);
  EXPECT_EQ(ScanPurgeVolumeReply(reply.data(), static_cast<int>(reply.size()), name), 0u);
  EXPECT_STREQ(name, "SYS");
  auto after = Info<volume_information_version_5_>("SYS", 5);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->purgeableBlocks, 0u);
  // Purging turns the 1200 purgeable blocks into free clusters one for one, so free clusters grow
  // by exactly 1200.
  EXPECT_EQ(after->freeClusters, before->freeClusters + 1200);

  std::strcpy(name, "nope");
  // No reply is kept; the 152 comes from CheckForError on the reply body.
  EXPECT_EQ(Send(Text([&](unsigned* n) { return BuildPurgeVolumeRequest(name, n); })), 152u);

  ASSERT_EQ(Send(Text([&](unsigned* n) { return BuildFlushVolumesRequest(n); }), &reply), 0u);
  EXPECT_EQ(ScanFlushVolumesReply(reply.data(), static_cast<int>(reply.size())), 0u);
}

TEST_F(SimTest, ReadOnlySwitch) {
  std::string reply;
  char name[32] = "HOME", yes[] = "YES", no[] = "no", message[] = "Disabled write permission";
  // The switch is given "YES" here and lower-case "no" below. The message text comes back inside a
  // <string> element of the reply.
  ASSERT_EQ(Send(Text([&](unsigned* n) { return BuildMakeVolumeReadOnlyRequest(name, yes, message, n); }),
                 &reply),
            0u);
  EXPECT_NE(reply.find("<string>Disabled write permission</string>"), std::string::npos);
  // HOME is not mounted, so its status is only the read-only bit 0x10.
  EXPECT_EQ(Status("HOME"), 0x10u);
  ASSERT_EQ(Send(Text([&](unsigned* n) { return BuildMakeVolumeReadOnlyRequest(name, no, message, n); })), 0u);
  EXPECT_EQ(Status("HOME"), 0u);
  std::strcpy(name, "NOPE");
  EXPECT_EQ(Send(Text([&](unsigned* n) { return BuildMakeVolumeReadOnlyRequest(name, yes, message, n); })),
            152u);
}

TEST_F(SimTest, VolumeTableControl) {
  unsigned result = 99;
  char errorText[600] = "";
  char name[] = "DATA", nope[] = "NOPE";
  // The call itself returns 0 even for an unknown volume; each outcome arrives in result, here 152
  // for NOPE. A null name is accepted as well.
  EXPECT_EQ(IPCVolumeTableControl(1, name, &result, errorText), 0u);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(IPCVolumeTableControl(1, nullptr, &result, errorText), 0u);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(IPCVolumeTableControl(1, nope, &result, errorText), 0u);
  EXPECT_EQ(result, 152u);
}

}  // namespace
