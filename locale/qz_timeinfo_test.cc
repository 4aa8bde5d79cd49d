// Time names, centuries of two-digit years, today's date and its override,
// and day numbers.
#include "locale/qz_timeinfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "locale/qz_lco_test_util.h"
#include "locale/qz_timefmt.h"
#include "locale/qz_timeparse.h"
#include "locale/qz_timetest_locales.h"

using namespace lco_test;

namespace {

// Gives each test its own freshly loaded locale, so error codes left by one test do not reach the
// next.
class TimeInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    isolate_environment();
    load_path(fixture_path("toy8.lco"), &l_);
    ASSERT_EQ(l_.finish, 0);
  }
  // The override belongs to the process, not to the locale, so a date set by one test would
  // otherwise still hold in the next.
  void TearDown() override { qz_reset_time(); }
  Loaded l_;
};

// Takes over the result of qz_mbstimeinfo as strings and frees it. On failure it expects a null
// array and count 0, so it suits items 1..8 only: other items leave the outputs as they were.
std::vector<std::string> names(qz_locale *loc, int32_t item, int32_t *rc) {
  char **a = nullptr;
  // An impossible count, so that the check for 0 below proves the call wrote it.
  int32_t n = -7;
  *rc = qz_mbstimeinfo(loc, item, &a, &n);
  std::vector<std::string> out;
  if (*rc == 0) {
    for (int32_t i = 0; i < n; ++i) {
      out.push_back(a[i] ? a[i] : "<null>");
      qz_free(a[i]);
    }
    qz_free(a);
  } else {
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(n, 0);
  }
  return out;
}

