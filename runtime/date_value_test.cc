#include "runtime/date_value.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "runtime/date_test_env.h"

namespace {

date_value from(int m, int d, int y, int32_t expect_rc = 0) {
  date_mdy mdy{static_cast<int16_t>(m), static_cast<int16_t>(d), static_cast<int16_t>(y)};
  date_value v = 12345;
  EXPECT_EQ(date_from_mdy(&mdy, &v), expect_rc) << m << "/" << d << "/" << y;
  return v;
}

// Every valid day, walked one calendar day at a time from 0001-01-01: the
// day number rises by one and both conversions agree with the walk.
TEST(DateValue, EveryValidDayConvertsBothWays) {
  int m = 1, d = 1, y = 1;
  int bad = 0;
  for (date_value n = DATE_MIN; n <= DATE_MAX && bad < 10; ++n) {
    date_mdy mdy{};
    ASSERT_EQ(date_to_mdy(n, &mdy), 0);
    if (mdy.month != m || mdy.day != d || mdy.year != y) ++bad;
    EXPECT_EQ(mdy.month * 10000 + mdy.day, m * 10000 + d) << n;
    date_value back = 0;
    date_mdy w{static_cast<int16_t>(m), static_cast<int16_t>(d), static_cast<int16_t>(y)};
    ASSERT_EQ(date_from_mdy(&w, &back), 0);
    if (back != n) ++bad;
    EXPECT_EQ(back, n);
    if (++d > date_month_length(m, y)) {
      d = 1;
      if (++m > 12) m = 1, ++y;
    }
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(y, 10000);
}

// Python's date.toordinal and isoweekday on fixed and random days.
TEST(DateValue, AgreesWithPythonOrdinals) {
  const char *src = getenv("TAVL_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  std::ifstream in(std::string(src) + "/runtime/testdata/date_vectors.txt");
  ASSERT_TRUE(in.good());
  std::string line, tag;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    int y, m, d, n, w;
    ls >> tag >> y >> m >> d >> n >> w;
    EXPECT_EQ(from(m, d, y), n) << line;
    EXPECT_EQ(date_weekday(n), w) << line;
    date_mdy mdy{};
    EXPECT_EQ(date_to_mdy(n, &mdy), 0);
    EXPECT_EQ((mdy.year * 100 + mdy.month) * 100 + mdy.day, (y * 100 + m) * 100 + d) << line;
    ++cases;
  }
  EXPECT_GT(cases, 2000);
}

TEST(DateValue, EdgesAndErrors) {
  date_mdy mdy{9, 9, 9};
  EXPECT_EQ(date_to_mdy(0, &mdy), 0);
  EXPECT_EQ(mdy.month * 10000 + mdy.day * 100 + 0, 123100);
  EXPECT_EQ(mdy.year, 1899);
  EXPECT_EQ(date_to_mdy(DATE_MAX + 1, &mdy), DATE_ERR_RANGE);
  EXPECT_EQ(mdy.month + mdy.day + mdy.year, 0);
  EXPECT_EQ(date_to_mdy(DATE_MIN - 1, &mdy), DATE_ERR_RANGE);
  mdy = {9, 9, 9};
  EXPECT_EQ(date_to_mdy(DATE_NULL, &mdy), 0);
  EXPECT_EQ(mdy.month + mdy.day + mdy.year, 0);

  from(2, 29, 2000);
  from(2, 29, 2004);
  EXPECT_EQ(from(2, 29, 1900, DATE_ERR_DAY), 12345);  // left unwritten
  from(13, 1, 2000, DATE_ERR_MONTH);
  from(0, 1, 2000, DATE_ERR_MONTH);
  from(1, 1, 0, DATE_ERR_YEAR);
  from(1, 1, 10000, DATE_ERR_YEAR);
  from(4, 31, 2000, DATE_ERR_DAY);
  from(4, 0, 2000, DATE_ERR_DAY);
  from(13, 40, 0, DATE_ERR_YEAR);  // the year is checked first
  EXPECT_EQ(from(0, 0, 0), DATE_NULL);

  EXPECT_EQ(date_weekday(0), 0);
  EXPECT_EQ(date_weekday(1), 1);
  EXPECT_EQ(date_weekday(DATE_MIN), 1);
  EXPECT_EQ(date_weekday(DATE_NULL), 0);
  EXPECT_EQ(date_is_leap(2000) + date_is_leap(2004) + date_is_leap(1900) + date_is_leap(2001), 2);
}

// The century of a two-digit year under each rule, over fixed todays.
TEST(DateValue, CenturyRulesOverFixedTodays) {
  struct Case {
    const char *rule;  // DBCENTURY, null unset
    int td, tm, ty;    // today
    int m, d, y2;
    int want;
  };
  static const Case cases[] = {
      {nullptr, 15, 6, 2026, 3, 1, 99, 20},  // unset is R
      {"R", 15, 6, 2026, 3, 1, 99, 20},
      {"R", 15, 6, 1999, 3, 1, 5, 19},
      {"P", 15, 6, 2026, 3, 1, 99, 19},
      {"P", 15, 6, 2026, 6, 14, 26, 20},  // before today: this century
      {"P", 15, 6, 2026, 6, 16, 26, 19},  // after today: the previous one
      {"F", 15, 6, 2026, 6, 16, 26, 20},
      {"F", 15, 6, 2026, 6, 14, 26, 21},
      {"F", 15, 6, 2026, 3, 1, 5, 21},
      {"C", 15, 6, 2026, 3, 1, 99, 19},  // 1999 is nearer than 2099
      {"C", 15, 6, 2026, 3, 1, 70, 20},  // 2070 is 44 years on, 1970 56 back
      {"C", 15, 6, 2026, 3, 1, 80, 19},
      {"C", 1, 1, 2090, 3, 1, 5, 21},
      {"C", 15, 6, 2026, 0, 0, 26, 20},  // month and day 0 take today's
      // Unrecognised letters are passed on as 0: the current century.
      {"r", 15, 6, 2026, 3, 1, 99, 20},
      {"RR", 15, 6, 2026, 3, 1, 99, 20},
      {"X", 15, 6, 2026, 3, 1, 99, 20},
  };
  RT_IN_CHILD({
    for (const Case &c : cases) {
      date_test_settings(c.rule, c.td, c.tm, c.ty);
      EXPECT_EQ(date_century(c.m, c.d, c.y2), c.want)
          << (c.rule ? c.rule : "unset") << " " << c.m << "/" << c.d << "/" << c.y2;
    }
  });
}

TEST(DateValue, CenturyRuleLetterIsReadOncePerThread) {
  RT_IN_CHILD({
    date_test_settings("P", 15, 6, 2026);
    date_century_rule();
    EXPECT_EQ(date_century_letter(), 'P');
    setenv("DBCENTURY", "F", 1);
    date_century_rule();
    EXPECT_EQ(date_century_letter(), 'P');
    // An unrecognised value is read again on the next call.
    date_test_settings("rr", 15, 6, 2026);
    date_century_rule();
    EXPECT_EQ(date_century_letter(), 0);
    setenv("DBCENTURY", "F", 1);
    date_century_rule();
    EXPECT_EQ(date_century_letter(), 'F');
  });
}

TEST(DateValue, CenturyErrorsMapToDateCodes) {
  RT_IN_CHILD({
    date_test_settings("C", 15, 6, 2026);
    EXPECT_EQ(date_century(2, 30, 20), DATE_ERR_DAY);
    EXPECT_EQ(date_century(13, 1, 20), DATE_ERR_MONTH);
  });
}

}  // namespace
