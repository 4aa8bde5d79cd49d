/*
 * Checks fault injection, virtual time and the root lookup by calling the core directly. All of
 * these keep process-wide state, so the tests have to tidy up around themselves. The fault tests
 * clear the list before arming, and the time and root tests put back the real hooks or drop the
 * variable and cached root at the end.
 */
#include "win32/w32_core.h"

#include <gtest/gtest.h>

TEST(W32Fault, SkipsThenFailsCountTimesWithTheChosenCode) {
  w32_fault_clear();
  w32_fault_arm("CreateFileA", 2, ERROR_DISK_FULL, 1);
  SetLastError(0);
  EXPECT_FALSE(w32_fault_hit("CreateFileA"));  // skipped
  EXPECT_FALSE(w32_fault_hit("ReadFile"));     // other call untouched
  EXPECT_TRUE(w32_fault_hit("CreateFileA"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DISK_FULL);
  SetLastError(0);
  EXPECT_TRUE(w32_fault_hit("CreateFileA"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DISK_FULL);
  EXPECT_FALSE(w32_fault_hit("CreateFileA"));  // exhausted
}

TEST(W32Fault, ZeroErrorAndUnlimitedCount) {
  w32_fault_clear();
  w32_fault_arm("gethostbyname", -1, 0);
  for (int i = 0; i < 5; i++) {
    // Starting from 99 each round shows that every hit really writes the error 0.
    SetLastError(99);
    EXPECT_TRUE(w32_fault_hit("gethostbyname"));
    EXPECT_EQ(GetLastError(), 0u);
  }
  w32_fault_clear();
  EXPECT_FALSE(w32_fault_hit("gethostbyname"));
}

TEST(W32Time, VirtualSleepAdvancesTheClockWithoutWaiting) {
  w32_use_virtual_time(1000);
  Sleep(100);
  Sleep(250);
  // 1000 at the start plus 100 and 250 slept.
  EXPECT_EQ(w32_now_ms(), 1350);
  EXPECT_EQ(GetTickCount(), 1350u);
  w32_sleep_log log = w32_sleep_log_get();
  EXPECT_EQ(log.calls, 2);
  EXPECT_EQ(log.total_ms, 350);
  EXPECT_EQ(log.last_ms, 250u);
  w32_set_clock(nullptr);
  w32_set_sleep(nullptr);
}

TEST(W32Root, FollowsTheEnvironmentVariable) {
  char tmpl[] = "/tmp/w32rootXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  setenv("TAVL_W32_ROOT", tmpl, 1);
  // Without the reset, a root cached earlier would hide the new variable.
  w32_root_reset();
  EXPECT_EQ(w32_root(), std::string(tmpl));
  EXPECT_EQ(w32_root_path("registry/HOST/HKLM"), std::string(tmpl) + "/registry/HOST/HKLM");
  unsetenv("TAVL_W32_ROOT");
  w32_root_reset();
}
