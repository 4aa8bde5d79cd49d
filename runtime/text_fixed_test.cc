#include "runtime/text_fixed.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "runtime/rt_tls.h"

namespace {

TEST(TextFixed, TrimLenAndCopy) {
  const struct {
    const char *text;
    int32_t len, expect;
  } cases[] = {
      {"     ", 5, 0}, {"ab  ", 4, 2}, {"ab\t\t", 4, 4}, {"a b ", 4, 3}, {"abc", 0, 0}, {" ab", 3, 3},
  };
  for (const auto &c : cases) EXPECT_EQ(text_trim_len(c.text, c.len), c.expect) << "'" << c.text << "'";
  char dst[8];
  memset(dst, 'x', sizeof dst);
  text_copy_trimmed("ab  cd", 4, dst);  // only the first 4 bytes are the field
  EXPECT_STREQ(dst, "ab");
  text_copy_trimmed("    ", 4, dst);
  EXPECT_STREQ(dst, "");
}

TEST(TextFixed, BlankCompare) {
  const struct {
    const char *a, *b;
    int32_t len, expect;
  } cases[] = {
      {"abc", "abc   ", 6, 0},  {"ab", "abc", 3, -1},     {"abc", "abd", 3, -1},
      {"abc", "abd", 2, 0},     {"abc x", "abc y", 6, 0}, {"ab c", "ab", 4, 0},
      {nullptr, nullptr, 3, 0}, {"a", nullptr, 3, -1},    {nullptr, "a", 3, -1},
      {"x", "y", 0, 0},         {"", "", 4, 0},           {" ", "", 1, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(text_blank_compare(c.a, c.b, c.len), c.expect)
        << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)") << " / " << c.len;
  }
}

TEST(TextFixed, StrnlenAndIsAll) {
  EXPECT_EQ(text_strnlen("abc", 10), 3);
  EXPECT_EQ(text_strnlen("abcdef", 4), 4);  // never reads past the maximum
  char unterminated[3] = {'x', 'y', 'z'};
  EXPECT_EQ(text_strnlen(unterminated, 3), 3);
  const unsigned char ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const unsigned char mixed[4] = {0xFF, 0xFF, 0xFE, 0xFF};
  EXPECT_EQ(text_is_all(ff, 4, 0xFF), 1);
  EXPECT_EQ(text_is_all(mixed, 4, 0xFF), 0);
  EXPECT_EQ(text_is_all(mixed, 2, 0xFF), 1);
  EXPECT_EQ(text_is_all(mixed, 0, 0x00), 1);
}

TEST(TextFixed, DownshiftChecked) {
  char s[] = "Cursor_1";
  rt_tls()->env_status = 99;
  EXPECT_EQ(text_downshift_checked(s), 0);
  EXPECT_STREQ(s, "cursor_1");
  EXPECT_EQ(rt_tls()->env_status, 0);
  EXPECT_EQ(text_downshift_checked(nullptr), -1);
  EXPECT_EQ(rt_tls()->env_status, -7);
}

}  // namespace
