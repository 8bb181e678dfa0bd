// libkmxutil: utility functions of the file service that the client library calls.
#pragma once

#include <dirent.h>
#include <stdint.h>
#include <sys/stat.h>

#define KMXUTIL_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Called for each entry a shadow move leaves behind: number is the errno that kept it (0
// when no move was tried: a link or special file), entry and status describe it (status may
// be null when it couldn't be read), path is its full path on the shadow, text2 the path it
// would have had under the primary, text3 null, last 1. A non-zero result stops the walk and
// becomes the move's result.
typedef int (*ShadowMoveCallback)(void* context, int number, struct dirent* entry,
                                  struct stat* status, const char* path, const char* text2,
                                  const char* text3, int last);

// Moves every regular file of the shadow tree to the same relative path under the primary
// tree, creating directories as needed; the shadow's directories stay and are not counted.
// The walk is depth-first and follows no links, on either side. A file is never replaced:
// the move is a rename that refuses an existing target, or, between file systems, a copy to
// a temporary name beside the target that is synced and linked into place before the source
// is removed; a failed move leaves both sides as they were. Every entry left (target there,
// move failed, link, special file, unreadable directory) adds 1 to *remaining and is handed
// to callback (may be null). *moved receives the files moved. flags must be 0.
// 0; EINVAL for a null root, non-zero flags or the same tree on both sides; the errno when
// a root can't be opened; or the callback's non-zero result.
KMXUTIL_API int shadowMoveAll(void* context, int flags, const char* shadowRoot,
                              const char* primaryRoot, ShadowMoveCallback callback,
                              uint64_t* remaining, uint64_t* moved);

#ifdef __cplusplus
}
#endif
