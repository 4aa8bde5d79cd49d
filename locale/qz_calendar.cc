// Calendar arithmetic of the locale library: Gregorian helpers, the Hebrew
// calendar (molad-based new year with its postponements), the arithmetic
// Islamic calendar with its 30-year cycle, and the dispatch on a locale's
// calendar kind. Intermediate values are 64-bit so that inputs at the edges
// of the 32-bit range (or a day far outside its month) cannot overflow; the
// accepted ranges are checked on the resulting day count as well.
#include "locale/qz_calendar.h"

#include <cstring>

namespace {

const qz_wchar kWGregorian[] = {'g', 'r', 'e', 'g', 'o', 'r', 'i', 'a', 'n', '\n', 0};
const qz_wchar kWHebrew[] = {'h', 'e', 'b', 'r', 'e', 'w', '\n', 0};
const qz_wchar kWIslamic[] = {'i', 's', 'l', 'a', 'm', 'i', 'c', '\n', 0};
const qz_wchar kWArabic[] = {'a', 'r', 'a', 'b', 'i', 'c', '\n', 0};

// Days before each month of a common year.
const int32_t kCumDays[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
const int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Lengths of the years of the Islamic 30-year cycle, cycle year 1 first.
const int32_t kIslamicYear[30] = {354, 355, 354, 354, 355, 354, 355, 354, 354, 355,
                                  354, 354, 355, 354, 354, 355, 354, 355, 354, 354,
                                  355, 354, 354, 355, 354, 355, 354, 354, 355, 354};
// Must equal the sum of kIslamicYear: 30 years of 354 days and one extra day in each of the 11
// long ones, 10620 + 11 = 10631.
const int64_t kIslamicCycle = 10631;
// Days from 0001-01-01 to 622-07-18 (1 Muharram 1).
const int64_t kIslamicEpoch = 227013;

bool greg_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days since 0001-01-01 of a Gregorian date (month 0..11).
int64_t greg_days(int64_t d, int32_t m, int64_t y) {
  int64_t p = y - 1;
  int64_t n = 365 * p + p / 4 - p / 100 + p / 400 + kCumDays[m] + d - 1;
  if (m > 1 && greg_leap(y)) n += 1;
  return n;
}

// Days of the first r years of the Islamic cycle.
int64_t islamic_cycle_prefix(int32_t r) {
  int64_t s = 0;
  for (int32_t i = 0; i < r; i++) s += kIslamicYear[i];
  return s;
}

// Days from 1 Muharram 1 to 1 Muharram of year h (h >= 1).
int64_t islamic_year_start(int64_t h) {
  return ((h - 1) / 30) * kIslamicCycle + islamic_cycle_prefix(static_cast<int32_t>((h - 1) % 30));
}

// The molad is kept in parts, 25920 to the day. The mean month of 29 days 12 hours 793 parts is
// split into 28 whole days and the remaining 39673 parts. As 28 is a multiple of 7, weekday w (1 =
// Sunday) and time of day p come from parts alone. y is the Hebrew year less 3744, so b < 12 marks
// a common year and b < 7 a year after a leap year.
int64_t hebrew_new_year64(int64_t y) {
  int64_t b = (7 * y + 1) % 19;
  int64_t months = (7 * y + 1) / 19 + 12 * y;
  int64_t parts = 39673 * months + 8339;
  int64_t day = parts / 25920 + 28 * months - 2;
  int64_t w = (parts % 181440) / 25920;
  int64_t p = (parts % 181440) % 25920;
  // A late molad moves a common year off Tuesday, or a year after a leap year off Monday. w moves
  // along because the next test must see the new weekday: Tuesday becomes Wednesday, which is then
  // put off to Thursday.
  if ((b < 12 && w == 3 && p >= 16404) || (b < 7 && w == 2 && p >= 23269)) {
    day += 1;
    w += 1;
  }
  if (w == 1 || w == 4 || w == 6) day += 1;
  return day;
}

// Day count of qz_cal_greg_to_hebrew for a Gregorian date (month 0..11).
int64_t hebrew_day_count(int64_t d, int32_t m, int64_t y) {
  // Counting months from March (k = 1), with January and February as 11 and 12 of the year before,
  // puts the leap day last, so no leap test is needed. (367 * k) / 12 gives 30, 61, 91, 122 and so
  // on, the month starts shifted by 30 days.
  int64_t k = m - 1;
  if (k <= 0) {
    k += 12;
    y -= 1;
  }
  return d + (367 * k) / 12 - y / 100 + y / 4 + 365 * y + y / 400 + 5970;
}

void copy_time_of_day(const qz_caltm *in, qz_caltm *out) {
  // Built in a local first, so in and out may be one record; the converters have read their date
  // fields before this call and set the new ones after it.
  qz_caltm t = {};
  t.tm_frac = in->tm_frac;
  t.tm_sec = in->tm_sec;
  t.tm_min = in->tm_min;
  t.tm_hour = in->tm_hour;
  t.tm_isdst = in->tm_isdst;
  t.tm_reserved[0] = in->tm_reserved[0];
  t.tm_reserved[1] = in->tm_reserved[1];
  *out = t;
}

int32_t fail(qz_caltm *out) {
  std::memset(out, 0, sizeof *out);
  return -1;
}

// Gregorian date of a day count since 0001-01-01 (A >= 0): full year, month
// 0..11, day, day of the year.
void greg_from_days(int64_t a, int64_t *year, int32_t *month, int32_t *day, int32_t *yday) {
  // The added constants keep a leap day inside its own block. Day 1460 is 31 December of year 4:
  // (5840 + 1464) / 1461 - 1 gives y = 3, where a plain division by 365 would give 4.
  int64_t f = (4 * a + 146100) / 146097 - 1;
  a = a - (f % 4) * 36524 - (f / 4) * 146097;
  int64_t y = (4 * a + 1464) / 1461 - 1;
  *year = 100 * f + y + 1;
  int64_t o = a - (y % 4) * 365 - (y / 4) * 1461;
  *yday = static_cast<int32_t>(o);
  int64_t r = o + 1;
  int32_t m = 0;
  bool leap = greg_leap(*year);
  while (m < 11) {
    int32_t len = kMonthDays[m] + (m == 1 && leap ? 1 : 0);
    if (r <= len) break;
    r -= len;
    m++;
  }
  *month = m;
  *day = static_cast<int32_t>(r);
}

bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace

extern "C" {

const qz_cal_row qz_cal_table[5] = {
    {"gregorian\n", kWGregorian, QZ_CAL_GREGORIAN},
    {"hebrew\n", kWHebrew, QZ_CAL_HEBREW},
    {"islamic\n", kWIslamic, QZ_CAL_ISLAMIC},
    {"arabic\n", kWArabic, QZ_CAL_ARABIC},
    {nullptr, nullptr, 0},
};

const qz_cal_row *qz_cal_find_kind(int32_t kind) {
  // The walk ends on the null name, not on the kind, so a new row must stay ahead of the null row.
  for (const qz_cal_row *r = qz_cal_table; r->name != nullptr; r++)
    if (r->kind == kind) return r;
  return nullptr;
}

int32_t qz_greg_yday(int32_t day, int32_t month, int32_t year) {
  if (month < 0 || month > 11) return -1;
  int32_t n = kCumDays[month] + day - 1;
  if (month > 1 && greg_leap(year)) n += 1;
  return n;
}

int32_t qz_greg_wday(int32_t day, int32_t month, int32_t year) {
  if (month < 0 || month > 11) return -1;
  // yday + 365 (year - 1) + leap days before the year + 1; 0001-01-01 is a Monday.
  int64_t w = (greg_days(day, month, year) + 1) % 7;
  return static_cast<int32_t>(w < 0 ? w + 7 : w);
}

int32_t qz_islamic_wday(int32_t day, int32_t month, int32_t year) {
  int64_t h = year;
  int64_t r = (h - 1) % 30;
  if (r < 0) r += 30;
  int64_t d = ((h - 1) - r) / 30 * kIslamicCycle + islamic_cycle_prefix(static_cast<int32_t>(r));
  // Months of 30 and 29 days in turn start at (59 * month + 1) / 2: 0, 30, 59, 89. The 3 sets the
  // weekday: 1 Muharram 1 gives 0 + 0 + 1 + 3 = 4, a Thursday.
  int64_t w = (d + (59 * static_cast<int64_t>(month) + 1) / 2 + day + 3) % 7;
  return static_cast<int32_t>(w < 0 ? w + 7 : w);
}

int32_t qz_hebrew_new_year(int32_t y) { return static_cast<int32_t>(hebrew_new_year64(y)); }

int32_t qz_cal_greg_to_islamic(const qz_caltm *in, qz_caltm *out) {
  int32_t d = in->tm_mday, m = in->tm_mon;
  int64_t y = static_cast<int64_t>(in->tm_year) + 1900;
  if (m < 0 || m > 11) return fail(out);
  if (y < 622 || (y == 622 && (m < 6 || (m == 6 && d < 18)))) return fail(out);
  if (y > 10323 || (y == 10323 && (m > 9 || (m == 9 && d > 20)))) return fail(out);
  int64_t e = greg_days(d, m, y) - kIslamicEpoch;
  // The field checks above take the day as given. Day -40 of August 622 passes them, yet its day
  // count lies 27 days before the epoch and is refused here.
  if (e < 0 || e > greg_days(20, 9, 10323) - kIslamicEpoch) return fail(out);
  int64_t h = (e / kIslamicCycle) * 30 + 1;
  e %= kIslamicCycle;
  // For 2000-01-01, e is 503106: 47 cycles leave 3449 days and h = 1411, and taking off nine years
  // leaves 260 days into 1420.
  for (int32_t i = 0; i < 30 && e >= kIslamicYear[i]; i++) {
    e -= kIslamicYear[i];
    h += 1;
  }
  // Undoes the month-start formula: e = 260 gives month 8 and day 260 - 236 + 1 = 25. e = 354,
  // reached in a long year, gives 12 and is really the 30th of the last month.
  int32_t k = static_cast<int32_t>((2 * e) / 59);
  int32_t day;
  if (k == 12) {
    k = 11;
    day = 30;
  } else {
    day = static_cast<int32_t>(e - (59 * k + 1) / 2 + 1);
  }
  copy_time_of_day(in, out);
  out->tm_mday = day;
  out->tm_mon = k;
  out->tm_monname = k;
  out->tm_year = static_cast<int32_t>(h - 1900);
  out->tm_wday = qz_islamic_wday(day, k, static_cast<int32_t>(h));
  out->tm_yday = static_cast<int32_t>(e);
  return 0;
}

int32_t qz_cal_islamic_to_greg(const qz_caltm *in, qz_caltm *out) {
  int64_t d = in->tm_mday;
  int64_t m = in->tm_mon;
  int64_t h = static_cast<int64_t>(in->tm_year) + 1900;
  if (m == -1) m = in->tm_monname;
  if (m == -1) return fail(out);
  if (h < 1 || h > 9999) return fail(out);
  if (h == 1 && (m < 0 || (m == 0 && d < 1))) return fail(out);
  int64_t a = islamic_year_start(h) + (59 * m + 1) / 2 + d - 1;
  int64_t days = a + kIslamicEpoch;
  if (days < 0) return fail(out);
  int64_t year;
  int32_t month, day, yday;
  greg_from_days(days, &year, &month, &day, &yday);
  if (!fits32(year - 1900)) return fail(out);
  copy_time_of_day(in, out);
  out->tm_mday = day;
  out->tm_mon = month;
  out->tm_monname = month;
  out->tm_year = static_cast<int32_t>(year - 1900);
  out->tm_wday = qz_greg_wday(day, month, static_cast<int32_t>(year));
  out->tm_yday = yday;
  return 0;
}

int32_t qz_cal_greg_to_hebrew(const qz_caltm *in, qz_caltm *out) {
  int32_t d = in->tm_mday, m = in->tm_mon;
  int64_t y = static_cast<int64_t>(in->tm_year) + 1900;
  if (m < 0 || m > 11) return fail(out);
  if (y < 1 || y > 10000 || (y == 10000 && (m > 1 || (m == 1 && d > 23)))) return fail(out);
  int64_t n = hebrew_day_count(d, m, y);
  if (n < hebrew_day_count(1, 0, 1) || n > hebrew_day_count(23, 1, 10000)) return fail(out);
  int32_t wday = static_cast<int32_t>((n + 1) % 7);
  // For a day within its month the guess is right or one year low. 1998-09-21 starts at 2014; its
  // count 735959 is the new year of 2015, so the second walk moves up to 2015.
  int64_t hy = (m <= 1 ? y - 1 : y) + 16;
  // A day outside its month can put the date before the year the search
  // starts at; the range check above bounds both walks.
  while (hebrew_new_year64(hy) > n) hy--;
  while (hebrew_new_year64(hy + 1) <= n) hy++;
  int64_t start = hebrew_new_year64(hy);
  int64_t len = hebrew_new_year64(hy + 1) - start;
  int64_t t = n - start;
  int32_t month, name, day;
  // The last eight months have fixed lengths, 236 days together, and are counted from the year's
  // end. Months 1 and 2, whose lengths vary, fall in the first part.
  if (t < len - 236) {
    // q is the length of the first four months: 117, 118 or 119 days. With 118 they start at 0,
    // 30, 59 and 89; with 119 at 0, 30, 60 and 90.
    int64_t q = len % 10 + 114;
    int64_t k = (4 * t) / q;
    day = static_cast<int32_t>(t - (q * k + 3) / 4 + 1);
    month = name = static_cast<int32_t>(k);
  } else {
    int64_t j = (2 * (t - len) + 472) / 59;
    day = static_cast<int32_t>(t - len + 236 - (59 * j + 1) / 2 + 1);
    if (len < 383) {
      month = name = static_cast<int32_t>(j + 4);
    } else {
      month = static_cast<int32_t>(j + 5);
      // The two Adars of a leap year have names 12 and 13, so from Nisan on the name is one less
      // than the month number: month 7, name 6.
      name = static_cast<int32_t>(j >= 2 ? j + 4 : j + 12);
    }
  }
  copy_time_of_day(in, out);
  out->tm_mday = day;
  out->tm_mon = month;
  out->tm_monname = name;
  out->tm_year = static_cast<int32_t>(hy + 3744 - 1900);
  out->tm_wday = wday;
  out->tm_yday = static_cast<int32_t>(t);
  return 0;
}

int32_t qz_cal_hebrew_to_greg(const qz_caltm *in, qz_caltm *out) {
  int64_t d = in->tm_mday;
  int64_t c = in->tm_mon;
  int64_t hyear = static_cast<int64_t>(in->tm_year) + 1900;
  if (hyear < 3761 || hyear > 14213) return fail(out);
  int64_t y = hyear - 3744;
  int64_t s = hebrew_new_year64(y);
  int64_t len = hebrew_new_year64(y + 1) - s;
  if (c == -1) {
    int64_t n = in->tm_monname;
    if (n < 0) return fail(out);
    if (len < 356) {
      if (n > 11) return fail(out);
      c = n;
    } else if (n == 12 || n == 13) {
      c = n - 7;
    } else if (n <= 5) {
      c = n;
    } else if (n <= 11) {
      c = n + 1;
    } else {
      return fail(out);
    }
  }
  if (hyear == 3761 && (c < 3 || (c == 3 && d < 18))) return fail(out);
  int64_t n;
  // In a leap year month 5 has 30 days where the alternation would give 29, so later months start
  // a day later: month 6 at 178 instead of 177.
  if (len < 383 || c <= 5)
    n = d + s - 6002 + (59 * c + 1) / 2;
  else
    n = d + s - 6002 + (59 * c - 58) / 2 + 30;
  // The alternation gives month 1 29 days and month 2 30. A year length ending in 5 means 30 days
  // in month 1, one ending in 3 means 29 in month 2, and the months after them shift.
  if (len % 10 == 5 && c >= 2) n += 1;
  if (len % 10 == 3 && c >= 3) n -= 1;
  if (n < 0) return fail(out);
  // Gregorian date of the March-based day count.
  int64_t g = (4 * n + 146100) / 146097 - 1;
  n = n - (g % 4) * 36524 - (g / 4) * 146097;
  int64_t l = (4 * n + 1464) / 1461 - 1;
  n = n - (l % 4) * 365 - (l / 4) * 1461;
  int64_t year = 100 * g + l;
  // Inverts (367 * k) / 12 for day n of the March-based year: n = 0 gives k = 1, March; n = 306
  // gives k = 11, which becomes 1 January of the next year below.
  int64_t k = (4 * (3 * n + 735)) / 367 - 7;
  int64_t day = n - (367 * k) / 12 + 31;
  int64_t month = k + 1;
  if (month >= 12) {
    month -= 12;
    year += 1;
  }
  if (month < 0 || month > 11 || year < 1 || !fits32(year - 1900)) return fail(out);
  copy_time_of_day(in, out);
  out->tm_mday = static_cast<int32_t>(day);
  out->tm_mon = static_cast<int32_t>(month);
  out->tm_monname = static_cast<int32_t>(month);
  out->tm_year = static_cast<int32_t>(year - 1900);
  out->tm_wday = qz_greg_wday(out->tm_mday, out->tm_mon, static_cast<int32_t>(year));
  out->tm_yday = qz_greg_yday(out->tm_mday, out->tm_mon, static_cast<int32_t>(year));
  return 0;
}

// Converts through the locale's calendar: a Gregorian one copies the date,
// the others run their function.
typedef int32_t (*cal_convert_fn)(const qz_caltm *in, qz_caltm *out);
static int32_t cal_through_locale(qz_locale *loc, const qz_caltm *in, qz_caltm *out,
                                  cal_convert_fn hebrew, cal_convert_fn islamic) {
  // Without an output record there is nothing to zero, so this test comes before any call of fail.
  if (out == nullptr) return -1;
  if (loc == nullptr || in == nullptr) return fail(out);
  switch (loc->time.calendar) {
    case QZ_CAL_GREGORIAN:
      *out = *in;
      return 0;
    case QZ_CAL_HEBREW:
      return hebrew(in, out);
    case QZ_CAL_ISLAMIC:
      return islamic(in, out);
    default:
      return fail(out);
  }
}

int32_t qz_cal_gregorian_to_local(qz_locale *loc, const qz_caltm *in, qz_caltm *out) {
  return cal_through_locale(loc, in, out, qz_cal_greg_to_hebrew, qz_cal_greg_to_islamic);
}

int32_t qz_cal_local_to_gregorian(qz_locale *loc, const qz_caltm *in, qz_caltm *out) {
  return cal_through_locale(loc, in, out, qz_cal_hebrew_to_greg, qz_cal_islamic_to_greg);
}

int32_t qz_alt_getcentury(qz_locale *loc, int32_t, int32_t, int32_t, int32_t) {
  if (loc == nullptr) return 0;
  if (loc->time.calendar == QZ_CAL_HEBREW) return 57;
  if (loc->time.calendar == QZ_CAL_ISLAMIC) return 14;
  return 0;
}

}  // extern "C"
