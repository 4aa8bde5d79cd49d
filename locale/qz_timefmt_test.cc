// Time formatting: every conversion with its flags, widths and precisions,
// the range checks, the room checks, eras, alternative digits, the Hebrew
// calendar and the counting mode.
#include "locale/qz_timefmt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>

#include "locale/qz_mbchar.h"
#include "locale/qz_numfmt.h"
#include "locale/qz_timeinfo.h"
#include "locale/qz_timetest_locales.h"

using namespace lco_test;
using namespace timetest;

namespace {

class TimeFmt : public ::testing::Test {
 protected:
  void SetUp() override {
    isolate_environment();
    load_path(fixture_path("toy8.lco"), &l_);
    ASSERT_EQ(l_.finish, 0);
  }
  // Formats with a cleared cell; "" with *err set on a result of 0.
  std::string fmt(qz_locale *loc, const char *f, qz_tm t, int32_t *err = nullptr,
                  int32_t size = 256) {
    char out[512];
    std::memset(out, 'X', sizeof out);
    loc->error = 0;
    const int32_t r = qz_mbsftime(loc, out, size, f, &t);
    if (err != nullptr) *err = loc->error;
    if (r <= 0) return "";
    EXPECT_EQ(out[r], '\0');
    return std::string(out, static_cast<size_t>(r));
  }
  Loaded l_;
};

// Monday 1998-09-21 09:05:03.123456, day of year 263.
const qz_tm kT = tm_of(1998, 8, 21, 9, 5, 3, 123456, 1, 263);

TEST_F(TimeFmt, Conversions) {
  struct Case {
    const char *f;
    qz_tm t;
    const char *want;
  } cases[] = {
      {"%%|%n|%t", kT, "%|\n|\t"},
      {"%a %A %b %h %B", kT, "Mon Monday Sep Sep September"},
      {"%c", kT, "Mon Sep 21 09:05:03 1998"},
      {"%x|%X|%r", kT, "09/21/98|09:05:03|09:05:03 AM"},
      {"%C %g %y %Y", kT, "19 19 98 1998"},
      {"%C|%Y|%y", tm_of(5, 0, 1), "0|0005|05"},
      {"%y", tm_of(2005, 0, 1), "05"},
      {"%d %D %e", kT, "21 09/21/98 21"},
      {"%e|%.2e|%3e|%d", tm_of(2000, 0, 5), " 5|05|  5|05"},
      {"%-3e|%03d", tm_of(2000, 0, 5), " 5 |005"},
      {"%H %I %M %S %j %m", kT, "09 09 05 03 264 09"},
      {"%I %p", tm_of(2000, 0, 1, 0), "12 AM"},
      {"%I %p", tm_of(2000, 0, 1, 12), "12 PM"},
      {"%I %p", tm_of(2000, 0, 1, 13), "01 PM"},
      {"%I %p", tm_of(2000, 0, 1, 11), "11 AM"},
      // %R and %T write their numbers unpadded unless asked.
      {"%R|%T|%H:%M|%.2R|%.2T", kT, "9:5|9:5:3|09:05|09:05|09:05:03"},
      {"%3R", kT, "  9:  5"},
      // %u and %w: two digits, Sunday 7 / 0.
      {"%u %w", tm_of(2000, 0, 2, 0, 0, 0, 0, 0), "07 00"},
      {"%u %w", tm_of(2000, 0, 3, 0, 0, 0, 0, 1), "01 01"},
      {"%w", tm_of(2000, 0, 8, 0, 0, 0, 0, 6), "06"},
      // Fractions: cut, not rounded.
      {"%F|%F3|%.9F|%iF|%iF0|%iF5", kT, "123456|123|123456000|.12|.|.12345"},
      {"%F", tm_of(2000, 0, 1, 0, 0, 0, 5), "000005"},
      {"%F3", tm_of(2000, 0, 1, 0, 0, 0, 1234), "001"},
      {"%8F3|%-8F3|%08F3", kT, "     123|123     |00000123"},
      {"%iY %iy %.6iY", kT, "1998 98 001998"},
      // Names: width pads, precision cuts.
      {"%10a|%-10a|%010a|%.3A|%.4B", kT, "       Mon|Mon       |0000000Mon|Mon|Sept"},
      {"%6Y|%-6Y|%06Y|%.5Y", kT, "  1998|1998  |001998|01998"},
      // Flags with no effect on time fields.
      {"%+d|% d|%#d|%'d", kT, "21|21|21|21"},
      // Without eras and alternative digits E and O fall back.
      {"%EC|%Ey|%EY|%Od|%OH|%Ex|%Eg", kT, "19|98|1998|21|09|09/21/98|19"},
      {"%EOd|%OEd|%EEY", kT, "21|21|1998"},
      {"", kT, ""},
      {"plain text", kT, "plain text"},
  };
  for (const Case &c : cases) {
    int32_t err = -1;
    EXPECT_EQ(fmt(l_.loc, c.f, c.t, &err), c.want) << c.f;
    EXPECT_EQ(err, 0) << c.f;
  }
}

TEST_F(TimeFmt, RangeChecksAndBadConversions) {
  struct Case {
    const char *f;
    qz_tm t;
    int32_t err;
  } cases[] = {
      {"%a", tm_of(2000, 0, 1, 0, 0, 0, 0, 7), QZ_EWDAY},
      {"%A", tm_of(2000, 0, 1, 0, 0, 0, 0, -1), QZ_EWDAY},
      {"%b", tm_of(2000, 12, 1), QZ_EMON},
      {"%m", tm_of(2000, -1, 1), QZ_EMON},
      {"%d", tm_of(2000, 0, 0), QZ_EMDAY},
      {"%d", tm_of(2000, 0, 100), QZ_EMDAY},
      {"%H", tm_of(2000, 0, 1, 24), QZ_EHOUR},
      {"%p", tm_of(2000, 0, 1, -1), QZ_EHOUR},
      {"%M", tm_of(2000, 0, 1, 0, 60), QZ_EMIN},
      {"%S", tm_of(2000, 0, 1, 0, 0, 62), QZ_ESEC},
      {"%F", tm_of(2000, 0, 1, 0, 0, 0, 1000000), QZ_EFRAC},
      {"%j", tm_of(2000, 0, 1, 0, 0, 0, 0, 0, 366), QZ_EYDAY},
      {"%Y", tm_of(10000, 0, 1), QZ_EYEAR},
      {"%C", tm_of(-1, 0, 1), QZ_EYEAR},
      {"%T", tm_of(2000, 0, 1, 25, 61, 62), QZ_ESEC},  // second checked first
      {"%R", tm_of(2000, 0, 1, 25, 61), QZ_EHOUR},
      {"%D", tm_of(2000, 12, 0), QZ_EMON},
      {"%Q", kT, QZ_EFMTCONV},
      {"abc%", kT, QZ_EFMTCONV},
      {"%F6", kT, QZ_EFMTCONV},
      {"%iF9", kT, QZ_EFMTCONV},
      {"%iQ", kT, QZ_EFMTCONV},
      {"%.,d", kT, QZ_EFMTPREC},
  };
  for (const Case &c : cases) {
    int32_t err = 0;
    EXPECT_EQ(fmt(l_.loc, c.f, c.t, &err), "") << c.f;
    EXPECT_EQ(err, c.err) << c.f;
  }
}

TEST_F(TimeFmt, OutputSizeIsNeverExceeded) {
  // "Monday 21" needs 10 bytes with its terminator.
  for (int32_t size : {0, 1, 9, 10}) {
    char out[16];
    std::memset(out, 'X', sizeof out);
    qz_tm t = kT;
    l_.loc->error = 0;
    const int32_t r = qz_mbsftime(l_.loc, out, size, "%A %d", &t);
    if (size >= 10) {
      EXPECT_EQ(r, 9);
      EXPECT_STREQ(out, "Monday 21");
    } else {
      EXPECT_EQ(r, 0) << size;
      EXPECT_EQ(l_.loc->error, QZ_E2BIG) << size;
      EXPECT_EQ(out[0], 'X') << "the caller's output is not touched";
    }
    EXPECT_EQ(out[size < 16 ? size : 15], 'X');
  }
  // %Y reports its own error.
  qz_tm t = kT;
  char out[8];
  l_.loc->error = 0;
  EXPECT_EQ(qz_mbsftime(l_.loc, out, 3, "%Y", &t), 0);
  EXPECT_EQ(l_.loc->error, QZ_EYEARPUT);
  // Long formats and outputs go through heap buffers.
  std::string f(300, 'a');
  f += "%Y";
  char big[400];
  t = kT;
  EXPECT_EQ(qz_mbsftime(l_.loc, big, sizeof big, f.c_str(), &t), 304);
  EXPECT_EQ(std::string(big).substr(300), "1998");
}

TEST_F(TimeFmt, WideFormsAndNulls) {
  qz_wchar out[32];
  const qz_wchar f[] = {'%', 'd', '.', '%', 'R', 0};
  qz_tm t = kT;
  ASSERT_EQ(qz_wcsftime(l_.loc, out, 32, f, &t), 6);
  EXPECT_EQ(out[0], '2');
  EXPECT_EQ(out[3], '9');
  EXPECT_EQ(out[6], 0u);
  EXPECT_EQ(t.tm_mday, 21);  // the caller's record keeps its values
  EXPECT_EQ(t.tm_year, 98);
  const qz_wchar empty[] = {0};
  out[0] = 'X';
  EXPECT_EQ(qz_wcsftime(l_.loc, out, 32, empty, &t), 0);
  EXPECT_EQ(out[0], 0u);
  l_.loc->error = 0;
  EXPECT_EQ(qz_wcsftime(l_.loc, out, 32, nullptr, &t), 0);
  EXPECT_EQ(l_.loc->error, QZ_EFMTEND);
  char mb[8] = "keep";
  l_.loc->error = 0;
  EXPECT_EQ(qz_mbsftime(l_.loc, mb, 8, nullptr, &t), 0);
  EXPECT_EQ(l_.loc->error, 0);
  EXPECT_EQ(qz_mbsftime(l_.loc, mb, 8, "", &t), 0);
  EXPECT_STREQ(mb, "keep");
}

TEST_F(TimeFmt, ErasAndAlternativeDigits) {
  Loaded e;
  load_text(with_time(kEras, kDigits), &e);
  ASSERT_EQ(e.finish, 0) << e.loc->error;
  struct Case {
    const char *f;
    qz_tm t;
    const char *want;
  } cases[] = {
      {"%EC %Ey|%Eg|%EY", tm_of(2020, 4, 1), "Reiwa 02|R|Reiwa02"},
      {"%EY", tm_of(2019, 4, 1), "Reiwa01"},
      {"%EY", tm_of(2019, 3, 30), "Heisei31"},
      {"%EY", tm_of(1989, 0, 8), "Heisei01"},
      {"%EY", tm_of(1989, 0, 7), "AD 1989"},
      // The era year advances on the era's anniversary.
      {"%Ey", tm_of(1990, 0, 7), "01"},
      {"%Ey", tm_of(1990, 0, 8), "02"},
      {"%Ex|%EX|%Ec", tm_of(2020, 4, 1, 13, 7), "Reiwa02/05/01|13:07|Reiwa02/05/01 13:07"},
      // Alternative digits: base ten numerals of the digit strings.
      {"%Od|%Om|%OH|%OM|%OS", tm_of(2020, 4, 7, 13, 0, 45), "zvii|zv|iiii|zz|ivv"},
      {"%OR|%OT|%OD", tm_of(2020, 4, 7, 3, 4, 5), "iii:iv|iii:iv:v|v/vii/iiz"},
      {"%Oe|%Oe", tm_of(2020, 4, 7), " vii| vii"},
      {"%.1Od|%6Od|%06Od|%-6Od", tm_of(2020, 4, 7), "vii|  zvii|zzzvii|zvii  "},
      {"%Oy|%OC|%Ou|%Ow|%Oj|%OI", tm_of(2020, 4, 1, 15, 0, 0, 0, 0, 121), "zii|iiz|zvii|zz|iiiii|ziii"},
  };
  for (const Case &c : cases) {
    int32_t err = -1;
    EXPECT_EQ(fmt(e.loc, c.f, c.t, &err), c.want) << c.f;
    EXPECT_EQ(err, 0) << c.f;
  }
  int32_t err = 0;
  // An era list that ends leaves dates outside every era.
  Loaded g;
  load_text(with_time({"+:1:2000/01/01:2000/12/31:Y2K:K:%EC%Ey"}, {}), &g);
  ASSERT_EQ(g.finish, 0);
  EXPECT_EQ(fmt(g.loc, "%EC", tm_of(2001, 0, 1), &err), "");
  EXPECT_EQ(err, QZ_ENOERA);
  EXPECT_EQ(fmt(g.loc, "%EY", tm_of(1999, 11, 31), &err), "");
  EXPECT_EQ(err, QZ_ENOERA);
  EXPECT_EQ(fmt(g.loc, "%EC", tm_of(2000, 0, 100), &err), "");
  EXPECT_EQ(err, QZ_EMDAY);
  EXPECT_EQ(fmt(e.loc, "%EY", tm_of(0, 5, 1), &err), "");
  EXPECT_EQ(err, QZ_ENOERA);
  EXPECT_EQ(fmt(g.loc, "%EQ", tm_of(2000, 0, 1), &err), "");
  EXPECT_EQ(err, QZ_EFMTCONV);
  EXPECT_EQ(fmt(e.loc, "%OQ", tm_of(2000, 0, 1), &err), "");
  EXPECT_EQ(err, QZ_EFMTCONV);
}

TEST_F(TimeFmt, WideAlternativeDigitsPadWithTheZeroString) {
  // Digits two columns wide: full-width letters are not in the toy code set,
  // so digit strings of two characters stand in for them.
  Loaded e;
  load_text(with_time({}, {"00", "11", "22", "33", "44", "55", "66", "77", "88", "99"}), &e);
  ASSERT_EQ(e.finish, 0);
  EXPECT_EQ(fmt(e.loc, "%Od", tm_of(2000, 0, 7)), "0077");
  EXPECT_EQ(fmt(e.loc, "%06Od", tm_of(2000, 0, 7)), "000077");
  EXPECT_EQ(fmt(e.loc, "%6Od", tm_of(2000, 0, 7)), "  0077");
  EXPECT_EQ(fmt(e.loc, "%07Od", tm_of(2000, 0, 7)), " 000077");
}

TEST_F(TimeFmt, OneAlternativeDigitCountsAsNone) {
  Loaded e;
  load_text(with_time({}, {"z"}), &e);
  ASSERT_EQ(e.finish, 0);
  EXPECT_EQ(fmt(e.loc, "%Od|%Oe|%OEy", tm_of(2000, 0, 7)), "07| 7|00");
  EXPECT_EQ(qz_mbsfmtexpand(e.loc, 1, "%Od"), 2);
}

TEST_F(TimeFmt, HebrewCalendar) {
  Loaded h;
  load_text(hebrew_text(), &h);
  ASSERT_EQ(h.finish, 0);
  // 1998-09-21 is 1 Tishri 5759.
  EXPECT_EQ(fmt(h.loc, "%d %B %Y|%m", tm_of(1998, 8, 21, 0, 0, 0, 0, 1, 263)), "01 Tishri 5759|01");
  // 2000-02-10 is 4 Adar I 5760, a leap year: month-name index 12, month 6.
  EXPECT_EQ(fmt(h.loc, "%d %B|%m", tm_of(2000, 1, 10)), "04 Adar I|06");
  // Eras and alternative digits of the Hebrew section.
  EXPECT_EQ(fmt(h.loc, "%EC %Ey|%Od", tm_of(1998, 8, 21)), "New 60|o0o1");
  int32_t err = 0;
  EXPECT_EQ(fmt(h.loc, "%d", tm_of(0, 0, 1), &err), "");
  EXPECT_EQ(err, QZ_ERANGE) << "a date before the calendar sets an error";
}

TEST_F(TimeFmt, CountingMode) {
  struct Case {
    const char *f;
    int32_t bytes;
  } cases[] = {
      {"%d", 2}, {"%Y", 4}, {"%m/%d/%Y", 10}, {"%H:%M:%S", 8}, {"%D", 8}, {"%R", 5},
      {"%j", 3}, {"%F", 6}, {"%F3", 6}, {"%A, %d %B %Y", 28}, {"%a %b", 7}, {"%p", 2},
      {"%5d", 5}, {"%.7Y", 7}, {"%c", 24}, {"%x", 8}, {"%Q", 0}, {"ab%Q", 2},
      {"%n%t%%", 3}, {"%Ey", 2}, {"%iF", 6}, {"%e", 2},
  };
  for (const Case &c : cases) {
    l_.loc->error = 0;
    EXPECT_EQ(qz_mbsfmtexpand(l_.loc, 1, c.f), c.bytes) << c.f;
  }
  l_.loc->error = 0;
  EXPECT_EQ(qz_mbsfmtexpand(l_.loc, 1, "xy%Q"), 2);
  EXPECT_EQ(l_.loc->error, QZ_EFMTCONV);
  EXPECT_EQ(qz_mbsfmtexpand(l_.loc, 0, "%d"), -1);
  // Huge widths saturate rather than overflow.
  EXPECT_EQ(qz_mbsfmtexpand(l_.loc, 1, "%9000000000D %1000000000D"), INT32_MAX);
  const qz_wchar wf[] = {'%', 'B', ' ', '%', 'Y', 0};
  EXPECT_EQ(qz_wcsfmtexpand(l_.loc, 1, wf), 14);
  EXPECT_EQ(qz_wcsfmtexpand(l_.loc, 2, wf), -1);
  // Eras: the longest era format; alternative digits: ten of the widest.
  Loaded e;
  load_text(with_time(kEras, kDigits), &e);
  ASSERT_EQ(e.finish, 0);
  EXPECT_EQ(qz_mbsfmtexpand(e.loc, 1, "%EC"), 6);
  EXPECT_EQ(qz_mbsfmtexpand(e.loc, 1, "%Ey"), 10);
  EXPECT_EQ(qz_mbsfmtexpand(e.loc, 1, "%EY"), 17);  // "Heisei" + 1 + 10
  EXPECT_EQ(qz_mbsfmtexpand(e.loc, 1, "%Od"), 40);
  EXPECT_EQ(qz_mbsfmtexpand(e.loc, 1, "%OD"), 122);
  // Every result fits in what the count promised.
  const char *fmts[] = {"%c", "%A %B %d %Y", "%EY %Ex", "%Od/%Om %OT", "%D %R %T %F"};
  for (const char *f : fmts) {
    const int32_t n = qz_mbsfmtexpand(e.loc, 1, f);
    for (int y : {1989, 2001, 2019}) {
      const std::string s = fmt(e.loc, f, tm_of(y, 10, 28, 23, 59, 59, 999999, 3, 331));
      EXPECT_FALSE(s.empty()) << f;
      EXPECT_LE(static_cast<int32_t>(s.size()), n) << f;
    }
  }
}

// The byte road of single-byte locales takes no memory: a long format is
// written all the same. A result longer than its buffer goes to the wide
// engine, whose copies of the format and of the output need memory.
TEST_F(TimeFmt, NoMemory) {
  qz_tm t = kT;
  char out[400];
  FailingMalloc fm(0);
  const std::string shorter(200, 'a');
  l_.loc->error = 0;
  EXPECT_EQ(qz_mbsftime(l_.loc, out, sizeof out, shorter.c_str(), &t), 200);
  EXPECT_EQ(l_.loc->error, 0);
  EXPECT_EQ(std::string(out), shorter);
  const std::string f(300, 'a');
  EXPECT_EQ(qz_mbsftime(l_.loc, out, sizeof out, f.c_str(), &t), 0);
  EXPECT_EQ(l_.loc->error, QZ_ENOMEM);
}

}  // namespace

