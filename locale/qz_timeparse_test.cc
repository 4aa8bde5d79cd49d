// Time parsing: every conversion and its errors, blanks and literals,
// two-digit years, hours, names through the tries, eras, alternative
// digits, the Hebrew calendar, and a property test of parse(format(t)).
#include "locale/qz_timeparse.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <iterator>
#include <random>
#include <string>

#include "locale/qz_mbchar.h"
#include "locale/qz_numfmt.h"
#include "locale/qz_timefmt.h"
#include "locale/qz_timeinfo.h"
#include "locale/qz_timetest_locales.h"

using namespace lco_test;
using namespace timetest;

namespace {

class TimeParse : public ::testing::Test {
 protected:
  void SetUp() override {
    isolate_environment();
    load_path(fixture_path("toy8.lco"), &l_);
    ASSERT_EQ(l_.finish, 0);
    qz_set_current_time(15, 6, 2026);
  }
  void TearDown() override { qz_reset_time(); }
  Loaded l_;
};

// Parses in into a record that starts as `base`: the characters consumed,
// or -1 with *err.
int32_t parse(qz_locale *loc, const char *in, const char *f, qz_tm *t, int32_t *err,
              int32_t mode = 'C') {
  loc->error = 0;
  const char *r = qz_mbsptime(loc, in, f, t, mode);
  *err = loc->error;
  return r == nullptr ? -1 : static_cast<int32_t>(r - in);
}

TEST_F(TimeParse, DatesAndTimes) {
  struct Case {
    const char *f, *in;
    int32_t used;
    // year, mon0, mday, hour, min, sec, frac, wday, yday; -1 keeps the base
    int32_t want[9];
  } cases[] = {
      {"%d/%m/%Y", "21/9/1998", 9, {1998, 8, 21, -1, -1, -1, -1, 1, 263}},
      {"%Y-%m-%d %H:%M:%S", "2000-02-29 23:59:61", 19, {2000, 1, 29, 23, 59, 61, -1, 2, 59}},
      {"%A %B %d %Y", "monday SEPTEMBER 21 1998", 24, {1998, 8, 21, -1, -1, -1, -1, 1, 263}},
      {"%a %b %e %Y", "Sun sep  5 1999", 15, {1999, 8, 5, -1, -1, -1, -1, 0, 247}},
      {"%D", "09/21/98", 8, {1998, 8, 21, -1, -1, -1, -1, 1, 263}},
      {"%x", "09/21/98", 8, {1998, 8, 21, -1, -1, -1, -1, 1, 263}},
      {"%c", "Mon Sep 21 09:05:03 1998", 24, {1998, 8, 21, 9, 5, 3, -1, 1, 263}},
      {"%T.%F", "9:5:3.5", 7, {-1, -1, -1, 9, 5, 3, 500000, -1, -1}},
      {"%R", "23:07", 5, {-1, -1, -1, 23, 7, -1, -1, -1, -1}},
      {"%I %p", "12 AM", 5, {-1, -1, -1, 0, -1, -1, -1, -1, -1}},
      {"%I %p", "12 pm", 5, {-1, -1, -1, 12, -1, -1, -1, -1, -1}},
      {"%I:%M %p", "7:30 PM", 7, {-1, -1, -1, 19, 30, -1, -1, -1, -1}},
      {"%I", "7", 1, {-1, -1, -1, 7, -1, -1, -1, -1, -1}},
      {"%I", "12", 2, {-1, -1, -1, 12, -1, -1, -1, -1, -1}},
      {"%r", "01:02:03 PM", 11, {-1, -1, -1, 13, 2, 3, -1, -1, -1}},
      {"%j", "1", 1, {-1, -1, -1, -1, -1, -1, -1, -1, 0}},
      {"%u", "7", 1, {-1, -1, -1, -1, -1, -1, -1, 0, -1}},
      {"%w", "6", 1, {-1, -1, -1, -1, -1, -1, -1, 6, -1}},
      {"%2d%2m%Y", "01122000", 8, {2000, 11, 1, -1, -1, -1, -1, 5, 335}},
      {"%2C%2y", "1998", 4, {1998, -1, -1, -1, -1, -1, -1, -1, -1}},
      {"%C", "19", 2, {1900, -1, -1, -1, -1, -1, -1, -1, -1}},
      {"%F", "1234567", 7, {-1, -1, -1, -1, -1, -1, 123456, -1, -1}},
      {"%F3", "123", 3, {-1, -1, -1, -1, -1, -1, 123000, -1, -1}},
      {"%iF", ".25", 3, {-1, -1, -1, -1, -1, -1, 250000, -1, -1}},
      {"%iY", "1998", 4, {1998, -1, -1, -1, -1, -1, -1, -1, -1}},
      {"%iy", "98", 2, {1998, -1, -1, -1, -1, -1, -1, -1, -1}},
      {"%iY", "123456", 4, {1234, -1, -1, -1, -1, -1, -1, -1, -1}},
      // Blanks: a blank in the format skips any; blanks before a literal too.
      {" %d", "5", 1, {-1, -1, 5, -1, -1, -1, -1, -1, -1}},
      {" %d", "   5", 4, {-1, -1, 5, -1, -1, -1, -1, -1, -1}},
      {" %d", "\t5", 2, {-1, -1, 5, -1, -1, -1, -1, -1, -1}},
      {"%d,%m", "5 ,9", 4, {-1, 8, 5, -1, -1, -1, -1, -1, -1}},
      {"%d%n%m", "5 \n 9", 5, {-1, 8, 5, -1, -1, -1, -1, -1, -1}},
      {"%%%d", "%7", 2, {-1, -1, 7, -1, -1, -1, -1, -1, -1}},
      // Input left after the format is not an error; the shortest name wins.
      {"%A", "Mondays", 6, {-1, -1, -1, -1, -1, -1, -1, 1, -1}},
      {"%b", "Mayo", 3, {-1, 4, -1, -1, -1, -1, -1, -1, -1}},
      {"", "whatever", 0, {-1, -1, -1, -1, -1, -1, -1, -1, -1}},
      // Without eras and alternative digits E and O fall back.
      {"%EY %Om", "2001 3", 6, {2001, 2, -1, -1, -1, -1, -1, -1, -1}},
      {"%EOd", "9", 1, {-1, -1, 9, -1, -1, -1, -1, -1, -1}},
  };
  for (const Case &c : cases) {
    const qz_tm base = tm_of(1970, 0, 1, 11, 22, 33, 44, 4, 0);
    qz_tm t = base;
    int32_t err = 0;
    ASSERT_EQ(parse(l_.loc, c.in, c.f, &t, &err), c.used) << c.f << " on " << c.in << " error " << err;
    const int32_t got[9] = {t.tm_year + 1900, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min,
                            t.tm_sec, t.tm_frac, t.tm_wday, t.tm_yday};
    const int32_t was[9] = {base.tm_year + 1900, base.tm_mon, base.tm_mday, base.tm_hour,
                            base.tm_min, base.tm_sec, base.tm_frac, base.tm_wday, base.tm_yday};
    for (int i = 0; i < 9; ++i)
      EXPECT_EQ(got[i], c.want[i] < 0 ? was[i] : c.want[i])
          << c.f << " on " << c.in << " field " << i;
  }
}

TEST_F(TimeParse, TwoDigitYearsTakeTheirCentury) {
  struct Case {
    const char *in;
    int32_t mode, year;
  } cases[] = {
      {"98", 'R', 2098}, {"98", 'C', 1998}, {"98", 'P', 1998}, {"98", 'F', 2098},
      {"26", 'F', 2126},  // 2026-01-01 is today or earlier
      {"30", 'C', 2030}, {"30", 'P', 1930},
  };
  for (const Case &c : cases) {
    qz_tm t = tm_of(1970, 0, 1);
    int32_t err = 0;
    ASSERT_EQ(parse(l_.loc, c.in, "%y", &t, &err, c.mode), 2) << c.in;
    EXPECT_EQ(t.tm_year + 1900, c.year) << c.in << " mode " << static_cast<char>(c.mode);
  }
  // The day and month read take part: 2026-07-01 is after today.
  qz_tm t = tm_of(1970, 0, 1);
  int32_t err = 0;
  ASSERT_EQ(parse(l_.loc, "1/7/26", "%d/%m/%y", &t, &err, 'P'), 6);
  EXPECT_EQ(t.tm_year + 1900, 1926);
}

TEST_F(TimeParse, Errors) {
  struct Case {
    const char *f, *in;
    int32_t err;
  } cases[] = {
      {"%d", "0112", QZ_EMDAY},       {"%d", "x", 37},
      {"%Y-%m-%d", "1999-02-29", 37}, {"%a %d/%m/%Y", "Tue 21/9/1998", 38},
      {"%C%y", "1998", QZ_EYEAR},     {"%A", "Funday", 38},
      {"%B", "Smarch", 48},           {"%m", "13", QZ_EMON},
      {"%m", "", 40},                 {"%H", "24", QZ_EHOUR},
      {"%I", "0", QZ_EHOUR},          {"%I", "13", QZ_EHOUR},
      {"%H", "-1", 36},               {"%M", "60", QZ_EMIN},
      {"%M", "", 35},                 {"%S", "62", QZ_ESEC},
      {"%S", "", 34},                 {"%j", "0", QZ_EYDAY},
      {"%j", "367", QZ_EYDAY},        {"%u", "8", QZ_EWDAY},
      {"%w", "7", QZ_ERANGE},         {"%y", "100", QZ_ERANGE},
      {"%Y", "10000", QZ_ERANGE},     {"%Y", "", 41},
      {"%C", "100", QZ_EYEAR},        {"%p", "XM", 46},
      {"%d,%m", "5;9", 46},           {"%n", "x", 46},
      {"%%", "x", QZ_EFMTCONV},       {"%Q", "1", QZ_EFMTCONV},
      {"%d %", "5 ", QZ_EFMTCONV},    {"%F6", "1", QZ_EFMTCONV},
      {"%F", "x", 33},                {"%F3", "12", 33},
      {"%iF", "25", 47},              {"%iY", "x", 41},
      {"%iQ", "1", QZ_EFMTCONV},      {"%r", "25:00:00 AM", QZ_EFMTCONV},
      {"%d/%m", "5/", 40},            {"%.,d", "5", QZ_EFMTPREC},
      {"%d %m %Y", "31 4 2001", 37},  {"%d %B %Y", "30 February 2000", 37},
  };
  for (const Case &c : cases) {
    const qz_tm base = tm_of(1970, 0, 1, 11, 22, 33);
    qz_tm t = base;
    int32_t err = 0;
    EXPECT_EQ(parse(l_.loc, c.in, c.f, &t, &err), -1) << c.f << " on " << c.in;
    EXPECT_EQ(err, c.err) << c.f << " on '" << c.in << "'";
    EXPECT_EQ(std::memcmp(&t, &base, sizeof t), 0) << "record changed by a failure: " << c.f;
  }
  int32_t err = 0;
  qz_tm t{};
  EXPECT_EQ(parse(l_.loc, "5", nullptr, &t, &err), -1);
  EXPECT_EQ(err, QZ_EFMTEND);
}

TEST_F(TimeParse, ErasAndAlternativeDigits) {
  Loaded e;
  load_text(with_time(kEras, kPlainDigits), &e);
  ASSERT_EQ(e.finish, 0);
  struct Case {
    const char *f, *in;
    int32_t year, mon0, mday;
  } cases[] = {
      {"%EC%Ey/%m/%d", "Reiwa2/5/1", 2020, 4, 1},
      {"%EY/%m/%d", "Heisei31/4/30", 2019, 3, 30},
      {"%Ex", "heisei1/1/8", 1989, 0, 8},
      {"%Eg%Ey/%m/%d", "R1/5/1", 2019, 4, 1},
      {"%EC %Ey %m %d", "AD 1988 12 31", 1988, 11, 31},
      // The era year advances on the anniversary of the era's start.
      {"%EC%Ey/%m/%d", "Heisei2/1/7", 1991, 0, 7},
      {"%EC%Ey/%m/%d", "Heisei2/1/8", 1990, 0, 8},
      // An era year alone begins on the era's start.
      {"%EY", "Heisei1", 1989, 0, 1},
      {"%EY", "reiwa3", 2021, 0, 1},
      {"%Od/%Om/%Y", "d7/d5/2020", 2020, 4, 7},
      {"%Od/%Om/%Y", "d0d7/d0d5/2020", 2020, 4, 7},
      {"%Od/%Om/%Y", " d3/d1/2020", 2020, 0, 3},
  };
  for (const Case &c : cases) {
    qz_tm t = tm_of(1970, 0, 1);
    int32_t err = 0;
    ASSERT_EQ(parse(e.loc, c.in, c.f, &t, &err), static_cast<int32_t>(strlen(c.in)))
        << c.f << " on " << c.in << " error " << err;
    EXPECT_EQ(t.tm_year + 1900, c.year) << c.in;
    EXPECT_EQ(t.tm_mon, c.mon0) << c.in;
    EXPECT_EQ(t.tm_mday, c.mday) << c.in;
  }
  struct Bad {
    const char *f, *in;
    int32_t err;
  } bad[] = {
      {"%EC", "Taisho", 42},
      {"%EC%Ey/%m/%d", "Heisei40/1/1", 42},  // past the era's end
      {"%EY", "Meiji1", 42},
      {"%Om", "d9d0", QZ_EMON},  // 90 months
      {"%Om", "x", 40},
      {"%2Od", "d1d1d1d1", QZ_EMDAY},  // a width of 2 reads three digits: 111
      {"%EQ", "1", QZ_EFMTCONV},
      {"%OQ", "1", QZ_EFMTCONV},
  };
  for (const Bad &b : bad) {
    qz_tm t = tm_of(1970, 0, 1);
    int32_t err = 0;
    EXPECT_EQ(parse(e.loc, b.in, b.f, &t, &err), -1) << b.f << " on " << b.in;
    EXPECT_EQ(err, b.err) << b.f << " on " << b.in;
  }
  // The digit for the month count + 1 (13) is rejected, 12 accepted.
  qz_tm t = tm_of(1970, 0, 1);
  int32_t err = 0;
  EXPECT_EQ(parse(e.loc, "d1d3", "%Om", &t, &err), -1);
  EXPECT_EQ(err, QZ_EMON);
  EXPECT_EQ(parse(e.loc, "d1d2", "%Om", &t, &err), 4);
  EXPECT_EQ(t.tm_mon, 11);
}

// An era year without the era's name: a locale's only era gives the year
// (a Buddhist-era date format "%d/%m/%Ey"), and a weekday read must agree
// with the date it names; alternative digits that begin one another ("i",
// "ii", "iii") are read whole.
TEST_F(TimeParse, EraYearWithoutNameAndPrefixDigits) {
  Loaded one;
  load_text(with_time({"+:1:-0542/01/01:+*:BE:B:%EC %Ey"}, kDigits), &one);
  ASSERT_EQ(one.finish, 0);
  struct Case {
    const char *f, *in;
    int32_t rc, year, mon0, mday, wday;
  } cases[] = {
      {"%d/%m/%Ey", "16/12/2585", 10, 2042, 11, 16, 2},
      {"%a %d/%m/%Ey", "Tue 16/12/2585", 14, 2042, 11, 16, 2},
      {"%a %d/%m/%Ey", "Wed 16/12/2585", -1, 0, 0, 0, 0},  // 2042-12-16 is a Tuesday
      {"%Ey", "2567", 4, 2024, 0, 1, -1},
      {"%Od/%Om/%Y", "iii/ii/2020", 11, 2020, 1, 3, 1},
      {"%Od %Om %Y", "ii i 2020", 9, 2020, 0, 2, 4},
  };
  for (const Case &c : cases) {
    qz_tm t = tm_of(1970, 0, 1);
    int32_t err = 0;
    ASSERT_EQ(parse(one.loc, c.in, c.f, &t, &err), c.rc) << c.f << " on " << c.in;
    if (c.rc < 0) {
      EXPECT_EQ(err, 38) << c.in;
      continue;
    }
    EXPECT_EQ(t.tm_year + 1900, c.year) << c.in;
    EXPECT_EQ(t.tm_mon, c.mon0) << c.in;
    EXPECT_EQ(t.tm_mday, c.mday) << c.in;
    if (c.wday >= 0) EXPECT_EQ(t.tm_wday, c.wday) << c.in;
  }
}

TEST_F(TimeParse, HebrewCalendar) {
  Loaded h;
  load_text(hebrew_text(), &h);
  ASSERT_EQ(h.finish, 0);
  qz_tm t = tm_of(1970, 0, 1);
  int32_t err = 0;
  ASSERT_EQ(parse(h.loc, "1 Tishri 5759", "%d %B %Y", &t, &err), 13) << err;
  EXPECT_EQ(t.tm_year + 1900, 1998);
  EXPECT_EQ(t.tm_mon, 8);
  EXPECT_EQ(t.tm_mday, 21);
  // Adar I by its month number: the name "Adar" is a prefix of it, and the
  // shortest name wins.
  ASSERT_EQ(parse(h.loc, "4 6 5760", "%d %m %Y", &t, &err), 8) << err;
  EXPECT_EQ(t.tm_year + 1900, 2000);
  EXPECT_EQ(t.tm_mon, 1);
  EXPECT_EQ(t.tm_mday, 10);
  // Without a month the calendar cannot convert.
  qz_tm base = tm_of(1970, 0, 1);
  t = base;
  EXPECT_EQ(parse(h.loc, "5759", "%Y", &t, &err), -1);
  EXPECT_EQ(std::memcmp(&t, &base, sizeof t), 0);
}

TEST_F(TimeParse, WideInputAndLongStrings) {
  const qz_wchar in[] = {'1', '2', ':', '3', '4', 'x', 0};
  const qz_wchar f[] = {'%', 'H', ':', '%', 'M', 0};
  qz_tm t = tm_of(1970, 0, 1);
  const qz_wchar *r = qz_wcsptime(l_.loc, in, f, &t, 'C');
  ASSERT_EQ(r, in + 5);
  EXPECT_EQ(t.tm_hour, 12);
  EXPECT_EQ(t.tm_min, 34);
  std::string longin(300, ' ');
  longin += "17";
  std::string longf = std::string(200, ' ') + "%d";
  int32_t err = 0;
  EXPECT_EQ(parse(l_.loc, longin.c_str(), longf.c_str(), &t, &err), 302);
  EXPECT_EQ(t.tm_mday, 17);
}

// parse(format(t)) gives t back for the fields each conversion carries.
TEST_F(TimeParse, ParseOfFormatGivesTheTimeBack) {
  Loaded e;
  load_text(with_time(kEras, kPlainDigits), &e);
  ASSERT_EQ(e.finish, 0);
  Loaded h;
  load_text(hebrew_text(), &h);
  ASSERT_EQ(h.finish, 0);
  Loaded isl;
  load_text(edit(fixture_text("toy8.lco"), "### LC_TIME\ngregorian\n", "### LC_TIME\nislamic\n"),
            &isl);
  ASSERT_EQ(isl.finish, 0);
  struct Fmt {
    qz_locale *loc;
    const char *f;
    bool date, time, frac;
  } fmts[] = {
      {l_.loc, "%Y-%m-%d %H:%M:%S.%F", true, true, true},
      {l_.loc, "%A %d %B %Y %I:%M:%S %p", true, true, false},
      {l_.loc, "%a %b %e %T %Y %iF", true, true, true},
      {l_.loc, "%c", true, true, false},
      {l_.loc, "%j %Y %R", false, true, false},
      {l_.loc, "%x %X", true, true, false},
      {l_.loc, "%D", true, false, false},
      {l_.loc, "%d.%m.%2C%2y", true, false, false},
      {e.loc, "%EY/%m/%d %OH:%OM:%OS", true, true, false},
      {e.loc, "%Ec", true, true, false},
      {e.loc, "%Od %Om %Y", true, false, false},
      {h.loc, "%d %m %Y %H:%M", true, true, false},
      {h.loc, "%d/%m/%Y", true, false, false},
      {isl.loc, "%d %B %Y %T", true, true, false},
      {isl.loc, "%j %d/%m/%Y", true, false, false},
  };
  std::mt19937 rng(20261227);
  for (int i = 0; i < 400; ++i) {
    // A random time between 1977 and 2074, where the two-digit years of %D
    // resolve to the nearest century from 2026.
    const int32_t year = 1977 + static_cast<int32_t>(rng() % 98);
    const int32_t mon0 = static_cast<int32_t>(rng() % 12);
    const int32_t mday = 1 + static_cast<int32_t>(rng() % 28);
    qz_tm t = tm_of(year, mon0, mday, static_cast<int32_t>(rng() % 24),
                    static_cast<int32_t>(rng() % 60), static_cast<int32_t>(rng() % 60),
                    static_cast<int32_t>(rng() % 1000000));
    qz_date d{static_cast<int16_t>(mon0 + 1), static_cast<int16_t>(mday),
              static_cast<int16_t>(year)};
    int32_t dn = 0;
    ASSERT_EQ(qz_date_to_daynum(l_.loc, &d, &dn), 0);
    t.tm_wday = dn % 7;
    t.tm_yday = mday - 1;
    for (int32_t m = 0; m < mon0; ++m) {
      static const int32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      t.tm_yday += days[m] + (m == 1 && qz_isleap(year));
    }
    for (const Fmt &f : fmts) {
      char buf[256];
      qz_tm in = t;
      f.loc->error = 0;
      const int32_t n = qz_mbsftime(f.loc, buf, sizeof buf, f.f, &in);
      ASSERT_GT(n, 0) << f.f << " error " << f.loc->error;
      qz_tm back = tm_of(1970, 0, 1);
      int32_t err = 0;
      ASSERT_EQ(parse(f.loc, buf, f.f, &back, &err), n) << f.f << " on " << buf << " error " << err;
      if (f.date) {
        EXPECT_EQ(back.tm_year, t.tm_year) << f.f << " " << buf;
        EXPECT_EQ(back.tm_mon, t.tm_mon) << f.f << " " << buf;
        EXPECT_EQ(back.tm_mday, t.tm_mday) << f.f << " " << buf;
        EXPECT_EQ(back.tm_wday, t.tm_wday) << f.f << " " << buf;
        EXPECT_EQ(back.tm_yday, t.tm_yday) << f.f << " " << buf;
      }
      if (f.time) {
        EXPECT_EQ(back.tm_hour, t.tm_hour) << f.f << " " << buf;
        EXPECT_EQ(back.tm_min, t.tm_min) << f.f << " " << buf;
      }
      if (f.frac) {
        // "%iF" keeps two digits.
        const int32_t want = strstr(f.f, "%iF") ? t.tm_frac / 10000 * 10000 : t.tm_frac;
        EXPECT_EQ(back.tm_frac, want) << f.f << " " << buf;
      }
    }
  }
}

}  // namespace

