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

// The wait and release through a reference the caller keeps give what the
// calls on the handle give, step by step: recursion, a release by a thread
// that does not own it, a wait that gives up at once, a blocked waiter
// woken, a fault armed on either call, and a handle closed while the
// reference is still held (the object stays, the calls fail).
TEST(W32Mutex, HeldReferenceRoadMatchesTheHandleCalls) {
  struct road {
    const char *name;
    DWORD (*wait)(const w32_handle_ref &r, HANDLE h, DWORD ms);
    BOOL (*release)(const w32_handle_ref &r, HANDLE h);
  };
  const road roads[] = {
      {"handle", [](const w32_handle_ref &, HANDLE h, DWORD ms) { return WaitForSingleObject(h, ms); },
       [](const w32_handle_ref &, HANDLE h) { return ReleaseMutex(h); }},
      {"held", w32_mutex_wait_held, w32_mutex_release_held},
  };
  for (const road &rd : roads) {
    SCOPED_TRACE(rd.name);
    HANDLE h = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_NE(h, nullptr);
    w32_handle_ref r = w32_handle_get(h, W32_KIND_MUTEX);
    ASSERT_TRUE(r);
    auto other = [&](DWORD ms, BOOL *released) {
      DWORD got = WAIT_FAILED;
      std::thread t([&] {
        got = rd.wait(r, h, ms);
        *released = rd.release(r, h);
        if (!*released) {
          EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_OWNER);
        }
      });
      t.join();
      return got;
    };
    BOOL released = FALSE;
    EXPECT_EQ(rd.wait(r, h, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(rd.wait(r, h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(other(0, &released), WAIT_TIMEOUT);
    EXPECT_FALSE(released);  // not the owner
    EXPECT_TRUE(rd.release(r, h));
    EXPECT_EQ(other(0, &released), WAIT_TIMEOUT);  // still held once
    EXPECT_TRUE(rd.release(r, h));
    EXPECT_FALSE(rd.release(r, h));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_OWNER);
    EXPECT_EQ(other(0, &released), WAIT_OBJECT_0);
    EXPECT_TRUE(released);

    // A waiter blocked behind the owner is woken by the release.
    ASSERT_EQ(rd.wait(r, h, INFINITE), WAIT_OBJECT_0);
    std::atomic<int> state{0};
    DWORD got = WAIT_FAILED;
    std::thread t([&] {
      state = 1;
      got = rd.wait(r, h, INFINITE);
      state = 2;
      if (got == WAIT_OBJECT_0) rd.release(r, h);
    });
    while (state.load() == 0) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(state.load(), 1);
    EXPECT_TRUE(rd.release(r, h));
    t.join();
    EXPECT_EQ(got, WAIT_OBJECT_0);

    // Faults reach both calls and leave the mutex as it was.
    w32_fault_arm("WaitForSingleObject", 1, ERROR_INVALID_HANDLE);
    EXPECT_EQ(rd.wait(r, h, 0), WAIT_FAILED);
    EXPECT_EQ(other(0, &released), WAIT_OBJECT_0);  // not taken by the failed wait
    ASSERT_EQ(rd.wait(r, h, 0), WAIT_OBJECT_0);
    w32_fault_arm("ReleaseMutex", 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(rd.release(r, h));
    EXPECT_EQ(other(0, &released), WAIT_TIMEOUT);  // still owned
    EXPECT_TRUE(rd.release(r, h));
    w32_fault_clear();

    // Closed while the reference is held: both calls fail as on any closed
    // handle.
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(rd.wait(r, h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(rd.release(r, h));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  }
}

// A reference to another object, an empty one, or one of another kind is
// refused with ERROR_INVALID_HANDLE: the road never acts on an object the
// handle does not name.
TEST(W32Mutex, HeldReferenceMustNameTheHandlesMutex) {
  HANDLE a = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE b = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  w32_handle_ref ra = w32_handle_get(a, W32_KIND_MUTEX);
  w32_handle_ref none;
  w32_handle_ref other_kind = w32_handle_get(GetStdHandle(STD_ERROR_HANDLE), W32_KIND_ANY);
  ASSERT_TRUE(other_kind);
  struct { const w32_handle_ref *r; HANDLE h; } cases[] = {
      {&ra, b}, {&none, a}, {&ra, nullptr}, {&other_kind, GetStdHandle(STD_ERROR_HANDLE)}};
  for (const auto &c : cases) {
    SetLastError(0);
    EXPECT_EQ(w32_mutex_wait_held(*c.r, c.h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(w32_mutex_release_held(*c.r, c.h));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  }
  // Neither mutex was taken.
  EXPECT_EQ(try_from_other_thread(a), WAIT_OBJECT_0);
  EXPECT_EQ(try_from_other_thread(b), WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(b);
}