namespace {

TEST_F(TimeFmt, FormatThatIsNoTextOfTheCodeSet) {
  Loaded d;
  load_path(fixture_path("toy16.lco"), &d);
  ASSERT_EQ(d.finish, 0);
  qz_tm t = kT;
  char out[64] = "keep";
  // A lead byte without its second byte: -1 from a short format, 0 from a
  // long one, and the output is left alone.
  std::string bad = "%d\x81";
  d.loc->error = 0;
  EXPECT_EQ(qz_mbsftime(d.loc, out, sizeof out, bad.c_str(), &t), -1);
  EXPECT_NE(d.loc->error, 0);
  std::string longbad = std::string(200, 'a') + "\x81";
  EXPECT_EQ(qz_mbsftime(d.loc, out, sizeof out, longbad.c_str(), &t), 0);
  EXPECT_STREQ(out, "keep");
  // A good double-byte format converts back.
  d.loc->error = 0;
  EXPECT_EQ(qz_mbsftime(d.loc, out, sizeof out, "%Y\x81\x41%m", &t), 8) << d.loc->error;
  EXPECT_EQ(std::string(out), "1998\x81\x41" "09");
}

}  // namespace

namespace {

// Single-byte locales whose mbstowcs slot is the byte-for-byte one take the
// byte road; a slot that does the same through another function sends every
// call to the wide engine and its narrowing. Both roads run on a table of
// formats (every conversion, flags, widths, precisions, eras, alternative
// digits, sub-formats, bad conversions, long results and formats) over
// random times with fields also out of range, and output sizes from none to
// ample, in the plain fixture, with eras and alternative digits, with wide
// alternative digits, under the Hebrew calendar, with a name that has no
// byte, and in a double-byte locale (where no byte road exists): result,
// error cell and every output byte must agree.
int32_t g_wide_calls = 0;
int32_t wide_mbstowcs(qz_locale *loc, qz_wchar *out, const char *s, int32_t out_size) {
  ++g_wide_calls;
  return __qz_is_mbstowcs(loc, out, s, out_size);
}

TEST_F(TimeFmt, ByteRoadMatchesTheWideEngine) {
  Loaded eras, wide_digits, hebrew, toy16;
  load_text(with_time(kEras, kDigits), &eras);
  load_text(with_time({}, {"00", "11", "22", "33", "44", "55", "66", "77", "88", "99"}),
            &wide_digits);
  load_text(hebrew_text(), &hebrew);
  load_path(fixture_path("toy16.lco"), &toy16);
  ASSERT_EQ(eras.finish, 0);
  ASSERT_EQ(wide_digits.finish, 0);
  ASSERT_EQ(hebrew.finish, 0);
  ASSERT_EQ(toy16.finish, 0);
  const std::string long_literal(150, 'q');
  const std::string long_spec = long_literal + "%-5d";
  const std::string long_result = "%300A|";
  // A year that finds no room left in the byte road's buffer.
  const std::string late_year = std::string(254, 'q') + "%Y";
  const char *formats[] = {
      "%Y-%m-%d %H:%M:%S", "%A, %d %B %Y %I:%M:%S %p", "%x %X", "%c|%r", "%a %b %h %e %j",
      "%C %g %y %u %w %D %R %T", "%F|%F3|%F0|%iF|%iF2|%iY|%iy", "%n%t%%",
      "%-12A|%012d|%.3B|%5e|%.2e|%-4m|%3Y|%.6Y|%08.3A", "%EC %Ey|%Eg|%EY|%Ex|%EX|%Ec",
      "%Od|%Om|%OH|%OM|%OS|%OI|%Oy|%OC|%Ou|%Ow|%Oj", "%OR|%OT|%OD|%Oe|%06Od|%-6Od|%.1Od",
      "%Q", "%5Q", "%E", "%", "plain text", "", long_literal.c_str(), long_spec.c_str(),
      long_result.c_str(), "%1000Y", late_year.c_str(),
  };
  struct result {
    int32_t r, error;
    std::string bytes;
  };
  auto run = [&](qz_locale *loc, bool wide, const char *f, qz_tm t, int32_t size) {
    char out[1100];
    std::memset(out, 0x5A, sizeof out);
    qz_mbstowcs_fn slot = loc->mbstowcs;
    if (wide && slot == &__qz_is_mbstowcs) loc->mbstowcs = wide_mbstowcs;
    loc->error = 77;
    g_wide_calls = 0;
    const int32_t r = qz_mbsftime(loc, out, size, f, &t);
    loc->mbstowcs = slot;
    return result{r, loc->error, std::string(out, sizeof out)};
  };
  std::mt19937 rng(1227);
  auto pick = [&](int32_t lo, int32_t hi) {
    return lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(hi - lo + 1));
  };
  auto random_time = [&]() {
    qz_tm t = tm_of(pick(1, 2999), pick(0, 11), pick(1, 28), pick(0, 23), pick(0, 59),
                    pick(0, 59), pick(0, 999999), pick(0, 6), pick(0, 365));
    // One field in twenty out of its range.
    switch (pick(0, 19)) {
      case 0: t.tm_sec = pick(0, 1) ? 62 : -1; break;
      case 1: t.tm_hour = pick(0, 1) ? 24 : -1; break;
      case 2: t.tm_mday = pick(0, 1) ? 100 : 0; break;
      case 3: t.tm_mon = pick(0, 1) ? 12 : -1; break;
      case 4: t.tm_year = pick(0, 1) ? 8100 : -1901; break;
      case 5: t.tm_frac = -1; break;
      case 6: t.tm_year = pick(-1900, -1000); break;
      default: break;
    }
    return t;
  };
  qz_locale *locales[] = {l_.loc, eras.loc, wide_digits.loc, hebrew.loc, toy16.loc, l_.loc};
  int32_t byte_road = 0;
  for (size_t li = 0; li < std::size(locales); ++li) {
    qz_locale *loc = locales[li];
    // The last pass: a day name with a character that has no byte.
    const bool unbyteable = li + 1 == std::size(locales);
    qz_wchar saved = 0;
    if (unbyteable) {
      saved = loc->time.wday[3][1];
      loc->time.wday[3][1] = 0x100;
    }
    for (const char *f : formats) {
      for (int i = 0; i < 12; ++i) {
        const qz_tm t = random_time();
        for (int32_t size : {0, 1, 6, 12, 19, 20, 26, 40, 200, 257, 1000}) {
          const result fast = run(loc, false, f, t, size);
          byte_road += g_wide_calls == 0 && loc->single_byte && fast.r > 0;
          const result general = run(loc, true, f, t, size);
          const std::string what = "locale " + std::to_string(li) + " format " + f +
                                   " size " + std::to_string(size) + " year " +
                                   std::to_string(t.tm_year) + " wday " +
                                   std::to_string(t.tm_wday);
          ASSERT_EQ(fast.r, general.r) << what;
          ASSERT_EQ(fast.error, general.error) << what;
          ASSERT_EQ(fast.bytes, general.bytes) << what;
        }
      }
    }
    if (unbyteable) loc->time.wday[3][1] = saved;
  }
  // The byte road really ran, and wrote results.
  EXPECT_GT(byte_road, 2000);
}

}  // namespace
