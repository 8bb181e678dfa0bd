// The resource shift's reply scan, apart from the exchange so that it can be fuzzed alone.
#pragma once

namespace kmx::shadow {

// Where the reply says the file lies: *location (may be null) 0 for the shadow side, 1 for
// the primary side, written once "resource" is found. 0; 22 for an empty reply or a missing
// envelope, "shift" or "resource"; the daemon's error result inside "resource"; 2 when it
// names neither side.
unsigned int ScanShiftReply(char* reply, int length, unsigned int* location);

}  // namespace kmx::shadow
