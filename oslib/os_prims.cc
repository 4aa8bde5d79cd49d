// OS primitives of the network layer over Win32 mutexes and the C heap.
#include "oslib/os_prims.h"

#include <stdlib.h>

#include "oslib/file_io.h"
#include "win32/w32_handles.h"
#include "win32/w32_sync.h"

extern "C" int32_t os_mutex_create(os_mutex **out, const char *, int32_t) {
  if (!out) return -1;
  *out = nullptr;
  os_mutex *m = (os_mutex *)calloc(1, sizeof(os_mutex));
  if (!m) return -1;
  m->handle = CreateMutexA(nullptr, FALSE, nullptr);
  if (!m->handle) {  // never hand out a holder without a mutex
    free(m);
    return -1;
  }
  *out = m;
  return 0;
}

extern "C" int32_t os_mutex_destroy(os_mutex *m) {
  if (!m) return 0;
  CloseHandle(m->handle);
  free(m);
  return 0;
}

extern "C" int32_t os_mutex_lock(os_mutex *m) {
  if (m) WaitForSingleObject(m->handle, INFINITE);
  return 0;
}

extern "C" int32_t os_mutex_unlock(os_mutex *m) {
  if (m) ReleaseMutex(m->handle);
  return 0;
}

extern "C" int32_t os_cond_init(os_cond *cond, const char *) {
  if (cond) *cond = 0;
  return 0;
}

// Never blocks and keeps the mutex: sound only while no program starts a
// second thread that would signal.
extern "C" int32_t os_cond_wait(os_cond *, os_mutex *) { return 0; }
extern "C" int32_t os_cond_signal(os_cond *) { return 0; }
extern "C" int32_t os_cond_destroy(os_cond *) { return 0; }

extern "C" void *os_pool_alloc(int32_t, size_t count) { return calloc(count, 1); }

extern "C" int32_t os_pool_free(int32_t, void *block) {
  if (!block) return -1;
  free(block);
  return 0;
}

extern "C" void os_sleep(uint32_t seconds) { nt_sleep(seconds); }
