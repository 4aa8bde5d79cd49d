// The operating-system primitives the network layer is written against:
// mutexes (real, recursive, private to the process), condition variables
// (stubs that never block: the system starts no second thread), memory pools
// (zero-filled C heap blocks; the pool number is ignored) and a sleep.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "win32/w32_types.h"

struct os_mutex {
  HANDLE handle;
};
typedef int32_t os_cond;

extern "C" {
// 0 and *out set; -1 and *out null when the holder or the mutex cannot be
// made. The name is a label only.
int32_t os_mutex_create(os_mutex **out, const char *name, int32_t unused);
// 0; closes the mutex and frees the holder (null: nothing).
int32_t os_mutex_destroy(os_mutex *m);
// 0 always; the owner may lock again and unlocks as often.
int32_t os_mutex_lock(os_mutex *m);
int32_t os_mutex_unlock(os_mutex *m);

int32_t os_cond_init(os_cond *cond, const char *name);  // 0; *cond = 0
int32_t os_cond_wait(os_cond *cond, os_mutex *m);       // 0 at once, mutex kept
int32_t os_cond_signal(os_cond *cond);                  // 0
int32_t os_cond_destroy(os_cond *cond);                 // 0

// A zero-filled block of count bytes, or null.
void *os_pool_alloc(int32_t pool, size_t count);
// -1 for null, else frees the block and 0.
int32_t os_pool_free(int32_t pool, void *block);

void os_sleep(uint32_t seconds);
}
