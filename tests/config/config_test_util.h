// Shared bits of the configuration tests: a fresh folder per test and file modes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "kmxclient.h"
#include "support/isolation.h"

namespace kmxtest {

inline int ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A test with its own folder under the private /tmp and a configuration file path in it.
class ConfFolder : public testing::Test {
 protected:
  void SetUp() override {
    dir = TempDir("kmxconf");
    ASSERT_FALSE(dir.empty());
    conf = dir + "/kmxserv.conf";
  }

  std::string dir;
  std::string conf;
};

}  // namespace kmxtest
