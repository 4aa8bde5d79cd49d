// Number conversions in a locale with decimal comma, thousands full stop,
// grouping {3} and signs plus and minus: integers and doubles from wide and
// multibyte text, grouping checks, 32-bit range results, integers to text.
#include "locale/qz_numconv.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "locale/qz_mbchar.h"
#include "locale/qz_monfmt.h"
#include "locale/qz_numfmt.h"
#include "locale/qz_numtest_locales.h"

namespace {

using numtest::narrow;
using numtest::w;

class NumConv : public numtest::number_locale {};

TEST_F(NumConv, WcstolTable) {
  struct {
    const char *text;
    int32_t base, flags;
    int32_t value;
    int32_t end;  // characters consumed
    int32_t error;
  } cases[] = {
      {"1.234.567", 10, 1, 1234567, 9, 0},
      {"1.234.567", 10, 0, 1, 1, 0},
      {"1234", 10, 1, 2147483647, 0, 7},   // the separator is required
      {"12.34", 10, 1, 2147483647, 0, 7},  // wrong boundary
      {".234", 10, 1, 2147483647, 0, 7},   // leading separator
      {"1..234", 10, 1, 1, 1, 0},        // the number ends before a doubled separator
      {"1.234. x", 10, 1, 1234, 5, 0},     // a trailing separator is not taken
      {"123", 10, 1, 123, 3, 0},
      {"-1.000", 10, 1, -1000, 6, 0},
      {"   -42x", 10, 0, -42, 6, 0},
      {"+7", 10, 0, 7, 2, 0},
      {"abc", 10, 0, 0, 0, 0},
      {"", 10, 0, 0, 0, 0},
      {"- 5", 10, 0, 0, 0, 0},
      {"ff", 16, 0, 255, 2, 0},
      {"0x1A", 0, 0, 26, 4, 0},
      {"0777", 0, 0, 511, 4, 0},
      {"z", 36, 0, 35, 1, 0},
      {"12", 1, 0, 0, 0, 0},  // bases strtol refuses convert nothing
      {"12", 37, 0, 0, 0, 0},
      {"12", -5, 1, 0, 0, 0},
  };
  for (const auto &c : cases) {
    auto t = w(c.text);
    loc->error = 0;
    const qz_wchar *end = nullptr;
    EXPECT_EQ(qz_wcstol(loc, t.data(), &end, c.base, c.flags), c.value) << c.text;
    EXPECT_EQ(end - t.data(), c.end) << c.text;
    EXPECT_EQ(loc->error, c.error) << c.text;
  }
}

// A long of this library is 32 bits: out-of-range texts clamp with ERANGE
// in errno, never wrap from the C runtime's 64 bits.
TEST_F(NumConv, IntegersClampTo32Bits) {
  struct {
    const char *text;
    int32_t value;
    uint32_t uvalue;
    bool range, urange;
  } cases[] = {
      {"2147483647", INT32_MAX, 2147483647u, false, false},
      {"2147483648", INT32_MAX, 2147483648u, true, false},
      {"-2147483648", INT32_MIN, 2147483648u, false, false},
      {"-2147483649", INT32_MIN, 2147483647u, true, false},
      {"4294967295", INT32_MAX, UINT32_MAX, true, false},
      {"4294967297", INT32_MAX, UINT32_MAX, true, true},
      {"99999999999999999999999", INT32_MAX, UINT32_MAX, true, true},
      {"-1", -1, UINT32_MAX, false, false},
      {"-4294967295", INT32_MIN, 1u, true, false},
  };
  for (const auto &c : cases) {
    auto t = w(c.text);
    errno = 0;
    EXPECT_EQ(qz_wcstol(loc, t.data(), nullptr, 10, 0), c.value) << c.text;
    EXPECT_EQ(errno == ERANGE, c.range) << c.text;
    errno = 0;
    EXPECT_EQ(qz_wcstoul(loc, t.data(), nullptr, 10, 0), c.uvalue) << c.text;
    EXPECT_EQ(errno == ERANGE, c.urange) << c.text;
  }
  // A successful conversion leaves the caller's errno alone.
  errno = EINTR;
  auto t = w("12");
  EXPECT_EQ(qz_wcstol(loc, t.data(), nullptr, 10, 0), 12);
  EXPECT_EQ(errno, EINTR);
}

TEST_F(NumConv, LocaleSignStringsAreMatchedWhole) {
  numtest::set_numeric(loc, ",", ".", {3}, "plus", "minus");
  auto t = w("minus12");
  const qz_wchar *end = nullptr;
  EXPECT_EQ(qz_wcstol(loc, t.data(), &end, 10, 0), -12);
  EXPECT_EQ(end - t.data(), 7);
  auto u = w("plus1.000");
  EXPECT_EQ(qz_wcstol(loc, u.data(), &end, 10, 1), 1000);
  EXPECT_EQ(end - u.data(), 9);
  EXPECT_DOUBLE_EQ(qz_wcstod(loc, t.data(), &end, 0), -12.0);
  // qz_wcstoul takes no sign strings of its own.
  EXPECT_EQ(qz_wcstoul(loc, t.data(), &end, 10, 0), 0u);
  EXPECT_EQ(end, t.data());
}

TEST_F(NumConv, WcstodTable) {
  struct {
    const char *text;
    int32_t flags;
    double value;
    int32_t end;
    int32_t error;
  } cases[] = {
      {"3,25", 0, 3.25, 4, 0},
      {"3.25", 0, 3.0, 1, 0},
      {"1.234,5", 1, 1234.5, 7, 0},
      {"1234,5", 1, 0.0, 0, 7},
      {",5", 0, 0.0, 0, 0},
      {",5", 1, 0.5, 2, 0},
      {"2e3", 0, 2000.0, 3, 0},
      {"2e", 0, 2.0, 1, 0},
      {"2e+", 0, 2.0, 1, 0},
      {"2,5E-1x", 0, 0.25, 6, 0},
      {"  -7,", 0, -7.0, 5, 0},
      {"+1", 0, 1.0, 2, 0},
      {"x", 0, 0.0, 0, 0},
      {"-", 1, 0.0, 0, 0},
      {"1e999", 0, HUGE_VAL, 5, 0},
  };
  for (const auto &c : cases) {
    auto t = w(c.text);
    loc->error = 0;
    const qz_wchar *end = nullptr;
    EXPECT_EQ(qz_wcstod(loc, t.data(), &end, c.flags), c.value) << c.text;
    EXPECT_EQ(end - t.data(), c.end) << c.text;
    EXPECT_EQ(loc->error, c.error) << c.text;
  }
}

// Doubles read as strtod reads them in the C locale, range results and
// errno included.
TEST_F(NumConv, DoublesAgreeWithStrtod) {
  numtest::set_numeric(loc, ".", ",", {3});
  std::mt19937_64 rng(5);
  std::vector<std::string> texts = {"1e999", "-1e999", "1e-400", "4.9e-324", "2.2250738585072014e-308",
                                    "0.1000000000000000055511151231257827", "123456789012345678901234567890",
                                    "9007199254740993", "0", "-0", "5.", "1.5e-310"};
  for (int i = 0; i < 500; ++i) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    char b[64];
    snprintf(b, sizeof b, i % 2 ? "%.17g" : "%.6e", d);
    texts.push_back(b);
  }
  for (const std::string &t : texts) {
    char *cend = nullptr;
    errno = 0;
    const double ref = strtod(t.c_str(), &cend);
    const bool ref_range = errno == ERANGE;
    const char *end = nullptr;
    errno = 0;
    const double v = qz_mbstod(loc, t.c_str(), &end, 0);
    EXPECT_EQ(std::memcmp(&v, &ref, sizeof v), 0) << t;
    EXPECT_EQ(errno == ERANGE, ref_range) << t;
    EXPECT_EQ(end, t.c_str() + (cend - t.c_str())) << t;
  }
}

