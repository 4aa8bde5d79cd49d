/*
 * Exercises the handle table by adding, looking up, counting and closing handles whose objects are
 * plain heap ints. The handles share one ops record whose close op frees the int and bumps a
 * global counter, which tells a test whether and when an object was released. That counter carries
 * over from test to test, so a test that reads it resets it first. The last test repeats the close
 * with look-ups running on other threads.
 */
#include "win32/w32_handles.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <atomic>
#include <thread>
#include <vector>

#include "win32/w32_core.h"

namespace {

// Atomic because the close op runs wherever the last reference is dropped, which can be one of the
// racing threads.
std::atomic<int> g_closed{0};
BOOL count_close(void *obj) {
  g_closed++;
  delete (int *)obj;
  return TRUE;
}
const w32_handle_ops k_ops = {"test", count_close, nullptr, nullptr, nullptr};

}  // namespace

TEST(W32Handles, ValuesAreNeverTheReservedOnesAndFitASigned32BitInteger) {
  std::vector<HANDLE> hs;
  // All 300 handles stay open until the checks are done, so no add can recycle a slot freed by an
  // earlier one.
  for (int i = 0; i < 300; i++) {
    HANDLE h = w32_handle_add(W32_KIND_EVENT, &k_ops, new int(i));
    ASSERT_NE(h, nullptr);
    uintptr_t v = (uintptr_t)h;
    EXPECT_NE(v, 1u);
    EXPECT_NE(v, 2u);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    // Within this bound a handle survives a trip through a signed 32-bit integer without turning
    // negative.
    EXPECT_LE(v, (uintptr_t)INT32_MAX);
    EXPECT_EQ(v % 4, 0u);
    hs.push_back(h);
  }
  for (HANDLE h : hs) EXPECT_TRUE(CloseHandle(h));
}

TEST(W32Handles, AClosedHandleStaysInvalidWhenItsSlotIsReused) {
  g_closed = 0;
  HANDLE a = w32_handle_add(W32_KIND_EVENT, &k_ops, new int(1));
  ASSERT_TRUE(CloseHandle(a));
  EXPECT_EQ(g_closed.load(), 1);
  HANDLE b = w32_handle_add(W32_KIND_EVENT, &k_ops, new int(2));
  EXPECT_NE(a, b);
  // Cleared first, so the check below cannot pass on an error code left by an earlier call.
  SetLastError(0);
  EXPECT_FALSE(w32_handle_get(a, W32_KIND_ANY));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(a));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  ASSERT_TRUE(w32_handle_get(b, W32_KIND_EVENT));
  // The temporary reference lives until the end of the full expression, which keeps the object
  // alive while it is read.
  EXPECT_EQ(*(int *)w32_handle_get(b, W32_KIND_EVENT).obj(), 2);
  EXPECT_TRUE(CloseHandle(b));
}

TEST(W32Handles, LookUpChecksTheKindAndRejectsValuesNeverIssued) {
  HANDLE h = w32_handle_add(W32_KIND_EVENT, &k_ops, new int(7));
  EXPECT_TRUE(w32_handle_get(h, W32_KIND_EVENT));
  EXPECT_TRUE(w32_handle_get(h, W32_KIND_ANY));
  EXPECT_FALSE(w32_handle_get(h, W32_KIND_FILE));
  EXPECT_EQ(w32_handle_kind_of(h), (int)W32_KIND_EVENT);
  // Issued values are multiples of 4, so h + 1 is a misaligned neighbour of a live handle.
  // 0x7FFFFFFC is the largest multiple of 4 within INT32_MAX: it has the right shape and only the
  // table can reject it.
  for (uintptr_t v : {(uintptr_t)0, (uintptr_t)1, (uintptr_t)2, (uintptr_t)-1, (uintptr_t)(uintptr_t)h + 1,
                      (uintptr_t)0x7FFFFFFC}) {
    SetLastError(0);
    EXPECT_FALSE(w32_handle_get((HANDLE)v, W32_KIND_ANY)) << v;
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  }
  CloseHandle(h);
}

