// Number formatting: the edge cases in a locale with decimal comma,
// thousands full stop, grouping {3} and signs plus and minus; agreement with
// snprintf in a locale with the C conventions over random values, apart from
// the listed departures; the grouping plan; the integer-field reader.
#include "locale/qz_numfmt.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "locale/qz_mbchar.h"
#include "locale/qz_numtest_locales.h"

namespace {

using numtest::narrow;
using numtest::w;

class NumFmt : public numtest::number_locale {
 protected:
  // qz_mbsfnum into a 1024-byte buffer; the text, or "ERR<n>".
  template <typename... A>
  std::string fmt(const char *f, A... args) {
    char out[1024];
    loc->error = 0;
    int32_t r = qz_mbsfnum(loc, out, sizeof out, f, args...);
    if (r < 0) return "ERR" + std::to_string(loc->error);
    EXPECT_EQ(static_cast<size_t>(r), strlen(out)) << f;
    return out;
  }
};

TEST_F(NumFmt, EdgeCases) {
  EXPECT_EQ(fmt("%'d", 1234567), "1.234.567");
  EXPECT_EQ(fmt("%d", 1234567), "1234567");
  EXPECT_EQ(fmt("%.2f", 1234.5), "1234,50");
  EXPECT_EQ(fmt("%'.2f", 1234.5), "1.234,50");
  EXPECT_EQ(fmt("%+d", 5), "+5");
  EXPECT_EQ(fmt("% d", 5), " 5");
  EXPECT_EQ(fmt("%5d", -42), "  -42");
  EXPECT_EQ(fmt("%-5d", 42), "42   ");
  EXPECT_EQ(fmt("%05d", -42), "-0042");
  EXPECT_EQ(fmt("%-05d", 42), "42   ");
  EXPECT_EQ(fmt("%d %d", -1, 2), "-1 2");
  EXPECT_EQ(fmt("%X %x", 255, 255), "FF ff");
  EXPECT_EQ(fmt("%#x", 0), "0x0");
  EXPECT_EQ(fmt("%#o", 0), "00");
  EXPECT_EQ(fmt("%#o", 8), "010");
  EXPECT_EQ(fmt("%#08x", 255), "00000xff");
  EXPECT_EQ(fmt("%b", 5), "101");
  EXPECT_EQ(fmt("%q", 6), "12");
  EXPECT_EQ(fmt("%x", -1), "-1");
  EXPECT_EQ(fmt("%hd", 65537), "1");
  EXPECT_EQ(fmt("%hu", -1), "65535");
  EXPECT_EQ(fmt("%u", -1), "4294967295");
  EXPECT_EQ(fmt("%d", INT32_MIN), "-2147483648");
  EXPECT_EQ(fmt("%5s", "abcdefgh"), "abcde");
  EXPECT_EQ(fmt("%5s", "ab"), "   ab");
  EXPECT_EQ(fmt("%-5s|", "ab"), "ab   |");
  EXPECT_EQ(fmt("%.1s", "ab"), "a");
  EXPECT_EQ(fmt("%s", "abcdefgh"), "abcdefgh");
  EXPECT_EQ(fmt("%3c|%-3c|", "x", "y"), "  x|y  |");
  EXPECT_EQ(fmt("%lc", static_cast<qz_wchar>('w')), "w");
  EXPECT_EQ(fmt("%e", 12345.678), "1,234568e+04");
  EXPECT_EQ(fmt("%e", 1e100), "1,000000e+100");
  EXPECT_EQ(fmt("%E", -1e-5), "-1,000000E-05");
  EXPECT_EQ(fmt("%*d|%-*d", 4, 7, 3, 8), "   7|8  ");
  EXPECT_EQ(fmt("%*d", -4, 7), "7   ");
  EXPECT_EQ(fmt("%.*f", 1, 2.25), "2,2");
  EXPECT_EQ(fmt("%.d", 0), "0");
  EXPECT_EQ(fmt("%.3d", 7), "007");
  EXPECT_EQ(fmt("100%%"), "100%");
  EXPECT_EQ(fmt("every %d:%d", 2, 5), "every 2:5");
}

TEST_F(NumFmt, Errors) {
  EXPECT_EQ(fmt("abc %"), "ERR15");
  EXPECT_EQ(fmt("%5"), "ERR15");
  EXPECT_EQ(fmt("%l"), "ERR15");
  EXPECT_EQ(fmt("%k", 1), "ERR22");
  EXPECT_EQ(fmt("%0-5d", 1), "ERR22");
  EXPECT_EQ(fmt("%.-3d", 1), "ERR45");
  EXPECT_EQ(fmt("%1$d", 1), "ERR45");
  EXPECT_EQ(fmt("%100f", 1.0), "ERR14");
  EXPECT_EQ(fmt("%s", static_cast<const char *>(nullptr)), "ERR2");
  EXPECT_EQ(fmt("%c", ""), "ERR1");
  qz_wchar out[8];
  auto f = w("abcd");
  out[0] = 'Z';
  EXPECT_EQ(qz_wcsfnum(loc, out, 3, f.data()), -1);
  EXPECT_EQ(loc->error, 14);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(qz_wcsfnum(loc, out, 4, f.data()), 4);
  EXPECT_EQ(narrow(out), "abcd");
  auto g = w("%5d");
  EXPECT_EQ(qz_wcsfnum(loc, out, 4, g.data(), 1), -1);
  EXPECT_EQ(qz_wcsfnum(loc, out, 5, g.data(), 1), 5);
  // qz_mbsfnum's size holds the terminator too.
  char mb[8];
  EXPECT_EQ(qz_mbsfnum(loc, mb, 4, "abcd"), -1);
  EXPECT_EQ(loc->error, 14);
  EXPECT_STREQ(mb, "");
  EXPECT_EQ(qz_mbsfnum(loc, mb, 5, "abcd"), 4);
  EXPECT_STREQ(mb, "abcd");
}

// A precision the output cannot hold is refused before any digit is made;
// a C runtime that fails for lack of memory is error 3, never an empty
// success. The child runs under an address-space limit that leaves the
// C runtime no room for a 100-million-digit text.
TEST_F(NumFmt, HugePrecisionsAndFailingConversions) {
  EXPECT_EQ(fmt("%.2000f", 1.5), "ERR14");
  EXPECT_EQ(fmt("%.2000e", 1.5), "ERR14");
  EXPECT_EQ(fmt("%#.2000g", 1.5), "ERR14");
  EXPECT_EQ(fmt("%.2000g", 0.5), "0,5");  // %g drops its trailing zeros
  EXPECT_EQ(fmt("%.900f", 0.0).size(), 902u);
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address-space limit does not suit the sanitizer's shadow memory";
#else
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int32_t big = 120000000;
    char *out = static_cast<char *>(malloc(big));
    if (out == nullptr) _exit(10);
    struct rlimit rl;
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    statm >> pages;
    rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (24 << 20);
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(11);
    loc->error = 0;
    if (qz_mbsfnum(loc, out, 1024, "%.100000000f", 1.5) != -1 || loc->error != 14) _exit(12);
    loc->error = 0;
    if (qz_mbsfnum(loc, out, big, "%.100000000f", 1.5) != -1 || loc->error != 3) _exit(13);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST_F(NumFmt, GroupingPlan) {
  struct {
    std::vector<int> sizes;
    int value;
    const char *text;
  } cases[] = {
      {{3}, 1234567, "1.234.567"}, {{3, 2}, 1234567, "12.34.567"},
      {{3, -1}, 1234567, "1234.567"}, {{3, 0}, 1234567, "1.234.567"},
      {{3, 2}, 123, "123"},           {{}, 1234567, "1234567"},
      {{1}, -123, "-1.2.3"},          {{2, 1, 3}, 123456789, "123.456.7.89"},
  };
  for (const auto &c : cases) {
    numtest::set_grouping(&loc->nmm.numeric.grouping, c.sizes);
    EXPECT_EQ(fmt("%'d", c.value), c.text);
  }
  numtest::set_grouping(&loc->nmm.numeric.grouping, {3});
  EXPECT_EQ(fmt("%'.2f", 999.999), "1.000,00");  // rounding adds an integer digit
  EXPECT_EQ(fmt("%'012.2f", 1234.5), "00001.234,50");
  EXPECT_EQ(fmt("%'f", -INFINITY), "-inf");
  numtest::set_numeric(loc, ",", "", {3});
  EXPECT_EQ(fmt("%'d", 1234567), "1234567");
}

TEST_F(NumFmt, LongerSignStrings) {
  numtest::set_numeric(loc, ",", ".", {3}, "", "neg");
  EXPECT_EQ(fmt("%d", -5), "neg5");
  EXPECT_EQ(fmt("%+d|% d", 5, 5), "5|5");  // an empty positive sign gives no space
  EXPECT_EQ(fmt("%.1f", -2.5), "neg2,5");
  EXPECT_EQ(fmt("%+.1f", 2.5), "   2,5");  // the sign field is as long as the longer sign
  EXPECT_EQ(fmt("%.1e", 25.0), "2,5e   01");
  numtest::set_numeric(loc, ",", ".", {3}, "+", "");
  EXPECT_EQ(fmt("%d", -5), "-5");  // an empty negative sign would hide the sign
}

// The integer formats "%d", "%i" and "%u" take a short road in a
// single-byte locale with the byte-for-byte mbstowcs slot. A slot that does
// the same through another function sends every call down the general road
// (it widens the format), so both roads run on one table of formats,
// values, sign strings and output sizes (too small by one and by more,
// zero, exact), and must give the same result, error cell and output bytes.
int32_t g_slot_calls = 0;
int32_t counted_mbstowcs(qz_locale *loc, qz_wchar *out, const char *s, int32_t out_size) {
  ++g_slot_calls;
  return __qz_is_mbstowcs(loc, out, s, out_size);
}

TEST_F(NumFmt, IntegerShortRoadMatchesTheGeneralRoad) {
  ASSERT_EQ(loc->mbstowcs, &__qz_is_mbstowcs);
  const int values[] = {0, 7, -7, 42, -100, 99999, 123456789, -123456789,
                        std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
  const char *formats[] = {"%d", "%i", "%u", "%5d", "x%d"};
  struct result {
    int32_t r, error;
    std::string bytes;
  };
  auto run = [&](bool general, const char *f, int v, int32_t size) {
    char out[80];
    std::memset(out, 0x5A, sizeof out);
    loc->mbstowcs = general ? counted_mbstowcs : __qz_is_mbstowcs;
    loc->error = 77;
    g_slot_calls = 0;
    const int32_t r = qz_mbsfnum(loc, out, size, f, v);
    loc->mbstowcs = __qz_is_mbstowcs;
    return result{r, loc->error, std::string(out, sizeof out)};
  };
  int short_road = 0;
  for (int signs = 0; signs < 3; ++signs) {
    if (signs == 0) numtest::set_numeric(loc, ",", ".", {3});
    if (signs == 1) numtest::set_numeric(loc, ",", ".", {3}, "+", "neg");
    if (signs == 2) loc->nmm.numeric.negative_sign.wc[0] = 0x100;  // no byte form
    for (const char *f : formats) {
      for (int v : values) {
        for (int32_t size : {-1, 0, 1, 2, 3, 4, 5, 6, 10, 11, 12, 13, 14, 64}) {
          const result fast = run(false, f, v, size);
          const bool took_short_road = g_slot_calls == 0;
          const result general = run(true, f, v, size);
          ASSERT_GT(g_slot_calls + (size < 0 ? 1 : 0), 0);
          const std::string what =
              std::string(f) + " " + std::to_string(v) + " size " + std::to_string(size) +
              " signs " + std::to_string(signs);
          EXPECT_EQ(fast.r, general.r) << what;
          EXPECT_EQ(fast.error, general.error) << what;
          EXPECT_EQ(fast.bytes, general.bytes) << what;
          short_road += took_short_road && size >= 0;
        }
      }
    }
  }
  // The short road really ran: the plain formats of every value and size,
  // apart from negative values under the sign without a byte form.
  EXPECT_GE(short_road, 3 * 10 * 13 * 2);
}

// The byte road against the general road over formats of literals, integer
// and fixed conversions with every flag, widths, precisions and modifiers,
// formats the byte road hands on, values at the edges and output sizes
// around each result's length, under several numeric conventions: the
// results, the error cells and every byte of the output agree.
TEST_F(NumFmt, ByteRoadMatchesTheGeneralRoad) {
  struct form {
    const char *f;
    char args;  // 'i' three ints, 'f' two doubles, 'm' int, double, int
  } forms[] = {
      {"%d", 'i'}, {"%5d", 'i'}, {"%-8d|", 'i'}, {"%+d", 'i'}, {"% d", 'i'}, {"%+ 7d", 'i'},
      {"%05d", 'i'}, {"%-05d", 'i'}, {"%.3d", 'i'}, {"%8.3d", 'i'}, {"%08.3d", 'i'},
      {"n=%d;", 'i'}, {"%x %X %#x %#X %08x %#010x", 'i'}, {"%o %#o %#5o %#.0o", 'i'},
      {"%b %q %7b", 'i'}, {"%u %10u %-10u|", 'i'}, {"%hd %hu %hx %ld %lu", 'i'},
      {"%3d-%02d-%02d", 'i'}, {"%%%d%%", 'i'}, {"%'d", 'i'}, {"%'10d", 'i'}, {"%.d", 'i'},
      {"%1$d", 'i'}, {"%*d", 'i'}, {"%.*d", 'i'}, {"%0-5d", 'i'}, {"%5", 'i'}, {"%k", 'i'},
      {"plain text", 'i'}, {"", 'i'}, {"%i/%i/%i", 'i'},
      {"%f", 'f'}, {"%.2f", 'f'}, {"%10.2f", 'f'}, {"x=%.2f", 'f'}, {"%-+9.3f|", 'f'},
      {"% .1f", 'f'}, {"%010.2f", 'f'}, {"%#.0f", 'f'}, {"%.0f", 'f'}, {"%.15f", 'f'},
      {"%99.2f", 'f'}, {"%100f", 'f'}, {"%'.2f", 'f'}, {"%.2f %.3f", 'f'}, {"%e", 'f'},
      {"%g", 'f'}, {"%.600f", 'f'}, {"%.100000000f", 'f'}, {"%lf %Lf", 'f'},
      {"%d and %.2f and %x", 'm'},
  };
  const int ints[] = {0, 7, -7, 42, -100, 99999, 123456789, -123456789, 65535, -32768,
                      std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
  const double doubles[] = {0.0, -0.0, 0.005, 0.015, -2.5, 3.14159, 1234567.891, -1e-7,
                            1e15, 1e300, std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
  struct result {
    int32_t r, error;
    std::string bytes;
  };
  auto run = [&](bool general, const form &fm, int i, int32_t size) {
    std::vector<char> out(700, 0x5A);
    loc->mbstowcs = general ? counted_mbstowcs : __qz_is_mbstowcs;
    loc->error = 77;
    g_slot_calls = 0;
    const int a = ints[i % std::size(ints)], c = ints[(i + 5) % std::size(ints)];
    const double x = doubles[i % std::size(doubles)], y = doubles[(i + 3) % std::size(doubles)];
    int32_t r;
    if (fm.args == 'i')
      r = qz_mbsfnum(loc, out.data(), size, fm.f, a, c, a ^ c);
    else if (fm.args == 'f')
      r = qz_mbsfnum(loc, out.data(), size, fm.f, x, y);
    else
      r = qz_mbsfnum(loc, out.data(), size, fm.f, a, x, c);
    loc->mbstowcs = __qz_is_mbstowcs;
    return result{r, loc->error, std::string(out.data(), out.size())};
  };
  int byte_road = 0;
  for (int conv = 0; conv < 4; ++conv) {
    if (conv == 0) numtest::set_numeric(loc, ",", ".", {3});
    if (conv == 1) numtest::set_numeric(loc, ".", "", {});
    if (conv == 2) numtest::set_numeric(loc, "<>", "", {}, "plus", "minus");
    if (conv == 3) numtest::set_numeric(loc, ".", "", {}, "", "");
    for (const form &fm : forms) {
      for (int i = 0; i < 26; ++i) {
        const result whole = run(true, fm, i, 600);
        const int32_t n = whole.r < 0 ? 40 : whole.r;
        for (int32_t size : {0, 1, n - 1, n, n + 1, n + 2, 64, 511, 512}) {
          if (size < 0) continue;
          const result fast = run(false, fm, i, size);
          byte_road += g_slot_calls == 0;
          const result general = run(true, fm, i, size);
          const std::string what = std::string(fm.f) + " case " + std::to_string(i) + " size " +
                                   std::to_string(size) + " conventions " + std::to_string(conv);
          ASSERT_EQ(fast.r, general.r) << what;
          ASSERT_EQ(fast.error, general.error) << what;
          ASSERT_EQ(fast.bytes, general.bytes) << what;
        }
      }
    }
  }
  // The byte road took most of them.
  EXPECT_GT(byte_road, 4000);
}

// Agreement with snprintf for the conversions both share, in a locale with
// the C conventions. The departures of this library are excluded from the
// comparison and pinned separately: o and x of negative values are signed,
// pads stand before "0x", %s is cut to the width, and the exponent's sign
// comes from the locale (equal to C's with the signs '+' and '-'), and a
// NaN with its sign bit set counts as positive (C writes -nan).
TEST_F(NumFmt, AgreesWithSnprintf) {
  numtest::set_numeric(loc, ".", "", {});
  std::mt19937 rng(20261227);
  std::vector<int> ints = {0, 1, -1, 7, -7, 255, 65535, INT32_MAX, INT32_MIN, INT32_MIN + 1};
  for (int i = 0; i < 200; ++i) ints.push_back(static_cast<int>(rng()));
  const char *ifmts[] = {"%d", "%i", "%5d", "%-8d|", "%08d", "%+d", "% d", "%.4d", "%12.6d",
                         "%u", "%10u", "%hd", "%hu", "%+05d", "%-+6d|"};
  for (int v : ints) {
    for (const char *f : ifmts) {
      char ref[64];
      snprintf(ref, sizeof ref, f, v);
      EXPECT_EQ(fmt(f, v), ref) << f << " " << v;
    }
    if (v >= 0) {  // o and x agree on non-negative values only
      for (const char *f : {"%o", "%x", "%X", "%8x", "%-8X|", "%.5o", "%#o", "%#x", "%#X"}) {
        if (v == 0 && (strcmp(f, "%#x") == 0 || strcmp(f, "%#X") == 0 || strcmp(f, "%#o") == 0))
          continue;  // 0x0 and 00 here, 0 in C
        char ref[64];
        snprintf(ref, sizeof ref, f, v);
        EXPECT_EQ(fmt(f, v), ref) << f << " " << v;
      }
    }
  }
  std::vector<double> dbls = {0.0, -0.0, 1.0, -1.0, 0.5, 1e-300, -1e300, 1.7976931348623157e308,
                              5e-324, 123456.789, std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), NAN};
  std::uniform_real_distribution<double> mant(-10.0, 10.0);
  std::uniform_int_distribution<int> ex(-30, 30);
  for (int i = 0; i < 200; ++i) dbls.push_back(mant(rng) * std::pow(10.0, ex(rng)));
  const char *dfmts[] = {"%f", "%e", "%E", "%g", "%G", "%.0f", "%.3e", "%12.4f", "%-12.2e|",
                         "%+f", "% e", "%012.3f", "%#.0f", "%#g", "%.10g", "%20.15G", "%+010.2e"};
  for (double v : dbls) {
    for (const char *f : dfmts) {
      char ref[512];
      snprintf(ref, sizeof ref, f, v);
      EXPECT_EQ(fmt(f, v), ref) << f << " " << v;
    }
  }
  // The departures, each beside C's result.
  struct {
    const char *f;
    int v;
    const char *ours, *reason;
  } ideps[] = {
      {"%x", -1, "-1", "every integer conversion but u is signed"},
      {"%o", -8, "-10", "every integer conversion but u is signed"},
      {"%X", INT32_MIN, "-80000000", "every integer conversion but u is signed"},
      {"%#08x", 255, "00000xff", "zero pads stand before the 0x prefix"},
      {"%#x", 0, "0x0", "the prefix is written for 0 too"},
      {"%#o", 0, "00", "octal # adds one leading zero to 0 too"},
  };
  for (const auto &d : ideps) {
    char ref[64];
    snprintf(ref, sizeof ref, d.f, d.v);
    EXPECT_EQ(fmt(d.f, d.v), d.ours) << d.f << ": " << d.reason;
    EXPECT_STRNE(ref, d.ours) << d.f;
  }
  char cut[16];
  snprintf(cut, sizeof cut, "%5s", "abcdefgh");
  EXPECT_EQ(fmt("%5s", "abcdefgh"), "abcde") << "a width cuts %s when no precision is given";
  EXPECT_STRNE(cut, "abcde");
  // The exponent's sign is the locale's: with other sign strings it differs.
  numtest::set_numeric(loc, ".", "", {}, "p", "m");
  EXPECT_EQ(fmt("%e|%e", 1e5, -1e-5), "1.000000ep05|m1.000000em05");
  numtest::set_numeric(loc, ".", "", {});
  EXPECT_EQ(fmt("%f|%+e", -NAN, -NAN), "nan|+nan");
  char big[512];
  int32_t r = qz_mbsfnum(loc, big, sizeof big, "%f", 1.7976931348623157e308);
  char ref[512];
  EXPECT_EQ(r, snprintf(ref, sizeof ref, "%f", 1.7976931348623157e308));
  EXPECT_STREQ(big, ref);
}

TEST_F(NumFmt, ScanIntField) {
  struct {
    const char *text;
    int32_t base, width, prec;
    int32_t result;
    uint32_t mag;
    int32_t neg;
    int32_t used;
    int32_t error;
  } cases[] = {
      {"12345", 10, 2, 0, 0, 12, 0, 2, 0},
      {"12 x", 10, 0, 4, -1, 0, 0, 0, 0},
      {"-7", 10, 0, 0, 0, 7, 1, 2, 0},
      {"x", 10, 0, 0, -1, 0, 0, 0, 9},
      {"  42", 10, 0, 0, 0, 42, 0, 4, 0},   // qz_wcstoul skips the white space
      {" 42  ", 10, 4, 0, 0, 42, 0, 4, 0},  // white space counts in the width
      {"ff", 16, 2, 0, 0, 255, 0, 2, 0},
      {"-", 10, 1, 0, -1, 0, 1, 0, 0},
      {"7", 10, 3, 3, -1, 7, 0, 0, 0},
      {"101", 2, 0, 0, 0, 5, 0, 3, 0},
  };
  for (const auto &c : cases) {
    auto t = w(c.text);
    const qz_wchar *p = t.data();
    uint32_t mag = 0;
    int32_t neg = 0;
    loc->error = 0;
    EXPECT_EQ(qz_scan_int_field(loc, &mag, &neg, c.base, &p, c.width, c.prec), c.result) << c.text;
    EXPECT_EQ(loc->error, c.error) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(mag, c.mag) << c.text;
      EXPECT_EQ(neg, c.neg) << c.text;
      EXPECT_EQ(p - t.data(), c.used) << c.text;
    }
  }
}

TEST_F(NumFmt, ScanIntFieldTakesALongerSignWhole) {
  numtest::set_numeric(loc, ",", ".", {3}, "+", "minus");
  for (int32_t width : {0, 7}) {
    auto t = w("minus12");
    const qz_wchar *p = t.data();
    uint32_t mag = 0;
    int32_t neg = 0;
    EXPECT_EQ(qz_scan_int_field(loc, &mag, &neg, 10, &p, width, 0), 0) << width;
    EXPECT_EQ(mag, 12u);
    EXPECT_EQ(neg, 1);
    EXPECT_EQ(p - t.data(), 7);
  }
}

TEST(NumFmtWide, FullWidthCharactersTakeTwoColumns) {
  mbtest::test_locale db;
  mbtest::make_locale(mbtest::dbcs_def(), &db);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  numtest::set_numeric(db, ".", ",", {3});
  const char fw[] = "\xA4\xA2";  // one full-width character
  char out[32];
  EXPECT_EQ(qz_mbsfnum(db, out, sizeof out, "%4s|", fw), 5);
  EXPECT_STREQ(out, "  \xA4\xA2|");
  EXPECT_EQ(qz_mbsfnum(db, out, sizeof out, "%-3c|", fw), 4);
  EXPECT_STREQ(out, "\xA4\xA2 |");
  qz_wchar wout[8];
  qz_wchar wf[] = {'%', 'l', 's', 0};
  qz_wchar arg[] = {0xA4A2, 'x', 0};
  EXPECT_EQ(qz_wcsfnum(db, wout, 7, wf, arg), 2);
  EXPECT_EQ(wout[0], 0xA4A2u);
}

}  // namespace
