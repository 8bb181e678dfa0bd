// libkmxutil: utility functions of the file service that the client library calls.
#pragma once

#include <dirent.h>
#include <stdint.h>
#include <sys/stat.h>
#include <time.h>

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

// ---- Name patterns.

// 0 when name matches pattern, else 1 (also for a null text). The pattern language, on UTF-8
// texts and case-sensitive, with no special rule for a leading dot: "*" any run of characters,
// "?" one character (a byte that doesn't start a well-formed sequence counts as one), "[...]"
// one character of the class: single characters and ranges "a-z" by code point, "!" or "^"
// first negates it, "]" first is taken literally; "\" takes the next character literally
// (also inside a class); a "[" without its "]" is an ordinary character. The match is one
// forward pass that backs up only to the last "*": no pattern makes it slow.
KMXUTIL_API int WildMatchUTF8(const char* pattern, const char* name);

// ---- The inventory filter.

// Size of each block the filter keeps its data in.
#define KMXUTIL_INVENTORY_BLOCK_SIZE 240
// A key limit that turns the key off.
#define KMXUTIL_FILTER_KEY_OFF 0xFFFFFFFFu
// filterMode bit: one key that passes suffices (else every key that is on must pass).
#define KMXUTIL_FILTER_ANY 0x1u

// Prepares a time key's block: the ages are counted back from now.
KMXUTIL_API void InitializeInventroyAccessData(time_t now, void* block);
// Prepares the size key's block.
KMXUTIL_API void InitializeInventorySizeData(void* block);

// 0 when the file passes, else 1. Keys 1, 2, 3 pass when the file's access, modification,
// change time lies at least that many days (86400 seconds each) before the block's time; the
// size key when the size in kilobytes, rounded up, is at least its limit. A limit of
// KMXUTIL_FILTER_KEY_OFF turns a key off; with no key on every file passes. A null status
// never passes.
KMXUTIL_API int ApplyMultiKeyScanFilter(uint32_t key1Limit, void* key1Block, uint32_t key2Limit,
                                        void* key2Block, uint32_t key3Limit, void* key3Block,
                                        uint32_t sizeLimit, void* sizeBlock, uint32_t filterMode,
                                        const struct stat* status);

#ifdef __cplusplus
}
#endif