namespace {

TEST_F(TimeParse, DoubleByteInputAdvancesByBytes) {
  Loaded d;
  load_path(fixture_path("toy16.lco"), &d);
  ASSERT_EQ(d.finish, 0);
  const std::string in = "1998\x81\x41" "09\x82\x42z";
  qz_tm t = tm_of(1970, 0, 1);
  int32_t err = 0;
  EXPECT_EQ(parse(d.loc, in.c_str(), "%Y\x81\x41%m\x82\x42", &t, &err), 10) << err;
  EXPECT_EQ(t.tm_year, 98);
  EXPECT_EQ(t.tm_mon, 8);
  // A literal double-byte character must match whole.
  EXPECT_EQ(parse(d.loc, in.c_str(), "%Y\x81\x42", &t, &err), -1);
  EXPECT_EQ(err, 46);
  // Input that is no text of the code set.
  EXPECT_EQ(parse(d.loc, "1998\x81", "%Y", &t, &err), -1);
}

}  // namespace

namespace {

// Single-byte locales whose mbstowcs slot is the byte-for-byte one read the
// input and format in place (the byte road); a slot that does the same
// through another function sends every call to the wide walk. Both roads
// read a table of formats (numbers with and without widths, names, AM/PM,
// eras, alternative digits, fractions, sub-formats, blanks, bad
// conversions) over texts made by formatting random times, and over those
// texts cut short, with a character changed, with blanks before them, in
// upper case, and behind 200 blanks (past what the byte road widens for its
// readers of wide text), in the plain fixture, with eras and alternative
// digits, under the Hebrew calendar and in a double-byte locale, under each
// century mode: the end, the error cell and every field must agree.
int32_t g_wide_calls = 0;
int32_t wide_mbstowcs(qz_locale *loc, qz_wchar *out, const char *s, int32_t out_size) {
  ++g_wide_calls;
  return __qz_is_mbstowcs(loc, out, s, out_size);
}

TEST_F(TimeParse, ByteRoadMatchesTheWideWalk) {
  Loaded eras, hebrew, toy16;
  load_text(with_time(kEras, kPlainDigits), &eras);
  load_text(hebrew_text(), &hebrew);
  load_path(fixture_path("toy16.lco"), &toy16);
  ASSERT_EQ(eras.finish, 0);
  ASSERT_EQ(hebrew.finish, 0);
  ASSERT_EQ(toy16.finish, 0);
  const char *formats[] = {
      "%Y-%m-%d %H:%M:%S", "%A, %d %B %Y %I:%M:%S %p", "%x %X", "%c", "%r", "%a %b %e %y",
      "%h %C%y %j", "%u %w %D %R %T", "%F|%F3|%iF|%iY|%iy", "%2d%2m%4Y", "%n%t%%%d",
      "%EC %Ey|%Eg|%EY", "%Ex %EX", "%Ec", "%Od/%Om/%Oy %OH:%OM:%OS", "%OI %Oe %Ow",
      "%Q", "%", "%5", "  %d  %m  ", "%-3d|%.2m",
  };
  struct result {
    int64_t end;
    int32_t error;
    qz_tm tm;
  };
  auto run = [&](qz_locale *loc, bool wide, const std::string &in, const char *f,
                 int32_t mode) {
    qz_mbstowcs_fn slot = loc->mbstowcs;
    if (wide && slot == &__qz_is_mbstowcs) loc->mbstowcs = wide_mbstowcs;
    g_wide_calls = 0;
    loc->error = 77;
    result r{};
    r.tm = tm_of(1999, 4, 5, 6, 7, 8, 9, 3, 124);
    const char *end = qz_mbsptime(loc, in.c_str(), f, &r.tm, mode);
    loc->mbstowcs = slot;
    r.end = end == nullptr ? -1 : end - in.c_str();
    r.error = loc->error;
    return r;
  };
  std::mt19937 rng(20261227);
  auto pick = [&](int32_t lo, int32_t hi) {
    return lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(hi - lo + 1));
  };
  qz_locale *locales[] = {l_.loc, eras.loc, hebrew.loc, toy16.loc};
  int32_t byte_road = 0, read = 0;
  for (size_t li = 0; li < std::size(locales); ++li) {
    qz_locale *loc = locales[li];
    for (const char *f : formats) {
      for (int i = 0; i < 10; ++i) {
        qz_tm t = tm_of(pick(1900, 2099), pick(0, 11), pick(1, 28), pick(0, 23), pick(0, 59),
                        pick(0, 59), pick(0, 999999), pick(0, 6), pick(0, 364));
        char text[256];
        loc->error = 0;
        const int32_t n = qz_mbsftime(loc, text, sizeof text, f, &t);
        std::string good(text, static_cast<size_t>(n > 0 ? n : 0));
        if (good.empty()) good = std::to_string(pick(0, 99999));
        std::string changed = good;
        changed[static_cast<size_t>(pick(0, static_cast<int32_t>(good.size()) - 1))] =
            "0a9 :/Z"[pick(0, 6)];
        std::string upper = good;
        for (char &ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        const std::string inputs[] = {
            good, good.substr(0, static_cast<size_t>(pick(0, static_cast<int32_t>(good.size())))),
            changed, "  \t" + good, upper, std::string(200, ' ') + good, good + " tail"};
        for (const std::string &in : inputs) {
          for (int32_t mode : {'C', 'F', 'P', 'R'}) {
            const result fast = run(loc, false, in, f, mode);
            byte_road += g_wide_calls == 0 && loc->single_byte;
            read += fast.end >= 0;
            const result general = run(loc, true, in, f, mode);
            const std::string what = "locale " + std::to_string(li) + " format " + f +
                                     " input '" + in + "' mode " + std::to_string(mode);
            ASSERT_EQ(fast.end, general.end) << what;
            ASSERT_EQ(fast.error, general.error) << what;
            ASSERT_EQ(0, std::memcmp(&fast.tm, &general.tm, sizeof fast.tm)) << what;
          }
        }
      }
    }
  }
  // The byte road really ran, and read texts.
  EXPECT_GT(byte_road, 3000);
  EXPECT_GT(read, 1500);
}

}  // namespace

