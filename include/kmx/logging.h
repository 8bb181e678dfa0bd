// Log level control: a one-word command language that changes the process-wide Logger.
//
// Commands (case-insensitive, leading whitespace skipped):
//   NOTHING ERROR WARNING INFO DEBUG DUMP ALL/EVERYTHING (also with a LEVEL prefix)
//   DEFAULT (file output), SYSLOG (syslog output; ProcessLogLevelWOLogging only),
//   LIMIT=<bytes> / LOG_MAXIMUM_FILE_SIZE=<bytes> (4095 or more), TIMESTAMP / LOG_TIMESTAMPS
//   (accepted), RESET (truncate the log file), MODE=TRUNCATE and MODE=BACKUP (accepted).
#pragma once

#include "kmx/export.h"
#include "kmx/logger.h"

extern "C" {

// Applies one command, matching whole keywords, and writes what it changes to the log.
// 0 when the command was recognised, 1 when it is empty or blank, 22 when it is unknown.
KMX_API int ProcessLogLevel(char* command);
// As ProcessLogLevel, silently; also accepts any non-empty beginning of a keyword ("inf",
// "d" for DEBUG) and knows SYSLOG.
KMX_API int ProcessLogLevelWOLogging(char* command);
// Name of the current level: "NOTHING" ... "EVERYTHING", "unknown" outside 0 to 6.
KMX_API const char* ConvertLogLevelToString(void);

}  // extern "C"

// Sets the Logger (a Logger*) used by the connection request families; null switches their
// logging off.
KMX_API void EnableCommonClientLog(void* logger);
