// Number scanning in a locale with decimal comma, thousands full stop,
// grouping {3} and signs plus and minus.
#include "locale/qz_numscan.h"

#include <gtest/gtest.h>

#include <string>

#include "locale/qz_numtest_locales.h"

namespace {

using numtest::narrow;
using numtest::w;

class NumScan : public numtest::number_locale {};

TEST_F(NumScan, EdgeCases) {
  int a = 0, b = 0;
  char s[16] = "";
  loc->error = 0;
  EXPECT_EQ(qz_mbspnum(loc, "12 abc", "%d %s", &a, s), 2);
  EXPECT_EQ(a, 12);
  EXPECT_STREQ(s, "abc");
  unsigned u = 7;
  EXPECT_EQ(qz_mbspnum(loc, "ff", "%x", &a), 1);
  EXPECT_EQ(a, 255);
  EXPECT_EQ(qz_mbspnum(loc, "-3", "%u", &u), 0);  // the count so far
  EXPECT_EQ(loc->error, 22);
  EXPECT_EQ(u, 7u);
  EXPECT_EQ(qz_mbspnum(loc, "x", "%d", &a), 0);
  EXPECT_EQ(loc->error, 9);
  a = b = 0;
  EXPECT_EQ(qz_mbspnum(loc, "1 2", "%*d %d", &b), 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(qz_mbspnum(loc, "word 7", "%*s %d", &a), 1);
  EXPECT_EQ(a, 7);
  double d = 0;
  EXPECT_EQ(qz_mbspnum(loc, "2,5", "%f", &d), 1);
  EXPECT_DOUBLE_EQ(d, 2.5);
  EXPECT_EQ(qz_mbspnum(loc, "1.234,5", "%'f", &d), 1);
  EXPECT_DOUBLE_EQ(d, 1234.5);
  EXPECT_EQ(qz_mbspnum(loc, "1.234,5", "%f", &d), 1);
  EXPECT_DOUBLE_EQ(d, 1.0);
  EXPECT_EQ(qz_mbspnum(loc, " 2,5", "%-f", &d), 0);
  EXPECT_EQ(qz_mbspnum(loc, " 25", "%-d", &a), 1);
  EXPECT_EQ(a, 25);
  a = b = 0;
  EXPECT_EQ(qz_mbspnum(loc, "12345", "%3d%d", &a, &b), 2);
  EXPECT_EQ(a, 123);
  EXPECT_EQ(b, 45);
}

// A sign is taken once, directly before the digits; an integer field takes
// every digit its width allows, however many leading zeros come first.
TEST_F(NumScan, SignsAndLongIntegerFields) {
  struct {
    const char *in, *fmt;
    int32_t count;
    int a;
  } cases[] = {
      {"-5", "%d", 1, -5},
      {"--5", "%d", 0, 0},
      {"- 5", "%d", 0, 0},
      {"-+5", "%d", 0, 0},
      {"--5", "%3d", 0, 0},
      {"- 5", "%3d", 0, 0},
      {"-5", "%3d", 1, -5},
  };
  for (const auto &c : cases) {
    int a = 0;
    EXPECT_EQ(qz_mbspnum(loc, c.in, c.fmt, &a), c.count) << c.in << " " << c.fmt;
    EXPECT_EQ(a, c.a) << c.in << " " << c.fmt;
  }
  const std::string zeros69 = std::string(69, '0') + "5";
  int a = -1, b = -1;
  EXPECT_EQ(qz_mbspnum(loc, zeros69.c_str(), "%100d%d", &a, &b), 1);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, -1);
  a = b = -1;
  EXPECT_EQ(qz_mbspnum(loc, (zeros69 + " 7").c_str(), "%70d %d", &a, &b), 2);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 7);
  a = -1;
  EXPECT_EQ(qz_mbspnum(loc, std::string(90, '0').c_str(), "%95d", &a), 1);
  EXPECT_EQ(a, 0);
  // Only the width ends it: 69 zeros and the 5 are cut after 65 characters.
  a = b = -1;
  EXPECT_EQ(qz_mbspnum(loc, zeros69.c_str(), "%65d%d", &a, &b), 2);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 5);
}

