// The server's SET parameters: read them all at once, write one by name or number.
//
// kmxserv has 44 SET parameters, numbered 1 to 44 in kmx_set_conf_map. KmxlibGetServerConfig
// reads every value (and two log levels) into one record; KmxlibSetServerConfig writes one.
// Both send SET commands to kmxserv on "/tmp/.kmxserv": they set the library socket name on
// entry and clear it before they return. The configuration file is not touched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kmx/export.h"

// Parameter numbers. KMX_CONF_START is the table's start marker, KMX_CONF_END its end; neither
// is a parameter.
enum kmx_set_conf_number_t : int32_t {
  KMX_CONF_START = 0,
  KMX_CONF_MAXIMUM_CACHED_FILES_PER_SUBDIRECTORY = 1,
  KMX_CONF_MAXIMUM_CACHED_FILES_PER_VOLUME = 2,
  KMX_CONF_MAXIMUM_CACHED_SUBDIRECTORIES_PER_VOLUME = 3,
  KMX_CONF_MAXIMUM_LAZY_CLOSE_FILES = 4,
  KMX_CONF_LOG_CACHE_STATISTICS = 5,
  KMX_CONF_LOG_MEMORY_STATISTICS = 6,
  KMX_CONF_LOG_LOCK_STATISTICS = 7,
  KMX_CONF_LOG_QUINTARA_ERRORS = 8,
  KMX_CONF_OPLOCK_SUPPORT_LEVEL = 9,
  KMX_CONF_KEEP_ZAF_FILE_DELETOR_IDS = 10,
  KMX_CONF_CROSS_PROTOCOL_LOCKS = 11,
  KMX_CONF_EXECUTE_ATTRIBUTE_SUPPORT = 12,
  KMX_CONF_SENDFILE_SUPPORT = 13,
  KMX_CONF_SHIFT_MODIFIED_SHADOW_FILES = 14,
  KMX_CONF_SHIFT_ACCESSED_SHADOW_FILES = 15,
  KMX_CONF_SHIFT_DAYS_SINCE_LAST_ACCESS = 16,
  KMX_CONF_FIRST_WATCHDOG_PACKET = 17,
  KMX_CONF_DISABLE_BROADCAST = 18,
  KMX_CONF_SYNC_TRUSTEES_TO_ZAF_AT_VOLUME_MOUNT = 19,
  KMX_CONF_VOLUME_EMPTY_WARN_USERS = 20,
  KMX_CONF_VOLUME_LOW_WARN_USERS = 21,
  KMX_CONF_VOLUME_LOW_WARNING_THRESHOLD = 22,
  KMX_CONF_VOLUME_LOW_WARNING_RESET_THRESHOLD = 23,
  KMX_CONF_VOLUME_GONE_WARN_USERS = 24,
  KMX_CONF_COMMIT_FILE = 25,
  KMX_CONF_DUPLICATE_SHADOW_FILE_ACTION = 26,
  KMX_CONF_DUPLICATE_SHADOW_FILE_BROADCAST = 27,
  KMX_CONF_REPLICATE_PRIMARY_TREE_TO_SHADOW = 28,
  KMX_CONF_AUDITING_SUPPORT = 29,
  KMX_CONF_CONCURRENT_ASYNC_REQUESTS = 30,
  KMX_CONF_ADDITIONAL_SSG_THREADS = 31,
  KMX_CONF_LOCK_RANGE_MASK = 32,
  KMX_CONF_KMX_TCP_KEEPALIVE_INTERVAL = 33,
  KMX_CONF_KMX_KEEPALIVE_INTERVAL = 34,
  KMX_CONF_UID_UPDATE_ENABLED = 35,
  KMX_CONF_UID_UPDATE_PERIOD = 36,
  KMX_CONF_LOG_OBJECT_HISTORY = 37,
  KMX_CONF_CONN_LBUF_POOL_SIZE = 38,
  KMX_CONF_KMX_TRUSTEE_BUILD_WAIT_TIME = 39,
  KMX_CONF_KMX_CPU_AFFINITY = 40,
  KMX_CONF_KMX_BYTE_RANGE_LOCK_SPIN_TIME = 41,
  KMX_CONF_LOCAL_CODE_PAGE = 42,
  KMX_CONF_KMX_FILE_SERVER_NAME = 43,
  KMX_CONF_LOG_LEVEL = 44,
  KMX_CONF_END = 45,
};

// One entry of the table: the number and the parameter's name ("LOG_LEVEL" for 44).
struct kmx_set_conf_map_entry_t {
  kmx_set_conf_number_t number;
  const char* name;
};
static_assert(sizeof(kmx_set_conf_map_entry_t) == 16);
static_assert(offsetof(kmx_set_conf_map_entry_t, name) == 8);

// Entries of kmx_set_conf_map: the start marker "KMX_CONF_START", the 44 parameters in number
// order, and an end entry with a null name.
#define KMX_SET_CONF_MAP_ENTRIES 46

// Sizes of the text fields of kmx_server_config_info_t.
#define KMX_CONF_CODE_PAGE_SIZE 64
#define KMX_CONF_SERVER_NAME_SIZE 64
#define KMX_CONF_LEVEL_SIZE 32

// Longest value KmxlibSetServerConfig sends.
#define KMX_SET_VALUE_MAX 128

