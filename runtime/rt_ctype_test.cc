/*
 * Checks the character tables in their three states: as built in, after set-up without DBNLS, and
 * after a rebuild from the C runtime. Set-up changes the process-wide table and marks the thread
 * as done, so each test that calls it runs in a forked child and leaves the parent's table and
 * flag alone. The first test only reads, and so needs the parent's table still unchanged.
 */
#include "runtime/rt_ctype.h"

#include <ctype.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/rt_testing.h"
#include "runtime/rt_tls.h"

namespace {

TEST(RtCtype, BuiltInClasses) {
  EXPECT_EQ(rt_ctype_flags(-1), 0);  // end of file
  // The bytes sit on both sides of the range limits in builtin_class. Flags are written as
  // numbers, so a changed enum value shows up too: 'A' is 0x01 | 0x40 = 0x41.
  const struct {
    int c;
    int flags;
  } cases[] = {
      {0x00, 0x20}, {0x08, 0x20}, {0x09, 0x28}, {0x0D, 0x28}, {0x0E, 0x20}, {0x1F, 0x20},
      {0x20, 0x88}, {'!', 0x10},  {'/', 0x10},  {'0', 0x04},  {'9', 0x04},  {':', 0x10},
      {'@', 0x10},  {'A', 0x41},  {'F', 0x41},  {'G', 0x01},  {'Z', 0x01},  {'[', 0x10},
      {'`', 0x10},  {'a', 0x42},  {'f', 0x42},  {'g', 0x02},  {'z', 0x02},  {'{', 0x10},
      {'~', 0x10},  {0x7F, 0x20}, {0x80, 0x02}, {0xAD, 0x02}, {0xAE, 0x10}, {0xE9, 0x10},
      {0xFF, 0x10},
  };
  for (const auto &k : cases) EXPECT_EQ(rt_ctype_flags(k.c), k.flags) << std::hex << k.c;
  for (int c = 0; c < 256; ++c) {
    int lower = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    int upper = (c >= 'a' && c <= 'z') ? c - 32 : c;
    EXPECT_EQ(rt_ctype_table.lower[c], lower) << c;
    EXPECT_EQ(rt_ctype_table.upper[c], upper) << c;
  }
}

// The first call restores the zeroed slot of 0xE9 to 0x10. The slot is then zeroed again, and
// because char_table_ready is already 1 the second call returns early and leaves it at 0.
TEST(RtCtype, WithoutDbnlsTheBuiltInUpperHalfReturns) {
  RT_IN_CHILD({
    unsetenv("DBNLS");
    rt_ctype_table.cls[0xE9 + 1] = 0;  // as if another thread had rebuilt it
    EXPECT_EQ(rt_nls_ctype_init(), 0);
    EXPECT_EQ(rt_tls()->char_table_ready, 1);
    EXPECT_EQ(rt_ctype_flags(0xE9), 0x10);
    EXPECT_EQ(rt_ctype_flags(0x80), 0x02);
    rt_ctype_table.cls[0xE9 + 1] = 0;
    EXPECT_EQ(rt_nls_ctype_init(), 0);  // once per thread
    EXPECT_EQ(rt_ctype_flags(0xE9), 0);
  });
}

// With DBNLS the tables follow the C runtime's classes of the environment's
// LC_CTYPE (here the C locale: no class at all above 0x7F).
TEST(RtCtype, DbnlsTakesTheCRuntimesClasses) {
  // Each mode needs its own child, since a second set-up in the same thread would return before
  // reading DBNLS. LC_ALL is used because it outranks LC_CTYPE and LANG.
  for (const char *mode : {"1", "2"}) {
    RT_IN_CHILD({
      setenv("DBNLS", mode, 1);
      setenv("LC_ALL", "C", 1);
      EXPECT_EQ(rt_nls_ctype_init(), 0);
      EXPECT_EQ(rt_ctype_flags(0xE9), 0);
      EXPECT_EQ(rt_ctype_flags(0x80), 0);
      EXPECT_EQ(rt_ctype_flags('A'), 0x01 | 0x40 | 0x80);
      EXPECT_EQ(rt_ctype_flags('z'), 0x02 | 0x80);
      EXPECT_EQ(rt_ctype_flags('5'), 0x04 | 0x40 | 0x80);
      EXPECT_EQ(rt_ctype_flags(' '), 0x08 | 0x80);
      EXPECT_EQ(rt_ctype_flags('\t'), 0x08 | 0x20 | 0x80);  // blank counts as printable
      EXPECT_EQ(rt_ctype_flags('\n'), 0x08 | 0x20);
      EXPECT_EQ(rt_ctype_flags('#'), 0x10 | 0x80);
      EXPECT_EQ(rt_ctype_flags(-1), 0);
      EXPECT_EQ(rt_ctype_table.lower['Q'], 'q');
      EXPECT_EQ(rt_ctype_table.upper[0xE9], 0xE9);
    });
  }
}

// A failed setlocale leaves the "C" locale of program start in force, and the rebuild uses that.
// Thus 'a' becomes 0xC2, where the built-in table has 0x42, and 0x80 loses its built-in 0x02.
TEST(RtCtype, DbnlsWithAnUnknownLocaleStillRebuilds) {
  RT_IN_CHILD({
    setenv("DBNLS", "1", 1);
    setenv("LC_ALL", "zz_QQ.nonexistent", 1);
    EXPECT_EQ(rt_nls_ctype_init(), -1);
    EXPECT_EQ(rt_ctype_flags(0x80), 0);  // C runtime classes, not the built-in ones
    EXPECT_EQ(rt_ctype_flags('a'), 0x02 | 0x40 | 0x80);
  });
}

}  // namespace
