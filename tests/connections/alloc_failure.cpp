// The replacement of the malloc family for allocation-failure tests. glibc lets a program
// replace malloc, free, calloc and realloc (and the aligned variants); its own internal calls
// then use them too. Each forwards to glibc's allocator (__libc_*). While a test thread is
// armed, its allocations are counted, the chosen one fails, and the blocks it gets are kept in
// a small table until freed, so that what a call leaves behind can be counted.
#include "connections/alloc_failure.h"

#include <errno.h>
#include <pthread.h>

#include <cstdint>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define KMX_ALLOC_REPLACED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KMX_ALLOC_REPLACED 0
#endif
#endif
#ifndef KMX_ALLOC_REPLACED
#define KMX_ALLOC_REPLACED 1
#endif

#if KMX_ALLOC_REPLACED

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

// Per thread, trivially initialised (no allocation to set it up).
thread_local bool t_armed = false;
thread_local bool t_failing = false;
thread_local bool t_failed = false;
thread_local long t_count = 0;
thread_local long t_failAt = 0;

// Blocks handed out to an armed thread: open addressing, tombstones as 1.
constexpr size_t kSlots = 1 << 16;
uintptr_t g_blocks[kSlots];
long g_live = 0;
bool g_tracking = false;  // any thread armed: frees look in the table
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;

constexpr uintptr_t kEmpty = 0;
constexpr uintptr_t kGone = 1;

size_t Slot(uintptr_t p) { return (p >> 4) * 0x9E3779B97F4A7C15ull >> 48 & (kSlots - 1); }

void Track(void* block) {
  if (block == nullptr) return;
  pthread_mutex_lock(&g_mutex);
  uintptr_t p = reinterpret_cast<uintptr_t>(block);
  for (size_t i = Slot(p), n = 0; n < kSlots; i = (i + 1) & (kSlots - 1), ++n) {
    if (g_blocks[i] == kEmpty || g_blocks[i] == kGone) {
      g_blocks[i] = p;
      ++g_live;
      break;
    }
  }
  pthread_mutex_unlock(&g_mutex);
}

void Untrack(void* block) {
  if (block == nullptr || !__atomic_load_n(&g_tracking, __ATOMIC_ACQUIRE)) return;
  pthread_mutex_lock(&g_mutex);
  uintptr_t p = reinterpret_cast<uintptr_t>(block);
  for (size_t i = Slot(p), n = 0; n < kSlots && g_blocks[i] != kEmpty;
       i = (i + 1) & (kSlots - 1), ++n) {
    if (g_blocks[i] == p) {
      g_blocks[i] = kGone;
      --g_live;
      break;
    }
  }
  pthread_mutex_unlock(&g_mutex);
}

// Counts an allocation of an armed thread; true when this one is to fail.
bool FailThis() {
  if (!t_armed || !t_failing) return false;
  if (++t_count != t_failAt) return false;
  t_failed = true;
  return true;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  if (FailThis()) {
    errno = ENOMEM;
    return nullptr;
  }
  void* p = __libc_malloc(size);
  if (t_armed) Track(p);
  return p;
}

void* calloc(size_t n, size_t size) {
  if (FailThis()) {
    errno = ENOMEM;
    return nullptr;
  }
  void* p = __libc_calloc(n, size);
  if (t_armed) Track(p);
  return p;
}

void* realloc(void* old, size_t size) {
  if (old == nullptr) return malloc(size);
  if (FailThis()) {
    errno = ENOMEM;
    return nullptr;
  }
  void* p = __libc_realloc(old, size);
  if (p == nullptr && size != 0) return nullptr;  // the old block stays as it was
  Untrack(old);
  if (p != nullptr && t_armed) Track(p);
  return p;
}

void free(void* p) {
  Untrack(p);
  __libc_free(p);
}

void* memalign(size_t alignment, size_t size) {
  if (FailThis()) {
    errno = ENOMEM;
    return nullptr;
  }
  void* p = __libc_memalign(alignment, size);
  if (t_armed) Track(p);
  return p;
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"

namespace kmxtest::alloc {

bool Available() { return true; }

void Arm(long failAt) {
  pthread_mutex_lock(&g_mutex);
  std::memset(g_blocks, 0, sizeof g_blocks);
  g_live = 0;
  pthread_mutex_unlock(&g_mutex);
  __atomic_store_n(&g_tracking, true, __ATOMIC_RELEASE);
  t_count = 0;
  t_failAt = failAt;
  t_failed = false;
  t_failing = true;
  t_armed = true;
}

void StopFailing() { t_failing = false; }

void Disarm() {
  t_armed = false;
  t_failing = false;
  __atomic_store_n(&g_tracking, false, __ATOMIC_RELEASE);
}

bool Failed() { return t_failed; }

long Live() {
  pthread_mutex_lock(&g_mutex);
  long live = g_live;
  pthread_mutex_unlock(&g_mutex);
  return live;
}

}  // namespace kmxtest::alloc

#else

namespace kmxtest::alloc {
bool Available() { return false; }
void Arm(long) {}
void StopFailing() {}
void Disarm() {}
bool Failed() { return false; }
long Live() { return 0; }
}  // namespace kmxtest::alloc

#endif
