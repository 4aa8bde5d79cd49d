// The operating-system primitives the network layer is written against:
// mutexes (real, recursive, private to the process, over the stand-in's
// Win32 mutexes so that the fault hook reaches them), condition variables
// (real ones over pthreads: a wait releases the mutex and blocks until a
// signal), memory pools (zero-filled C heap blocks; the pool number is
// ignored) and a sleep.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "win32/w32_types.h"

#include "win32/w32_handles.h"

// The handle and a reference to its mutex, kept for the holder's life, so
// that a lock and an unlock (several per request of the network layer) do
// not look the handle up and count on it each time.
struct os_mutex {
  HANDLE handle;
  w32_handle_ref ref;
};
// A condition: a holder made by os_cond_init. Its gate orders a waiter's
// release of the caller's mutex before any signal can be given, so that a
// signal sent after the waiter let the mutex go is never lost.
struct os_cond_rec;
typedef os_cond_rec *os_cond;

extern "C" {
// 0 and *out set; -1 and *out null when the holder or the mutex cannot be
// made. The name is a label only.
int32_t os_mutex_create(os_mutex **out, const char *name, int32_t unused);
// 0; closes the mutex and frees the holder (null: nothing).
int32_t os_mutex_destroy(os_mutex *m);
// 0, or -1 when the wait or the release fails (a null holder, a release by
// a thread that does not own it). The owner may lock again and unlocks as
// often.
int32_t os_mutex_lock(os_mutex *m);
int32_t os_mutex_unlock(os_mutex *m);

// 0 with a new condition in *cond; -1 (and *cond null) when it cannot be
// made. The name is a label only.
int32_t os_cond_init(os_cond *cond, const char *name);
// The caller holds m once: releases it, blocks until a signal, takes m
// again (as with any condition a wake-up may come without a signal: test
// the awaited state in a loop); 0, or -1 for a null condition or mutex or a failed release or
// re-lock (after a failed release the mutex is still held).
int32_t os_cond_wait(os_cond *cond, os_mutex *m);
// Wakes one waiter (none waiting: nothing); 0, or -1 for a null condition.
int32_t os_cond_signal(os_cond *cond);
// 0; frees the condition and clears *cond (null: nothing). No thread may be
// waiting on it.
int32_t os_cond_destroy(os_cond *cond);

// A zero-filled block of count bytes, or null.
void *os_pool_alloc(int32_t pool, size_t count);
// -1 for null, else frees the block and 0.
int32_t os_pool_free(int32_t pool, void *block);

void os_sleep(uint32_t seconds);
}
