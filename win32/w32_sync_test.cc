#include "win32/w32_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "win32/w32_core.h"
#include "win32/w32_file.h"
#include "win32/w32_handles.h"

namespace {

// What another thread sees when it tries the mutex without waiting; it
// releases what it got.
DWORD try_from_other_thread(HANDLE m) {
  DWORD r = WAIT_FAILED;
  std::thread t([&] {
    r = WaitForSingleObject(m, 0);
    if (r == WAIT_OBJECT_0) ReleaseMutex(m);
  });
  t.join();
  return r;
}

}  // namespace

TEST(W32Mutex, IsRecursiveAndCountsOwnership) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(try_from_other_thread(m), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(try_from_other_thread(m), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(try_from_other_thread(m), WAIT_TIMEOUT);  // still held once
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(try_from_other_thread(m), WAIT_OBJECT_0);
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_OWNER);
  EXPECT_TRUE(CloseHandle(m));
}

TEST(W32Mutex, InitialOwnerAndReleaseByAnotherThread) {
  HANDLE m = CreateMutexA(nullptr, TRUE, "ignored label");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(try_from_other_thread(m), WAIT_TIMEOUT);
  BOOL other = TRUE;
  DWORD err = 0;
  std::thread t([&] {
    other = ReleaseMutex(m);
    err = GetLastError();
  });
  t.join();
  EXPECT_FALSE(other);
  EXPECT_EQ(err, (DWORD)ERROR_NOT_OWNER);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

TEST(W32Mutex, ExcludesOtherThreads) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  int counter = 0;  // unguarded except by the mutex
  std::atomic<bool> overlap{false};
  std::atomic<int> inside{0};
  auto work = [&] {
    for (int i = 0; i < 2000; i++) {
      WaitForSingleObject(m, INFINITE);
      if (inside.fetch_add(1) != 0) overlap = true;
      counter++;
      inside.fetch_sub(1);
      ReleaseMutex(m);
    }
  };
  std::thread a(work), b(work), c(work);
  a.join();
  b.join();
  c.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(counter, 6000);
  CloseHandle(m);
}

// A release wakes only threads that wait: a blocked waiter (untimed or
// timed) must still be woken, also after a timed wait gave up.
TEST(W32Mutex, ReleaseWakesBlockedWaiters) {
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(try_from_other_thread(m), WAIT_TIMEOUT);  // a wait that times out
  DWORD limits[] = {INFINITE, 60000};
  for (DWORD limit : limits) {
    std::atomic<int> state{0};  // 1 waiting, 2 got it
    DWORD r = WAIT_FAILED;
    std::thread t([&] {
      state = 1;
      r = WaitForSingleObject(m, limit);
      state = 2;
      if (r == WAIT_OBJECT_0) ReleaseMutex(m);
    });
    while (state.load() == 0) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it block
    EXPECT_EQ(state.load(), 1) << limit;
    EXPECT_TRUE(ReleaseMutex(m));
    t.join();
    EXPECT_EQ(r, WAIT_OBJECT_0) << limit;
    ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  }
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

// The uncontended road (one compare-and-swap) and the waiting road mixed:
// threads take the mutex recursively, some with waits that give up after a
// millisecond or at once, and only while they own it touch the shared
// state. Every take that reported WAIT_OBJECT_0 must be exclusive and
// balanced by its release; a release by a thread that no longer owns it
// fails; at the end the mutex is free and a blocked waiter is still woken.
TEST(W32Mutex, FastAndWaitingRoadsKeepOwnershipUnderContention) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(m, nullptr);
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::atomic<int> bad_release{0}, timeouts{0};
  long counter = 0;  // guarded by m only
  std::atomic<long> taken{0};
  const DWORD limits[] = {INFINITE, 1, 0, 5};
  auto work = [&](int id) {
    for (int i = 0; i < 3000; i++) {
      DWORD limit = limits[(i + id) % 4];
      DWORD r = WaitForSingleObject(m, limit);
      if (r == WAIT_TIMEOUT) {
        timeouts++;
        if (limit == INFINITE) overlap = true;  // an untimed wait never gives up
        continue;
      }
      if (r != WAIT_OBJECT_0) {
        overlap = true;
        continue;
      }
      if (inside.fetch_add(1) != 0) overlap = true;
      int depth = 1 + (i % 3);
      for (int d = 1; d < depth; d++)
        if (WaitForSingleObject(m, 0) != WAIT_OBJECT_0) overlap = true;  // recursion never waits
      counter++;
      taken++;
      inside.fetch_sub(1);
      for (int d = 0; d < depth; d++)
        if (!ReleaseMutex(m)) bad_release++;
      // Released as often as taken: one more release is not the owner's.
      if (ReleaseMutex(m) || GetLastError() != (DWORD)ERROR_NOT_OWNER) bad_release++;
    }
  };
  std::vector<std::thread> ts;
  for (int id = 0; id < 4; id++) ts.emplace_back(work, id);
  for (std::thread &t : ts) t.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(bad_release.load(), 0);
  EXPECT_EQ(counter, taken.load());
  EXPECT_EQ(taken.load() + timeouts.load(), 4 * 3000);
  EXPECT_GE(taken.load(), 4 * 3000 / 4);  // at least every untimed wait got it
  EXPECT_EQ(try_from_other_thread(m), WAIT_OBJECT_0);  // left free

  // A waiter blocked behind the fast road's owner is woken by its release.
  ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
  std::atomic<int> got{0};
  std::thread waiter([&] {
    if (WaitForSingleObject(m, INFINITE) == WAIT_OBJECT_0) {
      got = 1;
      ReleaseMutex(m);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(got.load(), 0);
  EXPECT_TRUE(ReleaseMutex(m));
  waiter.join();
  EXPECT_EQ(got.load(), 1);
  EXPECT_TRUE(CloseHandle(m));
}

TEST(W32Mutex, WaitOnANonWaitableOrClosedHandleFails) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  CloseHandle(m);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(GetStdHandle(STD_ERROR_HANDLE), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(W32Mutex, CreateFault) {
  w32_fault_arm("CreateMutexA", 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
}

TEST(W32CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);  // a second entry by the owner does not block
  LeaveCriticalSection(&cs);
  std::atomic<bool> entered{false};
  std::thread t([&] {
    EnterCriticalSection(&cs);
    entered = true;
    LeaveCriticalSection(&cs);
  });
  // The other thread cannot have entered while this one still holds it once.
  for (int i = 0; i < 1000; i++) std::this_thread::yield();
  EXPECT_FALSE(entered);
  LeaveCriticalSection(&cs);
  t.join();
  EXPECT_TRUE(entered);
  DeleteCriticalSection(&cs);
}
