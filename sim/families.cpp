// Every family of requests the simulator serves. A new family is a file of its own with one
// Family (its verb table) and a line here.
#include "sim/verbs.h"

namespace kmxsim {

extern const Family kVolumeFamily;
extern const Family kConnectionFamily;
extern const Family kShadowFamily;
extern const Family kClusterFamily;
extern const Family kSecurityFamily;
extern const Family kTrusteeFamily;
extern const Family kBridgeControlFamily;
extern const Family kServerStatusFamily;
extern const Family kArticleFamily;
extern const Family kBridgeDiagnosticFamily;

std::span<const Family* const> Families() {
  static const Family* const kAll[] = {
      &kVolumeFamily,
      &kConnectionFamily,
      &kShadowFamily,
      &kClusterFamily,
      &kSecurityFamily,
      &kTrusteeFamily,
      &kServerStatusFamily,
      &kBridgeControlFamily,
      &kBridgeDiagnosticFamily,
      &kArticleFamily,
  };
  return kAll;
}

}  // namespace kmxsim
