// Mutexes and critical sections of the Win32 stand-in.
#include "win32/w32_sync.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "win32/w32_core.h"
#include "win32/w32_handles.h"
#include "win32/w32_process.h"

namespace {

// The owner word is the whole lock: a free mutex is taken with one
// compare-and-swap and given back with one store, and only a thread that
// finds it owned goes to the condition variable. A waiter counts itself in
// `waiters` before it tries the owner word again, and a releaser reads
// `waiters` after it cleared the owner word (both sequentially consistent),
// so either the waiter sees the mutex free or the releaser sees the waiter
// and wakes it under `mu`; no wake-up is lost.
struct mutex_obj {
  std::atomic<DWORD> owner{0};  // thread id of the owner, 0 when free
  DWORD count = 0;              // times the owner has taken it (the owner's alone)
  std::atomic<DWORD> waiters{0};  // threads in the slow road of a wait
  std::mutex mu;
  std::condition_variable cv;
};

BOOL mutex_close(void *p) {
  delete (mutex_obj *)p;
  return TRUE;
}

bool try_take(mutex_obj *m, DWORD me) {
  DWORD free_word = 0;
  return m->owner.compare_exchange_strong(free_word, me);
}

DWORD mutex_wait(void *p, DWORD ms) {
  mutex_obj *m = (mutex_obj *)p;
  DWORD me = w32_current_thread_id();
  // Only this thread ever stores its own id there.
  if (m->owner.load(std::memory_order_relaxed) == me) {
    m->count++;
    return WAIT_OBJECT_0;
  }
  if (!try_take(m, me)) {
    if (ms == 0) return WAIT_TIMEOUT;
    std::unique_lock<std::mutex> g(m->mu);
    m->waiters.fetch_add(1);
    auto got_it = [m, me] { return try_take(m, me); };
    bool got = true;
    if (ms == INFINITE) m->cv.wait(g, got_it);
    else got = m->cv.wait_for(g, std::chrono::milliseconds(ms), got_it);
    m->waiters.fetch_sub(1);
    if (!got) return WAIT_TIMEOUT;
  }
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
    m->owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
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

namespace {

BOOL release(void *p) {
  mutex_obj *m = (mutex_obj *)p;
  if (m->owner.load(std::memory_order_relaxed) != w32_current_thread_id()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  if (--m->count == 0) {
    m->owner.store(0);
    // The wake-up is a system call's worth of work: made only when a
    // thread is waiting. Taking mu orders it after a waiter that counted
    // itself but has not blocked yet: that one sees the free owner word.
    if (m->waiters.load() > 0) {
      { std::lock_guard<std::mutex> g(m->mu); }
      m->cv.notify_one();
    }
  }
  return TRUE;
}

// A held reference of another kind is the caller's fault; it is refused
// as a look-up of the wrong kind would be.
bool held_mutex(const w32_handle_ref &r, HANDLE h) {
  if (r.kind() == W32_KIND_MUTEX && r.open(h)) return true;
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

}  // namespace

extern "C" BOOL ReleaseMutex(HANDLE mutex) {
  if (W32_FAULT("ReleaseMutex")) return FALSE;
  w32_handle_ref r = w32_handle_get(mutex, W32_KIND_MUTEX);
  if (!r) return FALSE;
  return release(r.obj());
}

BOOL w32_mutex_release_held(const w32_handle_ref &r, HANDLE h) {
  if (W32_FAULT("ReleaseMutex")) return FALSE;
  if (!held_mutex(r, h)) return FALSE;
  return release(r.obj());
}

DWORD w32_mutex_wait_held(const w32_handle_ref &r, HANDLE h, DWORD ms) {
  if (W32_FAULT("WaitForSingleObject")) return WAIT_FAILED;
  if (!held_mutex(r, h)) return WAIT_FAILED;
  // The uncontended take, as mutex_wait makes it, without the call through
  // the ops table; a contended one goes there and waits.
  mutex_obj *m = (mutex_obj *)r.obj();
  DWORD me = w32_current_thread_id();
  if (m->owner.load(std::memory_order_relaxed) == me) {
    m->count++;
    return WAIT_OBJECT_0;
  }
  if (try_take(m, me)) {
    m->count = 1;
    return WAIT_OBJECT_0;
  }
  return mutex_wait(m, ms);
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
