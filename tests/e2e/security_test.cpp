// The security policy against the simulator through the management calls: the enforcement
// states, the server's MFA, encryption and cipher settings, enforcement on a volume with its
// outcomes, and the details report that shows what changed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e/sim_fixture.h"
#include "kmxclient.h"

namespace {

using kmxtest::SimTest;

struct States {
  unsigned encryption = 99, mfa = 99;
};

States Read() {
  States s;
  KmxlibGetServerSecurityConf(&s.encryption, &s.mfa);
  return s;
}

using Details = std::unique_ptr<KmxSecDetails_s, decltype(&KmxlibFreeSecurityDetails)>;

Details Report() {
  KmxSecDetails_s* details = nullptr;
  EXPECT_EQ(KmxlibGetSecurityDetails(&details, 1), 0u);
  return {details, &KmxlibFreeSecurityDetails};
}

const KmxSecResourceDetails_s* Resource(const KmxSecDetails_s& d, const std::string& name) {
  for (int i = 0; i < d.resourceCount; ++i)
    if (name == d.resources[i].name) return &d.resources[i];
  return nullptr;
}

TEST_F(SimTest, ServerSettingsRoundTrip) {
  States s = Read();
  EXPECT_EQ(s.encryption, 1u);  // enabled
  EXPECT_EQ(s.mfa, 0u);

  char enforce[] = "enforce", yes[] = "Yes", high[] = "high";
  EXPECT_EQ(KmxlibChangeKmxServerEncryptSetting(enforce, 48), 0u);
  EXPECT_EQ(KmxlibChangeKmxServerMFASetting(yes, 0), 0u);
  EXPECT_EQ(KmxlibChangeKmxServerCipherStrength(high), 0u);
  s = Read();
  EXPECT_EQ(s.encryption, 3u);  // enforced within a grace time
  EXPECT_EQ(s.mfa, 1u);
  // The states now refuse a second enforcement before anything is sent.
  EXPECT_EQ(KmxlibChangeKmxServerEncryptSetting(enforce, 0), 1004u);
  EXPECT_EQ(KmxlibChangeKmxServerMFASetting(yes, 0), 1005u);

  Details report = Report();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->encryption, 3u);
  EXPECT_EQ(report->enforceMFA, 1u);
  EXPECT_EQ(report->cipherStrength, 3u);
  EXPECT_STREQ(report->encGraceTime, "48");
}

TEST_F(SimTest, VolumeEnforcementOutcomes) {
  char data[] = "DATA", nope[] = "NOPE";
  EXPECT_EQ(KmxlibEnforceEncToVolume(data), 1006u);  // changed
  EXPECT_EQ(KmxlibEnforceEncToVolume(data), 1007u);  // so already
  EXPECT_EQ(KmxlibEnforceEncToVolume(nope), 22u);
  EXPECT_EQ(KmxlibEnforceMFAToVolume(data), 1006u);

  Details report = Report();
  ASSERT_NE(report, nullptr);
  const KmxSecResourceDetails_s* resource = Resource(*report, "DATA");
  ASSERT_NE(resource, nullptr);
  ASSERT_EQ(resource->volumeCount, 1);
  EXPECT_EQ(resource->enforcedFlag, 0x3000);
  EXPECT_EQ(resource->volumes[0].enforcedFlag, 0x3000u);  // encryption on (1), MFA off (0)

  EXPECT_EQ(KmxlibDisableEncToVolume(data), 1006u);
  EXPECT_EQ(KmxlibDisableMFAToVolume(data), 1006u);
  report = Report();
  EXPECT_EQ(Resource(*report, "DATA")->enforcedFlag, 0);

  // With encryption switched off on the server, a volume can't have it.
  char off[] = "disable";
  EXPECT_EQ(KmxlibChangeKmxServerEncryptSetting(off, 0), 0u);
  EXPECT_EQ(KmxlibEnforceEncToVolume(data), 1014u);
}

TEST_F(SimTest, SharesReportPages) {
  char sys[] = "SYS", data[] = "data", archive[] = "ARCHIVE";
  char* names[] = {sys, data, archive};
  KmxSecDetails_s* details = nullptr;
  ASSERT_EQ(KmxlibGetSharesSecurityDetails(3, names, 2, 2, &details), 0u);
  Details owned(details, &KmxlibFreeSecurityDetails);
  EXPECT_EQ(details->totalDataSize, 3u);
  ASSERT_EQ(details->resourceCount, 1);
  EXPECT_STREQ(details->resources[0].name, "ARCHIVE");
}

}  // namespace
