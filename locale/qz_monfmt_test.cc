// Monetary formatting and parsing in the dollar locale (symbol $, point '.',
// separator ',', grouping {3}, two fraction digits, empty positive sign,
// negative '-', symbol first without a space, signs in front), the layout
// table, and the two multibyte helpers.
#include "locale/qz_monfmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "locale/qz_numtest_locales.h"

namespace {

using numtest::narrow;
using numtest::w;

// Works on the base fixture's loc. Tests that need another layout overwrite its monetary data with
// set_monetary, and later calls in the same test see that change.
class MonFmt : public numtest::number_locale {
 protected:
  // Folds both outcomes into one string, so a table row can expect either a text or "ERR" and the
  // error code.
  std::string fmt(const char *f, double v) {
    char out[1024];
    loc->error = 0;
    int32_t r = qz_mbsfmon(loc, out, sizeof out, f, v);
    if (r < 0) return "ERR" + std::to_string(loc->error);
    // The returned count leaves out the terminator: "$5.00" returns 5.
    EXPECT_EQ(static_cast<size_t>(r), strlen(out)) << f;
    return out;
  }
};

TEST_F(MonFmt, EdgeCases) {
  struct {
    const char *f;
    // A double member, so that a row written with 5 still passes a double through the variable
    // arguments; "100%%" takes no argument and ignores it.
    double v;
    const char *text;
  } cases[] = {
      {"%n", 1234.567, "$1,234.57"},
      {"%^n", 1234.567, "$1234.57"},
      {"%!n", 1234.567, "1,234.57"},
      {"%.0n", 1234.567, "$1,235"},
      {"%n", -1234.5, "-$1,234.50"},
      {"%(n", -1234.5, "($1,234.50)"},
      {"%(n", 1234.5, "$1,234.50"},
      {"%+n", 5, "$5.00"},
      {"%=*#6n", 12.3, " $*****12.30"},
      {"%=*#6n", -12.3, "-$*****12.30"},
      {"%#6n", 12.3, " $     12.30"},  // blank fill, aligned with -$
      {"%12n", 12.3, "      $12.30"},
      {"%-12n", 12.3, "$12.30      "},
      {"%n", 0.995, "$1.00"},
      {"%n", 999999.995, "$1,000,000.00"},
      {"%n", 0.0, "$0.00"},
      {"%.3n", 2.0005, "$2.001"},
      {"%i", 3.5, "USD 3.50"},
      {"100%%", 0, "100%"},
      {"%k", 1, "ERR20"},
      {"%", 1, "ERR20"},
      {"%n", INFINITY, "ERR7"},
      {"%n", NAN, "ERR7"},
      {"%n", 1e250, "ERR7"},  // the six-decimal text would pass 255 characters
  };
  // The rounding rows work on six decimals: 0.995 becomes 0.995000 and then 1.00, and 999999.995
  // carries into a new group. 1e250 has about 250 integer digits, and the point and six decimals
  // take it past 255. Code 20 marks an unknown or unfinished conversion, 7 a value that cannot be
  // formatted.
  for (const auto &c : cases) EXPECT_EQ(fmt(c.f, c.v), c.text) << c.f << " " << c.v;
  char two[32];
  // 5 characters, 5 of literal text and 6 more make 16.
  EXPECT_EQ(qz_mbsfmon(loc, two, sizeof two, "%n and %n", 1.0, -2.0), 16);
  EXPECT_STREQ(two, "$1.00 and -$2.00");
  // Large amounts that fit the work text keep every digit.
  char digits[300];
  // The digit count comes from printf because the double nearest to 1e200 is not exactly that
  // power of ten.
  const int n = snprintf(digits, sizeof digits, "%.0f", 1e200);
  // The symbol, n digits, a separator for each full group below the first digit, and ".00". With n
  // = 7 that is 1 + 7 + 2 + 3 = 13, as in "$1,234,567.00".
  EXPECT_EQ(fmt("%n", 1e200).size(), 1u + n + (n - 1) / 3 + 3);
}

TEST_F(MonFmt, Layouts) {
  struct {
    // cs is 1 when the symbol precedes the value. sep 1 puts a space between symbol and value; sep
    // 2 puts it between symbol and sign, but just where those two touch ("- $1.50", yet "$1.50-").
    // posn 0 means parentheses, 1 the sign first, 2 the sign last, 3 and 4 the sign right before
    // or after the symbol. The rows cover all 2 x 3 x 5 combinations.
    int cs, sep, posn;
    const char *neg;  // -1.5 under %n, with negative sign '-'
  } cases[] = {
      {1, 0, 0, "($1.50)"}, {1, 1, 0, "($ 1.50)"}, {1, 2, 0, "($1.50)"},
      {1, 0, 1, "-$1.50"},  {1, 1, 1, "-$ 1.50"},  {1, 2, 1, "- $1.50"},
      {1, 0, 2, "$1.50-"},  {1, 1, 2, "$ 1.50-"},  {1, 2, 2, "$1.50-"},
      {1, 0, 3, "-$1.50"},  {1, 1, 3, "-$ 1.50"},  {1, 2, 3, "- $1.50"},
      {1, 0, 4, "$-1.50"},  {1, 1, 4, "$- 1.50"},  {1, 2, 4, "$ -1.50"},
      {0, 0, 0, "(1.50$)"}, {0, 1, 0, "(1.50 $)"}, {0, 2, 0, "(1.50$)"},
      {0, 0, 1, "-1.50$"},  {0, 1, 1, "-1.50 $"},  {0, 2, 1, "-1.50$"},
      {0, 0, 2, "1.50$-"},  {0, 1, 2, "1.50 $-"},  {0, 2, 2, "1.50$ -"},
      {0, 0, 3, "1.50-$"},  {0, 1, 3, "1.50 -$"},  {0, 2, 3, "1.50- $"},
      {0, 0, 4, "1.50$-"},  {0, 1, 4, "1.50 $-"},  {0, 2, 4, "1.50$ -"},
  };
  for (const auto &c : cases) {
    // A fresh definition on each pass, so nothing carries over from the previous layout.
    numtest::monetary_def m;
    m.n_cs = c.cs;
    m.n_sep = c.sep;
    m.n_posn = c.posn;
    numtest::set_monetary(loc, m);
    EXPECT_EQ(fmt("%n", -1.5), c.neg) << c.cs << c.sep << c.posn;
  }
  // Values the locale leaves unavailable take the plain order of the C
  // locale: sign string, symbol, value, no spaces.
  numtest::monetary_def m;
  // 2147483647 marks a value as unavailable. The sign string is empty as well, yet -1.0 must still
  // come out as "-1.00", so that a negative amount cannot be read as a positive one.
  m.p_cs = m.n_cs = m.p_sep = m.n_sep = m.p_posn = m.n_posn = 2147483647;
  m.sym = "";
  m.neg = "";
  numtest::set_monetary(loc, m);
  EXPECT_EQ(fmt("%8n", 1.0), "    1.00");
  EXPECT_EQ(fmt("%n", -1.0), "-1.00");
  EXPECT_EQ(fmt("%(n", -1.0), "(1.00)");
}

TEST_F(MonFmt, OutputSize) {
  qz_wchar out[16];
  auto f = w("%n");
  loc->error = 0;
  // The wide size counts characters without the terminator, so 5 is enough for "$1.50". The
  // multibyte size below does count it: 5 fails and leaves an empty string, 6 succeeds.
  EXPECT_EQ(qz_wcsfmon(loc, out, 4, f.data(), 1.5), -1);
  EXPECT_EQ(loc->error, 14);
  EXPECT_EQ(qz_wcsfmon(loc, out, 5, f.data(), 1.5), 5);
  EXPECT_EQ(narrow(out), "$1.50");
  char mb[8];
  EXPECT_EQ(qz_mbsfmon(loc, mb, 5, "%n", 1.5), -1);
  EXPECT_STREQ(mb, "");
  EXPECT_EQ(qz_mbsfmon(loc, mb, 6, "%n", 1.5), 5);
  EXPECT_EQ(qz_mbsfmon(loc, mb, 8, "%#1000000000n", 1.5), -1);
  EXPECT_EQ(loc->error, 14);
}

TEST_F(MonFmt, Parse) {
  struct {
    const char *in, *f;
    double value;
    // Bytes of the input taken, measured from the returned pointer. Without the ' flag "$1,234.50"
    // stops at the separator after 2 bytes; with it all 9 are read. "%4n" takes "$12." and so
    // yields 12.
    int32_t used;  // -1: fails
    // Compared for failing rows alone: 9 when no amount is found, 22 for a bad format or literal
    // text that does not match.
    int32_t error;
  } cases[] = {
      {"$1,234.50", "%'n", 1234.5, 9, 0},
      {"$1,234.50", "%n", 1.0, 2, 0},
      {"-$3.00", "%n", -3.0, 6, 0},
      {"7.25", "%n", 7.25, 4, 0},
      {"-7.25", "%n", -7.25, 5, 0},
      {"  $2", "%n", 2.0, 4, 0},
      {"USD 2.5", "%i", 2.5, 7, 0},
      {"$12.5x", "%4n", 12.0, 4, 0},  // a width takes that many columns
      {"x", "%n", 0, -1, 9},
      {"$5", "%k", 0, -1, 22},
      {"$5", "%", 0, -1, 22},
      {"$5", "%*n", 0, -1, 22},
      {"a$5", "b%n", 0, -1, 22},
  };
  for (const auto &c : cases) {
    // A value no row expects, so a success that stored nothing would be noticed.
    double v = -99;
    loc->error = 0;
    const char *r = qz_mbspmon(loc, c.in, c.f, &v);
    if (c.used < 0) {
      EXPECT_EQ(r, nullptr) << c.in << " " << c.f;
      EXPECT_EQ(loc->error, c.error) << c.in << " " << c.f;
      continue;
    }
    ASSERT_NE(r, nullptr) << c.in << " " << c.f << " error " << loc->error;
    EXPECT_EQ(r - c.in, c.used) << c.in << " " << c.f;
    EXPECT_DOUBLE_EQ(v, c.value) << c.in << " " << c.f;
  }
  // Two amounts and literal text between them; a failure keeps earlier values.
  double a = 0, b = 0;
  const char *in = "$1.50 to -$2.25";
  EXPECT_EQ(qz_mbspmon(loc, in, "%n to %n", &a, &b), in + 15);
  EXPECT_DOUBLE_EQ(a, 1.5);
  EXPECT_DOUBLE_EQ(b, -2.25);
  b = 0;
  EXPECT_EQ(qz_mbspmon(loc, "$1.50 to x", "%n to %n", &a, &b), nullptr);
  EXPECT_DOUBLE_EQ(a, 1.5);
  // A locale without layouts parses nothing (no error code).
  numtest::monetary_def m;
  // One unavailable layout value for negative amounts is enough to refuse even the positive "$1".
  // Callers have to test the returned pointer, since the error code stays 0.
  m.n_posn = 2147483647;
  numtest::set_monetary(loc, m);
  loc->error = 0;
  EXPECT_EQ(qz_mbspmon(loc, "$1", "%n", &a), nullptr);
  EXPECT_EQ(loc->error, 0);
}

TEST_F(MonFmt, ParseParenthesesAndTrailingSigns) {
  numtest::monetary_def m;
  // Negative amounts are now marked by parentheses alone, so the parser has to take the minus from
  // '(' and consume the ')' too: 11 bytes for "(12.00 EUR)".
  m.n_posn = 0;
  m.p_cs = 0;
  m.n_cs = 0;
  m.p_sep = 1;
  m.n_sep = 1;
  m.sym = "EUR";
  numtest::set_monetary(loc, m);
  double v = 0;
  const char *in = "(12.00 EUR)";
  EXPECT_EQ(qz_mbspmon(loc, in, "%n", &v), in + 11);
  EXPECT_DOUBLE_EQ(v, -12.0);
  in = "12.00 EUR";
  EXPECT_EQ(qz_mbspmon(loc, in, "%n", &v), in + 9);
  EXPECT_DOUBLE_EQ(v, 12.0);
  char out[32];
  // Formatting gives back the two texts parsed above: 9 + 1 + 11 = 21.
  EXPECT_EQ(qz_mbsfmon(loc, out, sizeof out, "%n|%n", 12.0, -12.0), 21);
  EXPECT_STREQ(out, "12.00 EUR|(12.00 EUR)");
}

TEST_F(MonFmt, Helpers) {
  auto t = w("USD 5");
  // Returns the count of wide characters matched, 0 for an empty string, and -1 when the text
  // differs or ends first.
  EXPECT_EQ(__qz_compare_wc_to_mb(loc, t.data(), "USD"), 3);
  EXPECT_EQ(__qz_compare_wc_to_mb(loc, t.data(), "EUR"), -1);
  EXPECT_EQ(__qz_compare_wc_to_mb(loc, t.data(), ""), 0);
  EXPECT_EQ(__qz_compare_wc_to_mb(loc, t.data(), "USD 5 6"), -1);
  auto five = w("abcde");
  char out[8];
  loc->error = 0;
  // The size includes the terminator, so five letters need 6.
  EXPECT_EQ(__qz_get_mbstring(loc, out, five.data(), 5), -1);
  EXPECT_EQ(loc->error, 14);
  EXPECT_EQ(__qz_get_mbstring(loc, out, five.data(), 6), 5);
  EXPECT_STREQ(out, "abcde");
  // 0x100 has no encoding in this locale, which fails the whole call with code 1 although 'a'
  // converts.
  qz_wchar big[] = {'a', 0x100, 0};
  loc->error = 0;
  EXPECT_EQ(__qz_get_mbstring(loc, out, big, 8), -1);
  EXPECT_EQ(loc->error, 1);
}

TEST(MonFmtMultibyte, HelpersInATwoByteLocale) {
  mbtest::test_locale db;
  mbtest::make_locale(mbtest::dbcs_def(), &db);
  // make_locale may have failed fatally inside its own call, which does not end this test.
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  qz_wchar t[] = {0xA4A2, 'x', 0};
  // One wide character matches two bytes, and the result counts the character.
  EXPECT_EQ(__qz_compare_wc_to_mb(db, t, "\xA4\xA2"), 1);
  EXPECT_EQ(__qz_compare_wc_to_mb(db, t, "\xA4\xA3"), -1);
  char out[8];
  // Two bytes, one byte and the terminator need 4; the return value 3 counts bytes without the
  // terminator.
  EXPECT_EQ(__qz_get_mbstring(db, out, t, 4), 3);
  EXPECT_STREQ(out, "\xA4\xA2x");
  EXPECT_EQ(__qz_get_mbstring(db, out, t, 3), -1);
  // 0x20 is not a valid second byte after 0xA4 here, so the character cannot be converted.
  qz_wchar bad[] = {0xA420, 0};
  db->error = 0;
  EXPECT_EQ(__qz_get_mbstring(db, out, bad, 8), -1);
  EXPECT_EQ(db->error, 1);
}

}  // namespace
