// Server configuration files (/etc/opt/tarvex/kmxserv.conf, /etc/opt/tarvex/kmx2zaf.conf):
// key lines, the server-name line, volume and shadow-volume lines, and the small file-system
// helpers the administration tools use beside them.
//
// File syntax: text lines read in pieces of at most 511 characters (the rest of a longer line
// is handled as a line of its own); words are runs of non-white-space characters; a line whose
// first word begins with "#" or ";" is a comment; a key line is "KEY VALUE [more words]".
// Every write and every delete leaves the file with mode 0644. Nothing here takes a lock:
// callers that edit a file from several threads serialise their edits with config_file_mutex.
#pragma once

#include <pthread.h>

#include "kmx/export.h"

// The server's own configuration file, for the server-name operations.
#define KMXSERV_CONF_FILE "/etc/opt/tarvex/kmxserv.conf"
// The storage bridge's configuration file (same syntax).
#define KMX2ZAF_CONF_FILE "/etc/opt/tarvex/kmx2zaf.conf"

// Longest word or path a configuration reader hands back, terminator included. The name,
// path and word buffers of the volume and shadow-volume readers must hold this many bytes.
constexpr int KMX_CONF_WORD_SIZE = 512;

// Option bits of a volume line, as returned by ReadVolumeConfigFileByIndex.
constexpr unsigned int KMX_CONF_VOLUME_ARCHIVE_BIT = 0x1000;       // "Enable_Archive_Bit"
constexpr unsigned int KMX_CONF_VOLUME_INHERIT_POSIX = 0x2000;     // "Inherit_POSIX_Permissions"

// Result of an append or delete whose text could not be written (all bits set).
constexpr unsigned int KMX_CONF_WRITE_FAILED = 0xFFFFFFFFu;

// A process-wide mutex for callers that edit configuration files from several threads.
extern "C" KMX_API pthread_mutex_t config_file_mutex;

// Results of the readers and editors: 0 success, 2 the file (or an edit's temporary file)
// could not be opened, 22 a required argument is null, 61 no such line, 90 the caller's buffer
// is too small (the size needed, value length plus one, is stored in *valueSize and the buffer
// is left unchanged). Files are opened in append mode, so a missing file is created empty.

// 0 with *exists = 1 when the file can be opened for reading and writing, else 2 with
// *exists = 0 (22 for a null argument).
KMX_API unsigned int ConfigFileExists(const char* path, int* exists);

// The second word of the first non-comment line whose first word is key (case counts).
// Without such a line, defaultValue (when given) is returned like a found value.
KMX_API unsigned int ReadConfigFileValue(const char* path, const char* key, char* value,
                                         int* valueSize, const char* defaultValue);

// The fifth word of the first line "KMX FILE SERVER NAME <name>" (key words in any case) of
// /etc/opt/tarvex/kmxserv.conf; a line of the four key words alone gives an empty name. The
// first argument is not used.
KMX_API unsigned int ReadConfigFileServerNameValue(const char* unused, char* value,
                                                   int* valueSize);

// Drops every server-name line of /etc/opt/tarvex/kmxserv.conf. 0 or 2.
KMX_API unsigned int DeleteConfigFileServerNameValue();

// Append one line of two to five words at the end of the file. The third word is written in
// double quotes when it holds a space (cut to 511 characters, quotes included). 0, 2, 22 for a
// null path or word or a word holding a line feed, or KMX_CONF_WRITE_FAILED when the line could
// not be written. The file's mode is 0644 afterwards either way.
KMX_API unsigned int WriteConfigFileValue(const char* path, const char* key, const char* value);
KMX_API unsigned int WriteConfigFileValue2(const char* path, const char* key, const char* word2,
                                           const char* word3);
KMX_API unsigned int WriteConfigFileValue3(const char* path, const char* key, const char* word2,
                                           const char* word3, const char* word4);
KMX_API unsigned int WriteConfigFileValue4(const char* path, const char* key, const char* word2,
                                           const char* word3, const char* word4,
                                           const char* word5);

// Drops the non-comment lines that begin (after white space) with key, in any case and as a
// prefix; with a value, only those whose next word is the value (in any case). The surviving
// lines go to "<path>.tmp", which then replaces the file in one step. 0, 2, 22 for a null path
// or a null or empty key, or KMX_CONF_WRITE_FAILED when the surviving lines could not be
// written (the file is then left as it was).
KMX_API unsigned int DeleteConfigFileValue(const char* path, const char* key, const char* value);

// chmod(path, 0644): 0, or -1 with errno set.
KMX_API int changeConfFilePermission(const char* path);
// Mode 0644 on kmxserv.conf, and on kmx2zaf.conf when that file is there.
KMX_API void InitChangeConfFilePermission();

// Creates the directory path, the file with text unless it exists (mode 0644), and a symbolic
// link to the file unless something is at the link path. 0 or an errno value.
KMX_API int SetupLogRotateControlFile(const char* directory, const char* file, const char* link,
                                      const char* text);

// 1 when the paths are equal or one continues the other with "/", else 0.
KMX_API int path_check(const char* a, const char* b);
// Creates every directory of the path (mode 0 means 0777); existing directories are accepted.
// 0, or -1 with errno set (20 when an inner component is not a directory, 17 when the last
// one exists and is not a directory).
KMX_API int make_path(const char* path, unsigned int mode);
// make_path with mode 0744: 0 or the errno value.
KMX_API int MakeLinuxPath(const char* path);

// The index'th (from 0) volume line "VOLUME <name> <path> [options]": its name, its path (in
// double quotes when it holds spaces; volumePath may be null) and its option bits (flags may be
// null). Buffers hold KMX_CONF_WORD_SIZE bytes. 0, 2, 22 for a null path or name, 61 when there
// are not more than index volume lines.
KMX_API unsigned int ReadVolumeConfigFileByIndex(const char* path, unsigned int index, char* name,
                                                 char* volumePath, unsigned int* flags);

// The index'th shadow-volume line "SHADOW_VOLUME <name> <path> [word4 [word5]]". shadowPath,
// word4 and word5 may be null; a word the line lacks leaves its buffer unchanged. Buffers hold
// KMX_CONF_WORD_SIZE bytes. Results as ReadVolumeConfigFileByIndex.
KMX_API unsigned int ParseShadowVolumeConfigFileByIndex(const char* path, unsigned int index,
                                                        char* name, char* shadowPath, char* word4,
                                                        char* word5);

// 0 when the path is a directory fit to be a shadow root, 22 when it is not a directory or lies
// on the storage file system itself, -1 with errno set when its status can't be read.
KMX_API int verify_shadow_root(const char* path);
