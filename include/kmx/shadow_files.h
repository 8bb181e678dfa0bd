// Shadow file operations: listing and moving files between primary and shadow, resource shift.
//
// The resource shift asks kmxserv to move one file of a volume paired with a shadow tree to
// the other side. The file operations walk the primary or the shadow tree of such a volume,
// pick files by name pattern and filter, and list them or shift them one by one. Their
// status texts go to the exported buffer spare; a report stream and a progress file are the
// caller's. One operation at a time per process: spare, globalResultsCode and the volume
// record behind primaryRoot/shadowRoot are process-wide.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "kmx/export.h"
#include "kmx/logger.h"

// ---- Resource shift

// Moves the file at path (inside the volume) to the shadow (direction 0) or the primary side
// (1); any other direction asks only where it lies. *location (may be null) receives 0 when
// the reply names the shadow side, 1 for the primary side; it is written only when the reply
// holds "resource". 0; 22 for a null text, a text holding "<" (nothing is sent), an empty
// reply or a missing envelope, verb or "resource"; 12 without memory; the transport's code;
// the daemon's error result inside "resource"; 2 when "resource" names neither side.
// errorTextSize and errorText are not used (errorText is left untouched). With a logger the
// texts are dumped and failures logged. Sent on the library socket name.
KMX_API unsigned int IPCShiftResource(char* volumeName, char* path, int direction,
                                      Logger* logger, unsigned long errorTextSize,
                                      char* errorText, unsigned int* location);

// ---- File operations

// operationCode values.
constexpr int KMX_MUR_LIST_PRIMARY = 1;
constexpr int KMX_MUR_LIST_SECONDARY = 2;
constexpr int KMX_MUR_MOVE_TO_SECONDARY = 4;
constexpr int KMX_MUR_MOVE_TO_PRIMARY = 8;

// Size of spare, and of the path buffer of the walk.
constexpr size_t KMX_MUR_TEXT_SIZE = 2048;
constexpr size_t KMX_MUR_PATH_SIZE = 4096;
// Directories below the walked root that are entered, at most.
constexpr int KMX_MUR_MAX_DEPTH = 512;

// The caller's request.
struct kmx_mur_op_info_s {
  char volumeName[32];     // the volume, as the daemon names it (terminated within the field)
  char namePattern[4096];  // WildMatchUTF8 pattern; empty means "*" (written into the record)
  int32_t operationCode;   // KMX_MUR_...
  uint32_t filterMode;     // handed to the filter unchanged (bit 0x1: one key suffices)
  char reserved[4096];
  uint64_t filterFlags;    // 0x1, 0x2, 0x4: the access, modification, change time keys
  uint64_t timeLimit;      // days, for every enabled time key
  uint64_t sizeLimit;      // kilobytes; 0 means none
  char* primaryRoot;       // set by the call: the volume's mount point
  char* shadowRoot;        // set by the call: the volume's shadow path
};
static_assert(offsetof(kmx_mur_op_info_s, namePattern) == 32);
static_assert(offsetof(kmx_mur_op_info_s, operationCode) == 4128);
static_assert(offsetof(kmx_mur_op_info_s, filterMode) == 4132);
static_assert(offsetof(kmx_mur_op_info_s, reserved) == 4136);
static_assert(offsetof(kmx_mur_op_info_s, filterFlags) == 8232);
static_assert(offsetof(kmx_mur_op_info_s, timeLimit) == 8240);
static_assert(offsetof(kmx_mur_op_info_s, sizeLimit) == 8248);
static_assert(offsetof(kmx_mur_op_info_s, primaryRoot) == 8256);
static_assert(offsetof(kmx_mur_op_info_s, shadowRoot) == 8264);
static_assert(sizeof(kmx_mur_op_info_s) == 8272);

// The caller's totals. A call clears the first three; the moved totals only grow.
struct kmx_mur_op_stats_s {
  uint64_t matchingFiles;   // files that passed name and filter
  uint64_t totalFiles;      // non-directory entries seen
  uint64_t usedKilobytes;   // sizes of the files handled, each rounded up to kilobytes
  uint64_t movedFiles;
  uint64_t movedKilobytes;
};
static_assert(sizeof(kmx_mur_op_stats_s) == 40);

extern "C" {
// The last status or report text (always terminated; longer texts are cut).
KMX_API extern char spare[KMX_MUR_TEXT_SIZE];
// The result of the last failed move. Never reset here: clear it before a call.
KMX_API extern int globalResultsCode;
}

// What the walk does with a matching file. 0, or a failure that is logged and passed over.
typedef int (*MurOperationAction)(kmx_mur_op_info_s* info, kmx_mur_op_stats_s* stats,
                                  struct dirent* entry, struct stat* status, char* fullPath,
                                  FILE* progressFile, FILE* reportStream);

// Lists or moves the files of the volume info->volumeName that match info->namePattern and
// the filter; the report goes to reportStream, the moved totals to progressFile (both may be
// null). Leaves the library socket name set to "/tmp/.kmxserv" (the shifts use it) and
// info->primaryRoot/shadowRoot pointing at the volume's paths until the next call. 0 (also
// when single files failed); 22 for a null record or an unterminated name or pattern; 1017
// without volume information; 1002 without a shadow; 1016 for another operation; the errno
// when the walked root can't be opened.
KMX_API unsigned int KmxlibMurOperationOnFiles(FILE* progressFile, FILE* reportStream,
                                               kmx_mur_op_info_s* info,
                                               kmx_mur_op_stats_s* stats);

// Walks root depth-first (links to directories are not entered, at most KMX_MUR_MAX_DEPTH
// levels, never "/media") and calls action for each file that matches. otherRoot is not
// read. 0, or the errno when root can't be opened (22 for a null argument).
KMX_API unsigned int PerformMurOperationOnFiles(kmx_mur_op_info_s* info,
                                                kmx_mur_op_stats_s* stats, char* root,
                                                char* otherRoot, FILE* progressFile,
                                                FILE* reportStream, MurOperationAction action);

// The part of fullPath after root when fullPath begins with root, else null (also for a root
// of KMX_MUR_PATH_SIZE bytes or more).
KMX_API char* MakeRelativePath(char* root, char* fullPath);

// directory receives relativePath without its last strlen(fileName) characters (so it keeps
// the final "/") when that fits directorySize; otherwise it is left empty.
KMX_API void RemoveFileName(char* relativePath, char* fileName, char* directory,
                            int directorySize);