TEST_F(NumConv, MonetaryModeUsesTheMonetaryConventions) {
  numtest::monetary_def m;
  m.point = "'";
  m.sep = " ";
  m.neg = "CR";
  numtest::set_monetary(loc, m);
  auto t = w("CR1 234'5");
  const qz_wchar *end = nullptr;
  EXPECT_DOUBLE_EQ(qz_wcstod_num_mon(loc, t.data(), &end, 1, 1), -1234.5);
  EXPECT_EQ(end - t.data(), 9);
  // The same text in numeric mode stops at the space.
  EXPECT_DOUBLE_EQ(qz_wcstod_num_mon(loc, t.data(), &end, 1, 0), 0.0);
  auto u = w("1 234'5");
  EXPECT_DOUBLE_EQ(qz_wcstod_num_mon(loc, u.data(), &end, 0, 0), 1.0);
}

TEST_F(NumConv, WorkTextLimit) {
  std::string digits(300, '1');
  auto t = w(digits);
  const qz_wchar *end = nullptr;
  loc->error = 0;
  EXPECT_EQ(qz_wcstol(loc, t.data(), &end, 10, 1), 2147483647);
  EXPECT_EQ(loc->error, 7);
  EXPECT_EQ(end, t.data());
  loc->error = 0;
  EXPECT_EQ(qz_wcstod(loc, t.data(), &end, 0), 0.0);
  EXPECT_EQ(loc->error, 7);
  auto z = w(std::string(200, '0') + "5");
  EXPECT_EQ(qz_wcstol(loc, z.data(), &end, 10, 0), 5);
  EXPECT_EQ(end - z.data(), 201);
}