namespace {

// One parse of a text: its end (-1: failed), the error cell and the record.
struct outcome {
  int64_t end;
  int32_t error;
  qz_tm tm;
};

// Through qz_mbsptime, or (wide) through a slot that sends it to the wide
// walk.
outcome parse_once(qz_locale *loc, bool wide, const std::string &in, const char *f,
                   int32_t mode) {
  qz_mbstowcs_fn slot = loc->mbstowcs;
  if (wide && slot == &__qz_is_mbstowcs) loc->mbstowcs = wide_mbstowcs;
  loc->error = 77;
  outcome r{};
  r.tm = tm_of(1999, 4, 5, 6, 7, 8, 9, 3, 124);
  const char *end = qz_mbsptime(loc, in.c_str(), f, &r.tm, mode);
  loc->mbstowcs = slot;
  r.end = end == nullptr ? -1 : end - in.c_str();
  r.error = loc->error;
  return r;
}

// The compiled program's outcome against the wide walk's; the compiled one
// when they agree.
outcome agree(qz_locale *loc, const std::string &in, const char *f, int32_t mode,
              const std::string &what) {
  const outcome fast = parse_once(loc, false, in, f, mode);
  const outcome general = parse_once(loc, true, in, f, mode);
  EXPECT_EQ(fast.end, general.end) << what;
  EXPECT_EQ(fast.error, general.error) << what;
  EXPECT_EQ(0, std::memcmp(&fast.tm, &general.tm, sizeof fast.tm)) << what;
  return fast;
}

// Formats of literal bytes, blanks and plain numeric conversions (and the
// sub-formats that expand to them) are compiled; the compiled program must
// end, fail and fill the record as the wide walk does over texts made by
// formatting random times, cut short, with a byte changed, with digits run
// long or out of range, with blanks before them and text after, in the
// plain fixture, with eras, under the Hebrew calendar (whose dates the
// general step converts), with '-', '/' and ':' (or '%') counted blanks by
// the class table, under each century mode and two current dates.
TEST_F(TimeParse, CompiledFormatsMatchTheWideWalk) {
  Loaded eras, hebrew;
  load_text(with_time(kEras, kPlainDigits), &eras);
  load_text(hebrew_text(), &hebrew);
  ASSERT_EQ(eras.finish, 0);
  ASSERT_EQ(hebrew.finish, 0);
  const char *formats[] = {
      "%Y-%m-%d %H:%M:%S", "%x %X", "%D %T", "%d/%m/%y %I:%M %p", "%j %Y", "%C%y-%m-%d",
      "%e.%m.%Y", "%m%d%Y", "%R", "%r", "  %d  %m\t%Y ", "%Y-%m-%dT%H:%M:%S", "%I%p", "%y",
      "%C", "%H:%M:%S", "%Y %j", "%d-%m-",
  };
  for (const char *f : formats) EXPECT_EQ(qz_pt_compiled(l_.loc, f), 1) << f;
  // Widths, flags, names, eras, '%%' and long formats are the walk's alone.
  for (const char *f : {"%2d", "%-d", "%A %d", "%Ey", "%Od", "%%", "%F", "%d %", "%Q",
                        "%d\xA0%m", "%Y-%m-%d %H:%M:%S %Y-%m-%d %H:%M:%S %Y-%m-%d %H:%M"})
    EXPECT_EQ(qz_pt_compiled(l_.loc, f), 0) << f;

  std::mt19937 rng(1227);
  auto pick = [&](int32_t lo, int32_t hi) {
    return lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(hi - lo + 1));
  };
  struct setting {
    qz_locale *loc;
    const char *blanks;  // bytes the class table counts blanks for this run
  } settings[] = {{l_.loc, ""}, {eras.loc, ""}, {hebrew.loc, ""}, {l_.loc, "-/:"},
                  {l_.loc, "%"}};
  int32_t read = 0;
  for (const setting &s : settings) {
    uint16_t *ct = s.loc->class_table;
    ASSERT_NE(ct, nullptr);
    uint16_t saved[256];
    std::memcpy(saved, ct, sizeof saved);
    for (const char *b = s.blanks; *b != 0; ++b) ct[static_cast<unsigned char>(*b)] |= 1024;
    for (const char *f : formats) {
      for (int i = 0; i < 6; ++i) {
        qz_tm t = tm_of(pick(1900, 2099), pick(0, 11), pick(1, 28), pick(0, 23), pick(0, 59),
                        pick(0, 59), 0, pick(0, 6), pick(0, 364));
        char text[256];
        s.loc->error = 0;
        const int32_t n = qz_mbsftime(s.loc, text, sizeof text, f, &t);
        std::string good(text, static_cast<size_t>(n > 0 ? n : 0));
        if (good.empty()) good = std::to_string(pick(0, 99999));
        std::string changed = good;
        changed[static_cast<size_t>(pick(0, static_cast<int32_t>(good.size()) - 1))] =
            "0a9 :/-Z\xA0\xFF"[pick(0, 10)];
        std::string longer = good;
        const size_t digit = longer.find_first_of("0123456789");
        if (digit != std::string::npos)
          longer.insert(digit, pick(0, 1) ? "000000000000" : "99999999999");
        std::string past = good;  // a value past its range where a digit is
        if (digit != std::string::npos) past[digit] = '9', past.insert(digit, "9");
        const std::string inputs[] = {
            good,
            good.substr(0, static_cast<size_t>(pick(0, static_cast<int32_t>(good.size())))),
            changed, longer, past, " \t " + good, good + " tail", std::string(200, ' ') + good,
            "06/15/26 12:00:00", "2026-02-29 00:00:00", "0000-01-01 00:00:00",
            "2024-02-29 24:00:00"};
        for (const std::string &in : inputs) {
          for (int32_t mode : {'C', 'F', 'P', 'R'}) {
            for (int32_t today : {0, 1}) {
              if (today == 1) qz_set_current_time(1, 1, 2049);
              const std::string what = std::string("blanks '") + s.blanks + "' format " + f +
                                       " input '" + in + "' mode " + std::to_string(mode) +
                                       " today " + std::to_string(today);
              read += agree(s.loc, in, f, mode, what).end >= 0;
              qz_set_current_time(15, 6, 2026);
            }
          }
        }
      }
    }
    std::memcpy(ct, saved, sizeof saved);
  }
  EXPECT_GT(read, 2000);
}

