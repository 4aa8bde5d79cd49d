// Mutexes and critical sections of the Win32 stand-in. Both are recursive as
// on Win32: the owning thread may take them again and must release them as
// often as it took them.
#pragma once
#include <pthread.h>

#include "win32/w32_types.h"

typedef struct _CRITICAL_SECTION {
  pthread_mutex_t mu;  // a recursive mutex
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

extern "C" {
// A mutex private to the process. A name is accepted and not shared: every
// call makes a new mutex. Null on failure.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initial_owner, LPCSTR name);
// FALSE with ERROR_NOT_OWNER when the calling thread does not own it.
BOOL ReleaseMutex(HANDLE mutex);
// WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with the last error set.
DWORD WaitForSingleObject(HANDLE h, DWORD ms);

void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
}

// WaitForSingleObject and ReleaseMutex on the mutex handle h for a caller
// that already holds a reference to it (taken with w32_handle_get(h,
// W32_KIND_MUTEX) and kept): the same results, last errors and fault hooks,
// without a look-up and a count per call. A closed h fails with
// ERROR_INVALID_HANDLE as it does there.
class w32_handle_ref;
DWORD w32_mutex_wait_held(const w32_handle_ref &r, HANDLE h, DWORD ms);
BOOL w32_mutex_release_held(const w32_handle_ref &r, HANDLE h);