TEST_F(NumConv, ToText) {
  struct {
    int32_t value;
    int32_t base, flags, size;
    const char *text;
    int32_t result;
  } cases[] = {
      {-1234567, 10, 1, 20, "-1.234.567", 11},
      {-1234567, 10, 0, 20, "-1234567", 9},
      {255, 16, 0, 20, "FF", 3},
      {123, 10, 1, 20, "123", 4},
      {1000, 10, 1, 20, "1.000", 6},
      {5, 1, 0, 20, "", 0},
      {5, 37, 0, 20, "", 0},
      {12345, 10, 0, 5, "", 0},  // the terminator does not fit
      {12345, 10, 0, 6, "12345", 6},
      {1234, 10, 1, 5, "", 0},
      {INT32_MIN, 10, 0, 20, "-2147483648", 12},
      {-5, 2, 0, 20, "-101", 5},
  };
  for (const auto &c : cases) {
    qz_wchar out[32];
    out[0] = 'Z';
    EXPECT_EQ(qz_ltowcs(loc, out, c.size, c.value, c.base, c.flags), c.result) << c.text;
    EXPECT_EQ(narrow(out), c.text) << c.value;
    char mb[32];
    int32_t r = qz_ltombs(loc, mb, c.size, c.value, c.base, c.flags);
    if (c.result > 0) {
      EXPECT_EQ(r, c.result - 1);
      EXPECT_STREQ(mb, c.text);
    }
  }
  qz_wchar out[16];
  EXPECT_EQ(qz_ultowcs(loc, out, 16, 4294967295u, 10, 0), 11);
  EXPECT_EQ(narrow(out), "4294967295");
  char mb[16];
  EXPECT_EQ(qz_ultombs(loc, mb, 16, 4294967295u, 16, 0), 8);
  EXPECT_STREQ(mb, "FFFFFFFF");
  loc->error = 0;
  EXPECT_EQ(qz_ultombs(loc, mb, 3, 1000u, 10, 1), -1);
  EXPECT_EQ(loc->error, 14);
  EXPECT_STREQ(mb, "");
}

TEST_F(NumConv, MultibyteForms) {
  const char *end = nullptr;
  loc->error = 0;
  EXPECT_EQ(qz_mbstol(loc, "", &end, 10, 0), 2147483647);
  EXPECT_EQ(loc->error, 6);
  loc->error = 0;
  EXPECT_EQ(qz_mbstoul(loc, "", &end, 10, 0), 4294967295u);
  EXPECT_EQ(loc->error, 6);
  loc->error = 0;
  EXPECT_EQ(qz_mbstod(loc, "", &end, 0), 2147483647.0);
  EXPECT_EQ(loc->error, 6);
  const char *s = "  1.234.567 rest";
  EXPECT_EQ(qz_mbstol(loc, s, &end, 10, 1), 1234567);
  EXPECT_EQ(end, s + 11);
  EXPECT_EQ(qz_mbstoul(loc, "42", nullptr, 10, 0), 42u);
  const char *d = "-3,5e2!";
  EXPECT_DOUBLE_EQ(qz_mbstod(loc, d, &end, 0), -350.0);
  EXPECT_EQ(end, d + 6);
}