TEST_F(TimeInfo, NamesAreCopiedPerItem) {
  int32_t rc;
  auto days = names(l_.loc, QZ_TI_DAY, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(days.size(), 7u);
  EXPECT_EQ(days[0], "Sunday");
  EXPECT_EQ(days[3], "Wednesday");
  // at() throws if the list is shorter than twelve, where plain indexing would read past its end.
  EXPECT_EQ(names(l_.loc, QZ_TI_ABMON, &rc).at(11), "Dec");
  auto ampm = names(l_.loc, QZ_TI_AMPM, &rc);
  EXPECT_EQ(ampm, (std::vector<std::string>{"AM", "PM"}));
  // No eras, no alternative digits in this locale.
  names(l_.loc, QZ_TI_ERA, &rc);
  EXPECT_EQ(rc, -1);
  names(l_.loc, QZ_TI_ALTDIGITS, &rc);
  EXPECT_EQ(rc, -1);
  // An item outside 1..8 leaves the outputs alone.
  char **a = reinterpret_cast<char **>(0x1);
  // Called directly, since names() would expect the outputs to be cleared.
  int32_t n = 5;
  EXPECT_EQ(qz_mbstimeinfo(l_.loc, 9, &a, &n), -1);
  EXPECT_EQ(qz_mbstimeinfo(l_.loc, 0, &a, &n), -1);
  EXPECT_EQ(n, 5);
}

TEST_F(TimeInfo, HebrewMonthsAndEras) {
  Loaded h;
  load_text(timetest::hebrew_text(), &h);
  ASSERT_EQ(h.finish, 0);
  int32_t rc;
  auto mon = names(h.loc, QZ_TI_MON, &rc);
  ASSERT_EQ(rc, 0);
  // Fourteen names show that the count comes from the locale and is not fixed at twelve.
  ASSERT_EQ(mon.size(), 14u);
  EXPECT_EQ(mon[0], "Tishri");
  EXPECT_EQ(mon[13], "Adar II");
  EXPECT_EQ(names(h.loc, QZ_TI_ERA, &rc), (std::vector<std::string>{"New", "Old"}));
  EXPECT_EQ(names(h.loc, QZ_TI_ERA2, &rc), (std::vector<std::string>{"N", "O"}));
  EXPECT_EQ(names(h.loc, QZ_TI_ALTDIGITS, &rc).size(), 10u);
}

TEST_F(TimeInfo, NoMemoryLeavesNothing) {
  // Weekday names take one allocation for the array and seven for the copies, so memory can run
  // out before anything is held or part-way through, when the finished copies have to be released.
  for (long allow : {0L, 1L, 4L}) {
    FailingMalloc fm(allow);
    char **a = nullptr;
    int32_t n = 0;
    // Cleared each round, so the code seen below was set by this call.
    l_.loc->error = 0;
    EXPECT_EQ(qz_mbstimeinfo(l_.loc, QZ_TI_DAY, &a, &n), -1);
    EXPECT_EQ(l_.loc->error, QZ_ENOMEM);
  }
}

// Each row gives a date, the result, the day number and the error expected. In 2000, 29 February
// is the 60th day of the year, hence 36525 + 59.
TEST_F(TimeInfo, DayNumbers) {
  struct Case {
    int16_t m, d, y;
    int32_t rc, want, err;
  } cases[] = {
      {0, 0, 0, 0, static_cast<int32_t>(QZ_NULL_DAYNUM), 0},
      {1, 1, 1900, 0, 1, 0},
      {12, 31, 1899, 0, 0, 0},
      {1, 1, 2000, 0, 36525, 0},
      {2, 29, 2000, 0, 36525 + 59, 0},
      {3, 1, 1900, 0, 60, 0},  // 1900 is not a leap year
      {1, 1, 1, 0, -693594, 0},
      {1, 0, 0, -1, 0, QZ_EBADYEAR},
      {13, 1, 2000, -1, 0, QZ_EBADMONTH},
      {2, 29, 1999, -1, 0, QZ_EBADDAY},
      {4, 31, 1999, -1, 0, QZ_EBADDAY},
      {1, 1, 10000, -1, 0, QZ_EBADYEAR},
  };
  for (const Case &c : cases) {
    qz_date d{c.m, c.d, c.y};
    int32_t n = 0;
    l_.loc->error = 0;
    EXPECT_EQ(qz_date_to_daynum(l_.loc, &d, &n), c.rc) << c.y << "-" << c.m << "-" << c.d;
    // A failed call leaves n at 0, so the day number is compared on success only.
    if (c.rc == 0) {
      EXPECT_EQ(n, c.want) << c.y << "-" << c.m << "-" << c.d;
    }
    // Successful rows expect 0 here, which also shows that a good date leaves the error cell
    // alone.
    EXPECT_EQ(l_.loc->error, c.err);
  }
  EXPECT_EQ(qz_isleap(2000), 1);
  EXPECT_EQ(qz_isleap(1900), 0);
  EXPECT_EQ(qz_isleap(2024), 1);
  EXPECT_EQ(qz_isleap(2023), 0);
}

TEST_F(TimeInfo, CenturyRules) {
  // Each letter of modes is paired with the entry of want at the same index; entries beyond the
  // string are not looked at.
  struct Case {
    int16_t ty, tm, td;  // today
    int32_t month, day, year;
    const char *modes;
    int32_t want[4];  // per mode, in the order of modes
  } cases[] = {
      {2026, 6, 15, 6, 15, 1998, "CFPR", {19, 19, 19, 19}},
      {2026, 6, 15, 6, 15, 100, "CFPR", {1, 1, 1, 1}},
      {2026, 6, 15, 6, 15, 26, "RCFP", {20, 20, 21, 19}},
      {2026, 6, 15, 0, 0, 80, "CFP", {19, 20, 19}},
      {2026, 6, 15, 0, 0, 30, "CP", {20, 19}},
      {2050, 1, 1, 1, 1, 0, "C", {21}},  // a tie of the other two goes to the next
      {2026, 6, 15, 0, 0, 27, "FX", {20, 20}},
  };
  for (const Case &c : cases) {
    // The setter takes day, month, year, the reverse of the order in the table.
    qz_set_current_time(c.td, c.tm, c.ty);
    for (int i = 0; c.modes[i]; ++i)
      EXPECT_EQ(qz_getcentury(l_.loc, c.month, c.day, c.year, c.modes[i]), c.want[i])
          << c.year << " mode " << c.modes[i] << " today " << c.ty;
  }
  // February 29 in a year that is not a leap year counts as March 1.
  qz_set_current_time(1, 3, 2025);
  // In 2025 the date becomes 1 March, which is today itself, so 'F' moves on to 2125 and 'P' back
  // to 1925.
  EXPECT_EQ(qz_getcentury(l_.loc, 2, 29, 25, 'F'), 21);
  EXPECT_EQ(qz_getcentury(l_.loc, 2, 29, 25, 'P'), 19);
  // Bad dates fail with the day-number errors.
  l_.loc->error = 0;
  EXPECT_EQ(qz_getcentury(l_.loc, 13, 1, 5, 'C'), -1);
  EXPECT_EQ(l_.loc->error, QZ_EBADMONTH);
  // The setter accepts 31 February; the error appears only when today is turned into a day number.
  qz_set_current_time(31, 2, 2020);
  l_.loc->error = 0;
  EXPECT_EQ(qz_getcentury(l_.loc, 1, 1, 5, 'R'), -1);
  EXPECT_EQ(l_.loc->error, QZ_EBADDAY);
}

TEST_F(TimeInfo, OverrideReplacesTodayUntilReset) {
  qz_date real;
  // Read before any override is set, to compare with after the reset. The day is left out of that
  // comparison, so a midnight in between matters only at the end of a month.
  qz_today(&real);
  qz_set_current_time(1, 1, 2001);
  qz_date d;
  qz_today(&d);
  EXPECT_EQ(d.year, 2001);
  EXPECT_EQ(d.month, 1);
  EXPECT_EQ(d.day, 1);
  EXPECT_EQ(qz_reset_time(), 0);
  qz_today(&d);
  EXPECT_EQ(d.year, real.year);
  EXPECT_EQ(d.month, real.month);
}

TEST_F(TimeInfo, OverrideIsSetWhileOtherThreadsReadAndFormat) {
  // Readers only ever see one of the two whole dates; threads reading a
  // two-digit year under the current century and formatting it get one of
  // the two centuries.
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, rounds{0};
  // Set before the readers start, or they could see the hook's real date and count it as torn.
  qz_set_current_time(1, 1, 2001);
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i)
    readers.emplace_back([&] {
      while (!stop.load()) {
        qz_date d;
        qz_today(&d);
        const bool a = d.year == 2001 && d.month == 1 && d.day == 1;
        const bool b = d.year == 1999 && d.month == 12 && d.day == 31;
        // A mixture such as 1999-01-01 matches neither date. Readers only tally, and the main
        // thread does the asserting after the joins.
        if (!a && !b) ++torn;
      }
    });
  for (int i = 0; i < 2; ++i)
    readers.emplace_back([&] {
      while (!stop.load()) {
        qz_tm t{};
        t.tm_mday = 1;
        char out[16];
        // Mode 'R' takes today's century: 05 gives 2005 under 2001 and 1905 under 1999.
        if (qz_mbsptime(l_.loc, "05", "%y", &t, 'R') == nullptr ||
            qz_mbsftime(l_.loc, out, sizeof out, "%Y", &t) != 4 ||
            (std::string(out) != "2005" && std::string(out) != "1905"))
          ++torn;
        // Counted so that the main thread can wait for 100 rounds before stopping, even if its
        // 20000 writes finish before these threads get going.
        ++rounds;
      }
    });
  for (int i = 0; i < 20000; ++i) {
    if (i % 2) qz_set_current_time(1, 1, 2001);
    else qz_set_current_time(31, 12, 1999);
  }
  while (rounds.load() < 100) std::this_thread::yield();
  stop = true;
  // The threads hold references to locals of this test, so they must end before it returns.
  for (auto &t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
