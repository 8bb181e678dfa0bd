// The library's build stamp: date, time and version, fixed when the library is built.
#include "kmx/server.h"

#ifndef KMX_PROJECT_VERSION
#define KMX_PROJECT_VERSION "unknown"
#endif

namespace {

// The ten characters of the prefix come first; tools look for them in the binary.
constexpr char kPrefix[] = "VeRsIoN = ";
char kStamp[] = "VeRsIoN = " __DATE__ " " __TIME__ " " KMX_PROJECT_VERSION;
static_assert(sizeof kPrefix - 1 == 10);

}  // namespace

char* changes_log_version = kStamp;

// From the library's own text: a caller that points changes_log_version elsewhere can't make
// this read past a shorter text.
const char* get_changes_log_version(void) { return kStamp + sizeof kPrefix - 1; }
