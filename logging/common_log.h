// The Logger of the connection request families, set by EnableCommonClientLog.
#pragma once

#include "kmx/logger.h"

namespace kmx {

// The common client log, or null while their logging is off.
Logger* CommonClientLog();

}  // namespace kmx
