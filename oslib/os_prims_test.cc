#include "oslib/os_prims.h"

#include <gtest/gtest.h>

#include <thread>

#include "win32/w32_core.h"
#include "win32/w32_handles.h"
#include "win32/w32_sync.h"

namespace {

// Whether another thread could take the mutex right now.
bool free_for_others(os_mutex *m) {
  DWORD r = WAIT_FAILED;
  std::thread t([&] {
    r = WaitForSingleObject(m->handle, 0);
    if (r == WAIT_OBJECT_0) ReleaseMutex(m->handle);
  });
  t.join();
  return r == WAIT_OBJECT_0;
}

}  // namespace

TEST(OsMutex, LocksRecursivelyAndUnlocksAsOften) {
  os_mutex *m = nullptr;
  ASSERT_EQ(os_mutex_create(&m, "asf_global", 0), 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(os_mutex_lock(m), 0);
  EXPECT_EQ(os_mutex_lock(m), 0);
  EXPECT_EQ(os_mutex_unlock(m), 0);
  EXPECT_FALSE(free_for_others(m));
  EXPECT_EQ(os_mutex_unlock(m), 0);
  EXPECT_TRUE(free_for_others(m));
  int before = w32_handle_count(W32_KIND_MUTEX);
  EXPECT_EQ(os_mutex_destroy(m), 0);
  EXPECT_EQ(w32_handle_count(W32_KIND_MUTEX), before - 1);
}

// The holder keeps its mutex for its own life: a handle closed under it
// (by a stray CloseHandle) makes lock and unlock fail instead of reaching
// the object, and the destroy still frees it.
TEST(OsMutex, AHandleClosedUnderTheHolderFailsLockAndUnlock) {
  os_mutex *m = nullptr;
  ASSERT_EQ(os_mutex_create(&m, "asf_assoc", 0), 0);
  int before = w32_handle_count(W32_KIND_MUTEX);
  ASSERT_EQ(os_mutex_lock(m), 0);
  EXPECT_TRUE(CloseHandle(m->handle));
  EXPECT_EQ(w32_handle_count(W32_KIND_MUTEX), before - 1);
  EXPECT_EQ(os_mutex_unlock(m), -1);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_EQ(os_mutex_lock(m), -1);
  EXPECT_EQ(os_mutex_destroy(m), 0);
}

TEST(OsMutex, NamesAreLabelsOnly) {
  os_mutex *a = nullptr, *b = nullptr;
  ASSERT_EQ(os_mutex_create(&a, "asf_assoc", 0), 0);
  ASSERT_EQ(os_mutex_create(&b, "asf_assoc", 0), 0);
  os_mutex_lock(a);
  EXPECT_TRUE(free_for_others(b));  // the same label is another mutex
  os_mutex_unlock(a);
  os_mutex_destroy(a);
  os_mutex_destroy(b);
}

TEST(OsMutex, CreateFailsWithoutAHolderWhenTheMutexCannotBeMade) {
  w32_fault_arm("CreateMutexA", 1, ERROR_NOT_ENOUGH_MEMORY);
  os_mutex *m = (os_mutex *)0x1;
  EXPECT_EQ(os_mutex_create(&m, "slglobal_lock", 0), -1);
  EXPECT_EQ(m, nullptr);
  w32_fault_clear();
}

TEST(OsCond, AWaitReleasesTheMutexAndBlocksUntilSignalled) {
  os_cond c = nullptr;
  ASSERT_EQ(os_cond_init(&c, "cv"), 0);
  ASSERT_NE(c, nullptr);
  os_mutex *m = nullptr;
  ASSERT_EQ(os_mutex_create(&m, "m", 0), 0);
  int ready = 0;
  bool woke_with_mutex = false;
  std::thread waiter([&] {
    os_mutex_lock(m);
    while (!ready) ASSERT_EQ(os_cond_wait(&c, m), 0);
    woke_with_mutex = !free_for_others(m);
    os_mutex_unlock(m);
  });
  // The flag changes under the mutex: a waiter that has not looked yet sees
  // it, one that waits has released the mutex and gets the signal.
  os_mutex_lock(m);
  ready = 1;
  os_mutex_unlock(m);
  EXPECT_EQ(os_cond_signal(&c), 0);
  waiter.join();
  EXPECT_TRUE(woke_with_mutex);
  EXPECT_TRUE(free_for_others(m));
  EXPECT_EQ(os_cond_destroy(&c), 0);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(os_cond_destroy(&c), 0);
  os_mutex_destroy(m);
}

TEST(OsCond, NullsAndAFailedReleaseAreRefused) {
  EXPECT_EQ(os_cond_init(nullptr, "cv"), -1);
  EXPECT_EQ(os_cond_signal(nullptr), -1);
  os_cond c = nullptr;
  ASSERT_EQ(os_cond_init(&c, "cv"), 0);
  os_mutex *m = nullptr;
  ASSERT_EQ(os_mutex_create(&m, "m", 0), 0);
  EXPECT_EQ(os_cond_wait(&c, nullptr), -1);
  // Not holding the mutex: the release fails and nothing blocks.
  EXPECT_EQ(os_cond_wait(&c, m), -1);
  os_cond_destroy(&c);
  os_mutex_destroy(m);
}

TEST(OsMutex, AFailedWaitOrReleaseIsReported) {
  os_mutex *m = nullptr;
  ASSERT_EQ(os_mutex_create(&m, "asf_assoc", 0), 0);
  w32_fault_arm("WaitForSingleObject", 1, ERROR_INVALID_HANDLE);
  EXPECT_NE(os_mutex_lock(m), 0);
  w32_fault_clear();
  EXPECT_NE(os_mutex_unlock(m), 0);  // not owned
  EXPECT_EQ(os_mutex_lock(m), 0);
  EXPECT_EQ(os_mutex_unlock(m), 0);
  EXPECT_NE(os_mutex_lock(nullptr), 0);
  os_mutex_destroy(m);
}

TEST(OsPool, ZeroFilledBlocksWhateverThePoolNumber) {
  for (int32_t pool : {0, 2, -5, 1000}) {
    unsigned char *p = (unsigned char *)os_pool_alloc(pool, 10);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 10; i++) EXPECT_EQ(p[i], 0) << pool;
    EXPECT_EQ(os_pool_free(pool, p), 0);
  }
  EXPECT_EQ(os_pool_free(2, nullptr), -1);
}

TEST(OsSleep, SleepsWholeSeconds) {
  w32_use_virtual_time(0);
  os_sleep(2);
  w32_sleep_log log = w32_sleep_log_get();
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.last_ms, 2000u);
  w32_set_clock(nullptr);
  w32_set_sleep(nullptr);
}
