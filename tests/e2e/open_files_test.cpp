// Open files and locks against the simulator: the volume walk page by page, one connection's
// files on a volume, the locks on a file, releasing a connection's locks and closing a file,
// each read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "e2e/sim_fixture.h"
#include "kmxclient.h"

namespace {

using kmxtest::SimTest;

// One entry of the volume walk: the connection's station number, its user name and the names of
// the files it holds open on that volume. The defaulted == lets a test compare a whole entry in
// one check.
struct Holder {
  int station;
  std::string user;
  std::vector<std::string> files;
  bool operator==(const Holder&) const = default;
};

// Reads `count` NUL-terminated strings laid end to end in one buffer. Each step moves past a
// string and its terminator, so "a\0bc\0" with count 2 gives {"a", "bc"}. A count of 0 gives an
// empty vector, and the buffer must hold at least `count` strings.
std::vector<std::string> Names(const char* packed, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i, packed += std::strlen(packed) + 1) names.push_back(packed);
  return names;
}

// `volume` is taken by value so that .data() yields the mutable char* the call wants. The
// captureless lambda converts to a plain function pointer and reaches the vector through the
// context argument. The walk's result is returned as is: 0 here, 152 for an unknown volume.
unsigned Walk(std::string volume, std::vector<Holder>* holders) {
  return GetVolumeOpenFiles(
      volume.data(),
      [](ConnOpenFileInfo* entry, void* context) {
        static_cast<std::vector<Holder>*>(context)->push_back(
            {entry->stationNumber, entry->userName,
             Names(entry->openFiles, entry->openFilesCount)});
        return 0;
      },
      nullptr, holders);
}

// Uses EXPECT rather than ASSERT because ASSERT cannot return from a function that yields a value.
// Stations come back in walk order.
std::vector<int> Stations(const std::string& volume) {
  std::vector<Holder> holders;
  EXPECT_EQ(Walk(volume, &holders), 0u);
  std::vector<int> stations;
  for (const Holder& h : holders) stations.push_back(h.station);
  return stations;
}

// Each lock becomes one pair. The file can be named either by its host path or as VOLUME:path, as
// the test below shows.
std::vector<std::pair<unsigned, unsigned>> Locks(std::string file) {
  std::vector<std::pair<unsigned, unsigned>> locks;  // station, access rights
  EXPECT_EQ(GetFileLockInfo(
                file.data(),
                [](FileLockInfo* entry, void* context) {
                  static_cast<std::vector<std::pair<unsigned, unsigned>>*>(context)->emplace_back(
                      entry->stationNumber, entry->accessRights);
                  return 0;
                },
                nullptr, &locks),
            0u);
  return locks;
}

TEST_F(SimTest, OpenFilesOfAVolume) {
  std::vector<Holder> holders;
  ASSERT_EQ(Walk("DATA", &holders), 0u);
  ASSERT_EQ(holders.size(), 5u);
  EXPECT_EQ(holders[1], (Holder{2, "CN=alice.OU=sales.O=demo",
                                {"sales/q3/forecast.ods", "sales/q3/customers.odb",
                                 "sales/templates/offer.odt"}}));
  // Walk order is 1, 2, 3, 4, 9, which is why holders[1] above is station 2.
  EXPECT_EQ(Stations("DATA"), (std::vector<int>{1, 2, 3, 4, 9}));
  EXPECT_EQ(Stations("HOME"), std::vector<int>{});
  holders.clear();
  EXPECT_EQ(Walk("NOPE", &holders), 152u);
}

TEST_F(SimTest, OpenFilesOfOneConnection) {
  std::vector<std::string> seen;
  auto collect = [](ConnOpenFileInfo* entry, char* volume, void* context) {
    auto* out = static_cast<std::vector<std::string>*>(context);
    for (const std::string& name : Names(entry->openFiles, entry->openFilesCount))
      out->push_back(std::string(volume) + ":" + name);
    return 0;
  };
  // The call takes a char*, so the volume name lives in a writable array.
  char zpool[] = "ZPOOL1";
  EXPECT_EQ(GetConnVolumeOpenFiles(4, zpool, collect, nullptr, &seen), 0u);
  EXPECT_EQ(seen, std::vector<std::string>{"ZPOOL1:projects/alpha/design.odg"});
  seen.clear();
  EXPECT_EQ(GetConnVolumeOpenFiles(6, zpool, collect, nullptr, &seen), 0u);  // holds none there
  EXPECT_TRUE(seen.empty());
}

TEST_F(SimTest, LocksReleasedAndFileClosed) {
  const std::string forecast = data + "/volumes/data/sales/q3/forecast.ods";
  // Stations 2 and 3 hold it open; only station 2 locks it.
  EXPECT_EQ(Locks(forecast), (std::vector<std::pair<unsigned, unsigned>>{{2, 3}}));
  EXPECT_EQ(Locks("DATA:sales/q3/forecast.ods").size(), 1u);
  // After station 2's locks are released the file has no lock at all. Station 3 still has it open
  // but never locked it.
  EXPECT_EQ(CloseConnectionLocksRequest(2, nullptr), 0u);
  EXPECT_TRUE(Locks(forecast).empty());
  // A station with no connection gets 3.
  EXPECT_EQ(CloseConnectionLocksRequest(99, nullptr), 3u);

  std::string path = forecast;
  EXPECT_EQ(CloseFileRequest(path.data(), nullptr), 0u);
  std::vector<Holder> holders;
  ASSERT_EQ(Walk("DATA", &holders), 0u);
  // Closing the file drops it for every holder. Station 3 leaves the walk, and station 2's entry
  // keeps its other two files in their order.
  EXPECT_EQ(Stations("DATA"), (std::vector<int>{1, 2, 4, 9}));  // station 3 held only that one
  EXPECT_EQ(holders[1].files,
            (std::vector<std::string>{"sales/q3/customers.odb", "sales/templates/offer.odt"}));
  path = forecast;
  EXPECT_EQ(CloseFileRequest(path.data(), nullptr), 2u);  // not open any more
}

}  // namespace
