/*
 * Checks that currency symbols and points are added to number text and taken off again under
 * various DBMONEY and locale settings. num_test_settings chooses the conventions, which belong to
 * the thread, so the scenarios that change them run in a child. Sizes and lengths are picked to
 * sit exactly at the limits of the output buffers and fields.
 */
#include "runtime/money_text.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "runtime/num_test_env.h"

namespace {

struct money_case {
  const char *dbmoney;
  const char *in;
  const char *decorated;  // money_decorate of in
  const char *strip_in;
  const char *stripped;   // money_strip of strip_in
};

TEST(MoneyText, DecorateAndStrip) {
  // In the last row the blank of "Fr ," appears as '*' in the front symbol, and stripping also
  // drops the thousands separator '.'.
  const money_case cases[] = {
      {"$.", "1234.50", "$1234.50", "  $1,234.50", "1234.50"},
      {",DM", "12,5", "12,5DM", "12,5DM", "12,5"},
      // The back symbol's first byte ends the number, even inside it.
      {",DM", "-3,25", "-3,25DM", "1D2", "1"},
      // A partial front symbol is skipped as far as it agrees.
      {"EUR.", "7", "EUR7", " EU7.5", "7.5"},
      {"Fr ,", "1,5", "Fr*1,5", "Fr*1.234,5", "1234,5"},
  };
  for (const money_case &c : cases) {
    RT_IN_CHILD({
      num_test_settings(nullptr, c.dbmoney);
      char out[64];
      EXPECT_EQ(money_decorate(c.in, out, sizeof out), 0) << c.dbmoney;
      EXPECT_STREQ(out, c.decorated) << c.dbmoney;
      EXPECT_EQ(money_strip(c.strip_in, static_cast<int32_t>(strlen(c.strip_in)), out,
                            sizeof out), 0)
          << c.dbmoney;
      EXPECT_STREQ(out, c.stripped) << c.dbmoney;
      EXPECT_EQ(money_front_len() + money_back_len(),
                static_cast<int32_t>(strlen(c.decorated) - strlen(c.in)));
    });
  }
}

// Here the two points differ, so both directions must translate: 12.5 becomes 12,5DM and returns
// as 12.5. numfmt_init runs before the fields are edited, because a set-up on first use would
// otherwise replace them.
TEST(MoneyText, MonetaryPointDiffersFromTheDecimalPoint) {
  RT_IN_CHILD({
    num_test_settings(nullptr, nullptr);
    numfmt_conventions &c = rt_tls()->numfmt;
    numfmt_init();
    c.front_symbol[0] = 0;
    strcpy(c.back_symbol, "DM");
    c.mon_decimal_point = {",", 1};
    c.mon_thousands_sep = {".", 1};
    char out[16];
    EXPECT_EQ(money_decorate("12.5", out, sizeof out), 0);
    EXPECT_STREQ(out, "12,5DM");
    EXPECT_EQ(money_strip("12,5DM", 6, out, sizeof out), 0);
    EXPECT_STREQ(out, "12.5");
  });
}

TEST(MoneyText, OutputsKeepToTheirSize) {
  // "$12.34USD" needs 10 bytes with its NUL and fails in 9, while "$1.34USD" needs exactly 9. In
  // the last call nine digits and a NUL cannot fit in 8.
  RT_IN_CHILD({
    num_test_settings(nullptr, "$.USD");
    char out[9];
    memset(out, '?', sizeof out);
    EXPECT_EQ(money_decorate("12.34", out, 9), MONEY_ERR_NO_ROOM);  // 9 bytes and a NUL
    EXPECT_STREQ(out, "");
    EXPECT_EQ(money_decorate("1.34", out, 9), 0);
    EXPECT_STREQ(out, "$1.34USD");
    EXPECT_EQ(money_decorate("1.34", out, 0), MONEY_ERR_NO_ROOM);
    // Only n bytes are read: the text need not be terminated.
    const char unterminated[4] = {'$', '9', '.', '5'};
    EXPECT_EQ(money_strip(unterminated, 3, out, sizeof out), 0);
    EXPECT_STREQ(out, "9.");
    EXPECT_EQ(money_strip("$123456789", 10, out, 8), MONEY_ERR_NO_ROOM);
  });
}

// The 12 bytes include the leading blank and EUR. The '.' goes as thousands separator, the ','
// stays as the decimal point, and the E ends the number.
TEST(MoneyText, LocaleSymbolsAndPoints) {
  RT_IN_CHILD({
    num_test_settings("de_DE.819", nullptr);
    char out[32];
    EXPECT_EQ(money_decorate("12,50", out, sizeof out), 0);
    EXPECT_STREQ(out, "12,50EUR");
    EXPECT_EQ(money_strip(" 1.234,50EUR", 12, out, sizeof out), 0);
    EXPECT_STREQ(out, "1234,50");
  });
}

TEST(TextPointLocalize, OneAndTwoBytePoints) {
  RT_IN_CHILD({
    num_test_settings(nullptr, ",");
    char f[6] = "12.50";
    text_point_localize(f, 5);
    EXPECT_STREQ(f, "12,50");
  });
  // C2 B7 is one two-byte character in UTF-8 and becomes the point. Results are compared with
  // explicit lengths, since the fields may fill their arrays without a NUL. In the second field
  // the '.' is at index 3 and 3 + 2 exceeds 4, so the point cannot fit.
  RT_IN_CHILD({
    num_test_settings("en_US.utf8", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01\xC2\xB7");
    char f[5] = {'1', '2', '.', '5', '0'};
    text_point_localize(f, 5);
    EXPECT_EQ(std::string(f, 5), "12\xC2\xB7" "5");
    // The point does not fit: the field from the '.' on is cleared.
    char g[4] = {'1', '2', '3', '.'};
    text_point_localize(g, 4);
    EXPECT_EQ(std::string(g, 4), std::string("123\0", 4));
    // No '.' before the text's end: nothing changes.
    char h[6] = {'1', '2', 0, '.', '5', 0};
    text_point_localize(h, 6);
    EXPECT_EQ(h[3], '.');
  });
  // The default point '.' changes nothing.
  char f[6] = "12.50";
  text_point_localize(f, 5);
  EXPECT_STREQ(f, "12.50");
}

}  // namespace