TEST(NumConvMultibyte, EndPositionsStepOverWholeCharacters) {
  mbtest::test_locale m2;
  mbtest::make_locale(mbtest::m2_def(), &m2);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // Shortest character length 2: every ASCII character is two bytes.
  auto mb2 = [](const std::string &ascii) {
    std::string s;
    for (char c : ascii) s += std::string(1, '\0') + c;
    return s + std::string(2, '\0');
  };
  std::string text = mb2("-12,5x");
  auto ch = [&](char c) { return mb2(std::string(1, c)).substr(0, 2); };
  numtest::set_numeric(m2, ch(','), ch('.'), {3}, ch('+'), ch('-'));
  m2->error = 0;
  const char *end = nullptr;
  EXPECT_DOUBLE_EQ(qz_mbstod(m2, text.data(), &end, 0), -12.5);
  EXPECT_EQ(end, text.data() + 10);
  EXPECT_EQ(qz_mbstol(m2, text.data(), &end, 10, 0), -12);
  EXPECT_EQ(end, text.data() + 6);
  char out[32];
  EXPECT_EQ(qz_ltombs(m2, out, sizeof out, -1234, 10, 1), 12);
  EXPECT_EQ(std::string(out, 14), mb2("-1.234"));
}

// Text from outside may hold bytes that are no character of the locale:
// the number before them is read, and a text that begins with one reads as
// nothing without an error.
TEST(NumConvMultibyte, InvalidBytesEndTheText) {
  mbtest::test_locale db;
  mbtest::make_locale(mbtest::dbcs_def(), &db);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  numtest::set_numeric(db, ",", ".", {3});
  const char *end = nullptr;
  const char cut[] = "12\xA4";  // a two-byte character cut by the terminator
  db->error = 0;
  EXPECT_EQ(qz_mbstol(db, cut, &end, 10, 0), 12);
  EXPECT_EQ(end, cut + 2);
  EXPECT_EQ(db->error, 0);
  const char lead[] = "\xA4\x01 5";
  EXPECT_EQ(qz_mbstol(db, lead, &end, 10, 0), 2147483647);
  EXPECT_EQ(end, lead);
  EXPECT_EQ(db->error, 0);
  EXPECT_EQ(qz_mbstod(db, "\xA4\xA2" "3", &end, 0), 0.0);  // a character, but no number
  EXPECT_EQ(qz_mbstoul(db, "7\xFF", &end, 10, 0), 7u);
}

// The floating conversions read and write '.' for the C runtime whatever
// locale the host process set: run in a child whose C library locale has a
// decimal comma; the texts carry only the test locale's own point.
int convert_under_comma_locale(const char *locdir) {
  setenv("LOCPATH", locdir, 1);
  if (setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) return 77;
  if (strcmp(localeconv()->decimal_point, ",") != 0) return 77;
  mbtest::test_locale l;
  mbtest::make_locale(mbtest::sb_def(), &l);
  numtest::set_numeric(l, ".", ",", {3});
  auto t = w("1,234.75");
  if (qz_wcstod(l, t.data(), nullptr, 1) != 1234.75) return 1;
  if (qz_mbstod(l, "0.5", nullptr, 0) != 0.5) return 2;
  if (qz_mbstod(l, "1e-400", nullptr, 0) != 0.0) return 3;  // the C runtime's road
  // Writing: the fast road, the C runtime's road (alternate form) and money.
  numtest::set_numeric(l, ";", ",", {3});
  numtest::set_monetary(l, numtest::monetary_def{});
  char out[64];
  if (qz_mbsfnum(l, out, sizeof out, "%.2f|%#.1e|%'.1f", 1.5, 2.0, 1234.5) < 0) return 4;
  if (strcmp(out, "1;50|2;0e+00|1,234;5") != 0) return 5;
  if (qz_mbsfmon(l, out, sizeof out, "%n", 1234.5) < 0 || strcmp(out, "$1,234.50") != 0) return 6;
  return 0;
}

TEST(NumConvHost, DoublesIgnoreTheHostLocale) {
  char tmpl[] = "/tmp/qz_numconv_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string cmd = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
  if (system(cmd.c_str()) != 0) {
    EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
    GTEST_SKIP() << "cannot compile a comma-decimal locale here";
  }
  pid_t pid = fork();
  if (pid == 0) _exit(convert_under_comma_locale(dir.c_str()));
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "locale did not load";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
