// OS primitives of the network layer over Win32 mutexes and the C heap.
#include "oslib/os_prims.h"

#include <pthread.h>
#include <stdlib.h>

#include <new>

#include "oslib/file_io.h"
#include "win32/w32_handles.h"
#include "win32/w32_sync.h"

extern "C" int32_t os_mutex_create(os_mutex **out, const char *, int32_t) {
  if (!out) return -1;
  *out = nullptr;
  os_mutex *m = new (std::nothrow) os_mutex{};
  if (!m) return -1;
  m->handle = CreateMutexA(nullptr, FALSE, nullptr);
  if (m->handle) m->ref = w32_handle_get(m->handle, W32_KIND_MUTEX);
  if (!m->ref) {  // never hand out a holder without a mutex
    if (m->handle) CloseHandle(m->handle);
    delete m;
    return -1;
  }
  *out = m;
  return 0;
}

extern "C" int32_t os_mutex_destroy(os_mutex *m) {
  if (!m) return 0;
  CloseHandle(m->handle);
  delete m;  // drops the reference: the mutex is freed here
  return 0;
}

extern "C" int32_t os_mutex_lock(os_mutex *m) {
  if (!m) return -1;
  return w32_mutex_wait_held(m->ref, m->handle, INFINITE) == WAIT_OBJECT_0 ? 0 : -1;
}

extern "C" int32_t os_mutex_unlock(os_mutex *m) {
  if (!m) return -1;
  return w32_mutex_release_held(m->ref, m->handle) ? 0 : -1;
}

struct os_cond_rec {
  pthread_mutex_t gate;
  pthread_cond_t cv;
};

extern "C" int32_t os_cond_init(os_cond *cond, const char *) {
  if (!cond) return -1;
  *cond = nullptr;
  os_cond_rec *c = (os_cond_rec *)calloc(1, sizeof(os_cond_rec));
  if (!c) return -1;
  if (pthread_mutex_init(&c->gate, nullptr) != 0) {
    free(c);
    return -1;
  }
  if (pthread_cond_init(&c->cv, nullptr) != 0) {
    pthread_mutex_destroy(&c->gate);
    free(c);
    return -1;
  }
  *cond = c;
  return 0;
}

// The gate is taken before the caller's mutex is released and given up
// only inside pthread_cond_wait: a signaller, who takes the gate, can then
// signal only once this thread is really waiting.
extern "C" int32_t os_cond_wait(os_cond *cond, os_mutex *m) {
  if (!cond || !*cond || !m) return -1;
  os_cond_rec *c = *cond;
  pthread_mutex_lock(&c->gate);
  if (!w32_mutex_release_held(m->ref, m->handle)) {
    pthread_mutex_unlock(&c->gate);
    return -1;
  }
  pthread_cond_wait(&c->cv, &c->gate);
  pthread_mutex_unlock(&c->gate);
  return w32_mutex_wait_held(m->ref, m->handle, INFINITE) == WAIT_OBJECT_0 ? 0 : -1;
}

extern "C" int32_t os_cond_signal(os_cond *cond) {
  if (!cond || !*cond) return -1;
  os_cond_rec *c = *cond;
  pthread_mutex_lock(&c->gate);
  pthread_cond_signal(&c->cv);
  pthread_mutex_unlock(&c->gate);
  return 0;
}

extern "C" int32_t os_cond_destroy(os_cond *cond) {
  if (!cond || !*cond) return 0;
  pthread_cond_destroy(&(*cond)->cv);
  pthread_mutex_destroy(&(*cond)->gate);
  free(*cond);
  *cond = nullptr;
  return 0;
}

extern "C" void *os_pool_alloc(int32_t, size_t count) { return calloc(count, 1); }

extern "C" int32_t os_pool_free(int32_t, void *block) {
  if (!block) return -1;
  free(block);
  return 0;
}

extern "C" void os_sleep(uint32_t seconds) { nt_sleep(seconds); }