// A compiled program is used only while the format bytes and the locale's
// sub-formats it expanded read as they did: a format rewritten in place, a
// locale format replaced or rewritten in place and a month count changed
// all take effect at once.
TEST_F(TimeParse, CompiledFormatsNeverGoStale) {
  qz_locale *loc = l_.loc;
  char f[16] = "%Y-%m-%d";
  ASSERT_EQ(qz_pt_compiled(loc, f), 1);
  outcome r = agree(loc, "2026-06-15", f, 'C', "first format");
  EXPECT_EQ(r.end, 10);
  EXPECT_EQ(r.tm.tm_mday, 15);
  std::strcpy(f, "%d-%m-%Y");
  r = agree(loc, "15-06-2026", f, 'C', "format rewritten");
  EXPECT_EQ(r.end, 10);
  EXPECT_EQ(r.tm.tm_year, 126);
  r = agree(loc, "2026-06-15", f, 'C', "old text, rewritten format");
  EXPECT_EQ(r.end, -1);
  EXPECT_EQ(r.error, QZ_EMDAY);

  qz_wchar *const original = loc->time.wfmt[QZ_TFMT_D];
  qz_wchar mdy[] = {'%', 'm', '/', '%', 'd', '/', '%', 'Y', 0};
  qz_wchar ymd[] = {'%', 'Y', '.', '%', 'm', '.', '%', 'd', 0};
  loc->time.wfmt[QZ_TFMT_D] = mdy;
  r = agree(loc, "06/15/2026", "%x", 'C', "month first");
  EXPECT_EQ(r.end, 10);
  EXPECT_EQ(r.tm.tm_mon, 5);
  mdy[1] = 'd', mdy[4] = 'm';  // the same buffer, now day first
  r = agree(loc, "15/06/2026", "%x", 'C', "day first in place");
  EXPECT_EQ(r.end, 10);
  EXPECT_EQ(r.tm.tm_mday, 15);
  EXPECT_EQ(agree(loc, "06/15/2026", "%x", 'C', "month first text, day first").end, -1);
  loc->time.wfmt[QZ_TFMT_D] = ymd;
  r = agree(loc, "2026.06.15", "%x", 'C', "another buffer");
  EXPECT_EQ(r.end, 10);
  EXPECT_EQ(r.tm.tm_yday, 165);
  loc->time.wfmt[QZ_TFMT_D] = nullptr;
  EXPECT_EQ(qz_pt_compiled(loc, "%x"), 0);
  EXPECT_EQ(agree(loc, "2026.06.15", "%x", 'C', "no format").end, -1);
  loc->time.wfmt[QZ_TFMT_D] = original;

  const int32_t months = loc->time.mon_count;
  EXPECT_EQ(agree(loc, "11", "%m", 'C', "twelve months").end, 2);
  loc->time.mon_count = 10;
  r = agree(loc, "11", "%m", 'C', "ten months");
  EXPECT_EQ(r.end, -1);
  EXPECT_EQ(r.error, QZ_EMON);
  loc->time.mon_count = months;
}

}  // namespace
