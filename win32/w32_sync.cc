// Mutexes and critical sections of the Win32 stand-in.
#include "win32/w32_sync.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "win32/w32_core.h"
#include "win32/w32_handles.h"
#include "win32/w32_process.h"

namespace {

struct mutex_obj {
  std::mutex mu;
  std::condition_variable cv;
  DWORD owner = 0;  // thread id of the owner, 0 when free
  DWORD count = 0;  // times the owner has taken it
  DWORD waiters = 0;  // threads blocked in a wait for it (under mu)
};

BOOL mutex_close(void *p) {
  delete (mutex_obj *)p;
  return TRUE;
}

DWORD mutex_wait(void *p, DWORD ms) {
  mutex_obj *m = (mutex_obj *)p;
  DWORD me = GetCurrentThreadId();
  std::unique_lock<std::mutex> g(m->mu);
  if (m->owner == me) {
    m->count++;
    return WAIT_OBJECT_0;
  }
  auto free_now = [m] { return m->owner == 0; };
  if (!free_now()) {
    m->waiters++;
    bool got = true;
    if (ms == INFINITE) m->cv.wait(g, free_now);
    else got = m->cv.wait_for(g, std::chrono::milliseconds(ms), free_now);
    m->waiters--;
    if (!got) return WAIT_TIMEOUT;
  }
  m->owner = me;
  m->count = 1;
  return WAIT_OBJECT_0;
}

const w32_handle_ops k_mutex_ops = {"mutex", mutex_close, mutex_wait, nullptr, nullptr};

}  // namespace

extern "C" HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initial_owner, LPCSTR name) {
  (void)sa;
  (void)name;
  if (W32_FAULT("CreateMutexA")) return nullptr;
  mutex_obj *m = new (std::nothrow) mutex_obj;
  if (!m) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (initial_owner) {
    m->owner = GetCurrentThreadId();
    m->count = 1;
  }
  HANDLE h = w32_handle_add(W32_KIND_MUTEX, &k_mutex_ops, m);
  if (!h) {
    delete m;
    return nullptr;
  }
  SetLastError(0);
  return h;
}

extern "C" BOOL ReleaseMutex(HANDLE mutex) {
  if (W32_FAULT("ReleaseMutex")) return FALSE;
  w32_handle_ref r = w32_handle_get(mutex, W32_KIND_MUTEX);
  if (!r) return FALSE;
  mutex_obj *m = (mutex_obj *)r.obj();
  std::unique_lock<std::mutex> g(m->mu);
  if (m->owner != GetCurrentThreadId()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  if (--m->count == 0) {
    m->owner = 0;
    // The wake-up is a system call's worth of work: made only when a
    // thread is waiting.
    bool wake = m->waiters > 0;
    g.unlock();
    if (wake) m->cv.notify_one();
  }
  return TRUE;
}

extern "C" DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
  if (W32_FAULT("WaitForSingleObject")) return WAIT_FAILED;
  w32_handle_ref r = w32_handle_get(h, W32_KIND_ANY);
  if (!r) return WAIT_FAILED;
  if (!r.ops()->wait) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return r.ops()->wait(r.obj(), ms);
}

extern "C" void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->mu, &a);
  pthread_mutexattr_destroy(&a);
}

extern "C" void EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(&cs->mu); }

extern "C" void LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(&cs->mu); }

extern "C" void DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(&cs->mu); }
