// The main of every test binary: private namespaces first, then GoogleTest.
#include <gtest/gtest.h>

#include <cstdio>
#include <csignal>

#include "support/isolation.h"

int main(int argc, char** argv) {
  std::string why = kmxtest::EnterPrivateNamespaces();
  if (!why.empty()) {
    std::fprintf(stderr, "cannot isolate the tests from the host: %s\n", why.c_str());
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
