// The server's SET parameters: the numbered table of names, lookups in both directions, and
// the copy of one value into the record of all values.
#include <cstring>

#include "kmx/set_params.h"
#include "xml/reply_walk.h"

const kmx_set_conf_map_entry_t kmx_set_conf_map[KMX_SET_CONF_MAP_ENTRIES] = {
    {KMX_CONF_START, "KMX_CONF_START"},
    {KMX_CONF_MAXIMUM_CACHED_FILES_PER_SUBDIRECTORY, "MAXIMUM_CACHED_FILES_PER_SUBDIRECTORY"},
    {KMX_CONF_MAXIMUM_CACHED_FILES_PER_VOLUME, "MAXIMUM_CACHED_FILES_PER_VOLUME"},
    {KMX_CONF_MAXIMUM_CACHED_SUBDIRECTORIES_PER_VOLUME, "MAXIMUM_CACHED_SUBDIRECTORIES_PER_VOLUME"},
    {KMX_CONF_MAXIMUM_LAZY_CLOSE_FILES, "MAXIMUM_LAZY_CLOSE_FILES"},
    {KMX_CONF_LOG_CACHE_STATISTICS, "LOG_CACHE_STATISTICS"},
    {KMX_CONF_LOG_MEMORY_STATISTICS, "LOG_MEMORY_STATISTICS"},
    {KMX_CONF_LOG_LOCK_STATISTICS, "LOG_LOCK_STATISTICS"},
    {KMX_CONF_LOG_QUINTARA_ERRORS, "LOG_QUINTARA_ERRORS"},
    {KMX_CONF_OPLOCK_SUPPORT_LEVEL, "OPLOCK_SUPPORT_LEVEL"},
    {KMX_CONF_KEEP_ZAF_FILE_DELETOR_IDS, "KEEP_ZAF_FILE_DELETOR_IDS"},
    {KMX_CONF_CROSS_PROTOCOL_LOCKS, "CROSS_PROTOCOL_LOCKS"},
    {KMX_CONF_EXECUTE_ATTRIBUTE_SUPPORT, "EXECUTE_ATTRIBUTE_SUPPORT"},
    {KMX_CONF_SENDFILE_SUPPORT, "SENDFILE_SUPPORT"},
    {KMX_CONF_SHIFT_MODIFIED_SHADOW_FILES, "SHIFT_MODIFIED_SHADOW_FILES"},
    {KMX_CONF_SHIFT_ACCESSED_SHADOW_FILES, "SHIFT_ACCESSED_SHADOW_FILES"},
    {KMX_CONF_SHIFT_DAYS_SINCE_LAST_ACCESS, "SHIFT_DAYS_SINCE_LAST_ACCESS"},
    {KMX_CONF_FIRST_WATCHDOG_PACKET, "FIRST_WATCHDOG_PACKET"},
    {KMX_CONF_DISABLE_BROADCAST, "DISABLE_BROADCAST"},
    {KMX_CONF_SYNC_TRUSTEES_TO_ZAF_AT_VOLUME_MOUNT, "SYNC_TRUSTEES_TO_ZAF_AT_VOLUME_MOUNT"},
    {KMX_CONF_VOLUME_EMPTY_WARN_USERS, "VOLUME_EMPTY_WARN_USERS"},
    {KMX_CONF_VOLUME_LOW_WARN_USERS, "VOLUME_LOW_WARN_USERS"},
    {KMX_CONF_VOLUME_LOW_WARNING_THRESHOLD, "VOLUME_LOW_WARNING_THRESHOLD"},
    {KMX_CONF_VOLUME_LOW_WARNING_RESET_THRESHOLD, "VOLUME_LOW_WARNING_RESET_THRESHOLD"},
    {KMX_CONF_VOLUME_GONE_WARN_USERS, "VOLUME_GONE_WARN_USERS"},
    {KMX_CONF_COMMIT_FILE, "COMMIT_FILE"},
    {KMX_CONF_DUPLICATE_SHADOW_FILE_ACTION, "DUPLICATE_SHADOW_FILE_ACTION"},
    {KMX_CONF_DUPLICATE_SHADOW_FILE_BROADCAST, "DUPLICATE_SHADOW_FILE_BROADCAST"},
    {KMX_CONF_REPLICATE_PRIMARY_TREE_TO_SHADOW, "REPLICATE_PRIMARY_TREE_TO_SHADOW"},
    {KMX_CONF_AUDITING_SUPPORT, "AUDITING_SUPPORT"},
    {KMX_CONF_CONCURRENT_ASYNC_REQUESTS, "CONCURRENT_ASYNC_REQUESTS"},
    {KMX_CONF_ADDITIONAL_SSG_THREADS, "ADDITIONAL_SSG_THREADS"},
    {KMX_CONF_LOCK_RANGE_MASK, "LOCK_RANGE_MASK"},
    {KMX_CONF_KMX_TCP_KEEPALIVE_INTERVAL, "KMX_TCP_KEEPALIVE_INTERVAL"},
    {KMX_CONF_KMX_KEEPALIVE_INTERVAL, "KMX_KEEPALIVE_INTERVAL"},
    {KMX_CONF_UID_UPDATE_ENABLED, "UID_UPDATE_ENABLED"},
    {KMX_CONF_UID_UPDATE_PERIOD, "UID_UPDATE_PERIOD"},
    {KMX_CONF_LOG_OBJECT_HISTORY, "LOG_OBJECT_HISTORY"},
    {KMX_CONF_CONN_LBUF_POOL_SIZE, "CONN_LBUF_POOL_SIZE"},
    {KMX_CONF_KMX_TRUSTEE_BUILD_WAIT_TIME, "KMX_TRUSTEE_BUILD_WAIT_TIME"},
    {KMX_CONF_KMX_CPU_AFFINITY, "KMX_CPU_AFFINITY"},
    {KMX_CONF_KMX_BYTE_RANGE_LOCK_SPIN_TIME, "KMX_BYTE_RANGE_LOCK_SPIN_TIME"},
    {KMX_CONF_LOCAL_CODE_PAGE, "LOCAL_CODE_PAGE"},
    {KMX_CONF_KMX_FILE_SERVER_NAME, "KMX_FILE_SERVER_NAME"},
    {KMX_CONF_LOG_LEVEL, "LOG_LEVEL"},
    {KMX_CONF_END, nullptr},
};

