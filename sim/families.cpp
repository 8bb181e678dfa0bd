// Every family of requests the simulator serves. A new family is a file of its own with one
// Family (its verb table) and a line here.
#include "sim/verbs.h"

namespace kmxsim {

extern const Family kVolumeFamily;
extern const Family kConnectionFamily;
extern const Family kBridgeControlFamily;

std::span<const Family* const> Families() {
  static const Family* const kAll[] = {
      &kVolumeFamily,
      &kConnectionFamily,
      &kBridgeControlFamily,
  };
  return kAll;
}

}  // namespace kmxsim
