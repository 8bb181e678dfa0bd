// Trustees and inherited rights masks against the simulator: add then list (over more than
// one page), remove then list, set then read a mask, each with its refusal.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "e2e/sim_fixture.h"
#include "kmxclient.h"

namespace {

using kmxtest::SimTest;
using Trustees = std::vector<std::pair<std::string, unsigned long>>;

// Collects every trustee the library reports for one volume and path, in the order the callback
// receives them. The callback appends the DN and rights to the vector passed as context and
// returns 0. A nonzero result from the view call fails the calling test but still returns whatever
// was gathered.
Trustees List(const char* volume, const char* path) {
  Trustees trustees;
  EXPECT_EQ(IPCViewTrustees(
                nullptr, volume, path, nullptr, &trustees,
                [](void* context, const char*, const char*, const char* dn, unsigned long rights) {
                  static_cast<Trustees*>(context)->emplace_back(dn, rights);
                  return 0;
                }),
            0u);
  return trustees;
}

TEST_F(SimTest, TrusteesAddListRemove) {
  char errorText[600] = "";
  // The small scenario starts with no trustees on DATA's "sales".
  EXPECT_EQ(List("DATA", "sales"), Trustees{});
  // Twenty trustees get rights 0x1f through 0x32 (0x1f + 19). A listing then spans more than one
  // page, so the checks below show whether the pages are joined in order.
  for (int i = 0; i < 20; ++i) {  // more than one page of 16
    std::string dn = "CN=user" + std::to_string(i) + ".O=demo";
    // The volume is given in lower case here but listed as "DATA", so adding is expected to accept
    // either case.
    ASSERT_EQ(IPCAddTrustee(nullptr, "data", dn.c_str(), "sales", 0x1f + i, errorText), 0u)
        << errorText;
  }
  Trustees listed = List("DATA", "sales");
  ASSERT_EQ(listed.size(), 20u);
  EXPECT_EQ(listed[0], (std::pair<std::string, unsigned long>{"CN=user0.O=demo", 0x1f}));
  EXPECT_EQ(listed[19], (std::pair<std::string, unsigned long>{"CN=user19.O=demo", 0x1f + 19}));

  EXPECT_EQ(IPCRemoveTrustee(nullptr, "DATA", "CN=user0.O=demo", "sales", errorText), 0u);
  EXPECT_EQ(List("DATA", "sales").size(), 19u);
  // Removing the same trustee a second time is refused with 2.
  EXPECT_EQ(IPCRemoveTrustee(nullptr, "DATA", "CN=user0.O=demo", "sales", errorText), 2u);
  // An unknown volume gives 152, and errorText carries the code followed by the daemon's reason.
  EXPECT_EQ(IPCAddTrustee(nullptr, "NOPE", "CN=x", "sales", 1, errorText), 152u);
  EXPECT_EQ(std::string(errorText), "152 no volume \"NOPE\"");
}

TEST_F(SimTest, InheritedRightsMask) {
  char errorText[600] = "";
  unsigned long mask = 0;
  EXPECT_EQ(IPCViewIRM(nullptr, "DATA", "hr", &mask, errorText), 0u);
  EXPECT_EQ(mask, 0x1fful);  // nothing set: every right flows down
  // After the mask is set to 0x3, a read gives back exactly 0x3, with no default bits left from
  // 0x1ff.
  EXPECT_EQ(IPCModifyIRM(nullptr, "DATA", "hr", 0x3, errorText), 0u);
  EXPECT_EQ(IPCViewIRM(nullptr, "DATA", "hr", &mask, errorText), 0u);
  EXPECT_EQ(mask, 0x3ul);
  // An unknown volume is refused with 152, as with trustees.
  EXPECT_EQ(IPCModifyIRM(nullptr, "NOPE", "hr", 0x3, errorText), 152u);
}

}  // namespace
