/*
 * Checks val_to_display by building descriptors by hand and comparing the return code and the text
 * together, as one string such as "0[   42]". The cases run over numbers, NULLs, characters,
 * money, dates and intervals, with and without a field width. Cases that depend on locale or
 * environment settings stand in RT_IN_CHILD blocks, which make their settings first. That order
 * matters, because dec_desc reads its text, and val_to_display writes it, by the conventions then
 * in force.
 */
#include "runtime/val_display.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>

#include "runtime/num_test_env.h"
#include "runtime/num_text.h"
#include "runtime/datetime_value.h"

namespace {

// Zero initialisation leaves the indicator at 0, so the value is not NULL until a test sets it
// negative.
val_desc int_desc(int type, int32_t v) {
  val_desc d{};
  d.type = static_cast<int16_t>(type);
  d.value.i = v;
  return d;
}

// The text is parsed under the current number settings: "1234,5" needs a locale or DBMONEY setting
// with ',' as the point. A scale of 255 in the low byte asks for the default decimals.
val_desc dec_desc(int type, const char *text, int prec, int scale) {
  val_desc d{};
  d.type = static_cast<int16_t>(type);
  d.length = static_cast<int16_t>(prec << 8 | scale);
  EXPECT_EQ(dec_from_text(text, static_cast<int32_t>(strlen(text)), &d.value.dec), 0) << text;
  return d;
}

val_desc float_desc(double x) {
  val_desc d{};
  d.type = SQL_FLOAT;
  d.value.d = x;
  return d;
}

// rc and the text: the field's bytes with a width, the terminated text without.
std::string show(const val_desc &d, int width, int left = 0) {
  char out[128];
  // The '?' filling makes a byte that was not written show up in the comparison.
  memset(out, '?', sizeof out);
  const int rc = val_to_display(&d, out, sizeof out, width, left);
  // A field has no terminator, so its text is taken by count.
  const std::string text = width > 0 ? std::string(out, width) : std::string(out);
  return std::to_string(rc) + "[" + text + "]";
}

// One table for the types that need no special settings. It includes a type code with the NOT NULL
// flag set, a number one byte too wide for its field, and both float forms.
TEST(ValToDisplay, NumbersNullsAndFields) {
  val_desc null_int = int_desc(SQL_INTEGER, 5);
  null_int.indicator = -1;
  val_desc chars{};
  chars.type = SQL_CHAR;
  chars.value.chars = {"abcdefghij", 10};
  val_desc smallflt{};
  smallflt.type = SQL_SMALLFLOAT;
  smallflt.value.f = 0.5f;
  val_desc iv{};
  iv.type = SQL_INTERVAL;  // qualifier 0: not a qualifier
  struct {
    val_desc d;
    int width, left;
    const char *want;
  } cases[] = {
      {int_desc(SQL_SMALLINT, 42), 5, 0, "0[   42]"},
      {int_desc(SQL_SMALLINT, 42), 5, 1, "0[42   ]"},
      {int_desc(SQL_SMALLINT, 42), 1, 0, "-1207[*]"},
      {int_desc(SQL_INTEGER | SQL_NOT_NULL_FLAG, -2147483647), 0, 0, "0[-2147483647]"},
      {null_int, 4, 0, "0[    ]"},
      {null_int, 0, 0, "0[]"},
      {chars, 4, 0, "0[abcd]"},
      {chars, 12, 1, "0[abcdefghij  ]"},
      {chars, 0, 0, "0[abcdefghij]"},
      {float_desc(1e200), 0, 0, "0[1.000000e+200]"},
      {float_desc(-1e-200), 12, 0, "0[ -1.000e-200]"},
      {float_desc(1.5), 0, 0, "0[1.5000000000000000]"},
      {float_desc(0.25), 0, 0, "0[0.25]"},
      {float_desc(INFINITY), 0, 0, "-1223[]"},
      {smallflt, 0, 0, "0[0.5]"},
      {dec_desc(SQL_DECIMAL, "123.456", 8, 2), 0, 0, "0[123.46]"},
      {dec_desc(SQL_DECIMAL, "123.456", 8, 255), 0, 0, "0[123.4560000000000000]"},
      {dec_desc(SQL_DECIMAL, "123.456", 8, 2), 4, 0, "0[ 123]"},
      {dec_desc(SQL_DECIMAL, "-123.456", 8, 2), 2, 0, "-1207[**]"},
      {iv, 4, 0, "-1268[****]"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(show(c.d, c.width, c.left), c.want) << "type " << c.d.type << " width " << c.width;
  }
  // Neither "123456" with its NUL (7 bytes) nor a field of 8 fits in 4 bytes, so both calls must
  // fail without writing past the buffer.
  char small[4];
  val_desc big = int_desc(SQL_INTEGER, 123456);
  EXPECT_EQ(val_to_display(&big, small, sizeof small, 0, 0), VAL_ERR_NO_ROOM);
  EXPECT_EQ(val_to_display(&big, small, sizeof small, 8, 0), VAL_ERR_NO_ROOM);
}

// The narrow fields show the order in which room is given up: width 7 keeps one decimal, width 5
// none, and in width 4 the five bytes of "$1235" no longer fit.
TEST(ValToDisplay, MoneyFromTheLocaleUsesTheExactDigits) {
  RT_IN_CHILD({
    num_test_settings(nullptr, nullptr);
    // 19 digits: a double would show ...568.00.
    EXPECT_EQ(show(dec_desc(SQL_MONEY, "12345678901234567.895", 20, 2), 0),
              "0[$12345678901234567.90]");
    EXPECT_EQ(show(dec_desc(SQL_MONEY, "1234.5", 8, 2), 0), "0[$1234.50]");
    EXPECT_EQ(show(dec_desc(SQL_MONEY, "-1234.5", 8, 255), 0), "0[$-1234.50]");
    EXPECT_EQ(show(dec_desc(SQL_MONEY, "0.004", 8, 2), 0), "0[$0.00]");
    // A narrow field gives up decimals first.
    EXPECT_EQ(show(dec_desc(SQL_MONEY, "1234.567", 8, 2), 7), "0[$1234.6]");
    EXPECT_EQ(show(dec_desc(SQL_MONEY, "1234.567", 8, 2), 5), "0[$1235]");
    EXPECT_EQ(show(dec_desc(SQL_MONEY, "1234.567", 8, 2), 4), "-1207[****]");
  });
  RT_IN_CHILD({
    num_test_settings("de_DE.819", nullptr);  // the texts are read with ',' as the point
    EXPECT_EQ(show(dec_desc(SQL_MONEY, "1234,5", 8, 2), 0), "0[1234,50 EUR]");
    EXPECT_EQ(show(dec_desc(SQL_MONEY, "-1234,5", 8, 2), 0), "0[-1234,50 EUR]");
    EXPECT_EQ(show(dec_desc(SQL_DECIMAL, "-1.234,5", 8, 2), 0), "0[-1234,50]");
  });
}

// "DM" takes two bytes, so widths 9, 4 and 3 leave 7, 2 and 1 for the number. In two bytes 12,5
// rounds to 13; one byte cannot hold it, and the field is filled with '*'.
TEST(ValToDisplay, MoneyFromDbmoney) {
  RT_IN_CHILD({
    num_test_settings(nullptr, ",DM");
    EXPECT_EQ(show(dec_desc(SQL_MONEY, "12,5", 8, 2), 0), "0[12,50DM]");
    EXPECT_EQ(show(dec_desc(SQL_MONEY, "12,5", 8, 2), 9, 0), "0[  12,50DM]");
    EXPECT_EQ(show(dec_desc(SQL_MONEY, "12,5", 8, 2), 4, 0), "0[13DM]");
    EXPECT_EQ(show(dec_desc(SQL_MONEY, "12,5", 8, 2), 3, 0), "-1207[***]");
  });
}

}  // namespace

// DATE by the DATE pattern, DATETIME and INTERVAL in their fixed forms, in
// fields like every other type.
TEST(ValToDisplay, DatesDatetimesAndIntervals) {
  // DBDATE is set and the two QZ variables are cleared, so that values inherited from the
  // surrounding environment do not reach the formatters.
  RT_IN_CHILD({
    num_test_settings(nullptr, nullptr);
    setenv("DBDATE", "Y4MD-", 1);
    unsetenv("QZ_DATE");
    unsetenv("QZ_DATETIME");
    val_desc day = int_desc(SQL_DATE, 45000);  // day 0 is 1899-12-31
    EXPECT_EQ(show(day, 0), "0[2023-03-16]");
    EXPECT_EQ(show(day, 12, 1), "0[2023-03-16  ]");
    EXPECT_EQ(show(day, 6), "-1207[******]");
    val_desc when{};
    when.type = SQL_DATETIME;
    when.length = static_cast<int16_t>(DT_YEAR_TO_SECOND);
    ASSERT_EQ(dt_parse("2024-05-06 07:08:09", &when.value.dec, DT_YEAR_TO_SECOND), 0);
    EXPECT_EQ(show(when, 0), "0[2024-05-06 07:08:09]");
    val_desc span{};
    span.type = SQL_INTERVAL;
    const dt_qualifier ds = dt_qual(9, DT_DAY, DT_SECOND);
    span.length = static_cast<int16_t>(ds);
    ASSERT_EQ(iv_parse("-3 04:05:06", &span.value.dec, ds), 0);
    EXPECT_EQ(show(span, 0), "0[  -3 04:05:06]");  // DAY(3): a blank, then the day field
  });
}