namespace {

// Copies at most size bytes of text into field, and a terminator when it is shorter.
void CopyText(char* field, size_t size, const char* text) {
  // strnlen stops at size, so a text of size bytes or more fills the whole field with no
  // terminator. With size 8, "ABCDEFGHIJ" copies 8 bytes and leaves the field unterminated, while
  // "AB" copies 2 bytes and writes the terminator at index 2.
  size_t n = ::strnlen(text, size);
  std::memcpy(field, text, n);
  if (n < size) field[n] = '\0';
}

}  // namespace

// The search is a linear, case-sensitive strcmp over the table, and the first match wins. A null
// name or an unknown name yields KMX_CONF_START, which KmxlibCopyServerConfInfo treats as "ignore
// this pair". The entry whose name is null is skipped.
kmx_set_conf_number_t KmxlibConfGetConfNumber(char* name) {
  if (name == nullptr) return KMX_CONF_START;
  for (const kmx_set_conf_map_entry_t& entry : kmx_set_conf_map)
    if (entry.name != nullptr && std::strcmp(entry.name, name) == 0) return entry.number;
  return KMX_CONF_START;
}

// The first entry with this number supplies the name. An unknown number gives null, and so does
// KMX_CONF_END, because its entry's name is null.
const char* KmxlibConfGetConfStr(kmx_set_conf_number_t number) {
  for (const kmx_set_conf_map_entry_t& entry : kmx_set_conf_map)
    if (entry.number == number) return entry.name;
  return nullptr;
}

// The parameter number found for name picks how value is stored: as a double, as one of three text
// fields, or as a 64-bit integer at a slot worked out from the number. Unknown names change
// nothing.
void KmxlibCopyServerConfInfo(kmx_server_config_info_t* info, char* name, char* value) {
  if (info == nullptr || name == nullptr || value == nullptr) return;
  kmx_set_conf_number_t number = KmxlibConfGetConfNumber(name);
  size_t length = std::strlen(value);
  // The xml parsers take an inclusive end pointer, so for "30" the length is 2 and last is value +
  // 1. An empty value never reaches a parser, so last is not used then.
  const char* last = length ? value + length - 1 : value;
  switch (number) {
    case KMX_CONF_START:
    case KMX_CONF_END:
      return;
    case KMX_CONF_UID_UPDATE_PERIOD:
      // An empty value stores 0.0.
      info->uid_update_period = length ? kmx::xml::ParseDouble(value, last) : 0.0;
      return;
    case KMX_CONF_LOCAL_CODE_PAGE:
      CopyText(info->local_code_page, sizeof info->local_code_page, value);
      return;
    case KMX_CONF_KMX_FILE_SERVER_NAME:
      CopyText(info->kmx_file_server_name, sizeof info->kmx_file_server_name, value);
      return;
    case KMX_CONF_LOG_LEVEL:
      // Unlike the two fields above, log_level gets at most size - 1 bytes and then a forced
      // terminator in its last byte. It is therefore always terminated: with a 16-byte field and a
      // 20-character value, 15 bytes are copied and byte 15 becomes '\0'.
      CopyText(info->log_level, sizeof info->log_level - 1, value);
      info->log_level[sizeof info->log_level - 1] = '\0';
      return;
    default: {
      // Parameters 1 to 41 are the record's first 41 values, in number order.
      int64_t parsed = length ? kmx::xml::ParseSigned(value, last, 10) : 0;
      // The byte offset is (number - 1) * 8, so number 1 writes bytes 0 to 7 and number 5 writes
      // bytes 32 to 39. memcpy writes the raw bytes without forming a typed pointer into the
      // record. An empty value stores 0.
      std::memcpy(reinterpret_cast<char*>(info) + (number - 1) * sizeof(int64_t), &parsed,
                  sizeof parsed);
      return;
    }
  }
}