// Every SET parameter's value, and the log levels of the storage bridge and the console tool.
// The 41 numbers are the parameters 1 to 41 in number order. Text fields: LOCAL_CODE_PAGE and
// KMX_FILE_SERVER_NAME hold up to 64 characters (a value of 64 characters or more fills the
// field and has no terminator); the three levels hold up to 31 characters and a terminator.
struct kmx_server_config_info_t {
  int64_t maximum_cached_files_per_subdirectory;
  int64_t maximum_cached_files_per_volume;
  int64_t maximum_cached_subdirectories_per_volume;
  int64_t maximum_lazy_close_files;
  int64_t log_cache_statistics;
  int64_t log_memory_statistics;
  int64_t log_lock_statistics;
  int64_t log_quintara_errors;
  int64_t oplock_support_level;
  int64_t keep_zaf_file_deletor_ids;
  int64_t cross_protocol_locks;
  int64_t execute_attribute_support;
  int64_t sendfile_support;
  int64_t shift_modified_shadow_files;
  int64_t shift_accessed_shadow_files;
  int64_t shift_days_since_last_access;
  int64_t first_watchdog_packet;
  int64_t disable_broadcast;
  int64_t sync_trustees_to_zaf_at_volume_mount;
  int64_t volume_empty_warn_users;
  int64_t volume_low_warn_users;
  int64_t volume_low_warning_threshold;
  int64_t volume_low_warning_reset_threshold;
  int64_t volume_gone_warn_users;
  int64_t commit_file;
  int64_t duplicate_shadow_file_action;
  int64_t duplicate_shadow_file_broadcast;
  int64_t replicate_primary_tree_to_shadow;
  int64_t auditing_support;
  int64_t concurrent_async_requests;
  int64_t additional_ssg_threads;
  int64_t lock_range_mask;
  int64_t kmx_tcp_keepalive_interval;
  int64_t kmx_keepalive_interval;
  int64_t uid_update_enabled;
  double uid_update_period;
  int64_t log_object_history;
  int64_t conn_lbuf_pool_size;
  int64_t kmx_trustee_build_wait_time;
  int64_t kmx_cpu_affinity;
  int64_t kmx_byte_range_lock_spin_time;
  char local_code_page[KMX_CONF_CODE_PAGE_SIZE];
  char kmx_file_server_name[KMX_CONF_SERVER_NAME_SIZE];
  char log_level[KMX_CONF_LEVEL_SIZE];
  char kmx2zaf_log_level[KMX_CONF_LEVEL_SIZE];  // the storage bridge's log ("kmx2zaf.log")
  char kmxcon_log_level[KMX_CONF_LEVEL_SIZE];   // the console tool's log ("kmxcon.log")
};
static_assert(sizeof(kmx_server_config_info_t) == 552);
static_assert(offsetof(kmx_server_config_info_t, uid_update_period) == 35 * 8);
static_assert(offsetof(kmx_server_config_info_t, kmx_byte_range_lock_spin_time) == 40 * 8);
static_assert(offsetof(kmx_server_config_info_t, local_code_page) == 328);
static_assert(offsetof(kmx_server_config_info_t, kmx_file_server_name) == 392);
static_assert(offsetof(kmx_server_config_info_t, log_level) == 456);
static_assert(offsetof(kmx_server_config_info_t, kmx2zaf_log_level) == 488);
static_assert(offsetof(kmx_server_config_info_t, kmxcon_log_level) == 520);

extern "C" {

// The numbered parameter names (read-only).
KMX_API extern const kmx_set_conf_map_entry_t kmx_set_conf_map[KMX_SET_CONF_MAP_ENTRIES];

}  // extern "C"

// The number of the parameter named exactly (case-sensitive) name; 0 when none is (as for
// "KMX_CONF_START" and a null name).
KMX_API kmx_set_conf_number_t KmxlibConfGetConfNumber(char* name);

// The name of the entry numbered number ("KMX_CONF_START" for 0); null for the end entry and
// any number outside the table.
KMX_API const char* KmxlibConfGetConfStr(kmx_set_conf_number_t number);

// Stores the value text into the field of the parameter named name: numbers 1 to 35 and 37 to
// 41 as signed decimals (up to the first byte that is no digit), 36 as a floating-point number
// (C locale), 42 and 43 as text of up to 64 characters, 44 up to 31 characters and terminated.
// An unknown name, "KMX_CONF_START" or a null argument changes nothing.
KMX_API void KmxlibCopyServerConfInfo(kmx_server_config_info_t* info, char* name, char* value);

extern "C" {

// Fills info with every parameter kmxserv lists (a browse SET command), the storage bridge's
// log level (a logger request for "kmx2zaf.log") and the console tool's level (/sbin/kmxcon).
// Parameters the reply doesn't list, and entries whose name or value is over 4095 characters,
// leave their fields as they were. 0; 22 for a null info (nothing sent) or a reply without
// its envelope, "set" or "logger", or a storage bridge level of more than 31 characters; 12
// when a request can't be written; the transport's code; a reply's error result; 1 when the
// console tool can't be started. The first failure ends the call.
KMX_API unsigned int KmxlibGetServerConfig(kmx_server_config_info_t* info);

// Sets parameter number to value (an empty value reads the parameter instead). 0; 22 for a
// null value or a number that is no parameter (0, 45 and beyond, negative), or a reply without
// its envelope or "set"; 261 for a value of more than 128 characters; 12 when the request
// can't be written; the transport's code or the reply's error result. Nothing is sent when the
// arguments are refused.
KMX_API unsigned int KmxlibSetServerConfig(kmx_set_conf_number_t number, char* value);

}  // extern "C"