TEST_F(NumScan, Conversions) {
  int i1 = 0, i2 = 0, i3 = 0, i4 = 0;
  short h = 0;
  unsigned short uh = 0;
  EXPECT_EQ(qz_mbspnum(loc, "-17 777 101 13", "%d %o %b %q", &i1, &i2, &i3, &i4), 4);
  EXPECT_EQ(i1, -17);
  EXPECT_EQ(i2, 511);
  EXPECT_EQ(i3, 5);
  EXPECT_EQ(i4, 7);
  EXPECT_EQ(qz_mbspnum(loc, "-2 65535", "%hd %hu", &h, &uh), 2);
  EXPECT_EQ(h, -2);
  EXPECT_EQ(uh, 65535);
  EXPECT_EQ(qz_mbspnum(loc, "ffffffff", "%x", &i1), 1);
  EXPECT_EQ(i1, -1);
  double e = 0, g = 0;
  EXPECT_EQ(qz_mbspnum(loc, "1,5e2 -3", "%e %G", &e, &g), 2);
  EXPECT_DOUBLE_EQ(e, 150.0);
  EXPECT_DOUBLE_EQ(g, -3.0);
  EXPECT_EQ(qz_mbspnum(loc, "123456", "%3f", &e), 1);
  EXPECT_DOUBLE_EQ(e, 123.0);
  char c[4] = "zzz";
  EXPECT_EQ(qz_mbspnum(loc, "xy", "%c", c), 1);
  EXPECT_STREQ(c, "xzz");  // no terminator for %c
  char s[8] = "";
  EXPECT_EQ(qz_mbspnum(loc, "abcdef", "%3c", s), 1);  // a larger width reads as s
  EXPECT_STREQ(s, "abc");
  qz_wchar wc = 0;
  qz_wchar ws[8];
  EXPECT_EQ(qz_mbspnum(loc, "q rs", "%lc %ls", &wc, ws), 2);
  EXPECT_EQ(wc, static_cast<qz_wchar>('q'));
  EXPECT_EQ(narrow(ws), "rs");
  EXPECT_EQ(qz_mbspnum(loc, "100% 5", "100%% %d", &i1), 1);
  EXPECT_EQ(i1, 5);
  // An integer field without a width skips white space itself.
  EXPECT_EQ(qz_mbspnum(loc, "a  -9", "a%d", &i1), 1);
  EXPECT_EQ(i1, -9);
}

TEST_F(NumScan, Errors) {
  int a = 0;
  struct {
    const char *in, *f;
    int32_t result, error;
  } cases[] = {
      {"5", "%", -1, 15},    {"5", "%l", -1, 15},  {"5", "%k", -1, 22},
      {"5", "%.-1d", -1, 45}, {"ab", "%3.1c", -1, 22}, {"x5", "y%d", -1, 22},
      {"", "%d", 0, 9},       {"", "%s", 0, 9},      {"5", "%d%d", 1, 9},
  };
  for (const auto &c : cases) {
    loc->error = 0;
    EXPECT_EQ(qz_mbspnum(loc, c.in, c.f, &a, &a), c.result) << c.in << " " << c.f;
    EXPECT_EQ(loc->error, c.error) << c.in << " " << c.f;
  }
  // The error cell is cleared on entry.
  loc->error = 9;
  EXPECT_EQ(qz_mbspnum(loc, "5", "%d", &a), 1);
  EXPECT_EQ(loc->error, 0);
}

TEST(NumScanMultibyte, StringsKeepTheirCharacters) {
  mbtest::test_locale db;
  mbtest::make_locale(mbtest::dbcs_def(), &db);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  numtest::set_numeric(db, ",", ".", {3});
  char s[16];
  int n = 0;
  EXPECT_EQ(qz_mbspnum(db, "\xA4\xA2\xA4\xA3 12", "%s %d", s, &n), 2);
  EXPECT_STREQ(s, "\xA4\xA2\xA4\xA3");
  EXPECT_EQ(n, 12);
  // A width counts display columns: one full-width character fills two.
  EXPECT_EQ(qz_mbspnum(db, "\xA4\xA2\xA4\xA3", "%2s", s), 1);
  EXPECT_STREQ(s, "\xA4\xA2");
  // Input that is not text of the locale fails whole.
  db->error = 0;
  EXPECT_EQ(qz_mbspnum(db, "12\xA4", "%d", &n), -1);
  EXPECT_EQ(db->error, 1);
  qz_wchar in[] = {0xA420, 0};  // no multibyte form
  qz_wchar f[] = {'%', 's', 0};
  db->error = 0;
  EXPECT_EQ(qz_wcspnum(db, in, f, s), 0);
  EXPECT_EQ(db->error, 1);
}

}  // namespace