TEST(W32Handles, CloseWhileAReferenceIsHeldDefersTheRelease) {
  g_closed = 0;
  HANDLE h = w32_handle_add(W32_KIND_EVENT, &k_ops, new int(5));
  {
    // The inner block bounds this reference's life: its destructor at the closing brace is what
    // lets the close op run.
    w32_handle_ref r = w32_handle_get(h, W32_KIND_EVENT);
    ASSERT_TRUE(r);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(g_closed.load(), 0);           // still in use
    EXPECT_EQ(*(int *)r.obj(), 5);    // the object is intact
    EXPECT_FALSE(w32_handle_get(h, W32_KIND_ANY));  // but the handle is gone
  }
  EXPECT_EQ(g_closed.load(), 1);
}

TEST(W32Handles, PermanentHandlesSurviveCloseHandle) {
  g_closed = 0;
  HANDLE h = w32_handle_add(W32_KIND_EVENT, &k_ops, new int(1));
  // Counted after the add, so the figure includes h and must not drop when CloseHandle reports
  // success.
  int before = w32_handle_count(W32_KIND_EVENT);
  w32_handle_set_permanent(h);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_TRUE(w32_handle_get(h, W32_KIND_EVENT));
  EXPECT_EQ(w32_handle_count(W32_KIND_EVENT), before);
  EXPECT_EQ(g_closed.load(), 0);
}

TEST(W32Handles, CloseHandleFaultLeavesTheHandleOpen) {
  HANDLE h = w32_handle_add(W32_KIND_EVENT, &k_ops, new int(1));
  // The fault hits the first CloseHandle only. The second one goes through and releases the
  // object.
  w32_fault_arm("CloseHandle", 1, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_TRUE(w32_handle_get(h, W32_KIND_EVENT));
  EXPECT_TRUE(CloseHandle(h));
}

// Look-ups take no lock: threads keep taking and dropping references while
// the handle is closed under them. Every reference they got must reach the
// intact object, none may be got after CloseHandle returned, and the close
// op runs exactly once, after the last reference is dropped. The freed slot
// is then reused under a new value while the old one stays invalid.
TEST(W32Handles, LookUpsRacingACloseNeverReachAClosedObject) {
  for (int round = 0; round < 20; round++) {
    g_closed = 0;
    HANDLE h = w32_handle_add(W32_KIND_EVENT, &k_ops, new int(42));
    ASSERT_NE(h, nullptr);
    std::atomic<bool> closed{false}, bad{false};
    // Lets the main thread hold back the close until all four threads are running, so that
    // look-ups and close overlap.
    std::atomic<int> started{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; t++) {
      ts.emplace_back([&] {
        started++;
        for (int i = 0; i < 20000; i++) {
          // Must be read before the look-up. Read afterwards, it could turn true just after a
          // valid reference was taken and report a false failure.
          bool was_closed = closed.load();
          w32_handle_ref r = w32_handle_get(h, W32_KIND_EVENT);
          if (!r) continue;
          if (was_closed) bad = true;  // got after the close returned
          w32_handle_ref copy = r;     // copies count too
          // A non-zero counter here means the close op ran while this thread still held a
          // reference.
          if (*(int *)copy.obj() != 42 || g_closed != 0) bad = true;
        }
      });
    }
    while (started.load() < 4) std::this_thread::yield();
    EXPECT_TRUE(CloseHandle(h));
    closed = true;
    // Once the threads are joined no reference is left, so the counter is final and must be
    // exactly 1.
    for (std::thread &t : ts) t.join();
    EXPECT_FALSE(bad) << round;
    EXPECT_EQ(g_closed.load(), 1) << round;
    EXPECT_FALSE(w32_handle_get(h, W32_KIND_ANY));
    EXPECT_EQ(w32_handle_kind_of(h), 0);
  }
  // A different kind from the closed handles, so a kind left behind in a reused slot would show.
  HANDLE again = w32_handle_add(W32_KIND_FILE, &k_ops, new int(1));
  EXPECT_EQ(w32_handle_kind_of(again), (int)W32_KIND_FILE);
  EXPECT_TRUE(CloseHandle(again));
}
