/*
 * Checks the number readers and display writers against tables of text, expected result code and
 * expected value, and against strtod for doubles. The helpers turn text into a DECIMAL, and a
 * DECIMAL or a display field into a short string, so that one comparison covers sign, exponent,
 * digits and padding. Cases that need other separators run in a forked child after
 * num_test_settings; the rest use the conventions of the test process and expect '.' as the point
 * and ',' as the separator.
 */
#include "runtime/num_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>

#include "runtime/num_test_env.h"

namespace {

// EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns a
// value; a failed read is reported with its text and the test goes on.
dec_value from(const char *text) {
  dec_value v;
  EXPECT_EQ(dec_from_text(text, static_cast<int32_t>(strlen(text)), &v), 0) << text;
  return v;
}

// The value's digits as "sign exponent:pairs", "z" for zero, "null".
std::string form(const dec_value &v) {
  // NULL is tested before the count, so it can never be shown as zero.
  if (v.sign == DEC_SIGN_NULL) return "null";
  if (v.count == 0) return "z";
  std::string s = v.sign == 0 ? "-" : "+";
  s += std::to_string(v.exponent) + ":";
  for (int i = 0; i < v.count; ++i) {
    // Each base-100 digit is shown as two characters, so 5 appears as "05" and the pair boundaries
    // stay visible.
    s += static_cast<char>('0' + v.digits[i] / 10);
    s += static_cast<char>('0' + v.digits[i] % 10);
  }
  return s;
}

// The exponent cases sit on both sides of the limits: "1e-130" has decimal exponent -129 and is
// stored as 01 with exponent -64, while "1e-131" is one step too far. "+1200\n" shows that a
// trailing zero pair is not kept.
TEST(DecFromText, Cases) {
  struct {
    const char *text;
    int32_t rc;
    const char *want;
  } cases[] = {
      {"  ", 0, "null"},
      {"", 0, "null"},
      {"-", NUM_ERR_NOT_NUMERIC, "z"},
      {"123.45", 0, "+2:012345"},
      {" -0.05 ", 0, "-0:05"},
      {"+1200\n", 0, "+2:12"},
      {"1,234.5", 0, "+2:123450"},
      {"1.2,3", NUM_ERR_NOT_NUMERIC, "z"},
      {"1.2.3", NUM_ERR_NOT_NUMERIC, "z"},
      {"12x", NUM_ERR_NOT_NUMERIC, "z"},
      {"x12", NUM_ERR_NOT_NUMERIC, "z"},
      {"1e124", 0, "+63:01"},
      {"9.9e124", 0, "+63:0990"},
      {"1e125", NUM_ERR_NOT_NUMERIC, "z"},  // 0.1 x 10^126: the exponent is 126
      {"1e126", NUM_ERR_NOT_NUMERIC, "z"},
      {"1e-130", 0, "+-64:01"},
      {"1e-131", NUM_ERR_NOT_NUMERIC, "z"},
      {"1.5E3", 0, "+2:15"},
      {"000.000", 0, "z"},
      {".5", 0, "+0:50"},
      {"0x1F", 0, "+1:31"},
      {"-0x10", 0, "-1:16"},
      {"0x7fffffff", 0, "+5:2147483647"},
      {"0x80000000", DEC_ERR_OVERFLOW, "z"},   // would be the INTEGER NULL
      {"-0x80000000", DEC_ERR_OVERFLOW, "z"},
      {"0x100000000", DEC_ERR_OVERFLOW, "z"},  // would wrap
      {"0x1G", NUM_ERR_NOT_NUMERIC, "z"},
      {"0x1F  \n", 0, "+1:31"},
  };
  for (const auto &c : cases) {
    dec_value v;
    EXPECT_EQ(dec_from_text(c.text, static_cast<int32_t>(strlen(c.text)), &v), c.rc) << c.text;
    // The value is compared on failures too, where it has to be zero and not NULL.
    EXPECT_EQ(form(v), c.want) << c.text;
  }
}

TEST(DecFromText, KeepsThirtyTwoDigitsAndReadsOnlyItsLength) {
  // 40 significant digits: the first 32 are kept (dropped, not rounded).
  const std::string forty = "1234567890123456789012345678901299999999";
  dec_value v = from(forty.c_str());
  // The exponent 20 still counts all 40 integer digits, though only 16 pairs are stored.
  EXPECT_EQ(form(v), "+20:12345678901234567890123456789012");
  // After an odd exponent the 32nd digit is a 17th base-100 digit, which
  // rounds away.
  v = from(("0.000" + forty).c_str());
  // The exponent -3 is odd, so 1 stands alone, and the last kept digit 2 becomes a 17th entry of
  // 20, which is below half and adds nothing.
  EXPECT_EQ(form(v), "+-1:01234567890123456789012345678901");
  // Only len bytes count: "12" of "1234".
  ASSERT_EQ(dec_from_text("1234", 2, &v), 0);
  EXPECT_EQ(form(v), "+1:12");
}

TEST(DecFromText, GermanSeparators) {
  // The child is needed because the thread sets up its conventions only once. Here '.' groups and
  // ',' is the point, so in "1,2.3" the separator follows the point and is refused.
  RT_IN_CHILD({
    num_test_settings("de_DE.819", nullptr);
    EXPECT_EQ(form(from("1.234,5")), "+2:123450");
    dec_value v;
    EXPECT_EQ(dec_from_text("1,2.3", 5, &v), NUM_ERR_NOT_NUMERIC);
  });
}

// The field starts as '?', so a byte that the writer leaves alone shows up in the result string
// "rc[field]".
std::string show(const char *text, int width, int n) {
  dec_value v = from(text);
  std::string field(width, '?');
  const int rc = dec_to_display(&v, field.data(), width, n);
  return std::to_string(rc) + "[" + field + "]";
}

// The rows of 123.456 walk down the ladder: all decimals, one decimal, none, no point, then '*'.
// -99.995 rounds up to a longer integer part and still fits its 7 bytes exactly. -1.5e-100 with n
// = 2 fits as "-0.00", so it does not turn to the exponent form.
TEST(DecToDisplay, Ladder) {
  struct {
    const char *text;
    int width, n;
    const char *want;
  } cases[] = {
      {"123.456", 10, 2, "0[123.46    ]"},
      {"123.456", 5, 2, "0[123.5]"},
      {"123.456", 4, 2, "0[123 ]"},
      {"123.456", 3, 2, "0[123]"},
      {"123.456", 2, 2, "-1[**]"},
      {"0.056", 5, 1, "0[0.1  ]"},
      {"0.004", 5, 2, "0[0.00 ]"},
      {"-0.004", 5, 2, "0[-0.00]"},
      {"12", 6, -1, "0[12.0  ]"},
      {"1200", 6, -1, "0[1200.0]"},
      {"0.05", 6, -1, "0[0.05  ]"},
      {"0", 4, -1, "0[0.0 ]"},
      {"-99.995", 7, 2, "0[-100.00]"},
      {"1234567", 8, 0, "0[1234567 ]"},
      {"1234567", 6, 0, "0[1.2e06]"},
      {"-1234567", 6, 0, "0[-1e06 ]"},
      {"0.00001234", 6, 8, "0[1e-05 ]"}, {"0.00001234", 7, 8, "0[1.2e-05]"},
      {"1e100", 8, 0, "0[1e100   ]"}, {"-1.5e-100", 9, -1, "0[-1.5e-100]"}, {"-1.5e-100", 9, 2, "0[-0.00    ]"},
      {"", 3, 2, "0[   ]"},
  };
  for (const auto &c : cases) EXPECT_EQ(show(c.text, c.width, c.n), c.want) << c.text << " " << c.width;
}

TEST(DecToDisplay, ExponentForm) {
  dec_value v = from("1234567");
  char field[8];
  int32_t point, neg;
  // The exponent form takes point and sign from an earlier conversion, here 7 and 0.
  dec_cvt(&v, 7, &point, &neg, DEC_CVT_DIGITS);
  // Width 8 less the 4 fixed bytes leaves 4 digits, and 1234|567 rounds to 1235.
  ASSERT_EQ(dec_to_display_exp(&v, field, 8, point, neg), 0);
  EXPECT_EQ(std::string(field, 8), "1.235e06");
  // In 4 bytes the fixed part leaves no room for a digit.
  EXPECT_EQ(dec_to_display_exp(&v, field, 4, point, neg), 1);
}

TEST(DecToDisplay, TwoBytePointShortensTheExponentForm) {
  // With three digits the text takes exactly 8 bytes. In a field of 6 two digits would take 7, so
  // one digit is left and the point goes with the others. The literals are split after \xB7
  // because a hexadecimal escape would otherwise take in the digits that follow.
  RT_IN_CHILD({
    // 28 bytes of front symbol, then U+00B7 (two bytes) as the point.
    num_test_settings("en_US.utf8", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01\xC2\xB7");
    dec_value v = from("1234567");
    char field[8];
    // The planned 4 digits and a two-byte point would take 9 bytes.
    EXPECT_EQ(dec_to_display_exp(&v, field, 8, 7, 0), 0);
    EXPECT_EQ(std::string(field, 8), "1\xC2\xB7" "23e06");
    EXPECT_EQ(dec_to_display(&v, field, 6, 0), 0);
    EXPECT_EQ(std::string(field, 6), "1e06  ");
    v = from("1\xC2\xB7" "5");
    EXPECT_EQ(form(v), "+1:0150");
  });
}

// Only values below 1 lose trailing zeros: 1.5 keeps "1.50", while -0.25 with n = 4 stops at its
// last digit.
TEST(DecToDisplay, FloatFormShowsTheFractionToItsLastDigit) {
  struct {
    const char *text;
    int n;
    const char *want;
  } cases[] = {
      {"0.5", 2, "0.5"}, {"1.5", 2, "1.50"}, {"0", 1, "0.0"}, {"0", 3, "0.00"},
      {"-0.25", 4, "-0.25"}, {"0.001", 2, "0.00"},
  };
  for (const auto &c : cases) {
    dec_value v = from(c.text);
    char field[12];
    // The filler has no NUL, so the string comparison holds only if the writer has put one there.
    memset(field, '?', sizeof field);
    ASSERT_EQ(dec_to_display_float(&v, field, 12, c.n), 0) << c.text;
    EXPECT_STREQ(field, c.want) << c.text;  // ends with its NUL
  }
}

TEST(DecCvt, DigitsAndDecimals) {
  int32_t point, neg;
  dec_value v = from("-999.5");
  // The carry lengthens the string in decimals mode, but in digits mode it stays at three
  // characters and only the point moves.
  EXPECT_STREQ(dec_cvt(&v, 0, &point, &neg, DEC_CVT_DECIMALS), "1000");
  EXPECT_EQ(point, 4);
  EXPECT_EQ(neg, 1);
  EXPECT_STREQ(dec_cvt(&v, 3, &point, &neg, DEC_CVT_DIGITS), "100");
  EXPECT_EQ(point, 4);
  EXPECT_STREQ(dec_cvt(&v, 6, &point, &neg, DEC_CVT_DIGITS), "999500");
  EXPECT_EQ(point, 3);
  v = from("0.0006");
  // The first digit of 0.0006 is the fourth decimal: with 2 decimals it is out of reach of
  // rounding, with 3 it is the first one dropped and rounds up.
  EXPECT_STREQ(dec_cvt(&v, 2, &point, &neg, DEC_CVT_DECIMALS), "");
  EXPECT_STREQ(dec_cvt(&v, 3, &point, &neg, DEC_CVT_DECIMALS), "1");
  EXPECT_EQ(point, -2);
  dec_value n;
  dec_set_null(&n);
  EXPECT_STREQ(dec_cvt(&n, 3, &point, &neg, DEC_CVT_DIGITS), "   ");
  // A long digit string grows the thread's buffer.
  v = from("1");
  const char *s = dec_cvt(&v, 300, &point, &neg, DEC_CVT_DECIMALS);
  // One integer digit and 300 decimals.
  EXPECT_EQ(strlen(s), 301u);
}

// The range rows go by the exponent of the leading digit, so "4.9e-324" is refused. "1.8e308"
// passes that test and fails only in the conversion. A blank ends the number, so "12 abc" is 12.
TEST(TextToDouble, Cases) {
  struct {
    const char *text;
    int32_t rc;
    double want;
  } cases[] = {
      {"12 abc", 0, 12.0},
      {"  -1.5e3", 0, -1500.0},
      {"+.25", 0, 0.25},
      {"0x10", 0, 16.0},
      {"-0x10", 0, -16.0},
      {"1e309", NUM_ERR_DOUBLE_RANGE, 0},
      {"1e308", 0, 1e308},
      {"1.7976931348623157e308", 0, 1.7976931348623157e308},
      {"1.8e308", NUM_ERR_DOUBLE_RANGE, 0},
      {"4.9e-324", NUM_ERR_DOUBLE_RANGE, 0},  // the decimal exponent is -324
      {"2.5e-308", 0, 2.5e-308},              // a subnormal double
      {"1.5ex", NUM_ERR_BAD_EXPONENT, 0},
      {"1.5e", NUM_ERR_DOUBLE_RANGE, 0},
      {"1.5e 2", 0, 150.0},
      {"12x", NUM_ERR_NOT_NUMERIC, 0},
      {"x", NUM_ERR_NOT_NUMERIC, 0},
      {"0.1", 0, 0.1},
      {"000123.4500", 0, 123.45},
  };
  for (const auto &c : cases) {
    double d = -7;
    EXPECT_EQ(text_to_double(c.text, &d), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(d, c.want) << c.text;
    }
  }
  double d;
  ASSERT_EQ(text_to_double("   ", &d), 0);
  // The NULL pattern is a NaN, which is not equal even to itself, so its bytes are compared.
  unsigned char b[8];
  memcpy(b, &d, 8);
  for (unsigned char x : b) EXPECT_EQ(x, 0xFF);
}

TEST(TextToDouble, NearestDoubleLikeStrtodAndThroughDecimal) {
  // The fixed seed gives the same 4000 texts on every run.
  std::mt19937_64 rng(17);
  for (int i = 0; i < 4000; ++i) {
    // At most 30 digits fill at most 16 base-100 digits, so the way through DECIMAL loses none and
    // has to give the same double.
    const int ndig = 1 + static_cast<int>(rng() % 30);
    std::string digits;
    for (int k = 0; k < ndig; ++k) digits += static_cast<char>('0' + rng() % 10);
    // A first digit other than 0 keeps every text non-zero and its digit count true.
    if (digits[0] == '0') digits[0] = '1';
    const int dot = static_cast<int>(rng() % (ndig + 1));
    std::string text = digits.substr(0, dot) + "." + digits.substr(dot);
    // A point in front gets a "0" before it.
    if (dot == 0) text = "0" + text;
    const int e = static_cast<int>(rng() % 200) - 100;
    text += "e" + std::to_string(e);
    if (rng() % 2) text = "-" + text;
    const double want = strtod(text.c_str(), nullptr);
    double got;
    ASSERT_EQ(text_to_double(text.c_str(), &got), 0) << text;
    EXPECT_EQ(got, want) << text;
    dec_value v;
    ASSERT_EQ(dec_from_text(text.c_str(), static_cast<int32_t>(text.size()), &v), 0) << text;
    double via;
    ASSERT_EQ(dec_to_double(&v, &via), 0);
    EXPECT_EQ(via, want) << text;
  }
  // Halfway cases that a digit-by-digit conversion gets wrong.
  for (const char *t : {"9007199254740993", "2.2250738585072011e-308", "0.30000000000000004",
                        "1.00000000000000011102230246251565404236316680908203125"}) {
    // 9007199254740993 is 2^53 + 1, midway between two doubles, and the last text is 1 + 2^-53,
    // midway between 1 and the next double.
    double got;
    ASSERT_EQ(text_to_double(t, &got), 0) << t;
    EXPECT_EQ(got, strtod(t, nullptr)) << t;
  }
}

TEST(DecToDouble, NullAndZero) {
  dec_value v;
  dec_set_null(&v);
  double d = 0;
  ASSERT_EQ(dec_to_double(&v, &d), 0);
  unsigned char b[8];
  memcpy(b, &d, 8);
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_EQ(b[7], 0xFF);
  dec_set_zero(&v);
  ASSERT_EQ(dec_to_double(&v, &d), 0);
  EXPECT_EQ(d, 0.0);
  // This value sits at the lowest exponent the reader accepts, -64 in base 100.
  v = from("-1e-130");
  ASSERT_EQ(dec_to_double(&v, &d), 0);
  EXPECT_EQ(d, -1e-130);
}

TEST(TextToSmallint, Cases) {
  struct {
    const char *text;
    int32_t rc, want;
  } cases[] = {
      {"32767", 0, 32767},  {"-32767", 0, -32767}, {"32768", NUM_ERR_SMALLINT_RANGE, 7},
      {"-32768", NUM_ERR_SMALLINT_RANGE, 7}, {" 12 x", 0, 12}, {"12x", NUM_ERR_NOT_NUMERIC, 7},
      {"", 0, -32768},      {"+", NUM_ERR_NOT_NUMERIC, 7}, {"007\n", 0, 7},
  };
  for (const auto &c : cases) {
    // The 7 has to survive each failed read, which shows that *out is left alone on an error.
    int32_t v = 7;
    EXPECT_EQ(text_to_smallint(c.text, &v), c.rc) << c.text;
    EXPECT_EQ(v, c.want) << c.text;
  }
}

}  // namespace
