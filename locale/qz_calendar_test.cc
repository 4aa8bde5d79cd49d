// Calendar conversions: known dates, the refused inputs, and every day of the
// supported ranges against dates from an independent implementation
// (testdata/calendar_vectors.txt, written by testdata/gen_calendar_vectors.py).
#include "locale/qz_calendar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// year is a full year and mon counts from 0. The default monname of -2 means the same as mon; -1
// could not serve as the default, since the refusal cases pass it as a real value.
qz_caltm Date(int32_t year, int32_t mon, int32_t mday, int32_t monname = -2) {
  qz_caltm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = mon;
  t.tm_monname = monname == -2 ? mon : monname;
  t.tm_mday = mday;
  return t;
}

// Reads the record as a row of 32-bit words. That covers it fully because qz_caltm consists of
// int32_t fields alone, without padding; a field of another type could break this.
bool IsZero(const qz_caltm &t) {
  const int32_t *w = reinterpret_cast<const int32_t *>(&t);
  for (size_t i = 0; i < sizeof t / sizeof *w; i++)
    if (w[i] != 0) return false;
  return true;
}

// A locale object that only carries a calendar kind.
struct CalLocale {
  // Owned: the destructor deletes it, so a CalLocale must not be copied, or the same object would
  // be deleted twice.
  qz_locale *loc;
  explicit CalLocale(int32_t kind) : loc(new qz_locale{}) { loc->time.calendar = kind; }
  ~CalLocale() { delete loc; }
};

// The test's own Gregorian day stepping (proleptic calendar).
struct GDay {
  // y is a full year, m counts from 0, d from 1 and yday from 0. The leap rule and month lengths
  // are repeated here instead of taken from the library, so a mistake there shows as a difference.
  int64_t y;
  int32_t m, d, yday;
  bool Leap() const { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
  int32_t MonthLen() const {
    static const int32_t len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return len[m] + (m == 1 && Leap() ? 1 : 0);
  }
  void Next() {
    // The day of the year goes up first and is cleared when the year turns. MonthLen is read
    // before m and y change, so 28 February 2024 steps to the 29th and then to 1 March.
    yday++;
    if (++d > MonthLen()) {
      d = 1;
      if (++m == 12) {
        m = 0;
        y++;
        yday = 0;
      }
    }
  }
  bool operator<(const GDay &o) const {
    if (y != o.y) return y < o.y;
    if (m != o.m) return m < o.m;
    return d < o.d;
  }
  // yday is left out, which FromVector depends on: it compares its stepping date with one whose
  // yday is still 0.
  bool operator==(const GDay &o) const { return y == o.y && m == o.m && d == o.d; }
};

// m1 counts from 1. The date must exist: the search steps day by day from 1 January until it meets
// it, and would not end for 30 February.
GDay FromVector(int64_t y, int32_t m1, int32_t d) {
  GDay g{y, m1 - 1, d, 0};
  // day of the year from the test's own month lengths
  GDay j{y, 0, 1, 0};
  while (!(j == g)) j.Next();
  g.yday = j.yday;
  return g;
}

struct Vectors {
  std::map<int32_t, std::vector<int32_t>> hebrew_pattern;  // year length -> month lengths
  // gy, gm and gd are the Gregorian date of the year's first day, with gm from 1.
  struct Heb { int32_t year; int64_t gy; int32_t gm, gd, length; };
  struct Isl { int32_t year; int64_t gy; int32_t gm, gd; };
  // Both lists must be in year order without gaps, because the tests carry a running date from the
  // first entry and compare it with the later ones.
  std::vector<Heb> hebrew;
  std::vector<Isl> islamic;
};

const Vectors &LoadVectors() {
  static Vectors v;
  static bool loaded = false;
  if (loaded) return v;
  // Set before the file is opened, so a missing file is tried once. The empty Vectors returned
  // then fails the size assertions of the two oracle tests.
  loaded = true;
  const char *src = std::getenv("TAVL_SOURCE_DIR");
  std::string path = std::string(src != nullptr ? src : ".") + "/locale/testdata/calendar_vectors.txt";
  FILE *fp = std::fopen(path.c_str(), "r");
  if (fp == nullptr) return v;
  char line[256];
  while (std::fgets(line, sizeof line, fp) != nullptr) {
    if (line[0] == 'P') {
      std::vector<int32_t> months;
      char *p = line + 1;
      // strtol moves p past the year length. The loop then takes month lengths until a call
      // converts nothing and leaves q at p, which marks the end of the line.
      long len = std::strtol(p, &p, 10);
      for (;;) {
        char *q;
        long x = std::strtol(p, &q, 10);
        if (q == p) break;
        months.push_back(static_cast<int32_t>(x));
        p = q;
      }
      v.hebrew_pattern[static_cast<int32_t>(len)] = months;
    } else if (line[0] == 'H') {
      Vectors::Heb h;
      long long gy;
      // A line with a missing field is dropped here and shows up later as a short list in the size
      // assertion.
      if (std::sscanf(line, "H %d %lld %d %d %d", &h.year, &gy, &h.gm, &h.gd, &h.length) == 5) {
        h.gy = gy;
        v.hebrew.push_back(h);
      }
    } else if (line[0] == 'I') {
      Vectors::Isl i;
      long long gy;
      if (std::sscanf(line, "I %d %lld %d %d", &i.year, &gy, &i.gm, &i.gd) == 4) {
        i.gy = gy;
        v.islamic.push_back(i);
      }
    }
  }
  std::fclose(fp);
  return v;
}

TEST(Calendar, KnownDates) {
  // to_local picks the direction, and year is a full year. mon and monname differ in Hebrew leap
  // years: 1 Adar II 5784 is month 6 with name 13, and 15 Nisan is month 7 with name 6.
  struct Case {
    const char *what;
    int32_t kind;
    bool to_local;
    qz_caltm in;
    int32_t year, mon, monname, mday, wday, yday;  // expected; yday -1: not checked
  } cases[] = {
      {"1 Tishri 5759", QZ_CAL_HEBREW, true, Date(1998, 8, 21), 5759, 0, 0, 1, 1, 0},
      {"23 Tevet 5760", QZ_CAL_HEBREW, true, Date(2000, 0, 1), 5760, 3, 3, 23, 6, -1},
      {"first day of the range", QZ_CAL_HEBREW, true, Date(1, 0, 1), 3761, 3, 3, 18, 1, -1},
      {"1 Adar I 5784", QZ_CAL_HEBREW, true, Date(2024, 1, 10), 5784, 5, 12, 1, 6, -1},
      {"1 Adar II 5784", QZ_CAL_HEBREW, true, Date(2024, 2, 11), 5784, 6, 13, 1, 1, -1},
      {"15 Nisan 5784", QZ_CAL_HEBREW, true, Date(2024, 3, 23), 5784, 7, 6, 15, 2, -1},
      {"Adar II by name index only", QZ_CAL_HEBREW, false, Date(5784, -1, 1, 13), 2024, 2, 2,
       11, 1, 70},
      {"1 Muharram 1", QZ_CAL_ISLAMIC, true, Date(622, 6, 18), 1, 0, 0, 1, 4, 0},
      {"1 Muharram 1419", QZ_CAL_ISLAMIC, true, Date(1998, 3, 27), 1419, 0, 0, 1, 1, 0},
      {"25 Ramadan 1420", QZ_CAL_ISLAMIC, true, Date(2000, 0, 1), 1420, 8, 8, 25, 6, -1},
      // 1420 is a 355-day year: its last day is the 30th of the last month.
      {"30 Dhu al-Hijja 1420", QZ_CAL_ISLAMIC, false, Date(1420, 11, 30), 2000, 3, 3, 4, 2, 94},
      {"day 355 of 1420", QZ_CAL_ISLAMIC, true, Date(2000, 3, 4), 1420, 11, 11, 30, 2, 354},
      // A day past the month's length runs into the next month.
      {"30 Safar 1419", QZ_CAL_ISLAMIC, false, Date(1419, 1, 30), 1998, 5, 5, 25, 4, -1},
      {"1 Rabi I 1419", QZ_CAL_ISLAMIC, false, Date(1419, 2, 1), 1998, 5, 5, 25, 4, -1},
      {"month from the name index", QZ_CAL_ISLAMIC, false, Date(1419, -1, 1, 0), 1998, 3, 3,
       27, 1, 116},
      {"Gregorian copies", QZ_CAL_GREGORIAN, true, Date(2024, 13, 77, 99), 2024, 13, 99, 77, 0,
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CalLocale l(c.kind);
    qz_caltm in = c.in;
    // Seven different values, so a time field that is left out or copied to the wrong place is
    // noticed below.
    in.tm_frac = 7;
    in.tm_sec = 8;
    in.tm_min = 9;
    in.tm_hour = 10;
    in.tm_isdst = 1;
    in.tm_reserved[0] = 11;
    in.tm_reserved[1] = 12;
    qz_caltm out;
    // The fill pattern makes a field that the converter leaves unwritten differ from a zero.
    std::memset(&out, 0x5A, sizeof out);
    int32_t rc = c.to_local ? qz_cal_gregorian_to_local(l.loc, &in, &out)
                            : qz_cal_local_to_gregorian(l.loc, &in, &out);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(out.tm_year + 1900, c.year);
    EXPECT_EQ(out.tm_mon, c.mon);
    EXPECT_EQ(out.tm_monname, c.monname);
    EXPECT_EQ(out.tm_mday, c.mday);
    if (c.kind != QZ_CAL_GREGORIAN) {
      EXPECT_EQ(out.tm_wday, c.wday);
      if (c.yday >= 0) {
        EXPECT_EQ(out.tm_yday, c.yday);
      }
    }
    EXPECT_EQ(out.tm_frac, 7);
    EXPECT_EQ(out.tm_sec, 8);
    EXPECT_EQ(out.tm_min, 9);
    EXPECT_EQ(out.tm_hour, 10);
    EXPECT_EQ(out.tm_isdst, 1);
    EXPECT_EQ(out.tm_reserved[0], 11);
    EXPECT_EQ(out.tm_reserved[1], 12);
  }
}

TEST(Calendar, RefusedInputsZeroTheOutput) {
  // Some rows fail on their fields, others on the day count: day -40 of August 622 has an accepted
  // year and month but falls before 622-07-18. The last three rows have calendar kinds without a
  // conversion and fail in the dispatch.
  struct Case {
    const char *what;
    int32_t kind;
    bool to_local;
    qz_caltm in;
  } cases[] = {
      {"before 0001-01-01", QZ_CAL_HEBREW, true, Date(0, 11, 31)},
      {"after 10000-02-23", QZ_CAL_HEBREW, true, Date(10000, 1, 24)},
      {"Gregorian month 12", QZ_CAL_HEBREW, true, Date(2000, 12, 1)},
      {"Gregorian month -1", QZ_CAL_ISLAMIC, true, Date(2000, -1, 1)},
      {"a day count far outside the month", QZ_CAL_HEBREW, true, Date(9999, 11, 2000000000)},
      {"622-07-17", QZ_CAL_ISLAMIC, true, Date(622, 6, 17)},
      {"after 10323-10-20", QZ_CAL_ISLAMIC, true, Date(10323, 9, 21)},
      {"day 0 of July 622", QZ_CAL_ISLAMIC, true, Date(622, 7, -40)},
      {"Hebrew year before 3761", QZ_CAL_HEBREW, false, Date(3760, 0, 1)},
      {"3761 Tevet 17", QZ_CAL_HEBREW, false, Date(3761, 3, 17)},
      {"Hebrew year after 14213", QZ_CAL_HEBREW, false, Date(14214, 0, 1)},
      {"month and name index both -1", QZ_CAL_HEBREW, false, Date(5784, -1, 1, -1)},
      {"Adar I name index in a common year", QZ_CAL_HEBREW, false, Date(5783, -1, 1, 12)},
      {"name index 14 in a leap year", QZ_CAL_HEBREW, false, Date(5784, -1, 1, 14)},
      {"Islamic year 0", QZ_CAL_ISLAMIC, false, Date(0, 0, 1)},
      {"Islamic year 10000", QZ_CAL_ISLAMIC, false, Date(10000, 0, 1)},
      {"Islamic 1, month -2", QZ_CAL_ISLAMIC, false, Date(1, -2, 1)},
      {"Islamic 1 Muharram 0", QZ_CAL_ISLAMIC, false, Date(1, 0, 0)},
      {"Islamic month and name index -1", QZ_CAL_ISLAMIC, false, Date(1420, -1, 1, -1)},
      {"no calendar", QZ_CAL_NONE, true, Date(2000, 0, 1)},
      {"arabic to local", QZ_CAL_ARABIC, true, Date(2000, 0, 1)},
      {"arabic to Gregorian", QZ_CAL_ARABIC, false, Date(1420, 0, 1)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CalLocale l(c.kind);
    qz_caltm in = c.in;
    // A nonzero hour in the input shows that a refused conversion does not carry the time of day
    // over.
    in.tm_hour = 5;
    qz_caltm out;
    std::memset(&out, 0x5A, sizeof out);
    // Cleared here and compared after the call: a refusal is told by the return value and leaves
    // the locale's error alone.
    l.loc->error = 0;
    int32_t rc = c.to_local ? qz_cal_gregorian_to_local(l.loc, &in, &out)
                            : qz_cal_local_to_gregorian(l.loc, &in, &out);
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(IsZero(out));
    EXPECT_EQ(l.loc->error, 0);
  }
}

// Field values at the ends of the 32-bit range are refused or give a date
// whose fields are in range; the sanitizer build checks that no
// intermediate value overflows.
TEST(Calendar, ExtremeFieldsNeverOverflow) {
  // As tm_year, 8100 is the full year 10000, at the edge of the Hebrew range and just past the
  // Islamic one, -1901 is year -1, and INT32_MAX + 1900 no longer fits 32 bits.
  const int32_t values[] = {INT32_MIN, -1901, -1, 0, 1, 12, 8100, INT32_MAX};
  for (int32_t kind : {QZ_CAL_HEBREW, QZ_CAL_ISLAMIC}) {
    CalLocale l(kind);
    for (int32_t year : values)
      for (int32_t mon : values)
        for (int32_t name : {-1, 0, 13, INT32_MAX})
          for (int32_t mday : values)
            for (bool to_local : {true, false}) {
              qz_caltm in = {}, out;
              in.tm_year = year;
              in.tm_mon = mon;
              in.tm_monname = name;
              in.tm_mday = mday;
              int32_t rc = to_local ? qz_cal_gregorian_to_local(l.loc, &in, &out)
                                    : qz_cal_local_to_gregorian(l.loc, &in, &out);
              if (rc != 0) {
                ASSERT_EQ(rc, -1);
                ASSERT_TRUE(IsZero(out));
                continue;
              }
              // Month 12, counted from 0, exists in a Hebrew leap year alone. The longest year, a
              // Hebrew one of 385 days, sets the bound on tm_yday.
              int32_t months = to_local && kind == QZ_CAL_HEBREW ? 13 : 12;
              ASSERT_TRUE(out.tm_mon >= 0 && out.tm_mon < months && out.tm_wday >= 0 &&
                          out.tm_wday < 7 && out.tm_yday >= 0 && out.tm_yday < 385)
                  << kind << " " << to_local << " " << year << "/" << mon << "/" << mday;
            }
  }
}

// A Gregorian day outside its month names the day that many days from the
// month's start, in both calendars.
TEST(Calendar, DayOutsideTheMonthCountsOn) {
  for (int32_t kind : {QZ_CAL_HEBREW, QZ_CAL_ISLAMIC}) {
    CalLocale l(kind);
    for (int32_t k : {-800, -40, -1, 40, 400}) {
      SCOPED_TRACE(std::to_string(kind) + " " + std::to_string(k));
      GDay g{1999, 0, 1, 0};  // 1999-01-01 + (k - 1) days, stepped by the test
      // GDay can step forward but not back, so a negative k starts from 1996-01-01, 1096 days
      // before 1999-01-01. k = -1 takes 1094 steps to 1998-12-30; k = 40 takes 39 steps to 9
      // February.
      if (k < 0) g = GDay{1996, 0, 1, 0};
      int32_t steps = k < 0 ? (365 * 3 + 1) + k - 1 : k - 1;
      for (int32_t i = 0; i < steps; i++) g.Next();
      qz_caltm odd = Date(1999, 0, k), norm = Date(static_cast<int32_t>(g.y), g.m, g.d), a, b;
      ASSERT_EQ(qz_cal_gregorian_to_local(l.loc, &odd, &a), 0);
      ASSERT_EQ(qz_cal_gregorian_to_local(l.loc, &norm, &b), 0);
      // Covers weekday and day of the year as well; the records have no padding and both inputs
      // have a zero time of day.
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    }
  }
}

TEST(Calendar, FirstCenturyOfTwoDigitYears) {
  const int32_t expect[][2] = {{QZ_CAL_HEBREW, 57}, {QZ_CAL_ISLAMIC, 14}, {QZ_CAL_GREGORIAN, 0},
                               {QZ_CAL_ARABIC, 0},  {QZ_CAL_NONE, 0}};
  for (const auto &e : expect) {
    CalLocale l(e[0]);
    EXPECT_EQ(qz_alt_getcentury(l.loc, 1, 1, 99, 'C'), e[1]);
    EXPECT_EQ(qz_alt_getcentury(l.loc, 12, 31, 5, 'R'), e[1]);
  }
}

// Every day of every Hebrew year 3761..14213 converts to the oracle's
// Gregorian date and, inside 0001-01-01..10000-02-23, back again.
TEST(Calendar, HebrewEveryDayAgainstOracle) {
  const Vectors &v = LoadVectors();
  // Has to stop the test, since v.hebrew[0] below must not be read from an empty list.
  ASSERT_EQ(v.hebrew.size(), 14213u - 3761u + 1u) << "calendar_vectors.txt missing or short";
  ASSERT_EQ(v.hebrew_pattern.size(), 6u);
  CalLocale l(QZ_CAL_HEBREW);
  const GDay first{1, 0, 1, 0}, last{10000, 1, 23, 0};
  GDay g = FromVector(v.hebrew[0].gy, v.hebrew[0].gm, v.hebrew[0].gd);
  int32_t wday = -1;  // known from 0001-01-01 (a Monday) on
  int64_t checked = 0;
  for (const Vectors::Heb &h : v.hebrew) {
    SCOPED_TRACE("Hebrew year " + std::to_string(h.year));
    ASSERT_TRUE(g == FromVector(h.gy, h.gm, h.gd)) << "oracle years are not contiguous";
    auto pat = v.hebrew_pattern.find(h.length);
    ASSERT_NE(pat, v.hebrew_pattern.end());
    const std::vector<int32_t> &months = pat->second;
    bool leap = months.size() == 13;
    EXPECT_EQ(qz_hebrew_new_year(h.year - 3744 + 1) - qz_hebrew_new_year(h.year - 3744),
              h.length);
    int32_t t = 0;
    for (int32_t c = 0; c < static_cast<int32_t>(months.size()); c++) {
      // Month number to name index: in a leap year 5 and 6 become 12 and 13 and later months drop
      // by one, the inverse of the mapping in qz_cal_hebrew_to_greg.
      int32_t name = !leap || c <= 4 ? c : c == 5 ? 12 : c == 6 ? 13 : c - 1;
      for (int32_t d = 1; d <= months[c]; d++, t++, g.Next()) {
        // The weekday starts here, on 18 Tevet 3761, the first day the next line does not skip.
        // Skipped days still step t and g in the loop header, while wday stays -1 for them.
        if (g == first) wday = 1;
        if (h.year == 3761 && (c < 3 || (c == 3 && d < 18))) continue;
        qz_caltm out;
        // Name index 99 would be refused if it were read, so this shows that a given month number
        // is enough.
        qz_caltm in = Date(h.year, c, d, 99);
        ASSERT_EQ(qz_cal_local_to_gregorian(l.loc, &in, &out), 0) << c << "/" << d;
        ASSERT_TRUE(out.tm_year + 1900 == g.y && out.tm_mon == g.m && out.tm_mday == g.d &&
                    out.tm_monname == g.m && out.tm_yday == g.yday && out.tm_wday == wday)
            << c << "/" << d << " gave " << out.tm_year + 1900 << "-" << out.tm_mon + 1 << "-"
            << out.tm_mday << " wday " << out.tm_wday << ", oracle " << g.y << "-" << g.m + 1
            << "-" << g.d << " wday " << wday;
        in = Date(h.year, -1, d, name);
        ASSERT_EQ(qz_cal_local_to_gregorian(l.loc, &in, &out), 0);
        ASSERT_TRUE(out.tm_year + 1900 == g.y && out.tm_mon == g.m && out.tm_mday == g.d);
        if (!(g < first) && !(last < g)) {
          qz_caltm gin = Date(static_cast<int32_t>(g.y), g.m, g.d);
          ASSERT_EQ(qz_cal_gregorian_to_local(l.loc, &gin, &out), 0);
          ASSERT_TRUE(out.tm_year + 1900 == h.year && out.tm_mon == c && out.tm_monname == name &&
                      out.tm_mday == d && out.tm_yday == t && out.tm_wday == wday)
              << g.y << "-" << g.m + 1 << "-" << g.d << " gave " << out.tm_year + 1900 << " "
              << out.tm_mon << "/" << out.tm_monname << " " << out.tm_mday;
          // Ends at 9999 years of 365 days, their 2424 leap days, and the 31 + 23 days of year
          // 10000 up to 23 February.
          checked++;
        }
        if (wday >= 0) wday = (wday + 1) % 7;
      }
    }
    ASSERT_EQ(t, h.length);
  }
  // Every Gregorian day of the accepted range went through both directions.
  EXPECT_EQ(checked, 9999 * 365 + 2424 + 31 + 23);
}

// Every day of every Islamic year 1..9999: 1 Muharram from the oracle, the
// months 30 and 29 days in turn, a 30th day of the last month in 355-day
// years; both directions and the weekday.
TEST(Calendar, IslamicEveryDayAgainstOracle) {
  const Vectors &v = LoadVectors();
  // Years 1..10000 are listed, the last one serving as the end of 9999.
  ASSERT_EQ(v.islamic.size(), 10000u) << "calendar_vectors.txt missing or short";
  CalLocale l(QZ_CAL_ISLAMIC);
  GDay g = FromVector(v.islamic[0].gy, v.islamic[0].gm, v.islamic[0].gd);
  int32_t wday = 4;  // 622-07-18 is a Thursday
  for (size_t i = 0; i + 1 < v.islamic.size(); i++) {
    const Vectors::Isl &y = v.islamic[i];
    SCOPED_TRACE("Islamic year " + std::to_string(y.year));
    ASSERT_TRUE(g == FromVector(y.gy, y.gm, y.gd));
    GDay next = FromVector(v.islamic[i + 1].gy, v.islamic[i + 1].gm, v.islamic[i + 1].gd);
    int32_t e = 0;
    for (int32_t k = 0; k < 12; k++) {
      int32_t len = k % 2 == 0 ? 30 : 29;
      if (k == 11) {
        // the last month has a 30th day when the oracle's next year starts later
        GDay probe = g;
        // g stands on the first day of the last month here; 29 days on is either the next year's
        // first day or, in a long year, the 30th.
        for (int32_t n = 0; n < 29; n++) probe.Next();
        if (!(probe == next)) len = 30;
      }
      // Day of the year, date and weekday step together with d, so they stay in line across months
      // and years.
      for (int32_t d = 1; d <= len; d++, e++, g.Next(), wday = (wday + 1) % 7) {
        qz_caltm in = Date(y.year, k, d, 99), out;
        ASSERT_EQ(qz_cal_local_to_gregorian(l.loc, &in, &out), 0);
        ASSERT_TRUE(out.tm_year + 1900 == g.y && out.tm_mon == g.m && out.tm_monname == g.m &&
                    out.tm_mday == g.d && out.tm_yday == g.yday && out.tm_wday == wday)
            << k << "/" << d;
        // No range test is needed here, unlike for the Hebrew years: Islamic years 1..9999 cover
        // just the accepted Gregorian dates.
        qz_caltm gin = Date(static_cast<int32_t>(g.y), g.m, g.d);
        ASSERT_EQ(qz_cal_gregorian_to_local(l.loc, &gin, &out), 0);
        ASSERT_TRUE(out.tm_year + 1900 == y.year && out.tm_mon == k && out.tm_monname == k &&
                    out.tm_mday == d && out.tm_yday == e && out.tm_wday == wday)
            << g.y << "-" << g.m + 1 << "-" << g.d;
      }
    }
    ASSERT_TRUE(g == next) << "year length disagrees with the oracle";
  }
  // The day after the last accepted one is refused.
  qz_caltm gin = Date(static_cast<int32_t>(g.y), g.m, g.d), out;
  // g has run on to the first day of Islamic year 10000, which is 10323-10-21.
  EXPECT_EQ(qz_cal_gregorian_to_local(l.loc, &gin, &out), -1);
}

}  // namespace
